// Helpers of the HTTP server tests, beside support/loopback.h: a raw client
// with short time limits, a running server with its request queue, and a
// scratch working folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "support/loopback.h"
#include "wwwapi.h"

// "127.0.0.1:<port>"
std::string loopback(int port);

// A connected client socket (a rawsocket), or -1. Reads on it give up
// after 10 seconds.
int connectClient(int port);

// Sends request on a new connection and returns everything the server sends
// until it closes the connection (bounded by 10 seconds of silence).
std::string exchange(int port, std::string_view request);

// Sends all of data on fd.
void sendAll(int fd, std::string_view data);

// Reads from fd until the peer closes it or 10 seconds pass in silence.
std::string readAll(int fd);

// True when the server closes fd without sending anything (also by a reset,
// as when the client went on sending); false when it sends a byte or stays
// silent for 10 seconds.
bool closedByServer(int fd);

// Polls until pred holds, for at most ten seconds; whether it came to hold.
template <class Pred>
bool eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// An HTTPapi with a QueueManager answering on a free loopback port, its
// accept loop on a thread of its own. Stopped and joined on destruction.
class RunningServer {
 public:
  RunningServer(const PageEntry* pages, int nPages, int nThreads = 8, int slots = 1000,
                int requestTimeLimitMs = HTTPapi::defaultRequestTimeLimitMs,
                int replyTimeLimitMs = HTTPapi::defaultReplyTimeLimitMs,
                int listenQueueSize = WWWapi::burstQueueSize,
                int clientsWaiting = QueueManager::maxClientsWaiting);
  ~RunningServer();

  int port() const { return port_; }
  HTTPapi& api() { return *api_; }
  std::string get(std::string_view request) { return exchange(port_, request); }
  // Stops the queue and waits for the accept loop to return.
  void stop();
  bool acceptLoopEnded() const { return acceptEnded_; }

 private:
  std::unique_ptr<HTTPapi> api_;
  std::unique_ptr<QueueManager> queue_;
  std::thread acceptThread_;
  std::atomic<bool> acceptEnded_{false};
  int port_ = 0;
};

// Makes a fresh temporary folder the working folder for the object's life.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  const std::filesystem::path& path() const { return path_; }
  // Writes a file relative to the folder, creating its parent folders.
  void write(const std::string& name, std::string_view content) const;

 private:
  std::filesystem::path previous_;
  std::filesystem::path root_;  // holds path_ and files outside it
  std::filesystem::path path_;
};
