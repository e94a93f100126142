// The modal windows of the window face: the message and question box and
// the dialogs that a ShellDialog describes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shellface.h"

class Fl_Button;
class Fl_Double_Window;
class Fl_Progress;
class Fl_Widget;

// Runs a window modally until it is hidden.
void runModal(Fl_Double_Window& window);

// The message and question box: caption "信息", the text bold and centred,
// a yes button (F4) and a no button (Esc, also the close box).
class TYesNoForm {
 public:
  TYesNoForm(const std::string& text, const ShellAnswers& answers);
  ~TYesNoForm();
  // A message: the no button hidden, the yes button 200 pixels from the left.
  void showOnlyYes();
  // True when the user chose yes.
  bool showModal();

 private:
  std::unique_ptr<Fl_Double_Window> window_;
  Fl_Button* YesButton;
  Fl_Button* NoButton;
  std::string yesCaption_, noCaption_;
  bool yes_ = false;
};

// A ShellDialog as a window: notes, fields (grouped in framed boxes where
// they name a group), a row of buttons and, when it has one, a progress bar
// along the bottom that shows only during showProgress.
class DialogWindow {
 public:
  explicit DialogWindow(ShellDialog& dialog);
  ~DialogWindow();
  // The result of the button that closed it, or the dialog's cancelResult;
  // the dialog's fields hold what the user entered.
  int showModal();
  void showProgress(int percent);
  void hideProgress();

 private:
  struct FieldWidgets;
  struct ButtonTarget {
    DialogWindow* window;
    size_t action;
  };
  void build();
  int addField(size_t index, int x, int y, int width, int labelWidth);
  void addButtons(int y);
  void readFields();
  void press(size_t action);

  ShellDialog& dialog_;
  std::unique_ptr<Fl_Double_Window> window_;
  std::vector<FieldWidgets> fields_;
  std::vector<ButtonTarget> targets_;
  Fl_Progress* progress_ = nullptr;
  int result_;
};
