// The request queue: the accepting thread, which also reads requests until
// they are complete, and the workers that answer them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "database.h"
#include "descriptorlimit.h"
#include "wwwapi.h"

namespace {

// An invariant of the queue broke: nothing sensible can follow.
void queueAssert(bool holds, const char* text) {
  if (holds) return;
  std::fprintf(stderr, "Assertion failed: %s\n", text);
  std::abort();
}

// Clients accepted per wake-up at most, so that a burst does not keep the
// requests already arriving waiting.
constexpr int acceptBatch = 64;

// A request still arriving is dropped for a new client only after it has
// had this long: a burst of ordinary clients, whose requests follow their
// connections within moments, must not push each other out.
constexpr std::chrono::milliseconds evictionAge{1000};

using Clock = std::chrono::steady_clock;

int msUntil(Clock::time_point t) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
}

}  // namespace

void QueueManager::Arrivals::pushBack(int slot) {
  links_[slot] = {tail_, -1};
  (tail_ >= 0 ? links_[tail_].next : head_) = slot;
  tail_ = slot;
}

void QueueManager::Arrivals::remove(int slot) {
  Link& link = links_[slot];
  (link.prev >= 0 ? links_[link.prev].next : head_) = link.next;
  (link.next >= 0 ? links_[link.next].prev : tail_) = link.prev;
  link = {};
}

QueueManager::QueueManager(WWWapi& server, dbDatabase* db, int nThreads, int connectionQueueLen)
    : server_(&server),
      api_(&server),
      db_(db),
      nThreads_(nThreads),
      arrivals_(static_cast<size_t>(std::max(connectionQueueLen, 0))) {
  queueAssert(nThreads >= 1 && connectionQueueLen >= 1, "nThreads >= 1 && connectionQueueLen >= 1");
  queueAssert(poller_.ok(), "poller made");
  dbAllowDescriptorsFor(connectionQueueLen);
  pool_ = std::make_unique<WWWconnection[]>(static_cast<size_t>(connectionQueueLen));
  for (int i = connectionQueueLen - 1; i >= 0; --i) {
    pool_[i].next = freeList_;
    freeList_ = &pool_[i];
  }
  for (int i = 0; i < nThreads; ++i) {
    auto worker = std::make_unique<dbThread>();
    queueAssert(worker->create(&QueueManager::workerMain, this), "worker thread started");
    workers_.push_back(std::move(worker));
  }
}

QueueManager::~QueueManager() {
  stopServer();
  for (auto& worker : workers_) worker->join();
}

void QueueManager::workerMain(void* self) { static_cast<QueueManager*>(self)->workerLoop(); }

void QueueManager::acceptLoop() {
  listener_ = api_->listenerHandle();
  if (listener_ < 0 || !poller_.add(listener_, nullptr, dbPoller::Watch::off)) return;
  void* ready[64];
  while (server_ != nullptr) {
    if (!listening_) watchListener(slotObtainable());
    int n = poller_.wait(ready, msUntilNextDeadline());
    queueAssert(n >= 0, "poller wait");
    bool clientsWaiting = false;
    for (int i = 0; i < n; ++i) {
      if (ready[i] == nullptr) {
        clientsWaiting = true;
      } else {
        receive(*static_cast<WWWconnection*>(ready[i]), true);
      }
    }
    dropExpired();
    // Last: an accept may drop a connection that this round reported.
    if (clientsWaiting && !acceptClients()) break;
  }
  releaseArrivals();
}

// A slot is free, or one holds a request that has been arriving long
// enough to be dropped.
bool QueueManager::slotObtainable() {
  {
    dbCriticalSection guard(mutex_);
    if (freeList_ != nullptr) return true;
  }
  return oldestEvictable();
}

Clock::time_point QueueManager::evictableAt(const WWWconnection& con) const {
  int limitMs = api_->requestTimeLimitMs();
  if (limitMs == socket_t::WAIT_FOREVER) return con.acceptedAt() + evictionAge;
  return con.acceptedAt() + std::min(evictionAge, std::chrono::milliseconds(limitMs));
}

// Clients are accepted only while there is a slot for them; otherwise they
// wait in the system's queue until a worker gives one back (and wakes us),
// or a request still arriving may be dropped.
void QueueManager::watchListener(bool listen) {
  if (listen == listening_) return;
  poller_.change(listener_, nullptr, listen ? dbPoller::Watch::input : dbPoller::Watch::off);
  listening_ = listen;
}

// Each client goes into a free slot, or else into the one whose request
// has been arriving longest (and may be dropped): that client makes room.
// False when the listening socket failed for good.
bool QueueManager::acceptClients() {
  for (int i = 0; i < acceptBatch; ++i) {
    WWWconnection* slot = takeFreeSlot();
    if (slot == nullptr && !oldestEvictable()) {
      watchListener(false);
      return true;
    }
    bool failed = false;
    std::unique_ptr<socket_t> client = api_->acceptWaiting(failed);
    if (client == nullptr) {
      if (slot != nullptr) giveBack(*slot);
      return !failed;
    }
    admit(slot != nullptr ? *slot : evictOldest(), std::move(client));
  }
  return true;
}

