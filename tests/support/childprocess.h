// A second process for tests that need one (a writer killed midway, a
// program holding a file open): the test program started again as one of
// its child roles, with a pipe from the child to the parent. The same on
// both systems: a fresh process (fork and exec here, CreateProcessW on
// Windows), a pipe of the system's own, and a kill that gives the child no
// chance to tidy up (SIGKILL, TerminateProcess). childprocess.cpp,
// childprocess_win32.cpp.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The body of a child role: its arguments and the write end of the
// channel (a C runtime descriptor on both systems); returns the exit code.
using ChildRole = std::function<int(const std::vector<std::string>& arguments, int channel)>;

// Registers a role under `name` before main runs (TEST_CHILD_ROLE does it).
bool registerChildRole(const std::string& name, ChildRole role);

// TEST_CHILD_ROLE(Name) { ... uses `arguments` and `channel` ... return 0; }
#define TEST_CHILD_ROLE(Name)                                                                  \
  static int Name##ChildRole(const std::vector<std::string>& arguments, int channel);        \
  static const bool Name##ChildRoleRegistered = registerChildRole(#Name, Name##ChildRole);   \
  static int Name##ChildRole([[maybe_unused]] const std::vector<std::string>& arguments,     \
                             [[maybe_unused]] int channel)

// The test program's main: a child role when started as one, else the tests.
int runTestProgram(int argc, char** argv);

// Writes all of `text` to the channel; a child whose parent has gone ends.
void writeToChannel(int channel, const std::string& text);

// Between childroles.cpp and the system's side: the arguments that start
// `role` in the child, and the channel descriptor a child was handed in them.
std::vector<std::string> childCommandLine(const std::string& role, const std::string& channel,
                                          const std::vector<std::string>& arguments);
int openChildChannel(const std::string& argument);

// What runProgram gives back of a program's output.
enum class ProgramOutput {
  Text,   // its output and errors as lines (Windows' CR LF read as LF)
  Bytes,  // its output alone, byte for byte (a file it writes there)
};

// Runs `program` (a path; on Windows the ".exe" may be left off) with
// `arguments` to its end, as an administrator would from a shell (popen,
// _wpopen), its output in `output`; its exit code, -1 when it did not exit.
int runProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
               ProgramOutput kind = ProgramOutput::Text);

class ChildProcess {
 public:
  // Starts this program again as the child `role` with `arguments`.
  ChildProcess(const std::string& role, const std::vector<std::string>& arguments);
  // A child still running is killed.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const;

  enum class Read { Data, Quiet, Closed };
  // Appends what the channel holds to `into`, waiting at most `wait` for
  // the first byte: Quiet when nothing came, Closed once the child's end
  // is closed (every byte before it read).
  Read read(std::string& into, std::chrono::milliseconds wait);

  // How the child ended.
  struct End {
    bool killed = false;  // by kill() below, before it ended by itself
    int exitCode = -1;    // when it ended by itself
  };
  // Kills the child unless it has ended already, and waits for it.
  End kill();
  // Waits for the child to end by itself.
  End wait();

 private:
  struct System;
  std::unique_ptr<System> system_;  // the process and the channel's read end
};
