/*
 * Parses console lines into commands, yes or no answers and dialog inputs. Words are compared
 * case-insensitively for ASCII letters only, so other characters must match byte for byte.
 * parseDialogLine tries the first word as a field's command and then the whole line as an action
 * word, returning the index of the field or action together with any value to apply.
 */
#include "consolewords.h"

#include <algorithm>
#include <initializer_list>

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes are compared first; "Yes" and "yes" match, while non-ASCII bytes must be equal.
bool sameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool isOneOf(std::string_view word, std::initializer_list<std::string_view> choices) {
  return std::any_of(choices.begin(), choices.end(), [&](std::string_view c) { return sameWord(word, c); });
}

DialogInput actionInput(const ShellDialog& dialog, std::string_view word) {
  for (size_t i = 0; i < dialog.actions.size(); i++) {
    const ShellDialogAction& a = dialog.actions[i];
    if (std::any_of(a.words.begin(), a.words.end(), [&](const std::string& w) { return sameWord(word, w); })) {
      // The first action that owns the word wins; if it is disabled, it is reported as disabled
      // rather than skipped in favour of a later match.
      return {a.enabled ? DialogInput::action : DialogInput::disabled, i, {}};
    }
  }
  return {};
}

// A whole number from minimum to maximum, in plain decimal digits.
bool inRange(std::string_view value, int minimum, int maximum) {
  // A limit of nine digits keeps stoi within int; signs and blanks are rejected, so "007" is 7 but
  // "-1" and "+5" are invalid.
  if (value.empty() || value.size() > 9 || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const int n = std::stoi(std::string(value));
  return n >= minimum && n <= maximum;
}

DialogInput valueFor(const ShellDialogField& f, size_t i, std::string_view value) {
  switch (f.kind) {
    case ShellDialogField::Kind::check:
      if (isOneOf(value, {"on", "off"})) {
        // Any letter case of on or off is accepted, but the value passed on is lower case, because
        // ConsoleFace::setField compares it with "on".
        return {DialogInput::setField, i, sameWord(value, "on") ? "on" : "off"};
      }
      break;
    case ShellDialogField::Kind::number:
      if (inRange(value, f.minimum, f.maximum)) {
        return {DialogInput::setField, i, std::string(value)};
      }
      break;
    case ShellDialogField::Kind::text:
      // Any text, even an empty one, is accepted for a text field.
      return {DialogInput::setField, i, std::string(value)};
  }
  return {DialogInput::invalid, i, std::string(value)};
}

const ShellDialogField* editableField(const ShellDialog& dialog, std::string_view command, size_t& index) {
  for (index = 0; index < dialog.fields.size(); index++) {
    const ShellDialogField& f = dialog.fields[index];
    // Fields without a command word are never matched, so they cannot be set from a line.
    if (!f.command.empty() && sameWord(command, f.command)) {
      return &f;
    }
  }
  return nullptr;
}

}  // namespace

std::string_view trimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

ConsoleCommand parseCommand(std::string_view line) {
  const std::string_view word = trimBlanks(line);
  if (isOneOf(word, {"setup", "1"})) return ConsoleCommand::setup;
  if (isOneOf(word, {"backup", "2"})) return ConsoleCommand::backup;
  if (isOneOf(word, {"help", "3"})) return ConsoleCommand::help;
  if (isOneOf(word, {"exit", "4"})) return ConsoleCommand::exit;
  return ConsoleCommand::unknown;
}

ConsoleAnswer parseAnswer(std::string_view line) {
  const std::string_view word = trimBlanks(line);
  // Answers are whole trimmed lines: "Y" and "YES" count as yes, while "yes please" is unclear.
  if (isOneOf(word, {"y", "yes", "是", "F4"})) return ConsoleAnswer::yes;
  if (isOneOf(word, {"n", "no", "否", "Esc"})) return ConsoleAnswer::no;
  return ConsoleAnswer::unclear;
}

DialogInput parseDialogLine(const ShellDialog& dialog, std::string_view line) {
  const std::string_view text = trimBlanks(line);
  // space equals text.size() when there is no blank. For "total 5", word is "total" and the rest,
  // " 5", is trimmed to "5".
  const size_t space = std::min(text.find_first_of(" \t"), text.size());
  const std::string_view word = text.substr(0, space);
  size_t index;
  if (const ShellDialogField* field = editableField(dialog, word, index)) {
    // A text field's word alone empties it.
    return valueFor(*field, index, trimBlanks(text.substr(space)));
  }
  // An action word followed by anything else is not taken as that action.
  return space == text.size() ? actionInput(dialog, word) : DialogInput{};
}
