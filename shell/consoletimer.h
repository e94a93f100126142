// A one-shot timer that the console face waits for together with its
// input: a timerfd on Linux, a waitable timer on Windows (its handle's
// value, as TerminationSignals::fd explains).
#pragma once

class ConsoleTimer {
 public:
  ConsoleTimer();
  ~ConsoleTimer();
  ConsoleTimer(const ConsoleTimer&) = delete;
  ConsoleTimer& operator=(const ConsoleTimer&) = delete;

  // False when the system gave no timer; the timer then never fires.
  bool good() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Fires once, intervalMs milliseconds from now; replaces an earlier arming.
  bool arm(unsigned intervalMs);

 private:
  int fd_;
};
