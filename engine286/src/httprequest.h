// The bytes of one HTTP request as they arrive, and how far its framing has
// got: whether the header block and the body a POST announces are all there.
//
// The same framing serves the server's reader thread, which receives bytes
// as they come without waiting, and a worker that reads a request itself;
// either way the decision "complete, or answered with a fixed error" is made
// here, once, as the bytes come in.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

// Decodes the byte at src as form parameters are written ('+' is a space,
// "%XY" one byte, a '%' without two characters after it stays itself) and
// advances src past what it used. src < end.
char decodeUrlByte(const char*& src, const char* end);

// Which POSTs may bring a large body, and the memory that such bodies share
// across all connections. A POST gets the large allowance only when its
// request target names an upload page ("POST /?page=NAME&..."), so the
// decision is made before its body arrives. Thread-safe.
class UploadGate {
 public:
  static constexpr size_t maxBody = 10 << 20;
  static constexpr size_t defaultMaxHeld = 64 << 20;

  // isUploadPage tells whether the page of a (decoded) name takes uploads.
  explicit UploadGate(std::function<bool(const char* page)> isUploadPage, size_t maxHeld = defaultMaxHeld)
      : isUploadPage_(std::move(isUploadPage)), maxHeld_(maxHeld) {}

  bool takesUploads(const char* page) const { return isUploadPage_(page); }

  // Takes n bytes of the shared allowance; false (and nothing taken) when
  // they would pass maxHeld.
  bool take(size_t n);
  void giveBack(size_t n) { held_ -= n; }
  size_t held() const { return held_; }

 private:
  std::function<bool(const char*)> isUploadPage_;
  const size_t maxHeld_;
  std::atomic<size_t> held_{0};
};

class HttpRequest {
 public:
  // The request line, headers and body together must fit in this many bytes.
  static constexpr size_t maxSize = 65535;

  enum class Framing {
    incomplete,  // more bytes are needed
    complete,    // headerEnd() and bodyEnd() tell where the parts are
    malformed,   // 400: a zero byte in the header block, or its closing CR not followed by LF
    tooLarge,    // 413: a POST body that cannot fit into maxSize (an upload's: into UploadGate::maxBody)
    overlong,    // the header block does not end within maxSize: dropped without a reply
    lengthRequired,  // 411: an upload that does not announce its Content-Length
    busy,            // 503: the memory that uploads share is taken
  };

  HttpRequest() = default;
  ~HttpRequest() { clear(); }
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Where the next bytes go (never empty while incomplete).
  std::span<char> space();

  // Takes note of n bytes just written at space() and frames what is there.
  // With a gate, a POST to an upload page is framed as an upload: its body
  // is exactly its Content-Length bytes (binary, line ends included), at
  // most UploadGate::maxBody, held in memory taken from the gate until
  // clear().
  Framing received(size_t n, UploadGate* gate = nullptr);

  Framing framing() const { return framing_; }

  // The bytes received, zero-terminated (also writable at data()[size()]).
  char* data() { return buffer_.get(); }
  size_t size() const { return size_; }
  // Where the body starts: just after the header block's CR LF CR LF (or LF CR LF).
  size_t headerEnd() const { return headerEnd_; }
  // Where a POST body ends: its first CR or LF, or after its Content-Length.
  size_t bodyEnd() const { return bodyEnd_; }
  bool isPost() const;

  // An upload's header block has arrived and its body is allowed; its body
  // is declaredLength() bytes.
  bool isUpload() const { return gate_ != nullptr; }
  size_t declaredLength() const { return declaredLength_; }
  // When bytes last arrived (set by received()).
  std::chrono::steady_clock::time_point lastArrival() const { return lastArrival_; }

  // Forgets the request and gives an upload's memory back to its gate.
  // Keeps the buffer of an ordinary request for the next one; releases a
  // large one (every connection of the pool has one).
  void clear();

 private:
  static constexpr size_t retainedCapacity = 8192;

  Framing frameHeader(UploadGate* gate);
  Framing frameBody();
  Framing frameUpload(UploadGate& gate);
  Framing frameUploadBody() const;
  // The decoded value of the last "page" parameter of the request line's
  // query, or "" when it has none.
  std::string pageOfTarget() const;
  void reserve(size_t capacity);

  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;  // of buffer_, including the closing zero byte
  size_t size_ = 0;
  Framing framing_ = Framing::incomplete;
  // How far the header block has been scanned, and the byte before that point.
  size_t headerScanned_ = 0;
  char previous_ = '\0';
  size_t headerEnd_ = 0;
  // The body: how far it was scanned for a line end, and what it announced.
  size_t bodyScanned_ = 0;
  size_t declaredLength_ = 0;
  size_t bodyEnd_ = 0;
  // The gate whose memory an upload holds (declaredLength_ bytes), or null.
  UploadGate* gate_ = nullptr;
  std::chrono::steady_clock::time_point lastArrival_{};
};
