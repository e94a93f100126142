// Clients that load an HTTP server the hard ways: slow clients whose
// requests never finish, and bursts of connections at one moment. Shared by
// the HTTP tests and the HTTP benchmark, so both measure the same thing.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Raises this process's limit of open descriptors to at least needed (up
// to the hard limit). False when the hard limit is lower.
bool raiseDescriptorLimit(long needed);

// count clients on 127.0.0.1:port, each sending a request that never ends:
// the request line, then one more header byte every interval. A client the
// server drops connects again at once and starts over. With restartAfter
// above 0, every fourth client also leaves on its own after that many
// bytes and connects again, as impatient browsers do.
class SlowClients {
 public:
  SlowClients(int port, int count, std::chrono::milliseconds interval, int restartAfter = 0);
  ~SlowClients();  // stops and closes every client
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  int connected() const { return connected_; }  // clients connected now
  long drops() const { return drops_; }          // times the server closed one
  long restarts() const { return restarts_; }    // times one left on its own

 private:
  struct Client {
    int fd = -1;
    int sent = 0;  // bytes after the request line
  };
  void run();
  void connect(Client& c);
  void close(Client& c);
  bool serverClosed(const Client& c);

  int port_;
  std::chrono::milliseconds interval_;
  int restartAfter_;
  std::vector<Client> clients_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connected_{0};
  std::atomic<long> drops_{0};
  std::atomic<long> restarts_{0};
  std::thread thread_;
};

// What happened to the clients of a burst.
struct BurstResult {
  int answered = 0;  // got a reply starting "HTTP/1.1 200"
  int reset = 0;     // connection refused or reset
  int failed = 0;    // closed without a whole reply, another error, or out of time
  std::vector<double> latencyMs;  // of the answered ones, connect to last byte, sorted
  double percentileMs(double p) const;
};

// count clients connect to 127.0.0.1:port at the same moment, each sends
// request and reads the reply until the server closes the connection.
// Clients still unanswered after limit count as failed.
BurstResult burst(int port, int count, std::string_view request, std::chrono::seconds limit);
