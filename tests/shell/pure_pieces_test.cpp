// The pieces of the shell that are plain functions of their input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backuptimer.h"
#include "consolewords.h"
#include "localaddresses.h"

namespace {

// Value-initialising the struct leaves every field zero, so only the fixed calendar day and the
// given clock time are set, while the weekday, day of the year and daylight-saving flag stay zero.
std::tm localTime(int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 11;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The expected interval is the seconds left until the next midnight, plus one second, in
// milliseconds. For example, 12:00:00 leaves 43200 s, plus 1 gives 43201000 ms. At 00:00:00 the
// next midnight is a whole day away, which gives 86401000 ms. At 23:59:60 none are left, so only
// the extra second remains.
TEST(BackupTimer, FirstIntervalEndsOneSecondAfterNextMidnight) {
  struct Case {
    int hour, minute, second;
    unsigned expectedMs;
  };
  const Case cases[] = {
      {23, 59, 59, 2000},       // just before midnight
      {0, 0, 0, 86401000},      // at midnight: a whole day and a second
      {12, 0, 0, 43201000},     // mid-day
      {23, 59, 60, 1000},       // a leap second does not wrap to a day
  };
  for (const Case& c : cases) {
    // Streaming the clock time after the check names the failing case, since every case shares
    // this one line.
    EXPECT_EQ(firstBackupTimerInterval(localTime(c.hour, c.minute, c.second)), c.expectedMs)
        << c.hour << ":" << c.minute << ":" << c.second;
  }
}

TEST(LocalAddresses, JoinsWithOrBetweenAddresses) {
  // An empty list gives an empty string, and a single address comes back as it is.
  EXPECT_EQ(joinAddresses({}), "");
  EXPECT_EQ(joinAddresses({"10.0.0.5"}), "10.0.0.5");
  // Two addresses are joined by " 或 ", with a space on each side.
  EXPECT_EQ(joinAddresses({"10.0.0.5", "192.168.1.7"}), "10.0.0.5 或 192.168.1.7");
}

TEST(LocalAddresses, LeavesLoopbackOut) {
  // The result depends on the machine's interfaces, so the test only checks that no entry starts
  // with "127.". It passes with no checks when there are no addresses.
  for (const std::string& address : interfaceAddresses()) {
    // rfind from position 0 returns 0 only when the address begins with "127.".
    EXPECT_NE(address.rfind("127.", 0), 0u) << address;
  }
}

TEST(ConsoleWords, CommandWords) {
  // Each command has a word and a numeral from 1 to 4. Matching ignores case and trims surrounding
  // spaces and "\r". Anything else, including a known word followed by more text or the numeral 5,
  // is unknown.
  const std::pair<const char*, ConsoleCommand> cases[] = {
      {"setup", ConsoleCommand::setup},   {"1", ConsoleCommand::setup},     {"  Setup \r", ConsoleCommand::setup},
      {"backup", ConsoleCommand::backup}, {"2", ConsoleCommand::backup},    {"help", ConsoleCommand::help},
      {"3", ConsoleCommand::help},        {"exit", ConsoleCommand::exit},   {"EXIT", ConsoleCommand::exit},
      {"4", ConsoleCommand::exit},        {"", ConsoleCommand::unknown},    {"quit", ConsoleCommand::unknown},
      {"5", ConsoleCommand::unknown},     {"setup now", ConsoleCommand::unknown},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(parseCommand(line), expected) << "'" << line << "'";
  }
}

TEST(ConsoleWords, AnswerWords) {
  // Yes and no each accept a letter, a word, a Chinese character and a key name, in any case and
  // with whitespace trimmed. Near misses such as "yess", "是的" or another key name are unclear.
  const std::pair<const char*, ConsoleAnswer> cases[] = {
      {"y", ConsoleAnswer::yes},       {"yes", ConsoleAnswer::yes},     {"是", ConsoleAnswer::yes},
      {"F4", ConsoleAnswer::yes},      {"f4", ConsoleAnswer::yes},      {" YES\r\n", ConsoleAnswer::yes},
      {"n", ConsoleAnswer::no},        {"no", ConsoleAnswer::no},       {"否", ConsoleAnswer::no},
      {"Esc", ConsoleAnswer::no},      {"ESC", ConsoleAnswer::no},      {"", ConsoleAnswer::unclear},
      {"yess", ConsoleAnswer::unclear}, {"是的", ConsoleAnswer::unclear}, {"F5", ConsoleAnswer::unclear},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(parseAnswer(line), expected) << "'" << line << "'";
  }
}

TEST(ConsoleWords, DialogLines) {
  ShellDialog dialog;
  // The field indexes are 0 to 3. The third field has an empty name, so no word reaches it and "唯讀
  // y" is unknown. The number field accepts 1 to 100.
  dialog.fields = {textField("網上伺服器Port:", "port", "8001"), checkField("每次執行系統自動開啟伺服器", "auto", false),
                   textField("唯讀", "", "x"), numberField("保留數目:", "keep", 7, 1, 100)};
  // The save action is built with false as its last argument, so typing its word gives disabled
  // rather than action. Action words match case-insensitively ("f5").
  dialog.actions = {closingAction("儲存 F4", {"F4", "save"}, 1, false), closingAction("開啟伺服器 F5", {"F5", "start"}, 2),
                    closingAction("取消 F12", {"F12", "cancel"}, 0)};
  struct Case {
    const char* line;
    DialogInput::Kind kind;
    size_t index;
    const char* value;
  };
  // A field line is a name followed by a trimmed value. A text field takes any value, even none. A
  // check field takes only on or off, lower-cased, and is invalid without a value. A number field
  // is invalid outside 1 to 100 or when the value is not all digits. Action words take no
  // argument, so "start now" is unknown.
  const Case cases[] = {
      {"start", DialogInput::action, 1, ""},      {"f5", DialogInput::action, 1, ""},
      {"F12", DialogInput::action, 2, ""},        {"save", DialogInput::disabled, 0, ""},
      {"port 8080", DialogInput::setField, 0, "8080"}, {"PORT   abc ", DialogInput::setField, 0, "abc"},
      {"auto on", DialogInput::setField, 1, "on"}, {"auto OFF", DialogInput::setField, 1, "off"},
      {"auto maybe", DialogInput::invalid, 1, "maybe"}, {"唯讀 y", DialogInput::unknown, 0, ""},
      {"port", DialogInput::setField, 0, ""},     {"bogus", DialogInput::unknown, 0, ""},
      {"auto", DialogInput::invalid, 1, ""},      {"start now", DialogInput::unknown, 0, ""},
      {"keep 1", DialogInput::setField, 3, "1"},  {"keep 100", DialogInput::setField, 3, "100"},
      {"keep 0", DialogInput::invalid, 3, "0"},   {"keep 101", DialogInput::invalid, 3, "101"},
      {"keep -5", DialogInput::invalid, 3, "-5"}, {"keep 7x", DialogInput::invalid, 3, "7x"},
  };
  for (const Case& c : cases) {
    const DialogInput in = parseDialogLine(dialog, c.line);
    EXPECT_EQ(in.kind, c.kind) << c.line;
    // Index is compared only when a field or action was found, and the value only for kinds that
    // carry one.
    if (in.kind != DialogInput::unknown) {
      EXPECT_EQ(in.index, c.index) << c.line;
    }
    if (in.kind == DialogInput::setField || in.kind == DialogInput::invalid) {
      EXPECT_EQ(in.value, c.value) << c.line;
    }
  }
}

}  // namespace
