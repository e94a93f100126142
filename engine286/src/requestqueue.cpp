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

void QueueManager::Arrivals::pushBack(int index) {
  if (static_cast<size_t>(index) >= links_.size()) links_.resize(static_cast<size_t>(index) + 1);
  links_[index] = {tail_, -1};
  (tail_ >= 0 ? links_[tail_].next : head_) = index;
  tail_ = index;
}

void QueueManager::Arrivals::remove(int index) {
  Link& link = links_[index];
  (link.prev >= 0 ? links_[link.prev].next : head_) = link.next;
  (link.next >= 0 ? links_[link.next].prev : tail_) = link.prev;
  link = {};
}

QueueManager::QueueManager(WWWapi& server, dbDatabase* db, int nThreads, int connectionQueueLen, int clientsWaiting)
    : server_(&server),
      api_(&server),
      db_(db),
      nThreads_(nThreads),
      slots_(static_cast<size_t>(std::max(connectionQueueLen, 0))),
      clientsWaiting_(static_cast<size_t>(std::max(clientsWaiting, 0))) {
  queueAssert(nThreads >= 1 && connectionQueueLen >= 1 && clientsWaiting >= 1,
              "nThreads >= 1 && connectionQueueLen >= 1 && clientsWaiting >= 1");
  queueAssert(poller_.ok(), "poller made");
  dbAllowDescriptorsFor(connectionQueueLen + clientsWaiting);
  pool_ = std::make_unique<WWWconnection[]>(slots_);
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
    if (!listening_) watchListener(roomForClient());
    int n = poller_.wait(ready, msUntilNextDeadline());
    queueAssert(n >= 0, "poller wait");
    const size_t completeBefore = complete_.size();
    bool clientsWaiting = false;
    for (int i = 0; i < n; ++i) {
      if (ready[i] == nullptr) {
        clientsWaiting = true;
      } else {
        receive(*static_cast<Held*>(ready[i]), true);
      }
    }
    dropExpired();
    // After what this round reported: an accept may drop one of them.
    if (clientsWaiting && !acceptClients()) break;
    putInAcceptOrder(completeBefore);
    giveSlots();
  }
  releaseHeld();
}

// Fewer clients are held than may be, or one holds a request that has been
// arriving long enough to be dropped.
bool QueueManager::roomForClient() const {
  return clientsHeld_ < clientsWaiting_ || oldestEvictable();
}

Clock::time_point QueueManager::evictableAt(const ClientRequest& client) const {
  int limitMs = api_->requestTimeLimitMs();
  if (limitMs == socket_t::WAIT_FOREVER) return client.acceptedAt() + evictionAge;
  return client.acceptedAt() + std::min(evictionAge, std::chrono::milliseconds(limitMs));
}

// While no more clients may be held, new ones wait in the system's queue
// until one held goes (and wakes us), or may be dropped.
void QueueManager::watchListener(bool listen) {
  if (listen == listening_) return;
  poller_.change(listener_, nullptr, listen ? dbPoller::Watch::input : dbPoller::Watch::off);
  listening_ = listen;
}

// Each client is held while there is room; otherwise the one whose request
// has been arriving longest (and may be dropped) makes room. False when the
// listening socket failed for good.
bool QueueManager::acceptClients() {
  for (int i = 0; i < acceptBatch; ++i) {
    const bool full = clientsHeld_ >= clientsWaiting_;
    if (full && !oldestEvictable()) {
      watchListener(false);
      return true;
    }
    bool failed = false;
    std::unique_ptr<socket_t> client = api_->acceptWaiting(failed);
    if (client == nullptr) return !failed;
    // Only for a client actually there.
    if (full) {
      int oldest = arrivals_.front();
      arrivals_.remove(oldest);
      release(held_[static_cast<size_t>(oldest)]);
    }
    admit(std::move(client));
  }
  return true;
}

QueueManager::Held& QueueManager::takeHeld() {
  ++clientsHeld_;
  if (!freeHeld_.empty()) {
    Held* held = freeHeld_.back();
    freeHeld_.pop_back();
    return *held;
  }
  Held& held = held_.emplace_back();
  held.index = static_cast<int>(held_.size() - 1);
  return held;
}

bool QueueManager::oldestEvictable() const {
  return !arrivals_.empty() && Clock::now() >= evictableAt(held_[static_cast<size_t>(arrivals_.front())].client);
}

// Most requests are there as soon as their connection is: read at once,
// and watch the connection only when more is to come.
void QueueManager::admit(std::unique_ptr<socket_t> socket) {
  Held& held = takeHeld();
  held.acceptNumber = ++accepted_;
  held.client.attach(std::move(socket));
  receive(held, false);
}

