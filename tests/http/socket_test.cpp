// The socket layer on real loopback sockets.
#include <chrono>
#include <cstring>
#include <future>

#include "errors.h"
#include "http_test_support.h"
#include "w32sock.h"

namespace {

// The buffer starts zeroed, and c_str() stops at the first zero byte, so the unused tail is
// dropped.
std::string errorText(socket_t& s, size_t size = 64) {
  std::string buf(size, '\0');
  s.error_text(buf.data(), buf.size());
  return buf.c_str();
}

// A listener and one accepted connection with its client end.
struct ConnectedPair {
  std::unique_ptr<socket_t> listener;
  std::unique_ptr<socket_t> server;
  std::unique_ptr<socket_t> client;

  // connect_to completes against the listening socket before accept() is called; accept() then
  // takes the waiting connection.
  ConnectedPair() {
    int port = freeLoopbackPort();
    listener = socket_t::create_listener(loopback(port).c_str(), 5);
    client = socket_t::connect_to(loopback(port).c_str());
    server = listener->accept();
  }
};

// True when a TCP connection to ip:port succeeds.
bool reachable(const char* ip, int port) {
  const int s = rawsocket::open();
  sockaddr_in sa = loopbackAddress(port);
  // Only the address is replaced; the port set by loopbackAddress stays.
  inet_pton(AF_INET, ip, &sa.sin_addr);
  const bool ok = connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  rawsocket::close(s);
  return ok;
}

}  // namespace

TEST(Socket, MalformedAddressesAreBadAddresses) {
  const std::string longHost(256, 'a');
  // In order: no port, an empty port, a named port, trailing letters, a port above 65535 and a
  // negative port.
  const char* addresses[] = {"localhost", "localhost:", "localhost:http", "localhost:80x", "localhost:65536",
                             "localhost:-1"};
  for (const char* address : addresses) {
    SCOPED_TRACE(address);
    auto listener = socket_t::create_listener(address, 5);
    EXPECT_FALSE(listener->good());
    EXPECT_EQ(errorText(*listener), "bad address");
    auto client = socket_t::connect_to(address);
    EXPECT_FALSE(client->good());
    EXPECT_EQ(errorText(*client), "bad address");
  }
  // A 256-character host with a valid port is also refused as a bad address.
  auto tooLong = socket_t::create_listener((longHost + ":8001").c_str(), 5);
  EXPECT_EQ(errorText(*tooLong), "bad address");
}

TEST(Socket, LocalhostAnyCaseAndEmptyHostListenOnEveryInterface) {
  for (const char* host : {"localhost", "LocalHost", ""}) {
    SCOPED_TRACE(host);
    int port = freeLoopbackPort();
    auto listener = socket_t::create_listener((std::string(host) + ":" + std::to_string(port)).c_str(), 5);
    ASSERT_TRUE(listener->good()) << errorText(*listener);
    // 127.0.0.2 is another address of the loopback interface: only a socket
    // bound to every interface answers there.
    EXPECT_TRUE(reachable("127.0.0.2", port));
  }
  int port = freeLoopbackPort();
  auto onlyOne = socket_t::create_listener(loopback(port).c_str(), 5);
  ASSERT_TRUE(onlyOne->good());
  EXPECT_FALSE(reachable("127.0.0.2", port));
}

TEST(Socket, PortInUseFailsWithTheSystemText) {
  int port = freeLoopbackPort();
  auto first = socket_t::create_listener(loopback(port).c_str(), 5);
  ASSERT_TRUE(first->good());
  auto second = socket_t::create_listener(("localhost:" + std::to_string(port)).c_str(), 5);
  EXPECT_FALSE(second->good());
  // errorText's 64-byte buffer holds 63 characters and the terminator, so the expected system text
  // is cut to match.
  EXPECT_EQ(errorText(*second), dbSystemErrorText(EADDRINUSE).substr(0, 63));
}

TEST(Socket, ReadWriteAndPeerAddress) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.client->good());
  ASSERT_NE(pair.server, nullptr);
  EXPECT_EQ(pair.server->peer_address(), "127.0.0.1");
  ASSERT_TRUE(pair.client->write("hello world", 11));
  char buf[32] = {};
  // The second argument is the least number of bytes to wait for and the third is the buffer size.
  // buf is zeroed, so the byte after the 11 that were read ends the string.
  EXPECT_EQ(pair.server->read(buf, 11, sizeof buf), 11);
  EXPECT_STREQ(buf, "hello world");
  EXPECT_EQ(errorText(*pair.server), "ok");
}

