// What the main window's logic asks of the face that shows it: a log, the
// message and question boxes, modal dialogs, file choice, progress, the
// "open" verb and the backup timer. The console face is one implementation;
// the window face is another. Every call comes from the GUI thread, except
// appendLog, which any thread may call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// One field of a dialog. A field with a command word can be edited; one
// without is shown only.
struct ShellDialogField {
  enum class Kind {
    text,    // a one-line text box: text
    check,   // a check box: checked
    number,  // a read-only number box with up-down buttons: number, minimum..maximum
  };
  std::string label;    // as shown, for example "網上伺服器Port:"
  std::string command;  // the word that edits it ("port"); empty: read-only
  Kind kind = Kind::text;
  std::string text;
  bool checked = false;
  int number = 0, minimum = 0, maximum = 0;
  std::string group;  // the caption of the group box that holds it; empty: none
};

// One button of a dialog: its caption with the key ("開啟伺服器 F5"), the
// words that choose it ("F5", "start"), and either the result it closes the
// dialog with or, when `run` is set, what it does while the dialog stays
// open (the fields hold what the user has entered so far).
struct ShellDialogAction {
  std::string caption;
  std::vector<std::string> words;
  int result = 0;
  bool enabled = true;
  std::function<void()> run;
};

// A modal dialog. The face shows it, lets the user edit the fields in place
// and returns the result of the action that closed it, or cancelResult when
// the dialog is closed otherwise.
struct ShellDialog {
  std::string caption;
  std::vector<std::string> notes;
  std::vector<ShellDialogField> fields;
  std::vector<ShellDialogAction> actions;
  int cancelResult = 0;
  bool hasProgress = false;  // a progress bar along the bottom, shown by showProgress
};

// Fields and buttons as dialogs list them.
inline ShellDialogField textField(std::string label, std::string command, std::string text, std::string group = {}) {
  ShellDialogField f;
  f.label = std::move(label), f.command = std::move(command), f.text = std::move(text), f.group = std::move(group);
  return f;
}
inline ShellDialogField checkField(std::string label, std::string command, bool checked, std::string group = {}) {
  ShellDialogField f = textField(std::move(label), std::move(command), {}, std::move(group));
  f.kind = ShellDialogField::Kind::check, f.checked = checked;
  return f;
}
inline ShellDialogField numberField(std::string label, std::string command, int number, int minimum, int maximum,
                                    std::string group = {}) {
  ShellDialogField f = textField(std::move(label), std::move(command), {}, std::move(group));
  f.kind = ShellDialogField::Kind::number, f.number = number, f.minimum = minimum, f.maximum = maximum;
  return f;
}
inline ShellDialogAction closingAction(std::string caption, std::vector<std::string> words, int result,
                                       bool enabled = true) {
  ShellDialogAction a;
  a.caption = std::move(caption), a.words = std::move(words), a.result = result, a.enabled = enabled;
  return a;
}
inline ShellDialogAction runningAction(std::string caption, std::vector<std::string> words, std::function<void()> run) {
  ShellDialogAction a = closingAction(std::move(caption), std::move(words), 0);
  a.run = std::move(run);
  return a;
}

// The two answers of a question.
struct ShellAnswers {
  std::string yes = "是 F4";
  std::string no = "否 Esc";
};

// A file save or open dialog.
struct ShellFileChoice {
  bool save = false;
  std::string title;             // "請輸入備份檔案"
  std::string filterName;        // "Tavro備份檔案"
  std::string pattern;           // "*.mbf"
  std::string defaultExtension;  // ".mbf": added to a chosen name without one
  std::string folder;            // where it starts; empty: the current folder
  std::string fileName;          // the name it proposes
};

class ShellFace {
 public:
  virtual ~ShellFace() = default;

  // Appends one whole line at the end of the log.
  virtual void appendLog(const std::string& line) = 0;

  // Shows text with one button ("確定") and waits until it is closed.
  virtual void showMessage(const std::string& text) = 0;

  // Asks text with a yes button (F4) and a no button (Esc) captioned as
  // answers says. True exactly when the user chose yes.
  virtual bool ask(const std::string& text, const ShellAnswers& answers) = 0;
  bool askYesNo(const std::string& text) { return ask(text, ShellAnswers{}); }

  // Shows the dialog modally; see ShellDialog.
  virtual int runDialog(ShellDialog& dialog) = 0;

  // The path of the file the user chose (the default extension added), or
  // nothing when the choice was cancelled.
  virtual std::optional<std::string> chooseFile(const ShellFileChoice& choice) = 0;

  // Shows the busy cursor and the progress bar of the open dialog at
  // percent (0 to 100), and lets the screen follow; hideProgress ends both.
  virtual void showProgress(int percent) = 0;
  virtual void hideProgress() = 0;

  // Opens a URL or a file with the desktop's "open" verb, maximised, without
  // waiting for it. A face without a desktop says where to go instead.
  virtual void open(const std::string& target) = 0;

  // Arms the backup timer to fire once after intervalMs milliseconds; its
  // tick reaches TMainForm::backupTimerTimer on the GUI thread.
  virtual void armTimer(unsigned intervalMs) = 0;
};
