// What the window face does alike on every system; the widgets themselves
// are the system's (windowface.cpp, windowface_win32.cpp and the dialogs).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "mainform.h"
#include "shellopen.h"
#include "windowdialog.h"
#include "windowface.h"

// On the GUI thread the line is appended at once. From any other thread it is queued under
// pendingMutex_ and the GUI thread is woken, so appendOnGuiThread is only ever called on the GUI
// thread, either here or from deliverPendingLines.
void WindowFace::appendLog(const std::string& line) {
  if (std::this_thread::get_id() == guiThread_) {
    appendOnGuiThread(line);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(pendingMutex_);
    pending_.push_back(line);
  }
  // The wake comes after the guard's scope has closed, so a woken GUI thread does not have to wait
  // for this thread to release pendingMutex_.
  wakeGuiThread();
}

void WindowFace::deliverPendingLines() {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> guard(pendingMutex_);
    // Swapping takes the whole queue in one short lock, and the lines are appended after it is
    // released. Threads calling appendLog are never held up by the appending, and lines queued
    // meanwhile wait for the next call.
    lines.swap(pending_);
  }
  for (const std::string& line : lines) {
    appendOnGuiThread(line);
  }
}

// A message is the yes/no form with only its yes answer shown; the 0 or 1 that yesNo returns is
// dropped.
void WindowFace::showMessage(const std::string& text) { yesNo(text, ShellAnswers{"確定", ""}, true); }

bool WindowFace::ask(const std::string& text, const ShellAnswers& answers) { return yesNo(text, answers, false) != 0; }

int WindowFace::yesNo(const std::string& text, const ShellAnswers& answers, bool messageOnly) {
  TYesNoForm form(text, answers);
  if (messageOnly) {
    form.showOnlyYes();
  }
  return form.showModal() ? 1 : 0;
}

// activeDialog_ is saved and restored around the modal run so that nested dialogs stack. While an
// inner dialog runs, progress goes to it; once it closes, progress goes back to the outer one;
// with none open the pointer is null.
int WindowFace::runDialog(ShellDialog& dialog) {
  DialogWindow window(dialog);
  DialogWindow* outer = activeDialog_;
  activeDialog_ = &window;
  const int result = window.showModal();
  activeDialog_ = outer;
  return result;
}

// With no dialog running, the percent is dropped, but letScreenFollow still runs.
void WindowFace::showProgress(int percent) {
  if (activeDialog_ != nullptr) {
    activeDialog_->showProgress(percent);
  }
  letScreenFollow();
}

void WindowFace::hideProgress() {
  if (activeDialog_ != nullptr) {
    activeDialog_->hideProgress();
  }
  letScreenFollow();
}

void WindowFace::open(const std::string& target) { shellOpen(target); }

void WindowFace::endFromOutside() {
  form_->closeConfirmed();
  // Dialogs may be open in loops further down the stack; the program ends
  // here, as after any confirmed close (the database is committed).
  std::fflush(nullptr);
  // _Exit runs no destructors or atexit handlers and flushes nothing, which is why every C output
  // stream is flushed just before it.
  std::_Exit(0);
}

// Fields are read back first so that the action's run, or the caller after close, sees the edited
// values. action must be a valid index into actions. An action with run leaves the dialog open;
// any other action ends it with its result.
void DialogWindow::press(size_t action) {
  readFields();
  const ShellDialogAction& a = dialog_.actions[action];
  if (a.run) {
    a.run();
    return;
  }
  result_ = a.result;
  close();
}

// Consecutive fields with the same group form one half-open run [begin, end). For example, groups
// A, A, B, A give {0,2,A}, {2,3,B}, {3,4,A}: equal groups that are not adjacent stay separate. No
// fields give no runs.
std::vector<FieldRun> fieldRuns(const std::vector<ShellDialogField>& fields) {
  std::vector<FieldRun> runs;
  for (size_t begin = 0; begin < fields.size();) {
    size_t end = begin;
    while (end < fields.size() && fields[end].group == fields[begin].group) end++;
    runs.push_back({begin, end, fields[begin].group});
    begin = end;
  }
  return runs;
}

// The first word that is "Esc", or "F" followed only by digits, decides the key: "F1" gives 1 and
// "F12" gives 12. "F" alone or "Fx" is skipped; 0 when no word matches.
int dialogKeyOf(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word == "Esc") return escapeKey;
    if (word.size() >= 2 && word[0] == 'F' &&
        std::all_of(word.begin() + 1, word.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
      return std::stoi(word.substr(1));
    }
  }
  return 0;
}
