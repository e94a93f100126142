/*
 * Builds semaphores, events and threads on std::mutex, std::condition_variable and POSIX threads:
 * each wait holds the object's mutex and sleeps on its condition variable with a predicate, and
 * each signal changes the state under the mutex before it notifies.
 */
#include "sync.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

// Waits on cv until ready() holds or the time-out (milliseconds) expires.
template <class Ready>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, unsigned timeoutMs, Ready ready) {
  if (timeoutMs == dbWaitForever) {
    cv.wait(lock, ready);
    return true;
  }
  // The predicate is checked again after every wake-up, so a spurious wake never counts as a
  // signal.
  return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

struct ThreadStart {
  dbThread::Function f;
  void* arg;
};

void* threadEntry(void* p) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(p));
  start->f(start->arg);
  return nullptr;
}

}  // namespace

bool dbSemaphore::wait(unsigned timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!waitFor(cv_, lock, timeoutMs, [this] { return count_ > 0; })) return false;
  --count_;
  return true;
}

void dbSemaphore::signal(unsigned n) {
  {
    std::lock_guard lock(mutex_);
    // Compared with the room left so that count_ + n cannot wrap: with max 10 and count 8,
    // signal(5) gives 10.
    count_ = (n > max_ - count_) ? max_ : count_ + n;
  }
  if (n == 1) {
    cv_.notify_one();
  } else {
    // Several units may release several waiters; each woken waiter checks the count again, so
    // extra wakes take nothing.
    cv_.notify_all();
  }
}

void dbSemaphore::drain() {
  std::lock_guard lock(mutex_);
  count_ = 0;
}

bool dbEvent::wait(unsigned timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!waitFor(cv_, lock, timeoutMs, [this] { return signalled_; })) return false;
  // An auto-reset event is consumed by the waiter that sees it.
  if (!manual_) signalled_ = false;
  return true;
}

void dbEvent::signal() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  if (manual_) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void dbEvent::reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

dbThread::~dbThread() { detach(); }

bool dbThread::create(Function f, void* arg) {
  detach();
  // The start record is handed over to the new thread, which owns it from then on.
  auto start = std::make_unique<ThreadStart>(ThreadStart{f, arg});
  if (pthread_create(&thread_, nullptr, threadEntry, start.get()) != 0) return false;
  // Released only after pthread_create succeeded; on failure the unique_ptr frees the record.
  start.release();
  started_ = true;
  return true;
}

void dbThread::join() {
  if (!started_) return;
  pthread_join(thread_, nullptr);
  started_ = false;
}

void dbThread::detach() {
  if (!started_) return;
  pthread_detach(thread_);
  started_ = false;
}


unsigned dbThread::numberOfProcessors() {
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may report 0 when the count is unknown.
  return n == 0 ? 1 : n;
}

void dbThread::sleep(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

dbThreadLocalSlot::dbThreadLocalSlot() {
  // The key has no destructor, so it never frees the pointers left in its slots.
  if (pthread_key_create(&key_, nullptr) != 0) std::abort();
}

dbThreadLocalSlot::~dbThreadLocalSlot() { pthread_key_delete(key_); }
