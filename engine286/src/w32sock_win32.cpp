/*
 * Implements win_socket over Winsock 2, keeping each SOCKET handle in the int fd and making
 * listening and connected sockets non-blocking. Reads, writes and accepts are tried at once and,
 * on EWOULDBLOCK, wait through waitFor on WSAPoll until a deadline counted from the call.
 * socketErrno turns Winsock errors into errno codes for last_error. Since a waiting accept cannot
 * be woken, accept waits in slices and, with abort_accept, counts waiters under accept_mutex so
 * the last one out closes an aborted listener.
 */
#include "w32sock.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "errors.h"
#include "socketcommon.h"
#include "winsockstart.h"

using namespace netaddr;

namespace {

// Requested as 1 << 20 bytes; connections accepted on the listener inherit it.
constexpr int listenerSendBufferSize = 1 << 20;
constexpr int resourceRetryMs = 100;
// Closing a socket does not wake a thread waiting on it in Windows, so an
// unlimited accept waits in slices and looks at abort_accept between them.
constexpr int acceptSliceMs = 100;

// The errno code of the last Winsock failure: the layer above and
// timed_out() speak errno on both systems.
int socketErrno() {
  // Codes not listed all become EINVAL. WSAEWOULDBLOCK must map to EWOULDBLOCK: read, write and
  // acceptWithin test that code to wait instead of failing.
  switch (WSAGetLastError()) {
    case WSAEWOULDBLOCK: return EWOULDBLOCK;
    case WSAEINTR: return EINTR;
    case WSAECONNRESET: return ECONNRESET;
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAEACCES: return EACCES;
    case WSAEMFILE: return EMFILE;
    case WSAENOBUFS: return ENOBUFS;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAENOTSOCK: return EBADF;
    case WSAESHUTDOWN: return EPIPE;
    case WSAENETDOWN: return ENETDOWN;
    case WSAENETUNREACH: return ENETUNREACH;
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    case WSAENOTCONN: return ENOTCONN;
    default: return EINVAL;
  }
}

// A TCP socket that processes started later do not inherit.
SOCKET newStreamSocket() { return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT); }

bool setNoDelay(SOCKET s) {
  BOOL on = TRUE;
  return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

bool setNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

// acceptWithin retries after these instead of failing: EWOULDBLOCK waits for a client, EMFILE and
// ENOBUFS pause resourceRetryMs, the rest retry at once.
bool isTransientAcceptError(int error) {
  switch (error) {
    case EINTR: case EWOULDBLOCK: case ECONNABORTED: case ECONNRESET: case ENETDOWN: case EHOSTUNREACH:
    case ENETUNREACH: case EMFILE: case ENOBUFS:
      return true;
    default:
      return false;
  }
}

// Handles stay below 2^31 on Windows (they are shared with 32-bit
// processes), so the interface's int holds them.
int handleOf(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }
SOCKET socketOf(int fd) { return fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(fd); }

}  // namespace

bool win_socket::open(int listen_queue_size) {
  HostPort hp;
  // A failed Winsock start is reported as bad_address too.
  if (!dbStartWinsock() || !splitAddress(address.c_str(), hp)) {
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
  SOCKET s = newStreamSocket();
  if (s == INVALID_SOCKET) {
    last_error = socketErrno();
    return false;
  }
  // Exclusive, not SO_REUSEADDR: on Windows that would let a second server
  // take the same port instead of being refused.
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  int size = listenerSendBufferSize;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
  sockaddr_in sa = makeAddress(ip, hp.port);
  // fd and status are set only after all three succeed, so a failure leaves them as they were.
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, listen_queue_size) != 0 ||
      !setNonBlocking(s)) {
    last_error = socketErrno();
    closesocket(s);
    return false;
  }
  fd = handleOf(s);
  last_error = ok;
  status = ss_open;
  return true;
}

// Connect blocks. Example: two addresses, max_attempts 3, pause_seconds 2, all refusing: six
// connects, two 2-second pauses, then connection_failed; any other error ends the call at once.
bool win_socket::connect(int max_attempts, int pause_seconds) {
  HostPort hp;
  std::vector<in_addr> ips;
  if (!dbStartWinsock() || !splitAddress(address.c_str(), hp) || (ips = resolve(hp.host)).empty()) {
    last_error = bad_address;
    return false;
  }
  for (int round = 0; round < max_attempts; ++round) {
    if (round > 0) std::this_thread::sleep_for(std::chrono::seconds(pause_seconds));
    for (in_addr ip : ips) {
      SOCKET s = newStreamSocket();
      if (s == INVALID_SOCKET) {
        last_error = socketErrno();
        return false;
      }
      sockaddr_in sa = makeAddress(ip, hp.port);
      if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        // Non-blocking only once connected, so connect itself waits while read and write get
        // EWOULDBLOCK.
        if (!setNoDelay(s) || !setNonBlocking(s)) {
          last_error = socketErrno();
          closesocket(s);
          return false;
        }
        fd = handleOf(s);
        last_error = ok;
        status = ss_open;
        return true;
      }
      last_error = socketErrno();
      closesocket(s);
      if (last_error != ECONNREFUSED) return false;
    }
  }
  last_error = connection_failed;
  return false;
}

// Counting under the lock makes an abort_accept that runs meanwhile leave the listener open,
// rather than close the handle this call is about to use.
std::unique_ptr<socket_t> win_socket::accept(int timeout_ms) {
  {
    std::lock_guard lock(accept_mutex);
    if (status != ss_open) {
      last_error = not_opened;
      return nullptr;
    }
    ++accepts_waiting;
  }
  std::unique_ptr<socket_t> client = acceptWithin(timeout_ms);
  std::lock_guard lock(accept_mutex);
  // The last accept out after an abort closes the listener abort_accept left open.
  if (--accepts_waiting == 0 && accept_aborted) closeAbortedListener();
  return client;
}

