// What stands between a password guesser and the staff's accounts, and
// between a storm of logins and everybody else's pages.
//
// LoginGuard counts failed logins by id and by client address: after 5
// failures of one within 15 minutes, its further tries are refused at once,
// without a password check, for 30 seconds, then twice as long after each
// further failure, up to 15 minutes. A success resets the id's count (not
// the address's: one right password must not buy more guesses at others).
//
// HashGate lets at most two password checks run at once, on two threads of
// their own at a low priority, and at most two more logins wait for them; a
// login beyond that is answered at once, so a storm of logins holds at most
// four of the server's workers and leaves the processors to the pages.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

class LoginGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int freeFailures = 5;
  static constexpr std::chrono::minutes window{15};
  static constexpr std::chrono::seconds firstLockout{30};
  static constexpr std::chrono::seconds longestLockout{15 * 60};

  explicit LoginGuard(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

  // Whether a try for id from address is to be refused now, unchecked.
  bool refuses(std::string_view id, std::string_view address);
  // A wrong password (or an unknown id) for id from address.
  void failed(std::string_view id, std::string_view address);
  // A right password for id.
  void succeeded(std::string_view id);

  void forgetAll();
  void setClock(std::function<Clock::time_point()> now);

 private:
  struct Failures {
    int count = 0;
    Clock::time_point last{};
    Clock::time_point lockedUntil{};
  };
  using Table = std::unordered_map<std::string, Failures>;

  void count(Table& table, std::string key, Clock::time_point now);
  bool locked(const Table& table, const std::string& key, Clock::time_point now) const;
  void pruneIfLarge(Table& table, Clock::time_point now);

  std::mutex mutex_;
  std::function<Clock::time_point()> now_;
  Table byId_;
  Table byAddress_;
};

class HashGate {
 public:
  static constexpr int running = 2;
  static constexpr int waiting = 2;

  // Starts the two checking threads. They run at a lower priority than the
  // server's workers, so that pages are answered between the slices of a
  // hash even when every core is hashing.
  HashGate();
  // Finishes the checks handed over, then ends the threads.
  ~HashGate();
  HashGate(const HashGate&) = delete;
  HashGate& operator=(const HashGate&) = delete;

  // The result of check(), run on one of the checking threads while the
  // caller waits; nullopt at once, without running it, when every place
  // is taken. What check throws, run throws.
  std::optional<bool> run(const std::function<bool()>& check);

  // How many checks have been started so far (for tests and benchmarks).
  long checksRun();

 private:
  struct Task {
    const std::function<bool()>& check;
    std::promise<bool> result;
  };

  void checkLoop();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Task*> queue_;
  int busy_ = 0;
  bool stopping_ = false;
  long checksRun_ = 0;
  std::vector<std::thread> threads_;
};

// The program's guard and gate, shared by every worker.
LoginGuard& loginGuard();
HashGate& hashGate();
