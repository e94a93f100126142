// The embedded HTTP server: the page table, one connection per request, the
// HTTP framing of page output, and the request queue that reads requests
// and has them answered by a fixed set of worker threads (requestqueue.cpp).
//
// A page is a function that reads the request's parameters from its
// WWWconnection and writes its reply there: its own header lines (pages write
// "Content-type: text/html\r\n\r\n"), then the body. The server adds the
// status line and the Content-Length, sends the reply, closes the connection
// and commits the worker's database transaction.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "httprequest.h"
#include "multipart.h"
#include "poller.h"
#include "replycache.h"
#include "sync.h"
#include "w32sock.h"

class dbDatabase;
class WWWconnection;

// What the body of a POST to a page may be. form: today's form bodies (the
// request within HttpRequest::maxSize). upload: also multipart/form-data
// with files, up to UploadGate::maxBody; such a page is addressed as
// "POST /?page=NAME&..." so that the server knows it from the request line.
enum class PageBody { form, upload };

// What lets the server keep a page's replies and send them again: whether
// the request at hand gets the reply everybody gets (a visitor's, with no
// session), and the generation of the data such replies show, which every
// commit that changes that data raises (and nothing lowers). Such replies
// say "Cache-Control: public, max-age=10" and carry an ETag made from the
// generation, so that a proxy or a browser may keep them too.
struct SharedReply {
  bool (*isPublic)(const WWWconnection& con);
  uint64_t (*generation)();
};

// One row of the page table. Tables are written as {"name", handler}, or
// {"name", handler, PageBody::upload} for an upload page, or
// {"name", handler, PageBody::form, &shared} for a page whose public
// replies are shared; the server keeps its own copy and fills hash and
// next in it.
struct PageEntry {
  const char* name;
  bool (*handler)(WWWconnection& con);  // the result is not used
  PageBody body = PageBody::form;
  const SharedReply* shared = nullptr;
  unsigned hash = 0;
  PageEntry* next = nullptr;
};

// The hash of page and parameter names (the ELF string hash).
unsigned wwwHashCode(const char* name);

// A file of an upload, as the browser sent it. The views are valid until
// the page returns.
struct UploadedFile {
  std::string_view filename;     // as the browser names it (no folders, by its own choice); may be empty
  std::string_view contentType;  // what the browser claims; never to be trusted
  std::string_view bytes;        // exactly the bytes of the file
};

// A client and its request as it arrives: small, so that many clients can
// wait while only complete requests take a WWWconnection. Moves into one by
// swap.
class ClientRequest {
 public:
  // Gives it a new client socket, forgets the previous request and starts
  // the new one's clock.
  void attach(std::unique_ptr<socket_t> socket);
  // Closes and drops the socket, if any, and forgets the request (giving an
  // upload's memory back).
  void drop();
  void swap(ClientRequest& other) noexcept;

  socket_t* socket() const { return socket_.get(); }
  std::chrono::steady_clock::time_point acceptedAt() const { return acceptedAt_; }
  HttpRequest& request() { return request_; }
  const HttpRequest& request() const { return request_; }

 private:
  std::unique_ptr<socket_t> socket_;
  std::chrono::steady_clock::time_point acceptedAt_{};
  HttpRequest request_;
};

// One client connection: its socket, the decoded request parameters and the
// reply being built. Used by one thread at a time. Reused from request to
// request: parameter records and the reply buffer keep their memory.
class WWWconnection {
 public:
  // How the next put() writes its text. The mode flips after every put(), so
  // after setMode(raw) the outputs alternate markup, value, markup, ...
  enum OutputMode { raw, escaped };

  WWWconnection();
  ~WWWconnection();
  WWWconnection(const WWWconnection&) = delete;
  WWWconnection& operator=(const WWWconnection&) = delete;

  // --- For pages ---

  // The value of the named parameter (exact, case-sensitive match), the last
  // one when the name occurs more than once; null when absent. Valid until
  // the page returns.
  const char* param(const char* name) const;

  // The value of the request's named header field (see HttpRequest::header),
  // empty when absent.
  std::string_view header(std::string_view name) const { return request().header(name); }

  // The mode of the next put(). Pages call setMode(raw) before each run of
  // output.
  void setMode(OutputMode mode) { mode_ = mode; }

