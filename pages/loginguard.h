// What stands between a password guesser and the staff's accounts, and
// between a storm of logins and everybody else's pages.
//
// LoginGuard counts failed logins by id and by client address: after 5
// failures of one within 15 minutes, its further tries are refused at once,
// without a password check, for 30 seconds, then twice as long after each
// further failure, up to 15 minutes. A success resets the id's count (not
// the address's: one right password must not buy more guesses at others).
//
// HashGate lets at most two password checks run at once, and at most two
// more logins wait for them; a login beyond that is answered at once, so a
// storm of logins holds at most four of the server's workers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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

  // The result of check() run in turn with the other checks; nullopt at
  // once, without running it, when every place is taken.
  std::optional<bool> run(const std::function<bool()>& check);

  // How many checks have run so far (for tests and benchmarks).
  long checksRun();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int running_ = 0;
  int waiting_ = 0;
  long checksRun_ = 0;
};

// The program's guard and gate, shared by every worker.
LoginGuard& loginGuard();
HashGate& hashGate();