// arriving: held is in arrivals_ or uploading_ and watched by the poller
// (once). A request that turns out to be an upload moves to uploading_.
void QueueManager::receive(Held& held, bool arriving) {
  ClientRequest& client = held.client;
  const bool wasUpload = client.request().isUpload();
  WWWapi::Arrival arrival = api_->receive(client);
  if (arrival == WWWapi::Arrival::incomplete) {
    if (arriving) {
      if (poller_.change(client.socket()->handle(), &held, dbPoller::Watch::once)) {
        if (!wasUpload && client.request().isUpload()) {
          arrivals_.remove(held.index);
          uploading_.pushBack(held.index);
        }
        return;
      }
    } else if (poller_.add(client.socket()->handle(), &held, dbPoller::Watch::once)) {
      listOf(client.request().isUpload()).pushBack(held.index);
      return;
    }
    arrival = WWWapi::Arrival::failed;
  }
  if (arriving) listOf(wasUpload).remove(held.index);
  if (arrival == WWWapi::Arrival::complete) {
    complete_.push_back(&held);
  } else {
    release(held);
  }
}

void QueueManager::dropExpired() {
  auto now = Clock::now();
  dropExpiredUploads(now);
  while (!arrivals_.empty()) {
    Held& oldest = held_[static_cast<size_t>(arrivals_.front())];
    if (now < api_->expiresAt(oldest.client)) return;
    arrivals_.remove(oldest.index);
    release(oldest);
  }
}

// Uploads are few (their memory is bounded): each is looked at.
void QueueManager::dropExpiredUploads(Clock::time_point now) {
  for (int index = uploading_.front(); index >= 0;) {
    int next = uploading_.next(index);
    Held& held = held_[static_cast<size_t>(index)];
    if (now >= api_->expiresAt(held.client)) {
      uploading_.remove(index);
      release(held);
    }
    index = next;
  }
}

Clock::time_point QueueManager::nextUploadDeadline() const {
  Clock::time_point soonest = Clock::time_point::max();
  for (int index = uploading_.front(); index >= 0; index = uploading_.next(index)) {
    soonest = std::min(soonest, api_->expiresAt(held_[static_cast<size_t>(index)].client));
  }
  return soonest;
}

// When a request still arriving next needs a look: when the oldest may be
// dropped for a waiting client (while no more may be held), or when the
// time of the oldest or of an upload is up.
int QueueManager::msUntilNextDeadline() const {
  Clock::time_point next = nextUploadDeadline();
  if (!arrivals_.empty()) {
    const ClientRequest& oldest = held_[static_cast<size_t>(arrivals_.front())].client;
    Clock::time_point evictable = evictableAt(oldest);
    if (!listening_ && Clock::now() < evictable) next = std::min(next, evictable);
    next = std::min(next, api_->expiresAt(oldest));
  }
  return next == Clock::time_point::max() ? -1 : msUntil(next);
}

// The poller reports what is ready in an order of its own: requests that
// became complete in the same round go to the workers as their clients came.
void QueueManager::putInAcceptOrder(size_t completeBefore) {
  std::sort(complete_.begin() + static_cast<std::ptrdiff_t>(completeBefore), complete_.end(),
            [](const Held* a, const Held* b) { return a->acceptNumber < b->acceptNumber; });
}

// Complete requests move into free slots, in the order they became
// complete; the rest wait for a worker to give a slot back (it wakes us).
void QueueManager::giveSlots() {
  while (!complete_.empty()) {
    WWWconnection* con = nullptr;
    {
      dbCriticalSection guard(mutex_);
      con = freeList_;
      if (con == nullptr) return;
      freeList_ = con->next;
    }
    Held& held = *complete_.front();
    complete_.pop_front();
    con->client().swap(held.client);
    release(held);
    handOver(*con);
  }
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

// Frees held for the next client. Beyond the number of slots, a free one
// keeps no request buffer: a burst must not leave its memory behind.
void QueueManager::release(Held& held) {
  held.client.drop();
  if (freeHeld_.size() >= slots_) ClientRequest().swap(held.client);
  freeHeld_.push_back(&held);
  --clientsHeld_;
}

void QueueManager::releaseHeld() {
  for (Arrivals* list : {&arrivals_, &uploading_}) {
    while (!list->empty()) {
      int oldest = list->front();
      list->remove(oldest);
      release(held_[static_cast<size_t>(oldest)]);
    }
  }
  for (Held* held : complete_) release(*held);
  complete_.clear();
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
    // Complete requests may be waiting for a slot while none is free.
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