  // Appends text according to the mode, then flips the mode. raw copies the
  // text; escaped writes "&lt;", "&gt;", "&amp;", "&quot;" and "&#39;" for
  // < > & " ' and a text of exactly one space as "&nbsp;". A null text
  // (a missing parameter) writes nothing.
  WWWconnection& put(const char* text);
  WWWconnection& put(const char* text, size_t length);

  // put() of the decimal text of value (one put for the mode flip).
  WWWconnection& putNumber(int32_t value);

  // The files sent under the field name, in the order sent; empty when
  // none. A file input left empty (no filename and no bytes) sends none.
  // Only upload pages (PageBody::upload) ever get files.
  std::vector<UploadedFile> files(std::string_view name) const;

  // The client's address (see clientAddress in httpheaders.h: behind a
  // proxy on this computer, the client the proxy names), or null when
  // unknown.
  const char* peerAddress() const { return peer_.empty() ? nullptr : peer_.c_str(); }

  // --- For the server, tests and tools ---

  // Empties the reply, sets raw mode and recycles every parameter record.
  // Keeps the memory of ordinary requests, releases that of huge ones.
  void reset();

  // Decodes "name=value&name=value" in place ('+' is a space, %XY a byte)
  // and adds each pair. The text must be writable at text[length] (a zero
  // byte is stored there). Returns the value of "page", or null.
  const char* parseParams(char* text, size_t length);

  // Adds one pair; name and value must outlive the request.
  void addParam(const char* name, const char* value);

  // Takes the parts of a multipart/form-data body: text fields become
  // parameters (after those added before, so they win over them), files
  // are kept for files(). The body must be writable at body[length] and
  // outlive the request; text values are zero-terminated in place. False
  // when the body is malformed (nothing is added then).
  bool takeMultipart(char* body, size_t length, std::string_view boundary);

  // Gives the connection a new client socket, forgets the previous request
  // and starts the new one's clock.
  void attachSocket(std::unique_ptr<socket_t> socket) { client_.attach(std::move(socket)); }
  // Closes and drops the client socket, if any, and forgets the request:
  // an upload's memory must not wait for the slot's next client.
  void dropSocket() { client_.drop(); }
  socket_t* socket() const { return client_.socket(); }
  std::chrono::steady_clock::time_point acceptedAt() const { return client_.acceptedAt(); }

  // The request as it has arrived so far. Parameters point into it.
  HttpRequest& request() { return client_.request(); }
  const HttpRequest& request() const { return client_.request(); }
  ClientRequest& client() { return client_; }
  const ClientRequest& client() const { return client_; }

  // The reply as built so far (zero-terminated).
  std::string& reply() { return reply_; }
  const std::string& reply() const { return reply_; }

  void setPeerAddress(std::string address) { peer_ = std::move(address); }

  // The link of the request queue's lists.
  WWWconnection* next = nullptr;

 private:
  struct Param {
    const char* name;
    const char* value;
    unsigned hash;
    Param* next;
  };
  static constexpr size_t paramBuckets = 1013;
  static constexpr size_t initialReplyBytes = 4096;
  static constexpr size_t retainedReplyBytes = 1 << 20;
  static constexpr size_t retainedParams = 1024;

  void appendEscaped(const char* text, size_t length);

  ClientRequest client_;
  std::string reply_;
  OutputMode mode_ = raw;
  std::array<Param*, paramBuckets> buckets_{};
  std::deque<Param> params_;  // records [0, paramsUsed_) are in use; the rest wait for reuse
  size_t paramsUsed_ = 0;
  std::vector<MultipartPart> parts_;  // of an upload; names of text fields are parameter names
  std::string peer_;
};

// The server: the listening socket and the page table. process() is the HTTP
// part, supplied by HTTPapi.
class WWWapi {
 public:
  // db may be null: then nothing is committed. The entries are copied.
  WWWapi(dbDatabase* db, int nPages, const PageEntry* pages);
  virtual ~WWWapi();
  WWWapi(const WWWapi&) = delete;
  WWWapi& operator=(const WWWapi&) = delete;

