// Uploaded files held in memory between the pages of one task: the import
// preview is shown again with other choices, and the store reads the very
// bytes the preview showed, without sending the file again.
//
// A file is held under a token (128 random bits as 32 hex digits) and for
// one session: a session holds one file (a new one replaces it), the
// program at most maxHeld (the one held longest goes for a new one), each
// for `lifetime` after it was handed in. Only the session that handed it in
// gets it back, and only with its token.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "types.h"

class HeldUploads {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t maxHeld = 4;
  static constexpr std::chrono::minutes lifetime{30};

  explicit HeldUploads(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

  // Holds bytes for session; returns the new token.
  std::string hold(db_int4 session, std::string bytes);
  // The bytes session holds under token; null when it holds none there (or
  // they have expired).
  std::shared_ptr<const std::string> find(db_int4 session, std::string_view token);
  // Lets go of the session's file.
  void release(db_int4 session);

 private:
  struct Held {
    db_int4 session;
    std::string token;
    std::shared_ptr<const std::string> bytes;
    Clock::time_point heldAt;
  };
  void dropExpired(Clock::time_point now);

  std::mutex mutex_;
  std::function<Clock::time_point()> now_;
  std::vector<Held> held_;  // oldest first
};

// The program's held uploads, shared by every worker.
HeldUploads& heldUploads();

// A fingerprint of bytes (32 hex digits of a BLAKE2b hash), for a page to
// check that the bytes it reads are those an earlier page showed.
std::string fingerprintOf(std::string_view bytes);