WWWconnection* QueueManager::takeFreeSlot() {
  dbCriticalSection guard(mutex_);
  WWWconnection* con = freeList_;
  if (con != nullptr) freeList_ = con->next;
  return con;
}

bool QueueManager::oldestEvictable() const {
  return !arrivals_.empty() && Clock::now() >= evictableAt(pool_[arrivals_.front()]);
}

WWWconnection& QueueManager::evictOldest() {
  int oldest = arrivals_.front();
  arrivals_.remove(oldest);
  pool_[oldest].dropSocket();
  return pool_[oldest];
}

// Most requests are there as soon as their connection is: read at once,
// and watch the connection only when more is to come.
void QueueManager::admit(WWWconnection& con, std::unique_ptr<socket_t> client) {
  con.reset();
  con.attachSocket(std::move(client));
  receive(con, false);
}

// arriving: con is in arrivals_ and watched by the poller (once).
void QueueManager::receive(WWWconnection& con, bool arriving) {
  WWWapi::Arrival arrival = api_->receive(con);
  if (arrival == WWWapi::Arrival::incomplete) {
    if (arriving) {
      if (poller_.change(con.socket()->handle(), &con, dbPoller::Watch::once)) return;
    } else if (poller_.add(con.socket()->handle(), &con, dbPoller::Watch::once)) {
      arrivals_.pushBack(slotOf(con));
      return;
    }
    arrival = WWWapi::Arrival::failed;
  }
  if (arriving) arrivals_.remove(slotOf(con));
  if (arrival == WWWapi::Arrival::complete) {
    handOver(con);
  } else {
    release(con);
  }
}

void QueueManager::dropExpired() {
  int limitMs = api_->requestTimeLimitMs();
  if (limitMs == socket_t::WAIT_FOREVER) return;
  auto now = std::chrono::steady_clock::now();
  while (!arrivals_.empty()) {
    int oldest = arrivals_.front();
    if (now - pool_[oldest].acceptedAt() < std::chrono::milliseconds(limitMs)) return;
    arrivals_.remove(oldest);
    release(pool_[oldest]);
  }
}

// When the oldest request still arriving next needs a look: when it may be
// dropped for a waiting client (while no slot is free), or its time is up.
int QueueManager::msUntilNextDeadline() const {
  if (arrivals_.empty()) return -1;
  const WWWconnection& oldest = pool_[arrivals_.front()];
  Clock::time_point evictable = evictableAt(oldest);
  if (!listening_ && Clock::now() < evictable) return msUntil(evictable);
  int limitMs = api_->requestTimeLimitMs();
  if (limitMs == socket_t::WAIT_FOREVER) return -1;
  return msUntil(oldest.acceptedAt() + std::chrono::milliseconds(limitMs));
}

void QueueManager::handOver(WWWconnection& con) {
  {
    dbCriticalSection guard(mutex_);
    if (server_ == nullptr) {
      // Stopped meanwhile: nobody will answer it.
      con.dropSocket();
      con.next = freeList_;
      freeList_ = &con;
      return;
    }
    con.next = nullptr;
    (readyTail_ != nullptr ? readyTail_->next : readyHead_) = &con;
    readyTail_ = &con;
  }
  // Outside the lock, which the woken worker takes at once.
  requestReady_.signal();
}

void QueueManager::release(WWWconnection& con) {
  con.dropSocket();
  giveBack(con);
}

void QueueManager::giveBack(WWWconnection& con) {
  dbCriticalSection guard(mutex_);
  con.next = freeList_;
  freeList_ = &con;
}

void QueueManager::releaseArrivals() {
  while (!arrivals_.empty()) {
    int oldest = arrivals_.front();
    arrivals_.remove(oldest);
    release(pool_[oldest]);
  }
}

void QueueManager::workerLoop() {
  if (db_ != nullptr) db_->attach();
  mutex_.lock();
  for (;;) {
    mutex_.unlock();
    requestReady_.wait();
    mutex_.lock();
    if (server_ == nullptr) break;
    WWWconnection* con = readyHead_;
    queueAssert(con != nullptr, "con != NULL");
    readyHead_ = con->next;
    if (readyHead_ == nullptr) readyTail_ = nullptr;
    WWWapi* server = server_;
    mutex_.unlock();
    bool goOn = server->process(*con);
    if (!goOn) stopServer();
    mutex_.lock();
    // The accepting thread stops taking clients while no slot is free.
    if (freeList_ == nullptr) poller_.wake();
    con->next = freeList_;
    freeList_ = con;
  }
  mutex_.unlock();
  if (db_ != nullptr) db_->detach();
}

void QueueManager::stopServer() {
  dbCriticalSection guard(mutex_);
  WWWapi* server = server_.exchange(nullptr);
  if (server == nullptr) return;
  server->interrupt();
  requestReady_.signal(static_cast<unsigned>(nThreads_));
  poller_.wake();
}
