// The modal windows of the window face: the message and question box and
// the dialogs that a ShellDialog describes. Each system builds the widgets
// (windowdialog.cpp, windowdialog_win32.cpp); windowshared.cpp holds what
// both do alike.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shellface.h"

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
  struct Widgets;
  std::unique_ptr<Widgets> widgets_;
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
  struct Widgets;
  void build();
  void readFields();
  // A button pressed: runs its action, or closes with its result.
  void press(size_t action);
  void close();

  ShellDialog& dialog_;
  std::unique_ptr<Widgets> widgets_;
  int result_;
};

// A run of neighbouring fields under one group caption (empty: none).
struct FieldRun {
  size_t begin, end;
  const std::string& group;
};
std::vector<FieldRun> fieldRuns(const std::vector<ShellDialogField>& fields);

// The key a button's words name: a function key's number (F4: 4),
// escapeKey for "Esc", or 0 for none.
constexpr int escapeKey = -1;
int dialogKeyOf(const std::vector<std::string>& words);
