// Arbitrary bytes as a multipart/form-data body (the first byte picks how
// many of the next bytes are the boundary) and as a Content-Type value. A
// sound body's parts lie inside it and never hold a delimiter; written out
// again they read back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "multipart.h"

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string written(const MultipartForm& form, std::string_view boundary) {
  std::string body;
  for (const MultipartPart& part : form.parts) {
    body += "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=" + quoted(part.name);
    if (part.filename) body += "; filename=" + quoted(*part.filename);
    body += "\r\n";
    if (!part.contentType.empty()) body += "Content-Type: " + part.contentType + "\r\n";
    body += "\r\n" + std::string(part.data) + "\r\n";
  }
  return body + "--" + std::string(boundary) + "--\r\n";
}

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)multipartBoundary(input);
  if (size < 2) return 0;
  size_t boundaryLength = std::min<size_t>(data[0] % 70 + 1, size - 1);
  std::string_view boundary = input.substr(1, boundaryLength);
  std::string_view body = input.substr(1 + boundaryLength);

  MultipartForm form = parseMultipart(body, boundary);
  check(form.ok() || form.parts.empty());
  if (!form.ok()) return 0;
  const std::string delimiter = "\r\n--" + std::string(boundary);
  for (const MultipartPart& part : form.parts) {
    check(part.data.data() >= body.data() && part.data.data() + part.data.size() <= body.data() + body.size());
    check(part.data.find(delimiter) == std::string_view::npos);
  }

  const std::string again = written(form, boundary);
  MultipartForm reread = parseMultipart(again, boundary);
  check(reread.ok() && reread.parts.size() == form.parts.size());
  for (size_t i = 0; i < form.parts.size(); ++i) {
    const MultipartPart& a = form.parts[i];
    const MultipartPart& b = reread.parts[i];
    check(a.name == b.name && a.filename == b.filename && a.contentType == b.contentType && a.data == b.data);
  }
  return 0;
}
