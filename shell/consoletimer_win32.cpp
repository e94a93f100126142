#include "consoletimer.h"

#include <windows.h>

namespace {

HANDLE handleOf(int fd) { return LongToHandle(fd); }

}  // namespace

// A synchronisation timer: a wait that sees it fire also resets it.
ConsoleTimer::ConsoleTimer() : fd_(-1) {
  if (HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr)) {
    fd_ = HandleToLong(timer);
  }
}

ConsoleTimer::~ConsoleTimer() {
  if (fd_ >= 0) {
    CloseHandle(handleOf(fd_));
  }
}

bool ConsoleTimer::arm(unsigned intervalMs) {
  if (fd_ < 0) {
    return false;
  }
  // Negative: relative to now, in units of 100 ns; zero would be "at once"
  // only by accident of the clock, so it is one unit.
  LARGE_INTEGER due;
  due.QuadPart = intervalMs == 0 ? -1 : -static_cast<LONGLONG>(intervalMs) * 10000;
  return SetWaitableTimer(handleOf(fd_), &due, 0, nullptr, nullptr, FALSE) != 0;
}
