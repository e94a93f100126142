/*
 * Loads a server from plain POSIX sockets. SlowClients opens all its connections in the
 * constructor and then starts one thread for run. On every interval, run replaces the clients the
 * server closed or that are due to restart, and sends each open one a single header byte. Its
 * counters are atomics that the test thread reads. burst opens every nonblocking connection at
 * once and registers each with epoll. advance then drives each client through connect, send and
 * read-to-close until it resolves as answered, reset or failed. The latencies come back sorted for
 * percentileMs.
 */
#include "load_clients.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace {

// A request line plus the start of a header that never ends, so the request never completes while
// bytes keep arriving.
constexpr std::string_view slowRequestLine = "GET /?page=echo&a=slow HTTP/1.0\r\nX-Slow: ";

sockaddr_in loopbackAddress(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

bool sendAllNow(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error, instead of a SIGPIPE that would
    // end the test process.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool raiseDescriptorLimit(long needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  // For example, needed 4100 with a soft limit of 1024 and a hard limit of 1048576 raises only the
  // soft limit, to 4100.
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= static_cast<rlim_t>(needed)) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < static_cast<rlim_t>(needed)) return false;
  limit.rlim_cur = static_cast<rlim_t>(needed);
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// ---------------------------------------------------------------------------
// SlowClients

SlowClients::SlowClients(int port, int count, std::chrono::milliseconds interval, int restartAfter)
    : port_(port), interval_(interval), restartAfter_(restartAfter), clients_(static_cast<size_t>(count)) {
  // The connections are made on the constructing thread, so connected() already counts them when
  // the constructor returns. A failed connect leaves fd at -1 for run to retry.
  for (Client& c : clients_) connect(c);
  thread_ = std::thread([this] { run(); });
}

SlowClients::~SlowClients() {
  // stop_ is set and the thread joined before any descriptor is closed, so run never uses a closed
  // fd.
  stop_ = true;
  thread_.join();
  for (Client& c : clients_) close(c);
}

void SlowClients::connect(Client& c) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = loopbackAddress(port_);
  if (fd < 0) return;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || !sendAllNow(fd, slowRequestLine)) {
    ::close(fd);
    return;
  }
  c.fd = fd;
  c.sent = 0;
  // connected_ counts only connections that were made and took the request line.
  ++connected_;
}

void SlowClients::close(Client& c) {
  if (c.fd < 0) return;
  ::close(c.fd);
  c.fd = -1;
  --connected_;
}

