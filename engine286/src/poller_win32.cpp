#include "poller.h"

#include <winsock2.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "winsockstart.h"

// WSAPoll watches a list given anew on each call, so the poller keeps the
// list itself; a change from another thread wakes the wait, which then
// polls the changed list.
struct dbPoller::Watches {
  struct Entry {
    SOCKET socket;
    void* tag;
    Watch how;
  };
  std::mutex mutex;
  std::vector<Entry> entries;
  // A UDP socket connected to itself: wake() sends it a byte.
  SOCKET wakeup = INVALID_SOCKET;

  Watches() {
    if (!dbStartWinsock()) return;
    wakeup = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof self;
    u_long nonBlocking = 1;
    if (wakeup == INVALID_SOCKET || ::bind(wakeup, reinterpret_cast<sockaddr*>(&self), length) != 0 ||
        getsockname(wakeup, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
        ::connect(wakeup, reinterpret_cast<sockaddr*>(&self), length) != 0 ||
        ioctlsocket(wakeup, FIONBIO, &nonBlocking) != 0) {
      if (wakeup != INVALID_SOCKET) closesocket(wakeup);
      wakeup = INVALID_SOCKET;
    }
  }
  ~Watches() {
    if (wakeup != INVALID_SOCKET) closesocket(wakeup);
  }

  Entry* find(SOCKET socket) {
    auto it = std::find_if(entries.begin(), entries.end(), [socket](const Entry& e) { return e.socket == socket; });
    return it == entries.end() ? nullptr : &*it;
  }

  void drainWakeups() {
    char bytes[64];
    while (recv(wakeup, bytes, sizeof bytes, 0) > 0) {
    }
  }

  // The list to poll: the wake-up socket first, then what is watched now.
  std::vector<pollfd> pollList() {
    std::vector<pollfd> list{{wakeup, POLLRDNORM, 0}};
    std::lock_guard lock(mutex);
    for (const Entry& e : entries) {
      if (e.how != Watch::off) list.push_back({e.socket, POLLRDNORM, 0});
    }
    return list;
  }

  // Tags of the sockets that have input; a once-watched socket goes quiet,
  // and one that was closed (POLLNVAL) is forgotten, as epoll forgets it.
  int collect(const std::vector<pollfd>& polled, std::span<void*> ready) {
    std::lock_guard lock(mutex);
    int count = 0;
    for (size_t i = 1; i < polled.size() && static_cast<size_t>(count) < ready.size(); ++i) {
      if (polled[i].revents == 0) continue;
      Entry* e = find(polled[i].fd);
      if (e == nullptr || e->how == Watch::off) continue;
      if (polled[i].revents & POLLNVAL) {
        entries.erase(entries.begin() + (e - entries.data()));
        continue;
      }
      ready[static_cast<size_t>(count++)] = e->tag;
      if (e->how == Watch::once) e->how = Watch::off;
    }
    return count;
  }
};

dbPoller::dbPoller() : watches_(std::make_unique<Watches>()) {}

dbPoller::~dbPoller() = default;

bool dbPoller::ok() const { return watches_->wakeup != INVALID_SOCKET; }

bool dbPoller::add(int fd, void* tag, Watch how) {
  {
    std::lock_guard lock(watches_->mutex);
    const SOCKET socket = static_cast<SOCKET>(fd);
    // A handle number Windows gave out again after a close replaces the old watch.
    if (Watches::Entry* old = watches_->find(socket)) {
      *old = {socket, tag, how};
    } else {
      watches_->entries.push_back({socket, tag, how});
    }
  }
  wake();
  return true;
}

bool dbPoller::change(int fd, void* tag, Watch how) {
  {
    std::lock_guard lock(watches_->mutex);
    Watches::Entry* e = watches_->find(static_cast<SOCKET>(fd));
    if (e == nullptr) return false;
    e->tag = tag;
    e->how = how;
  }
  wake();
  return true;
}

int dbPoller::wait(std::span<void*> ready, int timeoutMs) {
  std::vector<pollfd> polled = watches_->pollList();
  int n = WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeoutMs);
  if (n == SOCKET_ERROR) return -1;
  if (polled[0].revents != 0) watches_->drainWakeups();
  return n == 0 ? 0 : watches_->collect(polled, ready);
}

void dbPoller::wake() {
  const char one = 1;
  send(watches_->wakeup, &one, 1, 0);
}
