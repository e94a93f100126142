// Waiting on many descriptors at once (epoll; WSAPoll on Windows), with a
// wake-up that any thread may send to end a wait early.
#pragma once

#include <memory>
#include <span>

class dbPoller {
 public:
  // How a descriptor is watched for input (a hang-up or an error counts as
  // input). once: after one report it stays quiet until changed again,
  // so a descriptor can be handed to another thread without a race.
  enum class Watch { off, input, once };

  // Check ok(): the system may refuse the descriptors it needs.
  dbPoller();
  ~dbPoller();
  dbPoller(const dbPoller&) = delete;
  dbPoller& operator=(const dbPoller&) = delete;

  bool ok() const;

  // Starts watching fd; reports name it by tag. Closing fd ends the watch.
  bool add(int fd, void* tag, Watch how);
  bool change(int fd, void* tag, Watch how);

  // Waits until a watched descriptor has input or wake() is called, at
  // most timeoutMs (-1: no limit). Fills ready with the tags of the
  // descriptors that have input; returns how many (0 after a wake-up or
  // when the time ran out, -1 on failure).
  int wait(std::span<void*> ready, int timeoutMs);

  // From any thread: ends the current or next wait.
  void wake();

 private:
#if defined(_WIN32)
  struct Watches;  // poller_win32.cpp
  std::unique_ptr<Watches> watches_;
#else
  int epoll_ = -1;
  int wakeup_ = -1;
#endif
};
