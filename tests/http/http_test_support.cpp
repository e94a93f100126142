/*
 * Helpers that the HTTP tests share. The client functions use blocking rawsocket calls with a
 * 10-second time limit, and exchange chains them as connect, send, read until close, then close.
 * RunningServer binds an HTTPapi to a free loopback port first, then builds a QueueManager over it
 * and runs its accept loop on a separate thread until stop. ScratchFolder makes a fresh "served"
 * folder inside a temporary root and makes it the process's working folder, restoring the old one
 * when it is destroyed.
 */
#include "http_test_support.h"

#include <cstdlib>
#include <fstream>

#include "support/temporary_folder.h"

std::string loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

int connectClient(int port) {
  const int s = rawsocket::open();
  const sockaddr_in sa = loopbackAddress(port);
  // This time limit is what lets readAll and closedByServer return after 10 seconds of silence
  // instead of blocking for good.
  rawsocket::setTimeouts(s, 10);
  if (connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    rawsocket::close(s);
    return -1;
  }
  return s;
}

void sendAll(int s, std::string_view data) {
  while (!data.empty()) {
    const long n = rawsocket::send(s, data.data(), data.size());
    // A failed or zero-length send ends the loop without reporting anything, so the caller only
    // sees the effect in the reply it reads.
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

std::string readAll(int s) {
  std::string reply;
  // Reads 64 KiB at a time until recv returns 0 (the peer closed) or a negative value (the time
  // limit passed or an error).
  char buf[65536];
  long n;
  while ((n = rawsocket::recv(s, buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
  return reply;
}

bool closedByServer(int s) {
  char byte;
  const long n = rawsocket::recv(s, &byte, 1);
  // Zero is an orderly close, and a failure other than the wait running out counts as a reset. A
  // timeout or a received byte gives false.
  return n == 0 || (n < 0 && !rawsocket::lastFailureWasWait());
}

std::string exchange(int port, std::string_view request) {
  const int s = connectClient(port);
  // The error comes back as reply text, so a test that compares the body fails visibly instead of
  // crashing.
  if (s < 0) return "connect failed";
  sendAll(s, request);
  std::string reply = readAll(s);
  rawsocket::close(s);
  return reply;
}

RunningServer::RunningServer(const PageEntry* pages, int nPages, int nThreads, int slots, int requestTimeLimitMs,
                             int replyTimeLimitMs, int listenQueueSize, int clientsWaiting)
    : api_(std::make_unique<HTTPapi>(nullptr, nPages, pages, requestTimeLimitMs, replyTimeLimitMs)) {
  // Another process may take a port between the probe and the bind: retry.
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    int candidate = freeLoopbackPort();
    // If all five attempts fail, port_ stays 0. EXPECT_NE below records the failure, but
    // construction still goes on.
    if (api_->open(loopback(candidate).c_str(), socket_t::sock_global_domain, listenQueueSize)) port_ = candidate;
  }
  EXPECT_NE(port_, 0);
  // The queue is built only after the port is bound, because it serves the already opened api_.
  queue_ = std::make_unique<QueueManager>(*api_, nullptr, nThreads, slots, clientsWaiting);
  acceptThread_ = std::thread([this] {
    queue_->acceptLoop();
    // This is set only once acceptLoop has returned, which is what acceptLoopEnded reports.
    acceptEnded_ = true;
  });
}

RunningServer::~RunningServer() {
  // The accept thread is stopped and joined before queue_ is destroyed, so the thread never
  // touches a freed queue.
  stop();
  queue_.reset();
}

void RunningServer::stop() {
  queue_->stopServer();
  // A test may call stop before the destructor does. The joinable check keeps the second call from
  // joining again.
  if (acceptThread_.joinable()) acceptThread_.join();
}

// The old working folder is captured in the initializer, before the constructor body changes it.
ScratchFolder::ScratchFolder() : previous_(std::filesystem::current_path()) {
  root_ = makeScratchFolder("tavro-http");
  path_ = root_ / "served";
  std::filesystem::create_directory(path_);
  std::filesystem::current_path(path_);
}

ScratchFolder::~ScratchFolder() {
  // The working folder is restored first, so remove_all never deletes the current folder.
  std::filesystem::current_path(previous_);
  std::filesystem::remove_all(root_);
}

void ScratchFolder::write(const std::string& name, std::string_view content) const {
  std::filesystem::path file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  // Binary mode keeps bytes such as zero unchanged. A name such as "../outside.htm" lands in
  // root_, beside path_ rather than inside it.
  std::ofstream(file, std::ios::binary) << content;
}
