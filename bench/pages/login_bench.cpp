// Logins against the rest of the site, over loopback HTTP against the
// program's page table, 8 workers and a seeded database in a scratch folder:
//
// 1. logins per second with right passwords (checkLogin end to end, the
//    Argon2id check included), from `clients` browsers;
// 2. the menu page and a static file, each timed alone and then during a
//    storm of 100 concurrent wrong logins, side by side in one run. Every
//    wrong login of the storm comes from an address and an id of its own
//    (127.10.0.0/16), as from a botnet, so that no throttle silences it:
//    each one reaches the password check or is turned away by the gate.
//    The storm's client threads run at the lowest priority: on a real
//    network their work is done by other computers.
//
//   bench_login [seconds per phase] [login clients]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "login.h"
#include "loginguard.h"
#include "pagetable.h"
#include "password.h"
#include "seed.h"
#include "sessionkeys.h"
#include "tavrodb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

sockaddr_in address(const char* ip, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &sa.sin_addr);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = address("127.0.0.1", 0);
  socklen_t len = sizeof sa;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    port = ntohs(sa.sin_port);
  }
  close(fd);
  return port;
}

// The whole reply to request, sent from the loopback address from.
std::string roundTrip(int port, const std::string& request, const char* from = "127.0.0.1") {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in source = address(from, 0);
  const sockaddr_in sa = address("127.0.0.1", port);
  std::string reply;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0 &&
      connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[16384];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

std::string loginRequest(const std::string& id, const char* password) {
  const std::string body = "page=checkLogin&id=" + id + "&password=" + password;
  return "POST / HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Latencies {
  std::vector<double> ms;
  double at(double fraction) {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[std::min(ms.size() - 1, static_cast<size_t>(fraction * ms.size()))];
  }
  void print(const char* what) {
    const size_t n = ms.size();
    std::printf("  %-36s %6zu requests  p50 %7.2f ms  p90 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", what, n, at(0.5),
                at(0.9), at(0.99), at(1.0));
  }
};

// What the menu and the static file are timed with.
struct Probe {
  const char* name;
  std::string request;
  const char* expected;  // in a right reply
};

// Times the probes in turn for seconds (or count rounds when seconds is 0);
// false when a reply was not the expected one.
bool timeProbes(int port, const std::vector<Probe>& probes, std::vector<Latencies>& into, double seconds, int count) {
  bool allRight = true;
  const auto start = Clock::now();
  for (int round = 0; seconds > 0 ? std::chrono::duration<double>(Clock::now() - start).count() < seconds : round < count;
       round++) {
    for (size_t i = 0; i < probes.size(); i++) {
      const auto sent = Clock::now();
      const std::string reply = roundTrip(port, probes[i].request);
      into[i].ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      allRight &= reply.find(probes[i].expected) != std::string::npos;
    }
  }
  return allRight;
}

// The storm's next source address: 127.10.0.1, 127.10.0.2, ...
std::string stormAddress(long n) {
  return "127.10." + std::to_string((n / 254) % 256) + "." + std::to_string(n % 254 + 1);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const int clients = argc > 2 ? std::atoi(argv[2]) : 4;
  constexpr int stormClients = 100;

  std::string pattern = (fs::temp_directory_path() / "tavro-bench-login-XXXXXX").string();
  const fs::path folder = mkdtemp(pattern.data());
  fs::current_path(folder);
  std::ofstream("style.css") << ".button { font-size: 9pt }\n";
  tavroDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  if (!db.open("Brakvellion")) return 1;
  seedNewDatabase(db);
  const std::string hash = hashPassword("pw");
  for (int i = 0; i < clients; i++) {
    const std::string id = "user" + std::to_string(i);
    Employee e;
    e.id = id.c_str();
    e.password = hash.c_str();
    e.permission = 32767;
    insertWithOwnId(e, db);
  }
  LoginSession menuSession;  // the admin's, for the menu requests
  menuSession.ip = "127.0.0.1";
  menuSession.session = 1;
  {
    tavroCursor<Employee> admin;
    BoundQuery q;
    q.text("id=").string("admin");
    admin.select(q);
    menuSession.employee = admin.currentId();
    db.insert(menuSession);
  }
  db.commit();
  setPageDatabase(&db);
  const std::string menuCookie = "Cookie: " + sessionCookieName(1) + "=" + sessionKeys().open(1) + "\r\n";

  HTTPapi api(&db, pageTableSize, pageTable);
  const int port = freePort();
  if (!api.open(("127.0.0.1:" + std::to_string(port)).c_str())) return 1;
  auto queue = std::make_unique<QueueManager>(api, &db, 8, 1000);
  std::thread acceptor([&] { queue->acceptLoop(); });

  std::printf("login benchmark: %.1f s a phase, %d login clients, a storm of %d, 8 workers, %u cores\n", seconds,
              clients, stormClients, std::thread::hardware_concurrency());
  const std::vector<Probe> probes = {
      {"mainMenu", "GET /?page=mainMenu&session=1 HTTP/1.0\r\n" + menuCookie + "\r\n", "page=logout&session=1"},
      {"style.css", "GET /style.css HTTP/1.0\r\n\r\n", ".button"},
  };
  std::vector<Latencies> quiet(probes.size()), storm(probes.size());
  bool allRight = timeProbes(port, probes, quiet, 0, 20);  // warm-up
  quiet.assign(probes.size(), {});
  allRight &= timeProbes(port, probes, quiet, seconds, 0);

  // Right passwords, as many browsers as clients.
  std::atomic<bool> stop{false};
  std::atomic<long> logins{0}, failures{0};
  std::vector<std::thread> burst;
  const auto burstStart = Clock::now();
  for (int i = 0; i < clients; i++) {
    burst.emplace_back([&, i] {
      const std::string request = loginRequest("user" + std::to_string(i), "pw");
      while (!stop) (roundTrip(port, request).find("<frameset") != std::string::npos ? logins : failures)++;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& t : burst) t.join();
  const double burstElapsed = std::chrono::duration<double>(Clock::now() - burstStart).count();

  // The storm of wrong logins, each from an address and an id of its own.
  stop = false;
  std::atomic<long> nextSource{0}, stormReplies{0};
  const long checksBefore = hashGate().checksRun();
  std::vector<std::thread> stormers;
  for (int i = 0; i < stormClients; i++) {
    stormers.emplace_back([&] {
      // The attackers' own work stands for other computers' CPUs, not the
      // server's: their threads yield to everything else here.
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
      while (!stop) {
        const long n = nextSource++;
        roundTrip(port, loginRequest("guess" + std::to_string(n), "wrong"), stormAddress(n).c_str());
        stormReplies++;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the storm is under way
  const auto stormStart = Clock::now();
  allRight &= timeProbes(port, probes, storm, seconds, 0);
  const double stormElapsed = std::chrono::duration<double>(Clock::now() - stormStart).count();
  stop = true;
  for (std::thread& t : stormers) t.join();

  std::printf("  right passwords: %ld logins in %.2f s = %.1f logins/s, %ld not logged in\n", logins.load(),
              burstElapsed, logins / burstElapsed, failures.load());
  std::printf("  storm: %ld wrong logins answered, %ld password checks (%.1f/s), the rest turned away at once\n",
              stormReplies.load(), hashGate().checksRun() - checksBefore,
              (hashGate().checksRun() - checksBefore) / (stormElapsed + 0.3));
  for (size_t i = 0; i < probes.size(); i++) {
    const std::string alone = std::string(probes[i].name) + " alone";
    const std::string during = std::string(probes[i].name) + " during the storm";
    quiet[i].print(alone.c_str());
    storm[i].print(during.c_str());
    std::printf("  %-36s p99 %.2fx (target <= 2x)\n", probes[i].name, storm[i].at(0.99) / quiet[i].at(0.99));
  }
  if (!allRight) std::printf("  (some menu or file replies were not right)\n");

  queue->stopServer();
  acceptor.join();
  queue.reset();
  db.close();
  fs::current_path("/");
  fs::remove_all(folder);
  return 0;
}
