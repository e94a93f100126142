#include "httprequest.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

constexpr size_t unlimited = std::numeric_limits<size_t>::max();
constexpr size_t firstCapacity = 4096;
// Reads into less than this would mean many small reads: grow first.
constexpr size_t minimumRoom = 1024;

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// The value of one hex digit as the decoder has always read it: letters from
// 'a' and from 'A' count from 10, anything else from '0'.
unsigned hexValue(char c) {
  if (c >= 'a') return static_cast<unsigned>(c - 87) & 0xF;
  if (c >= 'A') return static_cast<unsigned>(c - 55) & 0xF;
  return static_cast<unsigned>(c - 48) & 0xF;
}

// Decodes [src, end) up to the first stop byte (or the end) and moves src
// there.
std::string decodeUntil(const char*& src, const char* end, char stop) {
  std::string decoded;
  while (src < end && *src != stop) decoded.push_back(decodeUrlByte(src, end));
  return decoded;
}

// The position of needle in [begin, end), compared without regard to case,
// or end.
const char* findNoCase(const char* begin, const char* end, std::string_view needle) {
  for (const char* p = begin; p + needle.size() <= end; ++p) {
    if (strncasecmp(p, needle.data(), needle.size()) == 0) return p;
  }
  return end;
}

// The Content-Length of the header block [begin, end): the digits after
// "content-length: " (spaces skipped). Without the field, or without digits,
// the length is unlimited.
size_t contentLength(const char* begin, const char* end) {
  constexpr std::string_view field = "content-length: ";
  const char* p = findNoCase(begin, end, field);
  if (p == end) return unlimited;
  p += field.size();
  while (p < end && *p == ' ') ++p;
  if (p == end || *p < '0' || *p > '9') return unlimited;
  // Capped just past the largest body anything may have.
  constexpr size_t cap = std::max(HttpRequest::maxSize, UploadGate::maxBody) + 1;
  size_t length = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    length = std::min(length * 10 + static_cast<size_t>(*p - '0'), cap);
  }
  return length;
}

}  // namespace

char decodeUrlByte(const char*& src, const char* end) {
  char c = *src++;
  if (c == '+') return ' ';
  if (c == '%' && end - src >= 2) {
    char byte = static_cast<char>((hexValue(src[0]) << 4) | hexValue(src[1]));
    src += 2;
    return byte;
  }
  return c;
}

bool UploadGate::take(size_t n) {
  size_t held = held_.load();
  do {
    if (n > maxHeld_ - std::min(held, maxHeld_)) return false;
  } while (!held_.compare_exchange_weak(held, held + n));
  return true;
}

// An upload's buffer is made to its size once (frameUpload); an ordinary
// request's grows by doubling up to maxSize.
std::span<char> HttpRequest::space() {
  size_t room = capacity_ == 0 ? 0 : capacity_ - 1 - size_;
  if (room < minimumRoom && capacity_ < maxSize + 1 && !isUpload()) {
    reserve(std::min(std::max(capacity_ * 2, firstCapacity), maxSize + 1));
    room = capacity_ - 1 - size_;
  }
  return {buffer_.get() + size_, room};
}

void HttpRequest::reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ != 0) std::memcpy(grown.get(), buffer_.get(), size_ + 1);
  buffer_ = std::move(grown);
  capacity_ = capacity;
}

HttpRequest::Framing HttpRequest::received(size_t n, UploadGate* gate) {
  size_ += n;
  buffer_[size_] = '\0';
  lastArrival_ = std::chrono::steady_clock::now();
  if (headerEnd_ == 0) {
    framing_ = frameHeader(gate);
  } else {
    framing_ = isUpload() ? frameUploadBody() : frameBody();
  }
  return framing_;
}

bool HttpRequest::isPost() const { return size_ >= 5 && std::memcmp(buffer_.get(), "POST ", 5) == 0; }