  // Listens on "host:port" (see socket_t::create_listener), replacing any
  // earlier listening socket. The system's queue of connections not yet
  // accepted holds at least burstQueueSize of them (or the system's maximum
  // if lower), whatever listenQueueSize asks: a burst of clients must not
  // overflow it into their SYN retries while the accepting thread waits for
  // a processor (on a busy machine it may for a good part of a second). The
  // queue costs nothing while empty. On failure writes
  // "WWWapi::open: create socket failed: <error>" to stderr and returns false.
  bool open(const char* address, socket_t::socket_domain kind = socket_t::sock_global_domain,
            int listenQueueSize = burstQueueSize);
  static constexpr int burstQueueSize = 4096;

  // Resets con, then waits for a client and gives con its socket. False when
  // accept fails (silently after interrupt()).
  bool connect(WWWconnection& con);

  // Without waiting: the next client that has connected, or null when none
  // is waiting. Also null, with failed set, once the listening socket has
  // failed for good (after interrupt(), or an error, which goes to stderr).
  std::unique_ptr<socket_t> acceptWaiting(bool& failed);

  // The listening socket's system handle, -1 before open.
  int listenerHandle() const { return listener_ != nullptr ? listener_->handle() : -1; }

  // How receive() left a connection.
  enum class Arrival { incomplete, complete, failed };

  // Takes what has arrived of the client's request, without waiting.
  // complete: process() can answer it at once (perhaps with an error
  // reply); failed: the connection ends without a reply. By default every
  // connection counts as complete, for a process() that reads itself.
  virtual Arrival receive(ClientRequest& client);

  // How long a whole request may take to arrive, counted from the accept,
  // in milliseconds; socket_t::WAIT_FOREVER for no limit.
  virtual int requestTimeLimitMs() const { return socket_t::WAIT_FOREVER; }

  // When the request still arriving on con is dropped: requestTimeLimitMs
  // after the accept (time_point::max() without a limit). Later for a
  // request that announced a large body (see HTTPapi).
  virtual std::chrono::steady_clock::time_point expiresAt(const ClientRequest& client) const;

  // From any thread: makes a blocked connect() return false, for good.
  void interrupt();

  // Answers the request on con and drops its socket. True tells the request
  // queue to go on serving.
  virtual bool process(WWWconnection& con) = 0;

  // Runs the named page on con, swallowing any exception it throws, then
  // commits the calling thread's transaction. False when there is no such
  // page (nothing is written then).
  bool invoke(WWWconnection& con, const char* pageName);

  // The page of that name, or null.
  const PageEntry* findPage(const char* pageName) const;

  int pageCount() const { return static_cast<int>(pages_.size()); }
  const PageEntry* pageTable() const { return pages_.data(); }

 protected:
  // Runs page on con, swallowing any exception it throws, then commits the
  // calling thread's transaction.
  void invoke(WWWconnection& con, const PageEntry& page);

  dbDatabase* db_;

 private:
  static constexpr size_t pageBuckets = 113;

  std::vector<PageEntry> pages_;
  std::array<PageEntry*, pageBuckets> buckets_{};
  std::unique_ptr<socket_t> listener_;
  std::atomic<bool> canceled_{false};
};

// HTTP/1.1 over WWWapi: one request per connection, "Connection: close".
class HTTPapi : public WWWapi {
 public:
  static constexpr int defaultRequestTimeLimitMs = 10000;
  static constexpr int defaultReplyTimeLimitMs = 60000;
  // An upload gets this much time beyond the request time limit for each
  // 64 KB it announces; while it arrives, a silence as long as the request
  // time limit still drops it.
  static constexpr int uploadMsPer64KB = 1000;
  // What a client refused for want of upload memory is told to wait.
  static constexpr int uploadRetryAfterSeconds = 5;
  // The request line, headers and body together must fit in this many bytes.
  static constexpr size_t maxRequestSize = HttpRequest::maxSize;

  // requestTimeLimitMs: a whole request must arrive within this time of the
  // accept, else the connection is closed without a reply. replyTimeLimitMs:
  // the client must take the whole reply within this time, else the
  // connection is reset. Either way no client holds a worker for longer.
  //
  // A page with a SharedReply answers public requests from a cache of
  // whole replies of replyCacheBytes at most (ReplyCache), keyed by the
  // request's parameter text, and answers an If-None-Match that names the
  // current generation's ETag with "304 Not Modified". A request that
  // carries a Cookie is never answered from the cache.
  HTTPapi(dbDatabase* db, int nPages, const PageEntry* pages,
          int requestTimeLimitMs = defaultRequestTimeLimitMs, int replyTimeLimitMs = defaultReplyTimeLimitMs,
          size_t replyCacheBytes = ReplyCache::defaultCapacity);

