/*
 * Counts failed logins in two tables, one keyed by login id and one by client address, all under
 * one mutex, and runs password checks on a small pool of low-priority threads. refuses only reads
 * both tables, failed counts in both, and succeeded clears just the id's entry. The clock is read
 * through now_, so setClock can move time for tests. HashGate hands a Task held on the caller's
 * stack to a worker through queue_ and blocks on its future until the worker sets a value or an
 * exception.
 */
#include "loginguard.h"

#include <algorithm>

#include "sync.h"

namespace {

// Keys beyond this length count as their beginning: an id of a megabyte
// must not cost a megabyte of memory.
constexpr size_t longestKey = 64;
// Tables are swept of forgotten failures when they grow past this.
constexpr size_t sweepAt = 4096;

// Two ids that share their first 64 bytes share one entry, and so share one count and one lockout.
std::string keyOf(std::string_view text) { return std::string(text.substr(0, longestKey)); }

}  // namespace

bool LoginGuard::refuses(std::string_view id, std::string_view address) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  // Short-circuits: a locked id refuses without consulting the address table. locked uses find, so
  // asking never adds entries.
  return locked(byId_, keyOf(id), now) || locked(byAddress_, keyOf(address), now);
}

void LoginGuard::failed(std::string_view id, std::string_view address) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  count(byId_, keyOf(id), now);
  count(byAddress_, keyOf(address), now);
}

void LoginGuard::succeeded(std::string_view id) {
  std::lock_guard lock(mutex_);
  byId_.erase(keyOf(id));
}

void LoginGuard::forgetAll() {
  std::lock_guard lock(mutex_);
  byId_.clear();
  byAddress_.clear();
}

void LoginGuard::setClock(std::function<Clock::time_point()> now) {
  std::lock_guard lock(mutex_);
  now_ = std::move(now);
}

bool LoginGuard::locked(const Table& table, const std::string& key, Clock::time_point now) const {
  auto found = table.find(key);
  return found != table.end() && now < found->second.lockedUntil;
}

void LoginGuard::count(Table& table, std::string key, Clock::time_point now) {
  pruneIfLarge(table, now);
  Failures& f = table[std::move(key)];
  // Failures more than a window apart start the count afresh; a new entry already has count 0.
  if (now - f.last >= window) f.count = 0;
  f.count++;
  f.last = now;
  // Trace: the 5th failure in a window gives doublings 0 and 30 s, the 6th 60 s, the 9th 480 s;
  // from the 10th on doublings stays 5, so 960 s is capped to 900 s.
  if (f.count < freeFailures) return;
  const int doublings = std::min(f.count - freeFailures, 5);  // 30 s << 5 is past the longest
  f.lockedUntil = now + std::min<Clock::duration>(firstLockout * (1 << doublings), longestLockout);
}

void LoginGuard::pruneIfLarge(Table& table, Clock::time_point now) {
  if (table.size() < sweepAt) return;
  std::erase_if(table, [&](const auto& entry) {
    // An entry is swept only when it is both outside the window and unlocked, so a sweep never
    // ends a lockout or loses a count that could still grow.
    return now - entry.second.last >= window && now >= entry.second.lockedUntil;
  });
}

HashGate::HashGate() {
  for (int i = 0; i < running; i++) threads_.emplace_back([this] { checkLoop(); });
}

HashGate::~HashGate() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::optional<bool> HashGate::run(const std::function<bool()>& check) {
  // task stays on this stack frame, and check is held by reference; both remain valid because run
  // does not return until result.get has the worker's answer.
  Task task{check, {}};
  std::future<bool> result = task.result.get_future();
  {
    std::lock_guard lock(mutex_);
    // With 2 running and 2 waiting, a fifth concurrent caller sees 2 + 2 >= 4 and gets nullopt
    // without queueing.
    if (busy_ + static_cast<int>(queue_.size()) >= running + waiting) return std::nullopt;
    queue_.push_back(&task);
  }
  queued_.notify_one();
  return result.get();
}

void HashGate::checkLoop() {
  dbThread::lowerCurrentPriority();
  std::unique_lock lock(mutex_);
  while (true) {
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // A thread exits only on an empty queue, so tasks queued before stopping_ are still run.
    if (queue_.empty()) return;
    Task* task = queue_.front();
    queue_.pop_front();
    busy_++;
    checksRun_++;
    // The mutex is released while the hash runs, so other callers can queue and the other thread
    // can take work.
    lock.unlock();
    std::optional<bool> matches;
    std::exception_ptr failure;
    try {
      matches = task->check();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    busy_--;  // before the answer: the caller's next login finds the place free
    if (failure) {
      task->result.set_exception(failure);
    } else {
      task->result.set_value(*matches);
    }
  }
}

long HashGate::checksRun() {
  std::lock_guard lock(mutex_);
  return checksRun_;
}

LoginGuard& loginGuard() {
  static LoginGuard guard;
  return guard;
}

HashGate& hashGate() {
  static HashGate gate;
  return gate;
}