// The header block ends at the first CR that directly follows a LF; a LF
// must come right after that CR.
HttpRequest::Framing HttpRequest::frameHeader(UploadGate* gate) {
  const char* buf = buffer_.get();
  for (; headerScanned_ < size_; previous_ = buf[headerScanned_++]) {
    char c = buf[headerScanned_];
    if (c == '\0') return Framing::malformed;
    if (c == '\r' && previous_ == '\n') {
      if (headerScanned_ + 1 == size_) break;  // the line feed may still be on its way
      if (buf[headerScanned_ + 1] != '\n') return Framing::malformed;
      headerEnd_ = headerScanned_ + 2;
      if (!isPost()) {
        bodyEnd_ = headerEnd_;
        return Framing::complete;
      }
      declaredLength_ = contentLength(buf, buf + headerEnd_);
      bodyScanned_ = headerEnd_;
      if (gate != nullptr && gate->takesUploads(pageOfTarget().c_str())) return frameUpload(*gate);
      return frameBody();
    }
  }
  return size_ == maxSize ? Framing::overlong : Framing::incomplete;
}

// A POST body ends at its first line end, or after as many bytes as its
// Content-Length gives, whichever comes first. One announced too large to
// fit is refused at once, without waiting for it: whatever of it has come
// with the header, so that the answer does not depend on how the request
// was split on its way.
HttpRequest::Framing HttpRequest::frameBody() {
  if (declaredLength_ != unlimited && headerEnd_ + declaredLength_ > maxSize) return Framing::tooLarge;
  const char* buf = buffer_.get();
  size_t limit = std::min(size_, headerEnd_ + std::min(declaredLength_, maxSize));
  const char* lineEnd = std::find_if(buf + bodyScanned_, buf + limit, isLineEnd);
  bodyScanned_ = limit;
  bodyEnd_ = static_cast<size_t>(lineEnd - buf);
  if (bodyEnd_ < limit || size_ - headerEnd_ >= declaredLength_) return Framing::complete;
  return size_ == maxSize ? Framing::tooLarge : Framing::incomplete;
}

// The body's memory is taken from the gate before any of it is kept, so a
// client learns at once that it must come back later.
HttpRequest::Framing HttpRequest::frameUpload(UploadGate& gate) {
  if (declaredLength_ == unlimited) return Framing::lengthRequired;
  if (declaredLength_ > UploadGate::maxBody) return Framing::tooLarge;
  if (!gate.take(declaredLength_)) return Framing::busy;
  gate_ = &gate;
  bodyEnd_ = headerEnd_ + declaredLength_;
  reserve(bodyEnd_ + 1);
  return frameUploadBody();
}

HttpRequest::Framing HttpRequest::frameUploadBody() const {
  return size_ - headerEnd_ >= declaredLength_ ? Framing::complete : Framing::incomplete;
}

std::string HttpRequest::pageOfTarget() const {
  const char* line = buffer_.get();
  const char* lineEnd = std::find_if(line, line + headerEnd_, isLineEnd);
  const char* targetEnd = std::find(std::min(line + 5, lineEnd), lineEnd, ' ');
  const char* src = std::find(std::min(line + 5, lineEnd), targetEnd, '?');
  std::string page;
  // Pairs as the parameter decoder reads them: the name runs to the '='
  // (an '&' before it belongs to the name), the value to the next '&'.
  while (src < targetEnd) {
    ++src;  // the '?' or '&'
    std::string name = decodeUntil(src, targetEnd, '=');
    if (src < targetEnd) ++src;
    std::string value = decodeUntil(src, targetEnd, '&');
    if (name == "page") page = std::move(value);
  }
  return page;
}

void HttpRequest::clear() {
  if (gate_ != nullptr) gate_->giveBack(declaredLength_);
  gate_ = nullptr;
  if (capacity_ > retainedCapacity) {
    buffer_.reset();
    capacity_ = 0;
  }
  size_ = 0;
  framing_ = Framing::incomplete;
  headerScanned_ = 0;
  previous_ = '\0';
  headerEnd_ = 0;
  bodyScanned_ = 0;
  declaredLength_ = 0;
  bodyEnd_ = 0;
}
