// The requests to end the program as readable events instead of
// asynchronous handlers, waited for by the face's loop: SIGINT and SIGTERM
// on Linux (blocked and read from a signalfd); Ctrl+C, Ctrl+Break, the
// console's close, logoff and shutdown on Windows (an event the console
// control handler sets).
#pragma once

class TerminationSignals {
 public:
  // Linux blocks the signals in the calling thread: construct it before any
  // other thread starts, so that every thread inherits the block and the
  // signals wait for the descriptor.
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // What the loop waits on: the signalfd, or on Windows the event's handle
  // (a handle's value fits an int: Windows keeps them 32-bit for exactly
  // such exchanges). -1 when the system gave none; the requests then end
  // the process the system's default way.
  int fd() const { return fd_; }

 private:
  int fd_;
};