std::unique_ptr<socket_t> win_socket::acceptWithin(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool forever = timeout_ms == WAIT_FOREVER;
  for (;;) {
    sockaddr_in sa{};
    int len = sizeof sa;
    SOCKET s = ::accept(socketOf(fd), reinterpret_cast<sockaddr*>(&sa), &len);
    if (s != INVALID_SOCKET) {
      // Accepted sockets inherit the listener's non-blocking mode.
      if (setNoDelay(s)) {
        last_error = ok;
        return std::unique_ptr<socket_t>(new win_socket(handleOf(s), sa));
      }
      // A client lost before TCP_NODELAY was set is dropped; accepting goes on.
      closesocket(s);
      continue;
    }
    int error = socketErrno();
    if (status != ss_open || !isTransientAcceptError(error)) {
      // After abort_accept the caller sees not_opened rather than the listener's own error.
      last_error = status != ss_open ? not_opened : error;
      return nullptr;
    }
    if (error == EWOULDBLOCK) {
      // Example: timeout_ms 250 waits in slices ending about 100, 200 and 250 ms after the call,
      // the last cut to the deadline; WAIT_FOREVER uses 100 ms slices without end. Each slice is
      // followed by a new accept try, so an abort is seen within one slice.
      auto sliceEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(acceptSliceMs);
      if (!forever && deadline < sliceEnd) sliceEnd = deadline;
      if (!waitFor(POLLRDNORM, sliceEnd, false) && last_error != ETIMEDOUT) return nullptr;
      if (!forever && msUntil(deadline) == 0) {
        last_error = ETIMEDOUT;
        return nullptr;
      }
    } else if (error == EMFILE || error == ENOBUFS) {
      std::this_thread::sleep_for(std::chrono::milliseconds(resourceRetryMs));
      if (!forever && msUntil(deadline) == 0) {
        last_error = ETIMEDOUT;
        return nullptr;
      }
    }
  }
}

// One WSAPoll call with no retry. rc > 0 also covers error and hang-up flags, so the next recv,
// send or accept reports such failures itself.
bool win_socket::waitFor(short events, std::chrono::steady_clock::time_point deadline, bool forever) {
  if (!forever && msUntil(deadline) == 0) {
    last_error = ETIMEDOUT;
    return false;
  }
  WSAPOLLFD pfd{socketOf(fd), events, 0};
  int rc = WSAPoll(&pfd, 1, forever ? -1 : msUntil(deadline));
  if (rc > 0) return true;
  last_error = rc == 0 ? ETIMEDOUT : socketErrno();
  return false;
}

// Under the lock, so the waiting count is exact: with none waiting the listener closes here,
// otherwise the last waiting accept closes it. False only when no handle is left.
bool win_socket::abort_accept() {
  std::lock_guard lock(accept_mutex);
  if (fd < 0) return false;
  status = ss_shutdown;
  accept_aborted = true;
  if (accepts_waiting == 0) closeAbortedListener();
  return true;
}

// Nobody listens from here on, as after shutting a listener down on Linux;
// the owner's close() later finds the socket closed.
void win_socket::closeAbortedListener() {
  if (fd < 0) return;
  closesocket(socketOf(fd));
  fd = -1;
}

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
    // recv takes an int count, so a larger request is read INT32_MAX bytes per call at most.
    int want = static_cast<int>(std::min<size_t>(max_size - got, INT32_MAX));
    int n = ::recv(socketOf(fd), out + got, want, 0);
    if (n == SOCKET_ERROR) {
      int error = socketErrno();
      if (error == EINTR) continue;
      if (error != EWOULDBLOCK) {
        last_error = error;
        return -1;
      }
      if (waitFor(POLLRDNORM, deadline, forever)) continue;
      // An expired time limit is not a failure: the bytes so far are returned, maybe fewer than
      // min_size, with last_error ok.
      if (last_error != ETIMEDOUT) return -1;
      last_error = ok;
      return static_cast<long>(got);
    }
    // The peer closed its side; bytes already read are dropped with the -1.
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
    int n = ::send(socketOf(fd), p, static_cast<int>(std::min<size_t>(size, INT32_MAX)), 0);
    if (n == SOCKET_ERROR) {
      int error = socketErrno();
      if (error == EINTR) continue;
      if (error != EWOULDBLOCK) {
        last_error = error;
        return false;
      }
      if (waitFor(POLLWRNORM, deadline, forever)) continue;
      // Only a time-out abandons the connection, so a later close resets it at once instead of
      // still sending what is left.
      if (last_error == ETIMEDOUT) abandon();
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Linger on with zero seconds: closesocket then drops unsent data and resets the connection.
void win_socket::abandon() {
  linger lg{1, 0};
  setsockopt(socketOf(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
}

bool win_socket::shutdown() {
  if (status == ss_open) {
    status = ss_shutdown;
    if (::shutdown(socketOf(fd), SD_BOTH) != 0) {
      last_error = socketErrno();
      return false;
    }
  }
  last_error = ok;
  return true;
}

// Status is set first, so a listener closeAbortedListener already closed still ends as ss_close
// and succeeds.
bool win_socket::close() {
  status = ss_close;
  if (fd < 0) return true;
  int rc = closesocket(socketOf(fd));
  fd = -1;
  if (rc != 0) {
    last_error = socketErrno();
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
  int len = sizeof sa;
  char text[INET_ADDRSTRLEN];
  if ((!peer_known && getpeername(socketOf(fd), reinterpret_cast<sockaddr*>(&sa), &len) != 0) ||
      inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text) == nullptr) {
    last_error = socketErrno();
    return {};
  }
  last_error = ok;
  return text;
}
