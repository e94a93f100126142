/*
 * Keeps each session's random key in a map guarded by one mutex and checks presented keys against
 * it. open makes and stores a key; use checks the key's age, then its secret, and refreshes the
 * idle clock; forget and forgetAll drop keys. The cookie helpers give each session its own cookie
 * name and pull one cookie's value out of a Cookie header, so a request's key can be found and
 * passed to use.
 */
#include "sessionkeys.h"

#include <sodium.h>

#include <stdexcept>

namespace {

constexpr size_t keyBytes = 16;

std::string randomHex() {
  // sodium_init returns 1 when libsodium is already set up and is negative only on failure, so
  // calling it on every key is allowed.
  if (sodium_init() < 0) throw std::runtime_error("no random source");
  unsigned char bytes[keyBytes];
  randombytes_buf(bytes, sizeof bytes);
  // 16 random bytes make 32 hex digits, plus the terminating null that sodium_bin2hex writes.
  char hex[keyBytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// Compares without stopping at the first differing byte, so that the time
// of a refusal tells nothing about how much of a guess was right.
bool sameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string SessionKeys::open(db_int4 session) {
  // The key is drawn before the lock is taken, so drawing random bytes does not hold up other
  // workers.
  std::string secret = randomHex();
  std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  keys_[session] = Key{secret, now, now};
  return secret;
}

bool SessionKeys::use(db_int4 session, std::string_view key) {
  std::lock_guard lock(mutex_);
  auto found = keys_.find(session);
  if (found == keys_.end()) return false;
  const Clock::time_point now = now_();
  Key& stored = found->second;
  // Either limit ends the session. Example: a session used every 50 minutes never reaches the idle
  // limit, but it still ends 12 hours after open.
  if (now - stored.usedAt >= idleLimit || now - stored.openedAt >= lifeLimit) {
    keys_.erase(found);
    return false;
  }
  // A wrong key leaves usedAt as it was, so failed tries never extend a session.
  if (!sameSecret(stored.secret, key)) return false;
  stored.usedAt = now;
  return true;
}

void SessionKeys::forget(db_int4 session) {
  std::lock_guard lock(mutex_);
  keys_.erase(session);
}

void SessionKeys::forgetAll() {
  std::lock_guard lock(mutex_);
  keys_.clear();
}

void SessionKeys::setClock(std::function<Clock::time_point()> now) {
  std::lock_guard lock(mutex_);
  now_ = std::move(now);
}

SessionKeys& sessionKeys() {
  static SessionKeys keys;
  return keys;
}

std::string sessionCookieName(db_int4 session) { return "tavro" + std::to_string(session); }

std::string_view cookieValue(std::string_view cookieHeader, std::string_view name) {
  while (!cookieHeader.empty()) {
    const size_t end = cookieHeader.find(';');
    std::string_view pair = cookieHeader.substr(0, end);
    while (pair.starts_with(' ')) pair.remove_prefix(1);
    // Example: for the header "a=1; tavro7=abc" and the name tavro7, the first pair fails, and the
    // second, once its leading space is stripped, gives "abc". Requiring '=' right after the name
    // keeps tavro7 from matching tavro70.
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    cookieHeader.remove_prefix(end + 1);
  }
  return {};
}
