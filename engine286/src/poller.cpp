/*
 * Linux version of dbPoller built on epoll. Caller descriptors are registered with caller tags,
 * and an eventfd is registered with the poller's own address as its tag, so wait() can tell a
 * wake-up from input. ok() is false unless the epoll descriptor and the eventfd were both created
 * and the eventfd was registered.
 */
#include "poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

uint32_t eventsOf(dbPoller::Watch how) {
  switch (how) {
    case dbPoller::Watch::off: return 0;
    // EPOLLRDHUP reports a peer's half-close as input too; EPOLLONESHOT disables the descriptor
    // after one report until change() arms it again.
    case dbPoller::Watch::input: return EPOLLIN | EPOLLRDHUP;
    case dbPoller::Watch::once: return EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  }
  return 0;
}

}  // namespace

dbPoller::dbPoller() : epoll_(epoll_create1(EPOLL_CLOEXEC)), wakeup_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // When registering the eventfd fails, it is closed and set to -1 so that ok() reports false.
  if (ok() && !add(wakeup_, this, Watch::input)) {
    ::close(wakeup_);
    wakeup_ = -1;
  }
}

bool dbPoller::ok() const { return epoll_ >= 0 && wakeup_ >= 0; }

dbPoller::~dbPoller() {
  if (wakeup_ >= 0) ::close(wakeup_);
  if (epoll_ >= 0) ::close(epoll_);
}

bool dbPoller::add(int fd, void* tag, Watch how) {
  epoll_event ev{eventsOf(how), {.ptr = tag}};
  return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool dbPoller::change(int fd, void* tag, Watch how) {
  epoll_event ev{eventsOf(how), {.ptr = tag}};
  return epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) == 0;
}

int dbPoller::wait(std::span<void*> ready, int timeoutMs) {
  epoll_event events[64];
  // At most 64 events and never more than ready holds, so every tag has room.
  int max = static_cast<int>(std::min<size_t>(ready.size(), sizeof events / sizeof events[0]));
  int n = epoll_wait(epoll_, events, max, timeoutMs);
  if (n < 0 && errno == EINTR) n = 0;  // the caller looks at its state and waits again
  int count = 0;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.ptr == this) {
      uint64_t wakes;
      // Reading zeroes the eventfd counter, so the next wait does not return at once; the eventfd
      // is non-blocking.
      [[maybe_unused]] ssize_t r = ::read(wakeup_, &wakes, sizeof wakes);
    } else {
      ready[static_cast<size_t>(count++)] = events[i].data.ptr;
    }
  }
  // A wait ended only by wake() reports 0 tags.
  return n < 0 ? -1 : count;
}

void dbPoller::wake() {
  uint64_t one = 1;
  // Adds one to the counter; several wakes before a wait fold into a single readable event.
  [[maybe_unused]] ssize_t r = ::write(wakeup_, &one, sizeof one);
}
