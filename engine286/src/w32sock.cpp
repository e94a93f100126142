#include "w32sock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "errors.h"
#include "socketcommon.h"

using namespace netaddr;

namespace {

constexpr int listenerSendBufferSize = 1 << 20;
constexpr int resourceRetryMs = 100;

bool setNoDelay(int fd) {
  int on = 1;
  return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

// Failures of accept() that concern one pending client or a passing
// shortage rather than the listening socket: the server must not stop
// accepting for good because of them.
bool isResourceShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

bool isTransientAcceptError(int error) {
  switch (error) {
    case EINTR: case EAGAIN: case ECONNABORTED: case EPROTO: case EPERM: case ENETDOWN: case ENOPROTOOPT:
    case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
      return true;
    default:
      return isResourceShortage(error);
  }
}

}  // namespace

bool win_socket::open(int listen_queue_size) {
  HostPort hp;
  if (!splitAddress(address.c_str(), hp)) {
    last_error = bad_address;
    return false;
  }
  in_addr ip{};
  if (listensEverywhere(hp.host)) {
    ip.s_addr = htonl(INADDR_ANY);
  } else {
    std::vector<in_addr> ips = resolve(hp.host);
    if (ips.empty()) {
      last_error = bad_address;
      return false;
    }
    ip = ips.front();
  }
  // Non-blocking, so that accept can also take only a client already
  // waiting; accept waits for one itself when asked to.
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    last_error = errno;
    return false;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Connections inherit the listener's send buffer; not checked, as a
  // smaller buffer only means more rounds of sending.
  int size = listenerSendBufferSize;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  sockaddr_in sa = makeAddress(ip, hp.port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, listen_queue_size) != 0) {
    last_error = errno;
    ::close(fd);
    fd = -1;
    return false;
  }
  last_error = ok;
  status = ss_open;
  return true;
}

bool win_socket::connect(int max_attempts, int pause_seconds) {
  HostPort hp;
  std::vector<in_addr> ips;
  if (!splitAddress(address.c_str(), hp) || (ips = resolve(hp.host)).empty()) {
    last_error = bad_address;
    return false;
  }
  for (int round = 0; round < max_attempts; ++round) {
    if (round > 0) std::this_thread::sleep_for(std::chrono::seconds(pause_seconds));
    for (in_addr ip : ips) {
      int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (s < 0) {
        last_error = errno;
        return false;
      }
      sockaddr_in sa = makeAddress(ip, hp.port);
      if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        if (!setNoDelay(s)) {
          last_error = errno;
          ::close(s);
          return false;
        }
        fd = s;
        last_error = ok;
        status = ss_open;
        return true;
      }
      last_error = errno;
      ::close(s);
      if (last_error != ECONNREFUSED) return false;
    }
  }
  last_error = connection_failed;
  return false;
}

// No linger time is set on connections: closing one hands what is left of
// the reply to the system, which sends it on its own, and does not keep the
// closing thread waiting for a slow client to take it.
std::unique_ptr<socket_t> win_socket::accept(int timeout_ms) {
  if (status != ss_open) {
    last_error = not_opened;
    return nullptr;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool forever = timeout_ms == WAIT_FOREVER;
  for (;;) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int s = ::accept4(fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (s >= 0) {
      // A client that vanished before its option could be set is its own
      // failure, not the listener's.
      if (setNoDelay(s)) {
        last_error = ok;
        return std::unique_ptr<socket_t>(new win_socket(s, sa));
      }
      ::close(s);
      continue;
    }
    int error = errno;
    if (status != ss_open || !isTransientAcceptError(error)) {
      last_error = error;
      return nullptr;
    }
    if (error == EAGAIN || error == EWOULDBLOCK) {
      if (!waitFor(POLLIN, deadline, forever)) return nullptr;
    } else if (isResourceShortage(error)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(resourceRetryMs));
      if (!forever && msUntil(deadline) == 0) {
        last_error = ETIMEDOUT;
        return nullptr;
      }
    }
  }
}

bool win_socket::waitFor(short events, std::chrono::steady_clock::time_point deadline, bool forever) {
  // No time left (or none given): the attempt just made was the last.
  if (!forever && msUntil(deadline) == 0) {
    last_error = ETIMEDOUT;
    return false;
  }
  for (;;) {
    pollfd pfd{fd, events, 0};
    int rc = ::poll(&pfd, 1, forever ? -1 : msUntil(deadline));
    if (rc > 0) return true;
    if (rc < 0 && errno == EINTR) continue;
    last_error = rc == 0 ? ETIMEDOUT : errno;
    return false;
  }
}

// Closing the descriptor would not wake a thread blocked in accept() on
// Linux, and could hand its number to another file while that thread is
// about to use it. Shutting the listening socket down wakes the waiter
// (accept fails with EINVAL) and makes every later accept fail at once; the
// descriptor itself is closed by the owner, by close() or destruction.
bool win_socket::abort_accept() {
  status = ss_shutdown;
  return fd >= 0 && ::shutdown(fd, SHUT_RDWR) == 0;
}

// Every receive and send is tried at once and only waited for when the
// system has nothing for it: most requests and replies take one call.
long win_socket::read(void* buf, size_t min_size, size_t max_size, int timeout_ms) {
  if (status != ss_open) {
    last_error = not_opened;
    return -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool forever = timeout_ms == WAIT_FOREVER;
  char* out = static_cast<char*>(buf);
  size_t got = 0;
  do {
    ssize_t n = ::recv(fd, out + got, max_size - got, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waitFor(POLLIN, deadline, forever)) continue;
      if (last_error != ETIMEDOUT) return -1;
      last_error = ok;
      return static_cast<long>(got);
    }
    if (n < 0) {
      last_error = errno;
      return -1;
    }
    if (n == 0) {
      last_error = broken_pipe;
      return -1;
    }
    got += static_cast<size_t>(n);
  } while (got < min_size);
  last_error = ok;
  return static_cast<long>(got);
}

bool win_socket::write(const void* buf, size_t size, int timeout_ms) {
  if (status != ss_open) {
    last_error = not_opened;
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool forever = timeout_ms == WAIT_FOREVER;
  const char* p = static_cast<const char*>(buf);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waitFor(POLLOUT, deadline, forever)) continue;
      if (last_error == ETIMEDOUT) abandon();
      return false;
    }
    if (n < 0) {
      last_error = errno;
      return false;
    }
    if (n == 0) {
      last_error = broken_pipe;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The peer stopped taking data: closing must not wait for it (lingering),
// so the connection is reset instead.
void win_socket::abandon() {
  linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
}

bool win_socket::shutdown() {
  if (status == ss_open) {
    status = ss_shutdown;
    if (::shutdown(fd, SHUT_RDWR) != 0) {
      last_error = errno;
      return false;
    }
  }
  last_error = ok;
  return true;
}

bool win_socket::close() {
  status = ss_close;
  if (fd < 0) return true;
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) {
    last_error = errno;
    return false;
  }
  last_error = ok;
  return true;
}

std::string win_socket::peer_address() {
  if (status != ss_open) {
    last_error = not_opened;
    return {};
  }
  sockaddr_in sa = peer;
  socklen_t len = sizeof sa;
  char text[INET_ADDRSTRLEN];
  if ((!peer_known && getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) ||
      inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text) == nullptr) {
    last_error = errno;
    return {};
  }
  last_error = ok;
  return text;
}
