#include "http_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

std::string loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

int connectClient(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in sa = loopbackAddress(port);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

std::string readAll(int fd) {
  std::string reply;
  char buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  return reply;
}

bool closedByServer(int fd) {
  char byte;
  ssize_t n = recv(fd, &byte, 1, 0);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::string exchange(int port, std::string_view request) {
  int fd = connectClient(port);
  if (fd < 0) return "connect failed";
  sendAll(fd, request);
  std::string reply = readAll(fd);
  close(fd);
  return reply;
}

RunningServer::RunningServer(const PageEntry* pages, int nPages, int nThreads, int slots, int requestTimeLimitMs,
                             int replyTimeLimitMs, int listenQueueSize, int clientsWaiting)
    : api_(std::make_unique<HTTPapi>(nullptr, nPages, pages, requestTimeLimitMs, replyTimeLimitMs)) {
  // Another process may take a port between the probe and the bind: retry.
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    int candidate = freeLoopbackPort();
    if (api_->open(loopback(candidate).c_str(), socket_t::sock_global_domain, listenQueueSize)) port_ = candidate;
  }
  EXPECT_NE(port_, 0);
  queue_ = std::make_unique<QueueManager>(*api_, nullptr, nThreads, slots, clientsWaiting);
  acceptThread_ = std::thread([this] {
    queue_->acceptLoop();
    acceptEnded_ = true;
  });
}

RunningServer::~RunningServer() {
  stop();
  queue_.reset();
}

void RunningServer::stop() {
  queue_->stopServer();
  if (acceptThread_.joinable()) acceptThread_.join();
}

ScratchFolder::ScratchFolder() : previous_(std::filesystem::current_path()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavro-http-XXXXXX").string();
  root_ = mkdtemp(pattern.data());
  path_ = root_ / "served";
  std::filesystem::create_directory(path_);
  std::filesystem::current_path(path_);
}

ScratchFolder::~ScratchFolder() {
  std::filesystem::current_path(previous_);
  std::filesystem::remove_all(root_);
}

void ScratchFolder::write(const std::string& name, std::string_view content) const {
  std::filesystem::path file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}
