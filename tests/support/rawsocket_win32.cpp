/*
 * Winsock versions of the rawsocket helpers. Sockets are handed back as int, and Winsock failures
 * become -1. Byte counts are capped at INT_MAX because Winsock takes its lengths as int.
 */
#include "support/rawsocket.h"

#include <algorithm>
#include <climits>

#include "winsockstart.h"

namespace rawsocket {

int open() {
  // Winsock has to be started before the first socket call, so each open starts it.
  dbStartWinsock();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

void close(int s) { ::closesocket(static_cast<SOCKET>(s)); }

// Winsock takes its time limits in milliseconds.
void setTimeouts(int s, int seconds) {
  // For example, 5 seconds becomes a limit of 5000.
  const DWORD limit = static_cast<DWORD>(seconds) * 1000;
  const char* value = reinterpret_cast<const char*>(&limit);
  ::setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_RCVTIMEO, value, sizeof limit);
  ::setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_SNDTIMEO, value, sizeof limit);
}

void setReceiveBuffer(int s, int bytes) {
  ::setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

long send(int s, const void* data, size_t size) {
  // A request larger than INT_MAX sends at most INT_MAX bytes, so the count returned can be below
  // size even when there is no error.
  const int n = ::send(static_cast<SOCKET>(s), static_cast<const char*>(data), static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long recv(int s, void* buffer, size_t size) {
  const int n = ::recv(static_cast<SOCKET>(s), static_cast<char*>(buffer), static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

bool lastFailureWasWait() {
  const int error = WSAGetLastError();
  // A timeout set by setTimeouts shows up as WSAETIMEDOUT and a non-blocking socket as
  // WSAEWOULDBLOCK. Both count as waiting, not as failing.
  return error == WSAETIMEDOUT || error == WSAEWOULDBLOCK;
}

void shutdownSending(int s) { ::shutdown(static_cast<SOCKET>(s), SD_SEND); }

}  // namespace rawsocket