TEST(Socket, PeerClosingBeforeTheMinimumArrivedIsABrokenConnection) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.client->write("abc", 3));
  pair.client->close();
  char buf[32];
  // Only 3 of the 10 required bytes came before the client closed, so the read fails with -1.
  EXPECT_EQ(pair.server->read(buf, 10, sizeof buf), -1);
  EXPECT_EQ(errorText(*pair.server), "connection is broken");
}

TEST(Socket, ExpiredReadTimeLimitReturnsWhatArrived) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.client->write("ab", 2));
  char buf[32];
  // With a time limit of 200 ms, the read returns the 2 bytes that came, although 10 were asked
  // for. The next read finds nothing and returns 0 after 50 ms.
  EXPECT_EQ(pair.server->read(buf, 10, sizeof buf, 200), 2);
  EXPECT_EQ(pair.server->read(buf, 1, sizeof buf, 50), 0);
}

TEST(Socket, OperationsAfterShutdownOrCloseReportNotOpened) {
  ConnectedPair pair;
  // After shutdown, the socket acts as unopened: reads fail, and close succeeds both times it is
  // called.
  ASSERT_TRUE(pair.server->shutdown());
  char buf[8];
  EXPECT_EQ(pair.server->read(buf, 1, sizeof buf), -1);
  EXPECT_EQ(errorText(*pair.server), "socket not opened");
  EXPECT_TRUE(pair.server->close());
  EXPECT_TRUE(pair.server->close());
  EXPECT_FALSE(pair.server->write("x", 1));
  EXPECT_EQ(pair.server->peer_address(), "");
  EXPECT_EQ(errorText(*pair.server), "socket not opened");
}

TEST(Socket, AbortAcceptWakesABlockedAccept) {
  int port = freeLoopbackPort();
  auto listener = socket_t::create_listener(loopback(port).c_str(), 5);
  ASSERT_TRUE(listener->good());
  auto accepted = std::async(std::launch::async, [&] { return listener->accept(); });
  EXPECT_EQ(accepted.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_TRUE(listener->abort_accept());
  ASSERT_EQ(accepted.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(accepted.get(), nullptr);
  // The abort lasts: later accepts return null at once, and the port no longer takes connections.
  EXPECT_EQ(listener->accept(), nullptr) << "aborted for good";
  EXPECT_FALSE(reachable("127.0.0.1", port));
}

TEST(Socket, ConnectingToNobodyExhaustsItsAttempts) {
  // Nobody listens on a free port, so both attempts fail and the limit is reported.
  auto client = socket_t::connect_to(loopback(freeLoopbackPort()).c_str(), socket_t::sock_global_domain, 2, 0);
  EXPECT_FALSE(client->good());
  EXPECT_EQ(errorText(*client), "exceed limit of attempts of connection to server");
}

TEST(Socket, ErrorTextIsCutToTheBuffer) {
  auto listener = socket_t::create_listener("nowhere", 5);
  // A 4-byte buffer holds three characters plus the terminator, so "bad address" becomes "bad".
  EXPECT_EQ(errorText(*listener, 4), "bad");
}

TEST(Socket, AcceptWithATimeLimitReturnsNullWhenNobodyCame) {
  int port = freeLoopbackPort();
  auto listener = socket_t::create_listener(loopback(port).c_str(), 5);
  ASSERT_TRUE(listener->good());
  // Both a zero limit and a 50 ms limit return null and are flagged as a timeout.
  for (int timeoutMs : {0, 50}) {
    SCOPED_TRACE(timeoutMs);
    EXPECT_EQ(listener->accept(timeoutMs), nullptr);
    EXPECT_TRUE(listener->timed_out());
  }
  auto client = socket_t::connect_to(loopback(port).c_str());
  auto accepted = listener->accept(5000);
  ASSERT_NE(accepted, nullptr);
  EXPECT_FALSE(listener->timed_out());
  EXPECT_EQ(accepted->peer_address(), "127.0.0.1");
  listener->abort_accept();
  EXPECT_EQ(listener->accept(0), nullptr);
  // timed_out() tells an aborted accept apart from one whose time limit ran out, since both return
  // null.
  EXPECT_FALSE(listener->timed_out()) << "aborted, not timed out";
}
