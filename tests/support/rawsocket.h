// Plain TCP sockets for tests that play a client (often a misbehaving one):
// the few calls where Winsock differs from POSIX sockets, so that a test
// reads the same on both systems (rawsocket.cpp, rawsocket_win32.cpp).
// bind, connect, listen and getsockname are called directly: they are the
// same on both.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstddef>

namespace rawsocket {

// A new TCP socket (Winsock started first where it must be); -1 on failure.
int open();
void close(int s);
// Every later recv and send on s gives up after `seconds`.
void setTimeouts(int s, int seconds);
// Asks for a receive buffer of `bytes` (the system may round it).
void setReceiveBuffer(int s, int bytes);
// Sends from data; the number of bytes sent, or -1. A peer that has closed
// its side gives -1, never a signal.
long send(int s, const void* data, size_t size);
// Receives into buffer; bytes received, 0 when the peer closed, -1 on failure.
long recv(int s, void* buffer, size_t size);
// Whether the last failed call of this thread failed by its time limit (or
// found nothing on a socket that does not wait).
bool lastFailureWasWait();
// Ends the sending direction; the peer reads the end of the stream.
void shutdownSending(int s);

}  // namespace rawsocket