  // Answers the request on con, reading what is still missing of it (within
  // the request time limit) from any socket_t the connection holds; always
  // returns true.
  bool process(WWWconnection& con) override;

  // A request is complete once its header block and the body a POST
  // announces are there, or once it is clear which error reply it gets.
  Arrival receive(ClientRequest& client) override;
  int requestTimeLimitMs() const override { return requestTimeLimitMs_; }
  std::chrono::steady_clock::time_point expiresAt(const ClientRequest& client) const override;

  // The bytes of upload bodies held now, across all connections.
  size_t uploadBytesHeld() const { return uploads_.held(); }

  // Decodes the path of a GET for a plain file ('+' is a space, %XY a byte)
  // into decoded. False when the path may not be served: empty, absolute,
  // with a backslash, a zero byte, "..", or a component starting with ".".
  static bool decodeFilePath(const char* path, size_t length, std::string& decoded);

  // The Content-Type of a served file, by its extension (case ignored);
  // null for every kind of file that is never served.
  static const char* contentType(const std::string& path);

  // Whether a decoded path names a file the site may serve: one of the
  // served kinds, in the working folder itself or one of its help folders.
  // Any other path gets "404 Not found" whether or not the file exists.
  static bool isServedFile(const std::string& path);

 private:
  // Reads until the request's framing is settled or the time limit runs out.
  HttpRequest::Framing readRequest(WWWconnection& con);
  // Answers a complete request by its method.
  void dispatch(WWWconnection& con);
  void handleGet(WWWconnection& con, char* buf, size_t headerEnd);
  // Sends the file with its Content-Type and ETag (photos/ also with a
  // year-long immutable Cache-Control), or "304 Not Modified" without a body
  // when ifNoneMatch (the request's If-None-Match, empty when absent) names
  // its ETag.
  void serveFile(WWWconnection& con, const std::string& path, std::string_view ifNoneMatch);
  // Runs the page a parameter text names and sends its framed reply. The
  // text must be writable at params[length].
  void answer(WWWconnection& con, char* params, size_t length);
  // Answers a POST to an upload page: the page named in its request line,
  // with the fields of the line and of the body.
  void answerUpload(WWWconnection& con);
  // Whether con's request to page gets the reply everybody gets.
  bool isShared(WWWconnection& con, const PageEntry& page);
  // Answers a public request from the cache, or with 304, or runs the page
  // and keeps its reply under key.
  void answerShared(WWWconnection& con, const PageEntry& page, const std::string& key);
  // Runs page (null: none) after the reply's head and extra header lines,
  // and frames the reply; false (after the "404 Not found" reply) when the
  // page wrote no header block.
  bool runPage(WWWconnection& con, const PageEntry* page, std::string_view extraHeaders);
  void sendNotModified(WWWconnection& con, const std::string& tag);
  // Answers as the page with the empty name (the login page).
  void answerLoginPage(WWWconnection& con);
  // Sends one of the fixed error replies, with extraHeaders (whole lines)
  // before the empty line; the caller closes the connection.
  void sendError(WWWconnection& con, const char* status, std::string_view extraHeaders = {});
  // Answers a request whose framing ended in an error.
  void refuse(WWWconnection& con, HttpRequest::Framing framing);
  // Sends the connection's reply (or another), within the reply time limit.
  void sendReply(WWWconnection& con);
  void send(WWWconnection& con, const std::string& reply);
  // Milliseconds left of the request's time limit (at least 0).
  int timeLeftMs(const WWWconnection& con) const;

  int requestTimeLimitMs_;
  int replyTimeLimitMs_;
  UploadGate uploads_;
  ReplyCache replyCache_;
};

// Serves the connections a WWWapi accepts: one accepting thread (the caller
// of acceptLoop) and nThreads workers, over a fixed pool of
// connectionQueueLen connections (the slots).
//
// The accepting thread takes every client that comes, up to clientsWaiting
// (maxClientsWaiting by default) beside the slots, and reads its request
// into small state of its own (a ClientRequest), waiting on the listening socket and on every
// request still arriving at once. Only a complete request (see
// WWWapi::receive) takes a slot, with its reply buffer, and goes to the
// workers: a worker never waits for a client, and the slots bound the work
// in progress, not the clients waiting. Complete requests are answered in
// the order they became complete (those that became complete together, in
// the order they were accepted). A request that is not complete by its
// time (WWWapi::expiresAt) is dropped; and when clientsWaiting clients are
// held while more wait to be accepted, the one whose request has been
// arriving longest (if a second or more) is dropped to make room. Uploads,
// which are given time by their size, are not dropped for others.
class QueueManager {
 public:
  static constexpr int maxClientsWaiting = 10000;

