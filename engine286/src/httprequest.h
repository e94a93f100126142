// The bytes of one HTTP request as they arrive, and how far its framing has
// got: whether the header block and the body a POST announces are all there.
//
// The same framing serves the server's reader thread, which receives bytes
// as they come without waiting, and a worker that reads a request itself;
// either way the decision "complete, or answered with a fixed error" is made
// here, once, as the bytes come in.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

class HttpRequest {
 public:
  // The request line, headers and body together must fit in this many bytes.
  static constexpr size_t maxSize = 65535;

  enum class Framing {
    incomplete,  // more bytes are needed
    complete,    // headerEnd() and bodyEnd() tell where the parts are
    malformed,   // 400: a zero byte in the header block, or its closing CR not followed by LF
    tooLarge,    // 413: a POST body that cannot fit into maxSize
    overlong,    // the header block does not end within maxSize: dropped without a reply
  };

  HttpRequest() = default;
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Where the next bytes go (never empty while incomplete).
  std::span<char> space();

  // Takes note of n bytes just written at space() and frames what is there.
  Framing received(size_t n);

  Framing framing() const { return framing_; }

  // The bytes received, zero-terminated (also writable at data()[size()]).
  char* data() { return buffer_.get(); }
  size_t size() const { return size_; }
  // Where the body starts: just after the header block's CR LF CR LF (or LF CR LF).
  size_t headerEnd() const { return headerEnd_; }
  // Where a POST body ends: its first CR or LF, or after its Content-Length.
  size_t bodyEnd() const { return bodyEnd_; }
  bool isPost() const;

  // The value of the named header field of a complete request (name without
  // the colon, compared without regard to case; leading blanks of the value
  // skipped), up to its line end; the last one when the field comes more
  // than once; empty when absent. Valid until the request is cleared.
  std::string_view header(std::string_view name) const;

  // Forgets the request. Keeps the buffer of an ordinary request for the
  // next one; releases a large one (every connection of the pool has one).
  void clear();

 private:
  static constexpr size_t retainedCapacity = 8192;

  Framing frameHeader();
  Framing frameBody();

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
};
