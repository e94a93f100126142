#include "consolewait.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Empties a descriptor that reported readiness. A signalfd must be read a
// whole record at a time, so the buffer is at least that large.
void drain(int fd) {
  char record[sizeof(signalfd_siginfo)];
  while (read(fd, record, sizeof record) < 0 && errno == EINTR) {
  }
}

}  // namespace

ConsoleReady waitForConsole(int signalFd, int timerFd, int inputFd) {
  for (;;) {
    pollfd fds[3] = {{signalFd, POLLIN, 0}, {timerFd, POLLIN, 0}, {inputFd, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      continue;  // EINTR: nothing happened yet
    }
    if (fds[0].revents != 0) {
      drain(signalFd);
      return ConsoleReady::signal;
    }
    if (fds[1].revents != 0) {
      drain(timerFd);
      return ConsoleReady::timer;
    }
    if (fds[2].revents != 0) {
      return ConsoleReady::input;
    }
  }
}

bool readConsoleInput(int inputFd, std::string& buffer) {
  char chunk[4096];
  ssize_t n;
  do {
    n = read(inputFd, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    return false;
  }
  buffer.append(chunk, static_cast<size_t>(n));
  return true;
}
