/*
 * Starts the running test program again as a child role on a POSIX system, with a pipe whose write
 * end the child gets as a descriptor number on its command line, and also runs other programs
 * through the shell. The constructor forks and execs, and read polls the pipe's read end. kill and
 * wait reap the child once and keep its wait status in System, so later calls return the same End.
 * The destructor kills a child still running, then closes the read end.
 */
#include "support/childprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

struct ChildProcess::System {
  pid_t pid = -1;
  int channel = -1;  // the read end
  // -1 until waitpid succeeds; kill and wait check it so that each acts only once.
  int status = -1;   // the wait status once known
};

// The child's side: the number childCommandLine put on the command line, read back as a
// descriptor.
int openChildChannel(const std::string& argument) { return std::atoi(argument.c_str()); }

void writeToChannel(int channel, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(channel, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A failed or empty write ends the child with exit code 5.
    if (n <= 0) _exit(5);
    done += static_cast<size_t>(n);
  }
}

namespace {

std::string ownProgram() {
  char path[PATH_MAX];
  // readlink does not end the text with a zero, so its length builds the string; failure gives an
  // empty path, and execv then fails.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace

ChildProcess::ChildProcess(const std::string& role, const std::vector<std::string>& arguments)
    : system_(std::make_unique<System>()) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of any program exec'd later, including the children of other
  // ChildProcess objects.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string program = ownProgram();
  // Everything exec needs is made before the fork: only async-signal-safe
  // calls may follow it in the child.
  std::vector<std::string> line = childCommandLine(role, std::to_string(fds[1]), arguments);
  line.insert(line.begin(), program);
  std::vector<char*> argv;
  for (std::string& text : line) argv.push_back(text.data());
  argv.push_back(nullptr);
  system_->pid = fork();
  if (system_->pid == 0) {
    // The write end alone crosses exec.
    fcntl(fds[1], F_SETFD, 0);
    execv(program.c_str(), argv.data());
    // 127 reaches the parent as the exit code when exec fails.
    _exit(127);
  }
  ::close(fds[1]);
  if (system_->pid < 0) {
    ::close(fds[0]);
    return;
  }
  system_->channel = fds[0];
}

ChildProcess::~ChildProcess() {
  kill();
  if (system_->channel >= 0) ::close(system_->channel);
}

bool ChildProcess::started() const { return system_->pid > 0 && system_->channel >= 0; }

ChildProcess::Read ChildProcess::read(std::string& into, std::chrono::milliseconds wait) {
  pollfd p{system_->channel, POLLIN, 0};
  // A timeout and a poll error both give Quiet.
  const int ready = poll(&p, 1, static_cast<int>(wait.count()));
  if (ready <= 0) return Read::Quiet;
  char chunk[65536];
  ssize_t n;
  // One read of whatever is there, up to 64 KiB; a return of 0 means every write end is closed.
  while ((n = ::read(system_->channel, chunk, sizeof chunk)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return Read::Closed;
  into.append(chunk, static_cast<size_t>(n));
  return Read::Data;
}

namespace {

ChildProcess::End endOf(int status) {
  ChildProcess::End end;
  // killed only for a death by SIGKILL; exitCode stays -1 unless the child exited normally.
  end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
  return end;
}

}  // namespace

ChildProcess::End ChildProcess::kill() {
  // No signal once the status is known, so a pid already reaped, which the system may reuse, is
  // never signalled.
  if (system_->pid > 0 && system_->status < 0) ::kill(system_->pid, SIGKILL);
  return wait();
}

ChildProcess::End ChildProcess::wait() {
  // Retries waitpid only when a signal interrupted it; once status is set the loop is skipped.
  while (system_->pid > 0 && system_->status < 0 && waitpid(system_->pid, &system_->status, 0) < 0 && errno == EINTR) {
  }
  return endOf(system_->status);
}

namespace {

// One argument for sh: in single quotes, a single quote closed, escaped and
// opened again.
std::string shellQuoted(const std::string& argument) {
  std::string out = "'";
  // For example, it's becomes 'it'\''s'.
  for (char c : argument) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int runProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
               ProgramOutput kind) {
  std::string command = shellQuoted(program);
  for (const std::string& argument : arguments) command += " " + shellQuoted(argument);
  // Text merges error output into output; Bytes drops it so only the program's own output bytes
  // arrive.
  command += kind == ProgramOutput::Text ? " 2>&1" : " 2>/dev/null";
  output.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  // A shell ended by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
