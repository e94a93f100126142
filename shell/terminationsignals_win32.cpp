#include "terminationsignals.h"

#include <windows.h>

namespace {

// The handler is a plain function, called on a thread of the system's.
HANDLE endRequested = nullptr;

BOOL WINAPI onConsoleControl(DWORD type) {
  SetEvent(endRequested);
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    return TRUE;
  }
  // After a close, logoff or shutdown Windows ends the process as soon as
  // the handler returns: it waits here while the face's loop runs the
  // confirmed close (the backup on exit), which ends the process itself.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

TerminationSignals::TerminationSignals() : fd_(-1) {
  endRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (endRequested == nullptr) {
    return;
  }
  if (!SetConsoleCtrlHandler(onConsoleControl, TRUE)) {
    CloseHandle(endRequested);
    endRequested = nullptr;
    return;
  }
  fd_ = HandleToLong(endRequested);
}

TerminationSignals::~TerminationSignals() {
  if (fd_ < 0) {
    return;
  }
  SetConsoleCtrlHandler(onConsoleControl, FALSE);
  CloseHandle(endRequested);
  endRequested = nullptr;
}
