// The secret half of a staff session. The session number travels in every
// link, so whoever sees a link (a pasted URL, a shared screen, a proxy log)
// knows it; the key does not: the browser that logged in keeps it in a
// cookie that scripts cannot read and other sites cannot send. Keys live
// only in memory, so a restart ends every session as it ends their records.
//
// A key also carries the session's age: a session ends after 60 minutes
// without use or 12 hours after its login, whichever comes first.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "types.h"

class SessionKeys {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes idleLimit{60};
  static constexpr std::chrono::hours lifeLimit{12};

  // now: where time comes from (tests pass their own clock).
  explicit SessionKeys(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

  // A new key for the session (128 random bits as 32 hex digits), replacing
  // any earlier one; the session's clocks start now.
  std::string open(db_int4 session);

  // Whether key is the session's key and the session is still alive; a
  // match counts as a use. An expired session's key is forgotten.
  bool use(db_int4 session, std::string_view key);

  void forget(db_int4 session);
  void forgetAll();

  void setClock(std::function<Clock::time_point()> now);

 private:
  struct Key {
    std::string secret;
    Clock::time_point openedAt;
    Clock::time_point usedAt;
  };

  std::mutex mutex_;
  std::function<Clock::time_point()> now_;
  std::unordered_map<db_int4, Key> keys_;
};

// The program's keys, shared by every worker.
SessionKeys& sessionKeys();

// The name of the cookie that holds a session's key: one name per session,
// so that two logins in one browser do not overwrite each other's keys.
std::string sessionCookieName(db_int4 session);

// The value of the named cookie in a Cookie header's text, or empty.
std::string_view cookieValue(std::string_view cookieHeader, std::string_view name);
