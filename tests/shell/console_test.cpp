// The console face and its loop, driven through pipes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <sstream>

#include "consoleface.h"
#include "consoleloop.h"
#include "shell_fakes.h"

namespace {

// Owns both ends of one pipe. If pipe() fails, both ends stay -1, and the close calls skip any end
// that is already -1, so closing early and then destroying never closes a descriptor twice.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      readEnd = fds[0];
      writeEnd = fds[1];
    }
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  // ASSERT_EQ inside a void member only returns from write on a short write. The test goes on and
  // fails later.
  void write(const std::string& bytes) { ASSERT_EQ(::write(writeEnd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void closeWrite() {
    if (writeEnd >= 0) ::close(writeEnd);
    writeEnd = -1;
  }
  void closeRead() {
    if (readEnd >= 0) ::close(readEnd);
    readEnd = -1;
  }
  int readEnd = -1;
  int writeEnd = -1;
};

// A face over pipes: lines, timer ticks and signals are written by the test.
class ConsoleTest : public ::testing::Test {
 protected:
  Pipe lines, ticks, signals;
  // Built from the read ends, so the three Pipe members must be declared above it. Members are
  // constructed in declaration order, and the pipes must exist before their descriptors are read.
  ConsoleInput input{lines.readEnd, ticks.readEnd, signals.readEnd};
  ConsoleTimer timer;
  std::ostringstream out;
  // The last argument false makes the face a non-terminal one. showMessage then reads no line,
  // unlike the terminal face built with true.
  ConsoleFace face{input, timer, out, false};
  // Eight bytes of 0x01, as long as a uint64_t. Writing it to the tick pipe makes one timer event
  // readable.
  const std::string tick = std::string(sizeof(uint64_t), '\1');
};

// A CR before the LF stays in the line, and a last line without LF is still delivered. End of
// input is reported only once; after that, other sources still give events. A single signal byte
// keeps next() returning signal, and readLine() then gives no value.
TEST_F(ConsoleTest, InputGivesLinesThenEndOnceThenSignals) {
  lines.write("setup\r\nlast without line feed");
  lines.closeWrite();
  std::string line;
  EXPECT_EQ(input.next(line), ConsoleInput::Event::line);
  EXPECT_EQ(line, "setup\r");  // the words ignore the CR
  EXPECT_EQ(input.next(line), ConsoleInput::Event::line);
  EXPECT_EQ(line, "last without line feed");
  EXPECT_EQ(input.next(line), ConsoleInput::Event::endOfInput);
  ticks.write(tick);
  EXPECT_EQ(input.next(line), ConsoleInput::Event::timer);
  signals.write("s");
  EXPECT_EQ(input.next(line), ConsoleInput::Event::signal);
  EXPECT_EQ(input.next(line), ConsoleInput::Event::signal);
  EXPECT_FALSE(input.readLine().has_value());
}

// The tick arrives before the answer, but askYesNo only consumes the line. The tick stays pending,
// so takeTimerTick() is true exactly once afterwards.
TEST_F(ConsoleTest, TickDuringQuestionWaitsForTheLoop) {
  ticks.write(tick);
  lines.write("yes\n");
  EXPECT_TRUE(face.askYesNo("關閉系統?"));
  EXPECT_TRUE(input.takeTimerTick());
  EXPECT_FALSE(input.takeTimerTick());
}

// "maybe" and the empty line are neither yes nor no, so the question is asked again. Then "否"
// answers no: three prompts in all, but the question text is printed only once.
TEST_F(ConsoleTest, QuestionAsksAgainUntilAnswered) {
  lines.write("maybe\n\n否\n");
  EXPECT_FALSE(face.askYesNo("關閉系統?"));
  const std::string shown = out.str();
  EXPECT_EQ(shown.find("關閉系統?"), shown.rfind("關閉系統?"));  // the text once
  size_t prompts = 0;
  // Searching again from at + 1 counts each "(是 F4" prompt once.
  for (size_t at = shown.find("(是 F4"); at != std::string::npos; at = shown.find("(是 F4", at + 1)) prompts++;
  EXPECT_EQ(prompts, 3u);

  // The key name F4 counts as a yes answer.
  lines.write("F4\n");
  EXPECT_TRUE(face.askYesNo("關閉系統?"));
}

TEST_F(ConsoleTest, QuestionAtEndOfInputOrSignalIsNo) {
  lines.closeWrite();
  EXPECT_FALSE(face.askYesNo("關閉系統?"));

  // Only the signal pipe is given; -1 stands for the missing line and tick sources. The face is a
  // terminal one (true), so showMessage would normally wait.
  ConsoleInput signalledInput(-1, -1, signals.readEnd);
  ConsoleFace signalledFace(signalledInput, timer, out, true);
  signals.write("s");
  EXPECT_FALSE(signalledFace.askYesNo("關閉系統?"));
  signalledFace.showMessage("不會等待");  // a message does not wait after a signal either
}

// Typed lines set fields by their word: "port 8080" sets the text and "auto on" ticks the box.
// "save" names a disabled action (its false argument), so a refusal is printed and the dialog goes
// on. "huh" matches nothing, and "start" closes with 2.
TEST_F(ConsoleTest, DialogEditsFieldsAndReturnsChosenAction) {
  ShellDialog dialog;
  dialog.caption = "伺服器設定";
  dialog.fields = {textField("網上伺服器Port:", "port", "8001"), checkField("每次執行系統自動開啟伺服器", "auto", false)};
  dialog.actions = {closingAction("儲存 F4", {"F4", "save"}, 1, false), closingAction("開啟伺服器 F5", {"F5", "start"}, 2),
                    closingAction("取消 F12", {"F12", "cancel"}, 0)};
  lines.write("port 8080\nauto on\nsave\nhuh\nstart\n");
  EXPECT_EQ(face.runDialog(dialog), 2);
  EXPECT_EQ(dialog.fields[0].text, "8080");
  EXPECT_TRUE(dialog.fields[1].checked);
  EXPECT_NE(out.str().find("[儲存 F4] 現在不能使用."), std::string::npos);

  lines.closeWrite();
  // The same dialog is run again after the lines pipe is closed.
  EXPECT_EQ(face.runDialog(dialog), 0);  // closed with the end of input: cancel
}

// The number field accepts 1 to 100. "keep 0" and "keep abc" are refused with a message and leave
// 7 in place, then "keep 12" is accepted. A running action runs without closing the dialog, here
// twice. The lower-case "esc" still picks the action whose words are Esc and cancel.
TEST_F(ConsoleTest, DialogRunsActionsInPlaceAndRefusesNumbersOutOfRange) {
  int backups = 0;
  ShellDialog dialog;
  dialog.caption = "備份";
  dialog.fields = {numberField("保留數目:", "keep", 7, 1, 100, "自動備份"), textField("備份位置:", "path", "/x")};
  dialog.actions = {runningAction("執行備份", {"backup"}, [&] { backups++; }),
                    closingAction("取消 Esc", {"Esc", "cancel"}, 0)};
  lines.write("keep 0\nkeep abc\nkeep 12\npath\nbackup\nbackup\nesc\n");
  EXPECT_EQ(face.runDialog(dialog), 0);
  EXPECT_EQ(backups, 2);
  EXPECT_EQ(dialog.fields[0].number, 12);
  EXPECT_EQ(dialog.fields[1].text, "");  // the word alone empties a text
  EXPECT_NE(out.str().find("保留數目: 不能是 \"0\"."), std::string::npos);
  EXPECT_NE(out.str().find("保留數目: 不能是 \"abc\"."), std::string::npos);
}

// A bare name is joined onto the folder and given the default extension. An absolute path is used
// as typed. Both an empty line and end of input give no file.
TEST_F(ConsoleTest, FileNameIsTypedRelativeToTheFolder) {
  ShellFileChoice choice;
  choice.folder = "/srv/tavro";
  choice.defaultExtension = ".mbf";
  lines.write("week\n/tmp/x.mbf\n\n");
  EXPECT_EQ(face.chooseFile(choice), "/srv/tavro/week.mbf");
  EXPECT_EQ(face.chooseFile(choice), "/tmp/x.mbf");
  EXPECT_EQ(face.chooseFile(choice), std::nullopt);  // an empty line cancels
  lines.closeWrite();
  EXPECT_EQ(face.chooseFile(choice), std::nullopt);
}

// The input holds an empty line and then "next". Only the terminal face consumes the empty line,
// so "next" is the first line left afterwards.
TEST_F(ConsoleTest, MessageWaitsForEnterOnlyOnATerminal) {
  lines.write("\nnext\n");
  face.showMessage("備份完成.");  // not a terminal: reads nothing
  ConsoleFace terminalFace(input, timer, out, true);
  terminalFace.showMessage("備份完成.");  // takes the empty line
  std::string line;
  ASSERT_EQ(input.next(line), ConsoleInput::Event::line);
  EXPECT_EQ(line, "next");
  EXPECT_NE(out.str().find("[信息] 備份完成.\n"), std::string::npos);
}

// open() only prints the address with its prefix; nothing else reaches the output.
TEST_F(ConsoleTest, FaceNeverLaunchesABrowser) {
  face.open("http://localhost:8001");
  EXPECT_EQ(out.str(), "請用瀏覽器開啟: http://localhost:8001\n");
}

class ConsoleLoopTest : public ConsoleTest {
 protected:
  // FormShow fails without login.htm in the folder, so every loop test lays it down first.
  void SetUp() override { folder.write("login.htm", "<html></html>"); }
  // A test that starts the server waits for its thread before the stand-in goes.

  DatabaseFolder folder;
  RecordingServer server;
  // Built on the console face and input of the base fixture, whose members are constructed first.
  // The address lambda always returns the same text.
  TMainForm form{face, server, &folder.db, folder.path(), [] { return std::string("10.0.0.5"); }};
};

// "what", "4" and "n" come before exit, and the loop only ends after exit is answered y. Exiting
// stops the running server once and runs exitBackup once. The log shows setup listed as command 1
// and the address from the lambda.
TEST_F(ConsoleLoopTest, CommandsDriveTheForm) {
  ASSERT_TRUE(form.FormShow());
  int backups = 0;
  form.exitBackup = [&] { backups++; };
  lines.write("what\nsetup\nstart\n4\nn\nexit\ny\n");
  EXPECT_EQ(runConsole(form, face, input), 0);
  ASSERT_TRUE(server.waitForThread());
  EXPECT_TRUE(form.closed());
  EXPECT_TRUE(form.serverStarted);
  EXPECT_EQ(server.stops, 1);
  EXPECT_EQ(backups, 1);
  const std::string shown = out.str();
  EXPECT_NE(shown.find("指令: setup (1)"), std::string::npos);
  EXPECT_NE(shown.find("http://10.0.0.5\n"), std::string::npos);
}

// The input ends after the commands. The loop still must not return within 300 ms, so it runs on
// another thread. Only the signal ends it, with 0, and that end also stops the server and backs up
// once.
TEST_F(ConsoleLoopTest, EndOfInputKeepsRunningUntilASignal) {
  ASSERT_TRUE(form.FormShow());
  int backups = 0;
  form.exitBackup = [&] { backups++; };
  lines.write("setup\nstart\n");
  lines.closeWrite();
  auto loop = std::async(std::launch::async, [&] {
    folder.db.attach();  // the loop's thread is the GUI thread here
    return runConsole(form, face, input);
  });
  EXPECT_EQ(loop.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  signals.write("s");
  ASSERT_EQ(loop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(loop.get(), 0);
  ASSERT_TRUE(server.waitForThread());
  EXPECT_TRUE(form.serverStarted);
  EXPECT_EQ(server.stops, 1);
  EXPECT_EQ(backups, 1);
}

// The tick is already in its pipe when the loop starts, so dailyBackup runs once before exit is
// handled.
TEST_F(ConsoleLoopTest, TimerTickRunsTheDailyBackup) {
  ASSERT_TRUE(form.FormShow());
  int dailyBackups = 0;
  form.dailyBackup = [&] { dailyBackups++; };
  ticks.write(tick);
  lines.write("exit\ny\n");
  EXPECT_EQ(runConsole(form, face, input), 0);
  EXPECT_EQ(dailyBackups, 1);
}

}  // namespace
