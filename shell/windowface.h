// The window face: the main window with its panel of four buttons and the
// log, the message and question box (TYesNoForm), the dialogs as real modal
// windows, file choice and progress. Texts are UTF-8 inside and drawn in a
// Traditional-Chinese font. FLTK draws it on Linux (windowface.cpp), Win32
// on Windows (windowface_win32.cpp); what both do alike is in
// windowshared.cpp.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shellface.h"

class TMainForm;
class DialogWindow;

class WindowFace : public ShellFace {
 public:
  // Whether a display can be opened: on Linux DISPLAY set and reachable;
  // always on Windows.
  static bool displayAvailable();

  // Builds the main window (not shown yet). Call on the thread that will
  // run the window, which becomes the GUI thread.
  WindowFace();
  ~WindowFace() override;

  // Shows the main window maximised, runs form.FormShow and then the window
  // until the form has closed. signalFd (a signalfd, or -1) ends the run as
  // a confirmed close; Windows has none (pass -1): logoff and shutdown reach
  // the window itself. The exit status: 1 when the start-up failed.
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
  struct MainWindow;  // the system's window, its buttons and the log

  void buildMainWindow();
  void appendOnGuiThread(const std::string& line);
  // Has the GUI thread call deliverPendingLines soon.
  void wakeGuiThread();
  void deliverPendingLines();
  // Draws what changed, without waiting for input.
  void letScreenFollow();
  void closeBoxPressed();
  // The confirmed close when the program is told to end from outside; the
  // process ends here.
  [[noreturn]] void endFromOutside();
  int yesNo(const std::string& text, const ShellAnswers& answers, bool messageOnly);

  TMainForm* form_ = nullptr;
  std::unique_ptr<MainWindow> main_;
  std::thread::id guiThread_;
  std::mutex pendingMutex_;
  std::vector<std::string> pending_;  // log lines from other threads
  DialogWindow* activeDialog_ = nullptr;  // the dialog a progress bar belongs to
};
