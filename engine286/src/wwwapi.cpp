#include "wwwapi.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "database.h"
#include "httpheaders.h"
#include "servedfile.h"

namespace {

constexpr size_t errorTextSize = 64;

// The status line and the Content-Length field of a page reply. The six
// spaces after "Content-Length: " are patched with the body length.
constexpr std::string_view pageReplyHead = "HTTP/1.1 200 OK\r\nContent-Length:       \r\nConnection: close\r\n";
constexpr size_t lengthPosition = std::string_view("HTTP/1.1 200 OK\r\nContent-Length: ").size();
constexpr size_t lengthWidth = 6;

// Page links carry the session number, so no Referer may leak it; no
// browser may guess a type other than the one sent; and only the site's own
// frameset may frame its pages (no other site can dress them up to take
// clicks or passwords).
constexpr std::string_view safetyHeaders =
    "Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n"
    "Content-Security-Policy: frame-ancestors 'self'\r\n";

// What replies that everybody gets say: any cache may keep them, for ten
// seconds before it asks again (with the ETag that follows).
constexpr std::string_view publicCacheControl = "Cache-Control: public, max-age=10\r\n";

constexpr const char* badRequest = "400 Bad Request";
constexpr const char* methodNotAllowed = "405 Method not allowed";
constexpr const char* entityTooLarge = "413 Request Entity Too Large";
constexpr const char* internalError = "500 Internal server error";
constexpr const char* notFound = "404 Not found";
constexpr const char* notAcceptable = "Not acceptable";
constexpr const char* lengthRequired = "411 Length Required";
constexpr const char* serviceUnavailable = "503 Service Unavailable";

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

bool endsWithNoCase(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         strncasecmp(text.c_str() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

}  // namespace

unsigned wwwHashCode(const char* name) {
  unsigned h = 0;
  for (const signed char* p = reinterpret_cast<const signed char*>(name); *p != 0; ++p) {
    h = (h << 4) + static_cast<unsigned>(static_cast<int>(*p));
    unsigned g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

// ---------------------------------------------------------------------------
// WWWconnection

WWWconnection::WWWconnection() { reply_.reserve(initialReplyBytes); }

WWWconnection::~WWWconnection() = default;

const char* WWWconnection::param(const char* name) const {
  unsigned h = wwwHashCode(name);
  for (const Param* p = buckets_[h % paramBuckets]; p != nullptr; p = p->next) {
    if (p->hash == h && std::strcmp(p->name, name) == 0) return p->value;
  }
  return nullptr;
}

// A missing parameter value passed straight on writes nothing (but still
// counts as one output for the mode flip).
WWWconnection& WWWconnection::put(const char* text) { return put(text, text != nullptr ? std::strlen(text) : 0); }

WWWconnection& WWWconnection::put(const char* text, size_t length) {
  if (mode_ == raw) {
    if (length != 0) reply_.append(text, length);
    mode_ = escaped;
  } else {
    appendEscaped(text, length);
    mode_ = raw;
  }
  return *this;
}

void WWWconnection::appendEscaped(const char* text, size_t length) {
  if (length == 1 && text[0] == ' ') {
    reply_.append("&nbsp;");
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    switch (text[i]) {
      case '<': reply_.append("&lt;"); break;
      case '>': reply_.append("&gt;"); break;
      case '&': reply_.append("&amp;"); break;
      case '"': reply_.append("&quot;"); break;
      case '\'': reply_.append("&#39;"); break;
      default: reply_.push_back(text[i]); break;
    }
  }
}

WWWconnection& WWWconnection::putNumber(int32_t value) {
  char digits[16];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  return put(digits, static_cast<size_t>(result.ptr - digits));
}

void WWWconnection::reset() {
  for (size_t i = 0; i < paramsUsed_; ++i) buckets_[params_[i].hash % paramBuckets] = nullptr;
  paramsUsed_ = 0;
  reply_.clear();
  mode_ = raw;
  // Memory is kept for the next request, but not what one odd request
  // needed: each of the pool's many connections would keep it for good.
  if (params_.size() > retainedParams) params_ = {};
  if (parts_.capacity() > retainedParams) parts_ = {};
  parts_.clear();
  if (reply_.capacity() > retainedReplyBytes) {
    std::string().swap(reply_);
    reply_.reserve(initialReplyBytes);
  }
}

void WWWconnection::addParam(const char* name, const char* value) {
  if (paramsUsed_ == params_.size()) params_.emplace_back();
  Param& p = params_[paramsUsed_++];
  p.name = name;
  p.value = value;
  p.hash = wwwHashCode(name);
  Param*& bucket = buckets_[p.hash % paramBuckets];
  p.next = bucket;
  bucket = &p;
}

const char* WWWconnection::parseParams(char* text, size_t length) {
  const char* src = text;
  const char* end = text + length;
  text[length] = '\0';
  while (src < end) {
    char* name = const_cast<char*>(src);
    char* dst = name;
    while (src < end && *src != '=') *dst++ = decodeUrlByte(src, end);
    *dst = '\0';
    if (src < end) ++src;  // the '='
    char* value = const_cast<char*>(src);
    dst = value;
    while (src < end && *src != '&') *dst++ = decodeUrlByte(src, end);
    *dst = '\0';
    if (src < end) ++src;  // the '&'
    addParam(name, value);
  }
  return param("page");
}

bool WWWconnection::takeMultipart(char* body, size_t length, std::string_view boundary) {
  MultipartForm form = parseMultipart(std::string_view(body, length), boundary);
  if (!form.ok()) return false;
  parts_ = std::move(form.parts);
  for (const MultipartPart& part : parts_) {
    if (part.filename) continue;
    // The byte after a part's data is the CR of the next delimiter (or
    // body[length]): nothing else reads it.
    body[part.data.data() + part.data.size() - body] = '\0';
    addParam(part.name.c_str(), part.data.data());
  }
  return true;
}

std::vector<UploadedFile> WWWconnection::files(std::string_view name) const {
  std::vector<UploadedFile> found;
  for (const MultipartPart& part : parts_) {
    if (!part.filename || part.name != name || (part.filename->empty() && part.data.empty())) continue;
    found.push_back({*part.filename, part.contentType, part.data});
  }
  return found;
}

// ---------------------------------------------------------------------------
// ClientRequest

void ClientRequest::attach(std::unique_ptr<socket_t> socket) {
  socket_ = std::move(socket);
  request_.clear();
  acceptedAt_ = std::chrono::steady_clock::now();
}

void ClientRequest::drop() {
  socket_.reset();
  request_.clear();
}

void ClientRequest::swap(ClientRequest& other) noexcept {
  std::swap(socket_, other.socket_);
  std::swap(acceptedAt_, other.acceptedAt_);
  request_.swap(other.request_);
}

// ---------------------------------------------------------------------------
// WWWapi

WWWapi::WWWapi(dbDatabase* db, int nPages, const PageEntry* pages) : db_(db), pages_(pages, pages + nPages) {
  for (PageEntry& page : pages_) {
    page.hash = wwwHashCode(page.name);
    PageEntry*& bucket = buckets_[page.hash % pageBuckets];
    page.next = bucket;
    bucket = &page;
  }
}

WWWapi::~WWWapi() = default;

bool WWWapi::open(const char* address, socket_t::socket_domain /*every kind is TCP*/, int listenQueueSize) {
  listener_.reset();
  // The system lowers a queue size above its maximum to that maximum.
  listener_ = socket_t::create_listener(address, std::max(listenQueueSize, burstQueueSize));
  canceled_ = false;
  if (!listener_->good()) {
    char text[errorTextSize];
    listener_->error_text(text, sizeof text);
    std::fprintf(stderr, "WWWapi::open: create socket failed: %s\n", text);
    return false;
  }
  return true;
}

bool WWWapi::connect(WWWconnection& con) {
  con.reset();
  con.dropSocket();
  if (listener_ == nullptr) return false;
  std::unique_ptr<socket_t> client = listener_->accept();
  if (client == nullptr) {
    if (!canceled_) {
      char text[errorTextSize];
      listener_->error_text(text, sizeof text);
      std::fprintf(stderr, "WWWapi::connect: accept failed: %s\n", text);
    }
    return false;
  }
  con.attachSocket(std::move(client));
  return true;
}

std::unique_ptr<socket_t> WWWapi::acceptWaiting(bool& failed) {
  failed = listener_ == nullptr;
  if (failed) return nullptr;
  std::unique_ptr<socket_t> client = listener_->accept(0);
  if (client != nullptr || listener_->timed_out()) return client;
  failed = true;
  if (!canceled_) {
    char text[errorTextSize];
    listener_->error_text(text, sizeof text);
    std::fprintf(stderr, "WWWapi::connect: accept failed: %s\n", text);
  }
  return nullptr;
}

WWWapi::Arrival WWWapi::receive(ClientRequest& /*client*/) { return Arrival::complete; }

std::chrono::steady_clock::time_point WWWapi::expiresAt(const ClientRequest& client) const {
  int limitMs = requestTimeLimitMs();
  if (limitMs == socket_t::WAIT_FOREVER) return std::chrono::steady_clock::time_point::max();
  return client.acceptedAt() + std::chrono::milliseconds(limitMs);
}

void WWWapi::interrupt() {
  canceled_ = true;
  if (listener_ != nullptr) listener_->abort_accept();
}

const PageEntry* WWWapi::findPage(const char* pageName) const {
  unsigned h = wwwHashCode(pageName);
  const PageEntry* page = buckets_[h % pageBuckets];
  while (page != nullptr && (page->hash != h || std::strcmp(page->name, pageName) != 0)) page = page->next;
  return page;
}

bool WWWapi::invoke(WWWconnection& con, const char* pageName) {
  const PageEntry* page = findPage(pageName);
  if (page == nullptr) return false;
  invoke(con, *page);
  return true;
}

void WWWapi::invoke(WWWconnection& con, const PageEntry& page) {
  try {
    page.handler(con);
  } catch (...) {
    // A failing page still gets what it wrote so far sent, and its
    // transaction committed: the server goes on serving.
  }
  if (db_ != nullptr) db_->commit();
}

// ---------------------------------------------------------------------------
// HTTPapi

HTTPapi::HTTPapi(dbDatabase* db, int nPages, const PageEntry* pages, int requestTimeLimitMs, int replyTimeLimitMs,
                 size_t replyCacheBytes)
    : WWWapi(db, nPages, pages),
      requestTimeLimitMs_(requestTimeLimitMs),
      replyTimeLimitMs_(replyTimeLimitMs),
      uploads_([this](const char* name) {
        const PageEntry* page = findPage(name);
        return page != nullptr && page->body == PageBody::upload;
      }),
      replyCache_(replyCacheBytes) {}

void HTTPapi::sendReply(WWWconnection& con) { send(con, con.reply()); }

void HTTPapi::send(WWWconnection& con, const std::string& reply) {
  con.socket()->write(reply.data(), reply.size(), replyTimeLimitMs_);
}

std::chrono::steady_clock::time_point HTTPapi::expiresAt(const ClientRequest& client) const {
  const HttpRequest& request = client.request();
  if (!request.isUpload() || requestTimeLimitMs_ == socket_t::WAIT_FOREVER) return WWWapi::expiresAt(client);
  using std::chrono::milliseconds;
  size_t chunks = (request.declaredLength() + 0xFFFF) / 0x10000;
  auto sized = WWWapi::expiresAt(client) + milliseconds(static_cast<long long>(chunks) * uploadMsPer64KB);
  return std::min(sized, request.lastArrival() + milliseconds(requestTimeLimitMs_));
}

int HTTPapi::timeLeftMs(const WWWconnection& con) const {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(expiresAt(con.client()) -
                                                                    std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT32_MAX));
}

void HTTPapi::sendError(WWWconnection& con, const char* status, std::string_view extraHeaders) {
  std::string& reply = con.reply();
  reply.assign("HTTP/1.1 ");
  reply.append(status);
  reply.append("\r\nConnection: close\r\n");
  reply.append(safetyHeaders);
  reply.append(extraHeaders);
  reply.append("\r\n<HTML><HEAD><TITLE>Invalid request to the database</TITLE>\r\n"
               "</HEAD><BODY>\n\r<H1>");
  reply.append(status);
  reply.append("</H1>\n\r</BODY></HTML>\r\n\r\n");
  sendReply(con);
}

WWWapi::Arrival HTTPapi::receive(ClientRequest& client) {
  HttpRequest& request = client.request();
  std::span<char> space = request.space();
  long n = client.socket()->read(space.data(), 1, space.size(), 0);
  if (n < 0) return Arrival::failed;
  if (n == 0) return Arrival::incomplete;
  switch (request.received(static_cast<size_t>(n), &uploads_)) {
    case HttpRequest::Framing::incomplete: return Arrival::incomplete;
    case HttpRequest::Framing::overlong: return Arrival::failed;
    default: return Arrival::complete;
  }
}

HttpRequest::Framing HTTPapi::readRequest(WWWconnection& con) {
  HttpRequest& request = con.request();
  while (request.framing() == HttpRequest::Framing::incomplete) {
    std::span<char> space = request.space();
    long n = con.socket()->read(space.data(), 1, space.size(), timeLeftMs(con));
    if (n <= 0) break;  // failed, or the time limit ran out
    request.received(static_cast<size_t>(n), &uploads_);
  }
  return request.framing();
}

bool HTTPapi::process(WWWconnection& con) {
  if (con.socket() == nullptr) return true;
  con.reset();
  HttpRequest::Framing framing = readRequest(con);
  if (framing == HttpRequest::Framing::complete) {
    con.setPeerAddress(clientAddress(con.socket()->peer_address(), con.header("X-Forwarded-For")));
    dispatch(con);
  } else {
    refuse(con, framing);
  }
  con.socket()->shutdown();
  con.dropSocket();
  return true;
}

void HTTPapi::refuse(WWWconnection& con, HttpRequest::Framing framing) {
  switch (framing) {
    case HttpRequest::Framing::malformed: return sendError(con, badRequest);
    case HttpRequest::Framing::tooLarge: return sendError(con, entityTooLarge);
    case HttpRequest::Framing::lengthRequired: return sendError(con, lengthRequired);
    case HttpRequest::Framing::busy: {
      char retryAfter[32];
      std::snprintf(retryAfter, sizeof retryAfter, "Retry-After: %d\r\n", uploadRetryAfterSeconds);
      return sendError(con, serviceUnavailable, retryAfter);
    }
    case HttpRequest::Framing::incomplete:  // the client left, or its time ran out
    case HttpRequest::Framing::overlong:
    case HttpRequest::Framing::complete: return;
  }
}

void HTTPapi::dispatch(WWWconnection& con) {
  HttpRequest& request = con.request();
  char* buf = request.data();
  if (std::strncmp(buf, "GET ", 4) == 0) return handleGet(con, buf, request.headerEnd());
  if (request.isUpload()) return answerUpload(con);
  if (request.isPost()) return answer(con, buf + request.headerEnd(), request.bodyEnd() - request.headerEnd());
  sendError(con, methodNotAllowed);
}

void HTTPapi::handleGet(WWWconnection& con, char* buf, size_t headerEnd) {
  // Everything is looked for inside the request line.
  char* lineEnd = std::find_if(buf, buf + headerEnd, isLineEnd);
  char* slash = std::find(buf + 4, lineEnd, '/');
  if (slash == lineEnd) return sendError(con, badRequest);
  char* path = slash + 1;
  if (path < lineEnd && *path == '/') {
    // An absolute target: "scheme://host/path".
    char* targetEnd = std::find(path, lineEnd, ' ');
    char* hostEnd = std::find(path + 1, targetEnd, '/');
    if (hostEnd == targetEnd) return sendError(con, badRequest);
    path = hostEnd + 1;
  }
  char* pathEnd = std::find(path, lineEnd, ' ');
  if (pathEnd == lineEnd) return sendError(con, badRequest);
  if (pathEnd == path) return serveFile(con, "index.html", {});

  char* query = std::find(path, pathEnd, '?');
  if (query != pathEnd) return answer(con, query + 1, static_cast<size_t>(pathEnd - query - 1));
  std::string decoded;
  if (!decodeFilePath(path, static_cast<size_t>(pathEnd - path), decoded)) return answerLoginPage(con);
  if (!isServedFile(decoded)) return sendError(con, notFound);
  serveFile(con, decoded, con.header("If-None-Match"));
}

void HTTPapi::answerLoginPage(WWWconnection& con) {
  char emptyPage[] = "page=";
  answer(con, emptyPage, sizeof emptyPage - 1);
}

bool HTTPapi::decodeFilePath(const char* path, size_t length, std::string& decoded) {
  decoded.clear();
  const char* end = path + length;
  while (path < end) decoded.push_back(decodeUrlByte(path, end));
  if (decoded.empty() || decoded.front() == '/' || decoded.find('\\') != std::string::npos ||
      decoded.find('\0') != std::string::npos || decoded.find("..") != std::string::npos ||
      decoded.find("/.") != std::string::npos || decoded.front() == '.') {
    return false;
  }
  return true;
}

namespace {

// The kinds of file the site is made of, and the only ones served: the
// database, backups and their volumes under any name, the program, logs and
// whatever else lands in the working folder stay private.
constexpr std::pair<std::string_view, const char*> servedTypes[] = {
    {".html", "text/html"},  {".htm", "text/html"},   {".css", "text/css"},   {".js", "application/javascript"},
    {".gif", "image/gif"},   {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"}, {".png", "image/png"},
    {".webp", "image/webp"}, {".ico", "image/x-icon"},
};

// The folders below the working folder that hold site files, with the
// number of folder levels below each that do (photos/ab/abcdef....jpg).
constexpr std::pair<std::string_view, long> servedFolders[] = {{"help/", 0}, {"server_help/", 0}, {"photos/", 1}};

bool isInServedFolder(const std::string& path) {
  if (path.find('/') == std::string::npos) return true;
  return std::any_of(std::begin(servedFolders), std::end(servedFolders), [&](const auto& folder) {
    const auto& [prefix, depth] = folder;
    return path.starts_with(prefix) && std::count(path.begin() + static_cast<long>(prefix.size()), path.end(), '/') == depth;
  });
}

}  // namespace

const char* HTTPapi::contentType(const std::string& path) {
  for (const auto& [extension, type] : servedTypes) {
    if (endsWithNoCase(path, extension)) return type;
  }
  return nullptr;
}

bool HTTPapi::isServedFile(const std::string& path) { return contentType(path) != nullptr && isInServedFolder(path); }

namespace {

// A file's entity tag: its size and modification time. Photos are named by
// the hash of their bytes, so a photo's name never serves other bytes and
// browsers may keep it for good.
struct FileValidators {
  std::string etag;
  std::string_view cacheControl;
};

FileValidators validatorsOf(const std::string& path, size_t size, unsigned long long modified) {
  char etag[64];
  std::snprintf(etag, sizeof etag, "\"%llx-%llx\"", static_cast<unsigned long long>(size), modified);
  const bool photo = path.starts_with("photos/");
  return {etag, photo ? "Cache-Control: public, max-age=31536000, immutable\r\n" : ""};
}

}  // namespace

void HTTPapi::serveFile(WWWconnection& con, const std::string& path, std::string_view ifNoneMatch) {
  size_t size = 0;
  unsigned long long modified = 0;
  int fd = dbIsInsideWorkingFolder(path) ? dbOpenServedFile(path, size, modified) : -1;
  if (fd < 0) return answerLoginPage(con);
  const FileValidators validators = validatorsOf(path, size, modified);
  const bool unchanged = !ifNoneMatch.empty() && entityTagMatches(ifNoneMatch, validators.etag);
  if (unchanged) size = 0;
  std::string& reply = con.reply();
  char head[256];
  if (unchanged) {
    std::snprintf(head, sizeof head, "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n");
  } else {
    std::snprintf(head, sizeof head,
                  "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\nContent-Type: %s\r\nConnection: close\r\n", size,
                  contentType(path));
  }
  reply.assign(head);
  reply.append("ETag: ").append(validators.etag).append("\r\n").append(validators.cacheControl);
  reply.append(safetyHeaders);
  reply.append("\r\n");
  size_t bodyStart = reply.size();
  reply.resize(bodyStart + size);
  size_t got = 0;
  while (got < size) {
    long n = dbReadServedFile(fd, reply.data() + bodyStart + got, size - got, got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  dbCloseServedFile(fd);
  if (got < size) return sendError(con, internalError);
  sendReply(con);
}

void HTTPapi::answer(WWWconnection& con, char* params, size_t length) {
  const std::string key(params, length);  // parseParams decodes the text in place
  const char* pageName = con.parseParams(params, length);
  if (pageName == nullptr) return sendError(con, notAcceptable);
  const PageEntry* page = findPage(pageName);
  if (page != nullptr && isShared(con, *page)) return answerShared(con, *page, key);
  if (runPage(con, page, {})) sendReply(con);
}

// The page was chosen by the request line before the body came, and stays
// chosen whatever "page" field the body holds.
void HTTPapi::answerUpload(WWWconnection& con) {
  HttpRequest& request = con.request();
  char* buf = request.data();
  char* body = buf + request.headerEnd();
  size_t bodyLength = request.bodyEnd() - request.headerEnd();
  std::optional<std::string> boundary = multipartBoundary(request.header("Content-Type"));

  char* lineEnd = std::find_if(buf, body, isLineEnd);
  char* targetEnd = std::find(buf + 5, lineEnd, ' ');
  char* query = std::find(buf + 5, targetEnd, '?');
  if (query == targetEnd) return sendError(con, notAcceptable);
  const char* page = con.parseParams(query + 1, static_cast<size_t>(targetEnd - query - 1));
  if (page == nullptr) return sendError(con, notAcceptable);
  if (boundary) {
    if (!con.takeMultipart(body, bodyLength, *boundary)) return sendError(con, badRequest);
  } else {
    con.parseParams(body, bodyLength);
  }
  if (runPage(con, findPage(page), {})) sendReply(con);
}

bool HTTPapi::isShared(WWWconnection& con, const PageEntry& page) {
  return page.shared != nullptr && con.header("Cookie").empty() && page.shared->isPublic(con);
}

void HTTPapi::answerShared(WWWconnection& con, const PageEntry& page, const std::string& key) {
  // Read before the page runs. A change raises the generation inside its
  // transaction, which the page cannot overlap: the page shows data at
  // least as new as this generation, and a reply built after a later
  // change is filed under a generation nobody asks for any more.
  const uint64_t generation = page.shared->generation();
  const std::string tag = replyCache_.entityTag(generation);
  if (entityTagMatches(con.header("If-None-Match"), tag)) {
    return sendNotModified(con, tag);
  }
  if (const ReplyCache::Reply kept = replyCache_.find(key, generation)) return send(con, *kept);
  if (!runPage(con, &page, std::string(publicCacheControl) + "ETag: " + tag + "\r\n")) return;
  replyCache_.store(key, generation, con.reply());
  sendReply(con);
}

void HTTPapi::sendNotModified(WWWconnection& con, const std::string& tag) {
  std::string& reply = con.reply();
  reply.assign("HTTP/1.1 304 Not Modified\r\n");
  reply.append(publicCacheControl);
  reply.append("ETag: ").append(tag).append("\r\nConnection: close\r\n\r\n");
  sendReply(con);
}

bool HTTPapi::runPage(WWWconnection& con, const PageEntry* page, std::string_view extraHeaders) {
  std::string& reply = con.reply();
  reply.assign(pageReplyHead);
  reply.append(safetyHeaders);
  reply.append(extraHeaders);
  con.setMode(WWWconnection::raw);
  if (page != nullptr) invoke(con, *page);

  // The page's header lines end at the first line feed followed by a line
  // feed or a carriage return (then also by a line feed).
  size_t bodyStart = std::string::npos;
  for (size_t i = lengthPosition; i + 1 < reply.size(); ++i) {
    if (reply[i] == '\n' && (reply[i + 1] == '\n' || reply[i + 1] == '\r')) {
      bodyStart = i + 2;
      if (reply[i + 1] == '\r' && bodyStart < reply.size() && reply[bodyStart] == '\n') ++bodyStart;
      break;
    }
  }
  if (bodyStart == std::string::npos) {
    sendError(con, notFound);
    return false;
  }

  char digits[24];
  size_t bodyLength = reply.size() - bodyStart;
  size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, bodyLength).ptr - digits);
  // Bodies of a million bytes and more need more than the six reserved places.
  if (n > lengthWidth) reply.insert(lengthPosition + lengthWidth, n - lengthWidth, ' ');
  reply.replace(lengthPosition, n, digits, n);
  return true;
}