  // Starts the workers, which attach to db (unless null) for their life.
  // Every count must be at least 1.
  QueueManager(WWWapi& server, dbDatabase* db, int nThreads = 8, int connectionQueueLen = 1000,
               int clientsWaiting = maxClientsWaiting);
  // Stops the server if it still runs, then waits for every worker to end
  // (a worker inside a page finishes that request first). acceptLoop must
  // have returned.
  ~QueueManager();
  QueueManager(const QueueManager&) = delete;
  QueueManager& operator=(const QueueManager&) = delete;

  // Accepts clients and reads their requests until stopServer() or a failed
  // accept; runs on the caller's thread.
  void acceptLoop();

  // From any thread: stops accepting, ends acceptLoop and the idle workers.
  // A worker answering a request sends its reply first. Connections still
  // waiting are closed unanswered. Calls after the first do nothing.
  void stopServer();

 private:
  // A client held by the accepting thread: its request arriving, or
  // complete and waiting for a slot. Numbered for the lists below.
  struct Held {
    ClientRequest client;
    int index = 0;
    uint64_t acceptNumber = 0;  // counts the clients accepted
  };

  // Clients whose requests are still arriving, in the order they were
  // accepted. Linked through their numbers; only the accepting thread uses
  // it.
  class Arrivals {
   public:
    bool empty() const { return head_ < 0; }
    int front() const { return head_; }
    int next(int index) const { return links_[index].next; }
    void pushBack(int index);
    void remove(int index);

   private:
    struct Link {
      int prev = -1;
      int next = -1;
    };
    std::vector<Link> links_;
    int head_ = -1;
    int tail_ = -1;
  };

  static void workerMain(void* self);
  void workerLoop();

  // The accepting thread's steps.
  bool roomForClient() const;
  void watchListener(bool listen);
  bool acceptClients();
  Held& takeHeld();
  bool oldestEvictable() const;
  void admit(std::unique_ptr<socket_t> socket);
  void receive(Held& held, bool arriving);
  void dropExpired();
  void dropExpiredUploads(std::chrono::steady_clock::time_point now);
  std::chrono::steady_clock::time_point evictableAt(const ClientRequest& client) const;
  std::chrono::steady_clock::time_point nextUploadDeadline() const;
  int msUntilNextDeadline() const;
  void putInAcceptOrder(size_t completeBefore);
  void giveSlots();
  void handOver(WWWconnection& con);
  void release(Held& held);
  void releaseHeld();
  Arrivals& listOf(bool upload) { return upload ? uploading_ : arrivals_; }

  dbMutex mutex_;  // guards the free and ready lists, and changes of server_
  dbSemaphore requestReady_{0, 1000000};
  dbPoller poller_;
  std::unique_ptr<WWWconnection[]> pool_;
  WWWconnection* freeList_ = nullptr;
  WWWconnection* readyHead_ = nullptr;
  WWWconnection* readyTail_ = nullptr;
  std::atomic<WWWapi*> server_;  // cleared by stopServer
  WWWapi* const api_;            // the same server, for the accepting thread
  dbDatabase* db_;
  int nThreads_;
  size_t slots_;
  size_t clientsWaiting_;
  std::vector<std::unique_ptr<dbThread>> workers_;
  // Only the accepting thread uses these.
  std::deque<Held> held_;             // every Held made so far (addresses stay)
  std::vector<Held*> freeHeld_;       // those holding no client
  size_t clientsHeld_ = 0;            // in arrivals_, uploading_ and complete_
  Arrivals arrivals_;                 // ordinary requests, whose time runs out in accept order
  Arrivals uploading_;                // uploads, each on its own time
  std::deque<Held*> complete_;        // complete requests waiting for a slot, in order
  uint64_t accepted_ = 0;             // clients so far
  int listener_ = -1;       // the listening socket's handle
  bool listening_ = false;  // whether the poller watches it
};
