#include "multipart.h"

#include <strings.h>

#include <algorithm>
#include <functional>

namespace {

constexpr size_t maxBoundaryLength = 70;
constexpr std::string_view crlf = "\r\n";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Reads a quoted string that starts at text[0] ('"'), with backslash
// escapes, into value; returns what follows the closing quote, or null
// when it never closes.
std::optional<std::string_view> readQuoted(std::string_view text, std::string& value) {
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '"') return text.substr(i + 1);
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    value.push_back(text[i]);
  }
  return std::nullopt;
}

using ParameterSink = std::function<void(std::string_view name, std::string value)>;

// Walks the "; name=value" list after a header value's first item, a value
// being a token or a quoted string. False when a quoted value never closes
// or an item lacks its '='.
bool readParameters(std::string_view text, const ParameterSink& sink) {
  for (;;) {
    text = trimmed(text);
    if (text.empty()) return true;
    if (text.front() != ';') return false;
    text.remove_prefix(1);
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) return trimmed(text).empty();  // a trailing ';'
    std::string_view name = trimmed(text.substr(0, equals));
    text = trimmed(text.substr(equals + 1));
    std::string value;
    if (!text.empty() && text.front() == '"') {
      std::optional<std::string_view> rest = readQuoted(text, value);
      if (!rest) return false;
      text = *rest;
    } else {
      size_t end = std::min(text.find(';'), text.size());
      value = trimmed(text.substr(0, end));
      text.remove_prefix(end);
    }
    sink(name, std::move(value));
  }
}

// The first item of a header value and the rest (its parameters).
std::pair<std::string_view, std::string_view> splitFirstItem(std::string_view value) {
  size_t semicolon = std::min(value.find(';'), value.size());
  return {trimmed(value.substr(0, semicolon)), value.substr(semicolon)};
}

// Fills the part's name and filename from a Content-Disposition value.
const char* readDisposition(std::string_view value, MultipartPart& part) {
  auto [type, parameters] = splitFirstItem(value);
  if (!equalNoCase(type, "form-data")) return "a part that is not form-data";
  bool named = false;
  bool sound = readParameters(parameters, [&](std::string_view name, std::string v) {
    if (equalNoCase(name, "name")) {
      part.name = std::move(v);
      named = true;
    } else if (equalNoCase(name, "filename")) {
      part.filename = std::move(v);
    }
  });
  if (!sound) return "a malformed Content-Disposition";
  return named ? nullptr : "a part without a name";
}

// Reads the header lines of a part from text (which starts just after its
// delimiter line) up to the empty line; leaves text at the part's data.
const char* readPartHeaders(std::string_view& text, MultipartPart& part) {
  bool disposed = false;
  for (;;) {
    size_t lineEnd = text.find(crlf);
    if (lineEnd == std::string_view::npos) return "a part's header block without its end";
    std::string_view line = text.substr(0, lineEnd);
    text.remove_prefix(lineEnd + crlf.size());
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return "a part's header line without a colon";
    std::string_view name = trimmed(line.substr(0, colon));
    std::string_view value = trimmed(line.substr(colon + 1));
    if (equalNoCase(name, "Content-Disposition")) {
      if (const char* fault = readDisposition(value, part)) return fault;
      disposed = true;
    } else if (equalNoCase(name, "Content-Type")) {
      part.contentType = value;
    }
  }
  return disposed ? nullptr : "a part without a Content-Disposition";
}

// After "--boundary": "--" closes the body (true in closing), otherwise
// blanks and CR LF open a part. Advances text past what it read.
const char* readDelimiterEnd(std::string_view& text, bool& closing) {
  closing = text.starts_with("--");
  if (closing) return nullptr;
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  if (!text.starts_with(crlf)) return "a delimiter followed by other text";
  text.remove_prefix(crlf.size());
  return nullptr;
}

MultipartForm refused(const char* fault) { return {{}, fault}; }

}  // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType) {
  auto [type, parameters] = splitFirstItem(contentType);
  if (!equalNoCase(type, "multipart/form-data")) return std::nullopt;
  std::optional<std::string> boundary;
  bool sound = readParameters(parameters, [&](std::string_view name, std::string value) {
    if (equalNoCase(name, "boundary")) boundary = std::move(value);
  });
  if (!sound || !boundary || boundary->empty() || boundary->size() > maxBoundaryLength) return std::nullopt;
  return boundary;
}

MultipartForm parseMultipart(std::string_view body, std::string_view boundary) {
  if (boundary.empty()) return refused("an empty boundary");
  // Every delimiter but a first one at the very start follows a CR LF,
  // which belongs to the delimiter, not to the data before it.
  const std::string delimiter = "\r\n--" + std::string(boundary);
  const std::boyer_moore_horspool_searcher searcher(delimiter.begin(), delimiter.end());
  auto findDelimiter = [&](size_t from) {
    auto found = std::search(body.begin() + static_cast<std::ptrdiff_t>(from), body.end(), searcher);
    return found == body.end() ? std::string_view::npos : static_cast<size_t>(found - body.begin());
  };

  // at: where the next "--boundary" starts.
  size_t at = 0;
  if (!body.starts_with(std::string_view(delimiter).substr(crlf.size()))) {
    at = findDelimiter(0);
    if (at == std::string_view::npos) return refused("no delimiter");
    at += crlf.size();
  }
  MultipartForm form;
  for (;;) {
    std::string_view rest = body.substr(at + delimiter.size() - crlf.size());
    bool closing = false;
    if (const char* fault = readDelimiterEnd(rest, closing)) return refused(fault);
    if (closing) return form;
    MultipartPart part;
    if (const char* fault = readPartHeaders(rest, part)) return refused(fault);
    size_t dataStart = body.size() - rest.size();
    size_t dataEnd = findDelimiter(dataStart);
    if (dataEnd == std::string_view::npos) return refused("no closing delimiter");
    part.data = body.substr(dataStart, dataEnd - dataStart);
    form.parts.push_back(std::move(part));
    at = dataEnd + crlf.size();
  }
}
