/*
 * Finds header fields in a request's header block, picks the client's address, and checks
 * If-None-Match lists against an entity tag. forEachHeader walks the lines after the request line,
 * and trimmed strips the blanks around values, for headerField. Loopback peers alone may name
 * another client.
 */
#include "httpheaders.h"

#include <strings.h>

#include "socketcommon.h"

namespace {

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Calls visit(field name, value) for each header line after the request
// line, up to the empty line.
template <class Visit>
void forEachHeader(std::string_view block, Visit visit) {
  // Starting at the first line feed skips the request line; a block without one yields no fields.
  size_t lineStart = block.find('\n');
  while (lineStart != std::string_view::npos) {
    ++lineStart;
    size_t lineEnd = block.find('\n', lineStart);
    std::string_view line = block.substr(lineStart, lineEnd == std::string_view::npos ? block.npos : lineEnd - lineStart);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    const size_t colon = line.find(':');
    // Lines without a colon are ignored.
    if (colon != std::string_view::npos) visit(line.substr(0, colon), trimmed(line.substr(colon + 1)));
    lineStart = lineEnd;
  }
}

}  // namespace

std::optional<std::string_view> headerField(std::string_view headerBlock, std::string_view name) {
  std::optional<std::string_view> value;
  forEachHeader(headerBlock, [&](std::string_view field, std::string_view fieldValue) {
    // Every match overwrites value, so the last occurrence wins.
    if (field.size() == name.size() && strncasecmp(field.data(), name.data(), name.size()) == 0) value = fieldValue;
  });
  return value;
}

std::string clientAddress(const std::string& peer, std::string_view forwardedFor) {
  if (forwardedFor.empty() || !netaddr::isLoopback(peer)) return peer;
  const size_t comma = forwardedFor.rfind(',');
  const std::string last(trimmed(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1)));
  return netaddr::isIpAddress(last) ? last : peer;
}

bool entityTagMatches(std::string_view ifNoneMatch, std::string_view tag) {
  while (!ifNoneMatch.empty()) {
    const size_t comma = ifNoneMatch.find(',');
    std::string_view candidate = trimmed(ifNoneMatch.substr(0, comma));
    if (candidate == "*") return true;
    // Dropping "W/" makes a weak tag equal to the same tag without it.
    if (candidate.starts_with("W/")) candidate.remove_prefix(2);
    if (candidate == tag) return true;
    if (comma == std::string_view::npos) break;
    ifNoneMatch.remove_prefix(comma + 1);
  }
  return false;
}
