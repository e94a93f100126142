// The window face (FLTK over X11): the main window with its panel of four
// buttons and the log, the message and question box (TYesNoForm), the
// dialogs as real modal windows, file choice and progress. Texts are UTF-8
// and drawn in a Traditional-Chinese Ming font through Xft.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shellface.h"

class TMainForm;
class DialogWindow;
class Fl_Text_Buffer;

class WindowFace : public ShellFace {
 public:
  // Whether an X display can be opened (DISPLAY set and reachable).
  static bool displayAvailable();

  // Builds the main window (not shown yet). Call on the thread that will
  // run the window, which becomes the GUI thread.
  WindowFace();
  ~WindowFace() override;

  // Shows the main window maximised, runs form.FormShow and then the window
  // until the form has closed. signalFd (a signalfd, or -1) ends the run as
  // a confirmed close. The exit status: 1 when the start-up failed.
  int run(TMainForm& form, int signalFd);

  // From any thread; lines of other threads are delivered by the GUI thread.
  void appendLog(const std::string& line) override;
  void showMessage(const std::string& text) override;
  bool ask(const std::string& text, const ShellAnswers& answers) override;
  int runDialog(ShellDialog& dialog) override;
  std::optional<std::string> chooseFile(const ShellFileChoice& choice) override;
  void showProgress(int percent) override;
  void hideProgress() override;
  void open(const std::string& target) override;
  void armTimer(unsigned intervalMs) override;

 private:
  struct MainWindow;

  void buildMainWindow();
  void appendOnGuiThread(const std::string& line);
  void deliverPendingLines();
  void closeBoxPressed();
  int yesNo(const std::string& text, const ShellAnswers& answers, bool messageOnly);

  static void timerTick(void* self);
  static void linesArrived(void* self);
  static void signalArrived(int fd, void* self);

  TMainForm* form_ = nullptr;
  std::unique_ptr<Fl_Text_Buffer> logText_;  // outlives the log that shows it
  std::unique_ptr<MainWindow> main_;
  std::thread::id guiThread_;
  std::mutex pendingMutex_;
  std::vector<std::string> pending_;  // log lines from other threads
  DialogWindow* activeDialog_ = nullptr;  // the dialog a progress bar belongs to
};
