/*
 * Implements the loopback HTTP client on top of rawsocket: addresses are built in network byte
 * order, a free port is found by letting the system pick one, and an exchange connects, sends the
 * whole request once and reads until the server closes.
 */
#include "support/loopback.h"

sockaddr_in loopbackAddress(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

int freeLoopbackPort() {
  const int s = rawsocket::open();
  sockaddr_in sa = loopbackAddress(0);
  socklen_t len = sizeof sa;
  int port = -1;
  // Binding to port 0 makes the system choose a port, which getsockname reads back; the socket is
  // then closed, freeing the port, and -1 is returned if either call fails.
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    port = ntohs(sa.sin_port);
  }
  rawsocket::close(s);
  return port;
}

int connectLoopback(int port, const char* from) {
  const int s = rawsocket::open();
  rawsocket::setTimeouts(s, 30);
  sockaddr_in source = loopbackAddress(0);
  const sockaddr_in sa = loopbackAddress(port);
  // Binding the source address first makes the connection come from `from`; text that is not an
  // IPv4 address also gives -1.
  if (inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
      bind(s, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
      connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    rawsocket::close(s);
    return -1;
  }
  return s;
}

std::string loopbackExchange(int port, std::string_view request, const char* from) {
  const int s = connectLoopback(port, from);
  if (s < 0) return {};
  std::string reply;
  // A partial send counts as a failure, and the reply stays empty.
  if (rawsocket::send(s, request.data(), request.size()) == static_cast<long>(request.size())) {
    char buf[65536];
    long n;
    while ((n = rawsocket::recv(s, buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
  }
  rawsocket::close(s);
  return reply;
}

std::string replyBody(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}
