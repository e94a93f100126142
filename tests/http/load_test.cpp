// The server under hard loads: slow clients, a thousand unfinished
// requests, bursts of connections, requests arriving in pieces.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "http_test_support.h"
#include "load_clients.h"
#include "test_pages.h"

namespace {

using namespace std::chrono_literals;

const std::string echoRequest = "GET /?page=echo&a=1 HTTP/1.0\r\n\r\n";

// Time for the server to take in clients that have just connected.
void letTheServerCatchUp() { std::this_thread::sleep_for(300ms); }

}  // namespace

// Before, every worker read its own request: eight clients that never
// finished theirs kept all eight workers, and everyone else waited for the
// time limit (10 s).
TEST(Load, SlowClientsDoNotKeepANormalClientWaiting) {
  // With restarts, a fourth of the clients start over after that many bytes.
  for (auto [slow, restartAfter] : {std::pair{8, 0}, {200, 5}}) {
    SCOPED_TRACE(std::to_string(slow) + " slow clients");
    ASSERT_TRUE(raiseDescriptorLimit(4 * slow + 100));
    RunningServer server(testPages, testPageCount);
    SlowClients clients(server.port(), slow, 50ms, restartAfter);
    letTheServerCatchUp();
    for (int i = 0; i < 5; ++i) {
      auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(replyBody(server.get(echoRequest)), "a=1");
      EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
      std::this_thread::sleep_for(100ms);
    }
    if (restartAfter > 0) {
      EXPECT_GT(clients.restarts(), 0);
    }
    EXPECT_EQ(clients.drops(), 0) << "none reached the time limit";
  }
}

// Before, a client whose request was still arriving took a slot: a
// thousand unfinished requests filled every slot, and a new client got in
// only by pushing the oldest of them out. Now only complete requests take
// slots, so with a few slots nobody is pushed out.
TEST(Load, UnfinishedRequestsTakeNoSlot) {
  constexpr int unfinishedCount = 1000;
  if (!raiseDescriptorLimit(2 * unfinishedCount + 100)) {
    GTEST_SKIP() << "needs " << 2 * unfinishedCount + 100 << " open descriptors";
  }
  RunningServer server(testPages, testPageCount, 8, 4);
  std::vector<int> unfinished;
  for (int i = 0; i < unfinishedCount; ++i) {
    int fd = connectClient(server.port());
    ASSERT_GE(fd, 0);
    sendAll(fd, "GET /?page=echo HTTP/1.0\r\nX-Never: ");
    unfinished.push_back(fd);
  }
  letTheServerCatchUp();
  EXPECT_EQ(replyBody(server.get(echoRequest)), "a=1");
  for (int fd : {unfinished.front(), unfinished.back()}) {
    sendAll(fd, "x\r\n\r\n");
    EXPECT_EQ(replyBody(readAll(fd)), "a=(none)");
  }
  for (int fd : unfinished) close(fd);
}

TEST(Load, AtTheLimitOfClientsHeldTheOldestUnfinishedRequestMakesRoom) {
  constexpr int held = 10;
  RunningServer server(testPages, testPageCount, 8, 4, HTTPapi::defaultRequestTimeLimitMs,
                       HTTPapi::defaultReplyTimeLimitMs, WWWapi::burstQueueSize, held);
  std::vector<int> unfinished;
  for (int i = 0; i < held; ++i) {
    unfinished.push_back(connectClient(server.port()));
    sendAll(unfinished.back(), "GET /?page=echo HTTP/1.0\r\nX-Never: ");
  }
  letTheServerCatchUp();
  EXPECT_EQ(replyBody(server.get(echoRequest)), "a=1");
  EXPECT_TRUE(closedByServer(unfinished.front())) << "the one that waited longest made room";
  // The others keep waiting: the next one still gets its answer.
  sendAll(unfinished[1], "x\r\n\r\n");
  EXPECT_EQ(replyBody(readAll(unfinished[1])), "a=(none)");
  for (int fd : unfinished) close(fd);
}

// Before, a listen queue of 5 overflowed: clients waited for their SYN
// retries (seconds) and some were reset. The program still asks for 5.
TEST(Load, BurstOfTwoThousandClientsIsAnsweredWithoutResets) {
  constexpr int clients = 2000;
  if (!raiseDescriptorLimit(2 * clients + 100)) GTEST_SKIP() << "needs " << 2 * clients + 100 << " open descriptors";
  RunningServer server(testPages, testPageCount, 8, 1000, HTTPapi::defaultRequestTimeLimitMs,
                       HTTPapi::defaultReplyTimeLimitMs, 5);
  BurstResult result = burst(server.port(), clients, echoRequest, 60s);
  EXPECT_EQ(result.answered, clients);
  EXPECT_EQ(result.reset, 0);
  EXPECT_EQ(result.failed, 0);
}

TEST(Load, RequestArrivingInPiecesIsAnsweredOnceComplete) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"header block split", {"GET /?page=echo&a=pieces HT", "TP/1.0\r\nHost: x\r\n", "\r\n"}},
      {"data ends at the closing CR", {"GET /?page=echo&a=pieces HTTP/1.0\r\n\r", "\n"}},
      {"POST body after its header",
       {"POST / HTTP/1.0\r\nContent-Length: 18\r\n\r\n", "page=echo", "&a=pieces"}},
  };
  RunningServer server(testPages, testPageCount);
  for (const auto& [what, pieces] : cases) {
    SCOPED_TRACE(what);
    int fd = connectClient(server.port());
    for (const std::string& piece : pieces) {
      sendAll(fd, piece);
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(replyBody(readAll(fd)), "a=pieces");
    close(fd);
  }
}
