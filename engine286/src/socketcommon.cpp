/*
 * Splits "host:port" texts, resolves IPv4 addresses, computes wait times and turns win_socket
 * errors into text; the factories build a win_socket and open or connect it before returning it.
 */
#include "socketcommon.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "errors.h"

namespace netaddr {

namespace {

constexpr size_t maxHostLength = 255;

}  // namespace

bool splitAddress(const char* address, HostPort& out) {
  const char* colon = std::strchr(address, ':');
  // The host is everything before the first colon; a host of 256 or more characters is refused
  // before the port is looked at.
  if (colon == nullptr || static_cast<size_t>(colon - address) > maxHostLength) return false;
  const char* digits = colon + 1;
  if (*digits == '\0') return false;
  unsigned long port = 0;
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    port = port * 10 + static_cast<unsigned long>(*p - '0');
    // Checked after each digit, so no input can overflow: "db:70000" stops at 70000, while
    // "db:6010" gives host "db" and port 6010.
    if (port > 65535) return false;
  }
  out.host.assign(address, colon);
  out.port = static_cast<uint16_t>(port);
  return true;
}

bool listensEverywhere(const std::string& host) { return host.empty() || strcasecmp(host.c_str(), "localhost") == 0; }

std::vector<in_addr> resolve(const std::string& host) {
  std::vector<in_addr> result;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return result;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // Only IPv4 results are kept; a failed lookup gives an empty list.
    if (ai->ai_family == AF_INET) result.push_back(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr);
  }
  freeaddrinfo(list);
  return result;
}

sockaddr_in makeAddress(in_addr ip, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = ip;
  sa.sin_port = htons(port);
  return sa;
}

bool isIpAddress(const std::string& text) {
  in6_addr any{};
  // An in6_addr is large enough for either family, so one buffer serves both parses.
  return inet_pton(AF_INET, text.c_str(), &any) == 1 || inet_pton(AF_INET6, text.c_str(), &any) == 1;
}

bool isLoopback(const std::string& address) {
  in_addr v4{};
  // The parse rejects texts such as "127.foo" that only begin like a loopback address.
  return address == "::1" || (inet_pton(AF_INET, address.c_str(), &v4) == 1 && address.starts_with("127."));
}

int msUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left < 0) return 0;
  return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

}  // namespace netaddr

win_socket::win_socket(const char* address) : address(address) {}

// Wraps a descriptor that is already connected, so the socket starts open with its peer known.
win_socket::win_socket(int fd, const sockaddr_in& peer) : fd(fd), last_error(ok), peer(peer), peer_known(true) {
  status = ss_open;
}

win_socket::~win_socket() { close(); }

std::unique_ptr<socket_t> socket_t::create_listener(const char* address, int listen_queue_size) {
  auto sock = std::make_unique<win_socket>(address);
  // The socket is returned whether or not open succeeded.
  sock->open(listen_queue_size);
  return sock;
}

std::unique_ptr<socket_t> socket_t::connect_to(const char* address, socket_domain /*every kind is TCP*/,
                                               int max_attempts, int pause_seconds) {
  auto sock = std::make_unique<win_socket>(address);
  sock->connect(max_attempts, pause_seconds);
  return sock;
}

void win_socket::error_text(char* buf, size_t buf_size) {
  if (buf_size == 0) return;
  std::string text;
  switch (last_error) {
    case ok: text = "ok"; break;
    case not_opened: text = "socket not opened"; break;
    case bad_address: text = "bad address"; break;
    case connection_failed: text = "exceed limit of attempts of connection to server"; break;
    case broken_pipe: text = "connection is broken"; break;
    default: text = dbSystemErrorText(last_error); break;
  }
  // Longer text is cut so that the last byte still holds the terminator.
  size_t n = std::min(text.size(), buf_size - 1);
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
}
