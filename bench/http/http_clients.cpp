// http_clients: the hard clients of the HTTP benchmark, against any server
// on 127.0.0.1:PORT.
//
//   http_clients slow PORT COUNT [SECONDS]
//       COUNT clients whose requests never end (a header byte every 2 s;
//       one the server drops connects again), for SECONDS or until SIGINT
//       or SIGTERM; then prints how often the server dropped one.
//   http_clients latency PORT TARGET COUNT
//       COUNT requests for TARGET one after another, each on a new
//       connection, for at most a minute in all; prints how many were
//       answered, and the median, 99th percentile and worst time.
//   http_clients burst PORT COUNT TARGET
//       COUNT connections at the same moment, each asking for TARGET;
//       prints how many were answered, reset or failed (or not answered
//       within a minute), and their times.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "load_clients.h"

namespace {

using namespace std::chrono_literals;

std::string requestFor(const char* target) {
  return std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

void printTimes(const BurstResult& r) {
  std::printf("median_ms %.1f p99_ms %.1f max_ms %.1f\n", r.percentileMs(50), r.percentileMs(99),
              r.latencyMs.empty() ? 0.0 : r.latencyMs.back());
}

int slow(int port, int count, int seconds) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  SlowClients clients(port, count, 2s);
  timespec wait{seconds, 0};
  if (seconds > 0) {
    sigtimedwait(&stopSignals, nullptr, &wait);
  } else {
    int signal = 0;
    sigwait(&stopSignals, &signal);
  }
  std::printf("slow clients %d connected %d dropped_by_server %ld\n", count, clients.connected(), clients.drops());
  return 0;
}

int latency(int port, const char* target, int count) {
  BurstResult all;
  // A server that keeps normal clients waiting behind slow ones could make
  // each request take its whole time limit.
  auto end = std::chrono::steady_clock::now() + 60s;
  for (int i = 0; i < count && std::chrono::steady_clock::now() < end; ++i) {
    BurstResult one = burst(port, 1, requestFor(target), 15s);
    all.answered += one.answered;
    all.reset += one.reset;
    all.failed += one.failed;
    all.latencyMs.insert(all.latencyMs.end(), one.latencyMs.begin(), one.latencyMs.end());
  }
  std::sort(all.latencyMs.begin(), all.latencyMs.end());
  std::printf("answered %d of %d failed %d ", all.answered, count, all.reset + all.failed);
  printTimes(all);
  return 0;
}

int burstOf(int port, int count, const char* target) {
  BurstResult r = burst(port, count, requestFor(target), 60s);
  std::printf("answered %d reset %d failed %d ", r.answered, r.reset, r.failed);
  printTimes(r);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!raiseDescriptorLimit(5000)) std::fprintf(stderr, "warning: fewer than 5000 descriptors allowed\n");
  if (argc >= 4 && std::strcmp(argv[1], "slow") == 0) {
    return slow(std::atoi(argv[2]), std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 0);
  }
  if (argc == 5 && std::strcmp(argv[1], "latency") == 0) return latency(std::atoi(argv[2]), argv[3], std::atoi(argv[4]));
  if (argc == 5 && std::strcmp(argv[1], "burst") == 0) return burstOf(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  std::fprintf(stderr,
               "usage: %s slow PORT COUNT [SECONDS] | latency PORT TARGET COUNT | burst PORT COUNT TARGET\n",
               argv[0]);
  return 2;
}
