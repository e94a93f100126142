// Logins per second (checkLogin end to end over loopback HTTP, the Argon2id
// check included) and the latency of the menu page, first alone and then
// while a burst of logins runs, in one run against the program's page table,
// 8 workers and a seeded database in a scratch folder.
//
//   bench_login [burst seconds] [login clients]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "login.h"
#include "pagetable.h"
#include "password.h"
#include "seed.h"
#include "sessionkeys.h"
#include "tavrodb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    port = ntohs(sa.sin_port);
  }
  close(fd);
  return port;
}

std::string roundTrip(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[16384];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

std::string loginRequest(const std::string& id) {
  const std::string body = "page=checkLogin&id=" + id + "&password=pw";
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
    std::printf("  %-34s %6zu requests  p50 %7.2f ms  p90 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", what, n, at(0.5),
                at(0.9), at(0.99), at(1.0));
  }
};

// The key of the menu's session, as its browser would send it.
std::string menuCookie;

// One menu request, timed; false when the reply is not the menu.
bool timedMenu(int port, Latencies& into) {
  const auto start = Clock::now();
  const std::string reply = roundTrip(port, "GET /?page=mainMenu&session=1 HTTP/1.0\r\n" + menuCookie + "\r\n");
  into.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  return reply.find("page=logout&session=1") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  const double burstSeconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const int clients = argc > 2 ? std::atoi(argv[2]) : 8;

  std::string pattern = (fs::temp_directory_path() / "tavro-bench-login-XXXXXX").string();
  const fs::path folder = mkdtemp(pattern.data());
  fs::current_path(folder);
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
  menuSession.employee = 0;
  menuSession.session = 1;
  {
    tavroCursor<Employee> admin;
    BoundQuery q;
    q.text("id=").string("admin");
    admin.select(q);
    menuSession.employee = admin.currentId();
    db.insert(menuSession);
    menuCookie = "Cookie: " + sessionCookieName(1) + "=" + sessionKeys().open(1) + "\r\n";
  }
  db.commit();
  setPageDatabase(&db);

  HTTPapi api(&db, pageTableSize, pageTable);
  const int port = freePort();
  if (!api.open(("127.0.0.1:" + std::to_string(port)).c_str())) return 1;
  auto queue = std::make_unique<QueueManager>(api, &db, 8, 1000);
  std::thread acceptor([&] { queue->acceptLoop(); });

  std::printf("login benchmark: %d login clients, %.1f s burst, 8 workers, %u cores\n", clients, burstSeconds,
              std::thread::hardware_concurrency());
  bool allMenus = true;
  Latencies quiet, busy;
  for (int i = 0; i < 20; i++) allMenus &= timedMenu(port, quiet);  // warm-up
  quiet.ms.clear();
  for (int i = 0; i < 300; i++) allMenus &= timedMenu(port, quiet);

  Latencies single;
  for (int i = 0; i < 10; i++) {
    const auto start = Clock::now();
    roundTrip(port, loginRequest("user0"));
    single.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }

  std::atomic<bool> stop{false};
  std::atomic<long> logins{0}, failures{0};
  std::vector<std::thread> burst;
  const auto burstStart = Clock::now();
  for (int i = 0; i < clients; i++) {
    burst.emplace_back([&, i] {
      const std::string request = loginRequest("user" + std::to_string(i));
      while (!stop) {
        const bool ok = roundTrip(port, request).find("<frameset") != std::string::npos;
        (ok ? logins : failures)++;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the burst is under way
  while (std::chrono::duration<double>(Clock::now() - burstStart).count() < burstSeconds) {
    allMenus &= timedMenu(port, busy);
  }
  stop = true;
  for (std::thread& t : burst) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - burstStart).count();

  std::printf("  logins (checkLogin, hash included)  %6ld in %.2f s = %.1f logins/s, %ld failed\n", logins.load(),
              elapsed, logins / elapsed, failures.load());
  single.print("one login at a time");
  quiet.print("mainMenu alone");
  busy.print("mainMenu during the login burst");
  if (!allMenus) std::printf("  (some menu replies were not the menu)\n");

  queue->stopServer();
  acceptor.join();
  queue.reset();
  db.close();
  fs::current_path("/");
  fs::remove_all(folder);
  return 0;
}
