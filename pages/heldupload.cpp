/*
 * Holds uploaded files in a small in-memory list, each under a random hex token and tied to a
 * session, and hashes bytes into a hex fingerprint. hold, find and release each take the mutex.
 * hold and find first drop entries past their lifetime, so files expire only when the list is next
 * used. find hands out a shared pointer, so a caller keeps its bytes alive even after the entry is
 * replaced or dropped.
 */
#include "heldupload.h"

#include <sodium.h>

#include <algorithm>

#include "systemrandom.h"

namespace {

std::string hex(const unsigned char* bytes, size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  // Each byte becomes two lowercase digits, high nibble first; 0xA7 gives "a7".
  for (size_t i = 0; i < size; i++) text += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
  return text;
}

}  // namespace

std::string HeldUploads::hold(db_int4 session, std::string bytes) {
  unsigned char random[16];
  systemRandomBytes(random, sizeof random);
  std::string token = hex(random, sizeof random);
  const std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  dropExpired(now);
  // A session holds one file at a time, so its earlier one goes first.
  std::erase_if(held_, [&](const Held& h) { return h.session == session; });
  // held_ is kept oldest first, so when the limit is reached the file held longest is dropped.
  if (held_.size() >= maxHeld) held_.erase(held_.begin());
  held_.push_back({session, token, std::make_shared<const std::string>(std::move(bytes)), now});
  return token;
}

std::shared_ptr<const std::string> HeldUploads::find(db_int4 session, std::string_view token) {
  const std::lock_guard lock(mutex_);
  dropExpired(now_());
  const auto found =
      std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.session == session && h.token == token; });
  return found != held_.end() ? found->bytes : nullptr;
}

void HeldUploads::release(db_int4 session) {
  const std::lock_guard lock(mutex_);
  std::erase_if(held_, [&](const Held& h) { return h.session == session; });
}

void HeldUploads::dropExpired(Clock::time_point now) {
  std::erase_if(held_, [&](const Held& h) { return now - h.heldAt >= lifetime; });
}

HeldUploads& heldUploads() {
  static HeldUploads uploads;
  return uploads;
}

std::string fingerprintOf(std::string_view bytes) {
  unsigned char hash[16];
  // An unkeyed 16-byte generic hash, shown as 32 hex digits by hex.
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
  return hex(hash, sizeof hash);
}
