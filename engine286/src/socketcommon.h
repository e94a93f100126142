// What the socket layer does the same on every system: "host:port" texts,
// their IPv4 addresses, deadlines (and win_socket::error_text).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "w32sock.h"

namespace netaddr {

struct HostPort {
  std::string host;
  uint16_t port = 0;
};

// Splits "host:port" at the first colon. False for a missing colon, a host
// longer than 255 characters or a port that is not a decimal number below
// 65536.
bool splitAddress(const char* address, HostPort& out);

// An empty host or "localhost" (any case) means every local interface.
bool listensEverywhere(const std::string& host);

// The IPv4 addresses of host, in the resolver's order.
std::vector<in_addr> resolve(const std::string& host);

sockaddr_in makeAddress(in_addr ip, uint16_t port);

// Whether text is an IPv4 (dotted-decimal) or IPv6 address.
bool isIpAddress(const std::string& text);

// Whether address is a loopback address: "::1" or a dotted-decimal 127.x.y.z.
bool isLoopback(const std::string& address);

// Milliseconds left until deadline, clamped to [0, INT_MAX].
int msUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace netaddr
