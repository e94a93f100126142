/*
 * Implements the shell's face on a terminal or pipe. Every output goes through printLine, and
 * every question, dialog and file choice reads lines from ConsoleInput until it gets an answer it
 * can use. A dialog is printed whole, then each line is parsed by parseDialogLine into an action,
 * a field change or an error. Actions with a run callback keep the dialog open and reprint it;
 * others close it with their result. Progress lines are throttled by shownQuarter_, which
 * hideProgress resets.
 */
#include "consoleface.h"

#include "consolewords.h"
#include "filechoice.h"

ConsoleFace::ConsoleFace(ConsoleInput& input, ConsoleTimer& timer, std::ostream& out, bool interactive)
    : input_(input), timer_(timer), out_(out), interactive_(interactive) {}

// Flushes after every line, so text already printed is not held back while the program waits for
// input.
void ConsoleFace::printLine(const std::string& line) { out_ << line << '\n' << std::flush; }

void ConsoleFace::appendLog(const std::string& line) { printLine(line); }

void ConsoleFace::listCommands() {
  printLine("指令: setup (1) 伺服器設定, backup (2) 資料庫備份, help (3) 說明, exit (4) 離開");
}

void ConsoleFace::showMessage(const std::string& text) {
  printLine("[信息] " + text);
  // A run that is not interactive does not use up an input line just to confirm a message.
  if (interactive_) {
    printLine("(按 Enter 確定)");
    input_.readLine();
  }
}

bool ConsoleFace::ask(const std::string& text, const ShellAnswers& answers) {
  printLine("[信息] " + text);
  for (;;) {
    printLine("(" + answers.yes + ": 輸入 y / " + answers.no + ": 輸入 n)");
    const std::optional<std::string> line = input_.readLine();
    // readLine gives nothing at the end of input or on a signal, so the question is answered no
    // rather than asked forever.
    if (!line) {
      return false;
    }
    switch (parseAnswer(*line)) {
      case ConsoleAnswer::yes:
        return true;
      case ConsoleAnswer::no:
        return false;
      // An unclear answer prints the hint again and reads another line; the loop ends only on yes,
      // no or no line at all.
      case ConsoleAnswer::unclear:
        break;
    }
  }
}

void ConsoleFace::printField(const ShellDialogField& field) {
  // A field without a group prints as its label and value alone.
  std::string line = field.group.empty() ? "" : field.group + ": ";
  line += field.label + " ";
  switch (field.kind) {
    case ShellDialogField::Kind::check:
      line += field.checked ? "是" : "否";
      // Only a field with a command word can be changed from the console; one without it is shown
      // with no hint.
      if (!field.command.empty()) line += "  (輸入 " + field.command + " on / " + field.command + " off)";
      break;
    case ShellDialogField::Kind::number:
      line += std::to_string(field.number);
      if (!field.command.empty()) {
        line += "  (輸入 " + field.command + " 和 " + std::to_string(field.minimum) + " 至 " +
                std::to_string(field.maximum) + " 的數目)";
      }
      break;
    case ShellDialogField::Kind::text:
      line += field.text;
      if (!field.command.empty()) line += "  (輸入 " + field.command + " 和新的值)";
      break;
  }
  printLine(line);
}

void ConsoleFace::setField(ShellDialogField& field, const std::string& value) {
  switch (field.kind) {
    case ShellDialogField::Kind::check:
      // valueFor has already turned a check value into exactly "on" or "off", so anything but "on"
      // means unchecked.
      field.checked = value == "on";
      break;
    case ShellDialogField::Kind::number:
      // The value reaches here only through valueFor, which accepts at most nine digits within
      // minimum to maximum, so stoi gets a number that fits.
      field.number = std::stoi(value);
      break;
    case ShellDialogField::Kind::text:
      field.text = value;
      break;
  }
  printField(field);
}