// The server closes a dropped client's connection: it reads as the end
// (or a reset), since the server never sends these clients anything else.
bool SlowClients::serverClosed(const Client& c) {
  char byte;
  // MSG_DONTWAIT keeps the loop from blocking. EAGAIN means the connection is still open and
  // silent.
  ssize_t n = recv(c.fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void SlowClients::run() {
  auto next = std::chrono::steady_clock::now();
  while (!stop_) {
    for (size_t i = 0; i < clients_.size() && !stop_; ++i) {
      Client& c = clients_[i];
      if (c.fd >= 0 && serverClosed(c)) {
        close(c);
        ++drops_;
      } else if (c.fd >= 0 && restartAfter_ > 0 && i % 4 == 0 && c.sent >= restartAfter_) {
        close(c);
        ++restarts_;
      }
      if (c.fd < 0) {
        // A client reconnected here sends its first header byte on the next pass.
        connect(c);
      } else if (sendAllNow(c.fd, "a")) {
        // sent counts only sends that went through, so a failed send does not bring a restart
        // nearer.
        ++c.sent;
      }
    }
    // The next target comes from the previous target rather than from now, so passes keep their
    // rhythm. A pass longer than the interval makes the next one start at once.
    next += interval_;
    while (!stop_ && std::chrono::steady_clock::now() < next) {
      // Sleeping in steps of at most 20 ms means a stop is noticed within 20 ms.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          next - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
    }
  }
}

// ---------------------------------------------------------------------------
// burst

double BurstResult::percentileMs(double p) const {
  if (latencyMs.empty()) return 0;
  // Uses the nearest rank over sorted values. With 10 latencies, p=95 gives ceil(9.5)=10, so index
  // 9. p=0 gives 0, clamped to rank 1, the smallest value.
  size_t rank = static_cast<size_t>(std::ceil(p / 100 * static_cast<double>(latencyMs.size())));
  return latencyMs[std::clamp<size_t>(rank, 1, latencyMs.size()) - 1];
}

namespace {

struct BurstClient {
  int fd = -1;
  bool sent = false;
  std::string reply;
};

enum class Outcome { pending, answered, reset, failed };

// Advances one client after the poller reported it.
Outcome advance(BurstClient& c, std::string_view request, uint32_t events) {
  // Until the request is sent, SO_ERROR tells whether the nonblocking connect failed. Refused or
  // reset counts as reset.
  if (!c.sent) {
    int error = 0;
    socklen_t len = sizeof error;
    getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len);
    if (error != 0) return error == ECONNREFUSED || error == ECONNRESET ? Outcome::reset : Outcome::failed;
    if ((events & EPOLLOUT) == 0) return Outcome::pending;
    // A request this small always fits into a fresh socket's buffer.
    if (send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      return Outcome::failed;
    }
    c.sent = true;
    return Outcome::pending;
  }
  char buf[16384];
  // Reads until the socket runs dry (still pending) or returns 0. A 0 means the server closed, and
  // the reply is judged by its status line.
  for (;;) {
    ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      c.reply.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Outcome::pending;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == ECONNRESET ? Outcome::reset : Outcome::failed;
    // rfind at position 0 is a starts-with test.
    return c.reply.rfind("HTTP/1.1 200", 0) == 0 ? Outcome::answered : Outcome::failed;
  }
}

}  // namespace

BurstResult burst(int port, int count, std::string_view request, std::chrono::seconds limit) {
  BurstResult result;
  int epoll = epoll_create1(EPOLL_CLOEXEC);
  std::vector<BurstClient> clients(static_cast<size_t>(count));
  sockaddr_in sa = loopbackAddress(port);
  auto start = std::chrono::steady_clock::now();
  int pending = 0;
  for (BurstClient& c : clients) {
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // EINPROGRESS is the normal answer for a nonblocking connect. Only other failures are counted
    // at once.
    if (c.fd < 0 || (::connect(c.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS)) {
      ++(errno == ECONNREFUSED ? result.reset : result.failed);
      if (c.fd >= 0) ::close(c.fd);
      c.fd = -1;
      continue;
    }
    // The pointer refers to an element of clients, which is never resized afterwards, so it stays
    // valid.
    epoll_event ev{EPOLLIN | EPOLLOUT | EPOLLRDHUP, {.ptr = &c}};
    epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &ev);
    ++pending;
  }
  auto deadline = start + limit;
  epoll_event events[256];
  while (pending > 0 && std::chrono::steady_clock::now() < deadline) {
    // The 100 ms wait lets the deadline be checked even when no events come.
    int n = epoll_wait(epoll, events, 256, 100);
    for (int i = 0; i < n; ++i) {
      BurstClient& c = *static_cast<BurstClient*>(events[i].data.ptr);
      bool wasSent = c.sent;
      Outcome outcome = advance(c, request, events[i].events);
      if (outcome == Outcome::pending) {
        if (!wasSent && c.sent) {
          // Once the request is sent, EPOLLOUT is dropped. A writable socket would otherwise wake
          // the level-triggered wait on every round.
          epoll_event ev{EPOLLIN | EPOLLRDHUP, {.ptr = &c}};
          epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &ev);
        }
        continue;
      }
      if (outcome == Outcome::answered) {
        // Measured from the moment before the first connect, so it includes the time spent opening
        // the clients before this one.
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        result.latencyMs.push_back(took.count());
      }
      ++(outcome == Outcome::answered ? result.answered : outcome == Outcome::reset ? result.reset : result.failed);
      ::close(c.fd);
      c.fd = -1;
      --pending;
    }
  }
  for (BurstClient& c : clients) {
    if (c.fd < 0) continue;
    // Clients still open when the deadline passes count as failed.
    ++result.failed;
    ::close(c.fd);
  }
  ::close(epoll);
  std::sort(result.latencyMs.begin(), result.latencyMs.end());
  return result;
}
