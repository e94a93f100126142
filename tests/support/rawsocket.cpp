/*
 * POSIX side of rawsocket: each call passes almost straight to the socket API, with the flags that
 * make it behave as the header promises.
 */
#include "support/rawsocket.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace rawsocket {

// SOCK_CLOEXEC keeps the socket out of programs started by exec.
int open() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

void close(int s) { ::close(s); }

void setTimeouts(int s, int seconds) {
  const timeval limit{seconds, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void setReceiveBuffer(int s, int bytes) { ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

// MSG_NOSIGNAL turns a write to a closed peer into -1 with EPIPE instead of SIGPIPE.
long send(int s, const void* data, size_t size) { return ::send(s, data, size, MSG_NOSIGNAL); }

long recv(int s, void* buffer, size_t size) { return ::recv(s, buffer, size, 0); }

// This reads errno, so it must be called before any later call changes it.
bool lastFailureWasWait() { return errno == EAGAIN || errno == EWOULDBLOCK; }

void shutdownSending(int s) { ::shutdown(s, SHUT_WR); }

}  // namespace rawsocket