void ConsoleFace::printActions(const ShellDialog& dialog) {
  for (const ShellDialogAction& action : dialog.actions) {
    std::string line = "  [" + action.caption + "] 輸入";
    for (size_t i = 0; i < action.words.size(); i++) {
      // With the words "ok" and "1", the line ends in " ok 或 1"; an action with no words gets
      // none.
      line += (i == 0 ? " " : " 或 ") + action.words[i];
    }
    if (!action.enabled) {
      line += " (現在不能使用)";
    }
    printLine(line);
  }
}

void ConsoleFace::printDialog(const ShellDialog& dialog) {
  printLine("== " + dialog.caption + " ==");
  for (const std::string& note : dialog.notes) {
    printLine(note);
  }
  for (const ShellDialogField& field : dialog.fields) {
    printField(field);
  }
  printActions(dialog);
}

int ConsoleFace::runDialog(ShellDialog& dialog) {
  printDialog(dialog);
  for (;;) {
    const std::optional<std::string> line = input_.readLine();
    if (!line) {
      // The end of input or a signal closes the dialog as if it were cancelled.
      return dialog.cancelResult;
    }
    const DialogInput in = parseDialogLine(dialog, *line);
    switch (in.kind) {
      case DialogInput::action: {
        const ShellDialogAction& action = dialog.actions[in.index];
        // An action without run closes the dialog, and its result becomes runDialog's return
        // value.
        if (!action.run) {
          return action.result;
        }
        action.run();
        // The dialog is printed again so the user sees it as run left it.
        printDialog(dialog);
        break;
      }
      case DialogInput::setField:
        setField(dialog.fields[in.index], in.value);
        break;
      case DialogInput::disabled:
        printLine("[" + dialog.actions[in.index].caption + "] 現在不能使用.");
        break;
      case DialogInput::invalid:
        // The rejected value is echoed, followed by the field's current value, which is unchanged.
        printLine("[信息] " + dialog.fields[in.index].label + " 不能是 \"" + in.value + "\".");
        printField(dialog.fields[in.index]);
        break;
      case DialogInput::unknown:
        // A line that is neither a field command nor an action word prints the whole dialog again.
        printDialog(dialog);
        break;
    }
  }
}

std::optional<std::string> ConsoleFace::chooseFile(const ShellFileChoice& choice) {
  printLine("== " + (choice.title.empty() ? choice.filterName : choice.title) + " ==");
  // An empty folder means the current directory.
  const std::string folder = choice.folder.empty() ? std::string(".") : choice.folder;
  printLine("(輸入檔案名稱 " + choice.pattern + ", 例如 " + choice.fileName + choice.defaultExtension + "; 在 " +
            folder + "; 空行取消)");
  const std::optional<std::string> line = input_.readLine();
  // Blanks around the name are trimmed; the end of input gives an empty name and cancels, just as
  // a blank line does.
  const std::string name(line ? trimBlanks(*line) : std::string_view());
  if (name.empty()) {
    return std::nullopt;
  }
  return chosenPath(folder, name, choice.defaultExtension);
}

void ConsoleFace::showProgress(int percent) {
  // Every quarter, so that a log of the run stays short.
  const int quarter = percent / 25;
  // For 0, 10, 30, 60 and 100 the quarters are 0, 0, 1, 2 and 4, so lines print at 0%, 30%, 60%
  // and 100%. After hideProgress sets -1, the next 0% prints again.
  if (quarter != shownQuarter_) {
    shownQuarter_ = quarter;
    printLine("進度: " + std::to_string(percent) + "%");
  }
}

void ConsoleFace::hideProgress() { shownQuarter_ = -1; }

void ConsoleFace::open(const std::string& target) { printLine("請用瀏覽器開啟: " + target); }

// Only arms the timer; its tick arrives through ConsoleInput, which waits on the timer's
// descriptor.
void ConsoleFace::armTimer(unsigned intervalMs) { timer_.arm(intervalMs); }
