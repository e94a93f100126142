// Reading a multipart/form-data body: the boundary from the request's
// Content-Type, then the parts between its delimiters.
//
// No HTTP here: the server hands a whole body over once it has arrived, and
// tests and the fuzzer call the same functions on plain bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One part of a form: a text field (no filename) or a file.
struct MultipartPart {
  std::string name;                     // from Content-Disposition's name
  std::optional<std::string> filename;  // present for a file input, also when empty
  std::string contentType;              // the part's Content-Type; empty when it sends none
  std::string_view data;                // the part's bytes exactly, a view into the body
};

// What parseMultipart found: the parts in body order, or why the body is
// refused (then parts is empty).
struct MultipartForm {
  std::vector<MultipartPart> parts;
  const char* fault = nullptr;  // null when the body is sound
  bool ok() const { return fault == nullptr; }
};

// The boundary of a Content-Type header value such as
// `multipart/form-data; boundary="x y"` (type and parameter names in any
// case, the value a token or a quoted string). Null when the type is not
// multipart/form-data or the boundary is missing, empty or longer than 70
// characters.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// Splits body by "--boundary" delimiters. A preamble before the first
// delimiter and an epilogue after the closing one are ignored; spaces and
// tabs may follow a delimiter before its CR LF. Each part needs a
// Content-Disposition of form-data with a name; header names are compared
// without regard to case, header lines end in CR LF. The data views point
// into body, which must outlive them. Refused: no first delimiter, no
// closing delimiter, a header block without its end, a part without
// form-data and a name, a delimiter followed by anything but CR LF or "--".
MultipartForm parseMultipart(std::string_view body, std::string_view boundary);
