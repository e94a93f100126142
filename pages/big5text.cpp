/*
 * Turns UTF-8 text, or text that claims to be Big5, into Big5 one character at a time, naming each
 * fault instead of failing or substituting. Both directions rest on one table, built once, that
 * maps every Big5 two-byte code to a BMP character and back. The table is filled by running all
 * candidate byte pairs through big5ToUtf8Replacing, so this code agrees with the system converter.
 * big5FromUtf8 and isUtf8 share one strict UTF-8 decoder.
 */
#include "big5text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "big5.h"

namespace {

bool isLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
// Trail bytes are 0x40–0x7E and 0xA1–0xFE, which is 63 plus 94, so 157 candidates per lead byte.
bool isTrail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }

// One UTF-8 character at `at`: its code point and length; nullopt for a
// byte that starts none.
struct Decoded {
  char32_t code;
  size_t length;
};

// Builds the code point from the lead byte's low bits and six bits of each continuation byte: 中 is
// E4 B8 AD, giving 0x4, then 0x138, then 0x4E2D. `least` rejects overlong forms, and 0xC0, 0xC1
// and 0xF5–0xFF never lead.
std::optional<Decoded> decodeUtf8(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return Decoded{first, 1};
  size_t length = 0;
  char32_t code = 0;
  char32_t least = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2, code = first & 0x1F, least = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3, code = first & 0x0F, least = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4, code = first & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (size_t i = 1; i < length; i++) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return Decoded{code, length};
}

// Big5 two-byte codes and the characters they stand for, both ways.
class Big5Table {
 public:
  Big5Table() {
    // Every lead and trail byte pair, one a line, through the converter at
    // once: a pair that is no character comes out as anything but one
    // character, and the line feeds keep the pairs apart.
    std::string codes;
    // The 126 lead bytes times 157 trail bytes give 19,782 pairs, all converted in one call.
    std::vector<uint16_t> order;
    for (unsigned lead = 0x81; lead <= 0xFE; lead++) {
      for (unsigned trail = 0x40; trail <= 0xFE; trail++) {
        if (!isTrail(static_cast<unsigned char>(trail))) continue;
        codes += {static_cast<char>(lead), static_cast<char>(trail), '\n'};
        order.push_back(static_cast<uint16_t>(lead << 8 | trail));
      }
    }
    const std::string utf8 = big5ToUtf8Replacing(codes);
    size_t at = 0;
    std::vector<char32_t> twice;
    for (const uint16_t code : order) {
      const size_t end = utf8.find('\n', at);
      if (end == std::string::npos) break;
      const std::string_view line(utf8.data() + at, end - at);
      at = end + 1;
      const std::optional<Decoded> d = decodeUtf8(line, 0);
      // A pair that is no character comes back holding U+FFFD, alone or with more, so it fails
      // these tests. Characters above U+FFFF are left out because both arrays cover only
      // U+0000–U+FFFF.
      if (!d || d->length != line.size() || d->code == 0xFFFD || d->code > 0xFFFF) continue;
      toUnicode_[code] = static_cast<char16_t>(d->code);
      // A character that already has a code is noted here; until settleTwice runs, the later code
      // in table order holds it.
      if (fromUnicode_[d->code] != 0) twice.push_back(d->code);
      fromUnicode_[d->code] = code;
    }
    for (const char32_t c : twice) settleTwice(c);
  }

  // The Big5 code of a character; 0 when Big5 has none.
  uint16_t codeOf(char32_t c) const { return c <= 0xFFFF ? fromUnicode_[c] : 0; }
  // Only pairs that decoded to one character are nonzero, so this also checks that the trail byte
  // is in range.
  bool holds(unsigned char lead, unsigned char trail) const { return toUnicode_[lead << 8 | trail] != 0; }

 private:
  // A character two codes stand for: the one the converter writes.
  void settleTwice(char32_t c) {
    std::string utf8;
    utf8 += static_cast<char>(0xE0 | (c >> 12));
    utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (c & 0x3F));
    // When the converter writes exactly two bytes for the character, that pair wins; otherwise the
    // last code in table order stays.
    const std::optional<std::string> big5 = utf8ToBig5(utf8);
    if (big5 && big5->size() == 2) {
      fromUnicode_[c] = static_cast<uint16_t>(static_cast<unsigned char>((*big5)[0]) << 8 |
                                              static_cast<unsigned char>((*big5)[1]));
    }
  }

  // fromUnicode_ is indexed by code point and toUnicode_ by lead<<8|trail, 65,536 entries each; 0
  // means none.
  std::array<uint16_t, 0x10000> fromUnicode_{};
  std::array<char16_t, 0x10000> toUnicode_{};
};

const Big5Table& big5Table() {
  // Built on the first call only; C++ makes concurrent first calls wait for that one construction.
  static const auto table = std::make_unique<Big5Table>();
  return *table;
}

void addFault(Big5Text& text, const char* format, unsigned value) {
  char name[16];
  std::snprintf(name, sizeof name, format, value);
  // A linear search keeps each fault once, in the order it was first met.
  if (std::find(text.faults.begin(), text.faults.end(), name) == text.faults.end()) text.faults.emplace_back(name);
}

}  // namespace

Big5Text big5FromUtf8(std::string_view utf8) {
  Big5Text out;
  // Pure ASCII, and empty input, are copied without building the table.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.big5 = utf8;  // ASCII is the same in both
    return out;
  }
  const Big5Table& table = big5Table();
  out.big5.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    const std::optional<Decoded> d = decodeUtf8(utf8, at);
    if (!d) {
      // A byte that starts no UTF-8 character is named and skipped alone, so decoding resumes at
      // the very next byte.
      addFault(out, "0x%02X", static_cast<unsigned char>(utf8[at]));
      at++;
      continue;
    }
    at += d->length;
    if (d->code < 0x80) {
      out.big5 += static_cast<char>(d->code);
    } else if (const uint16_t code = table.codeOf(d->code); code != 0) {
      out.big5 += {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    } else {
      // The character is left out of big5; only its name records it.
      addFault(out, "U+%04X", static_cast<unsigned>(d->code));
    }
  }
  return out;
}

Big5Text checkedBig5(std::string_view big5) {
  const Big5Table& table = big5Table();
  Big5Text out;
  out.big5.reserve(big5.size());
  for (size_t at = 0; at < big5.size();) {
    const auto lead = static_cast<unsigned char>(big5[at]);
    if (lead < 0x80) {
      out.big5 += big5[at++];
    } else if (at + 1 < big5.size() && isLead(lead) && table.holds(lead, static_cast<unsigned char>(big5[at + 1]))) {
      out.big5.append(big5, at, 2);
      at += 2;
    } else {
      // Only the bad lead byte is skipped, so the byte after it is tried again as the start of a
      // character.
      addFault(out, "0x%02X", lead);
      at++;
    }
  }
  return out;
}

bool isUtf8(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const std::optional<Decoded> d = decodeUtf8(bytes, at);
    if (!d) return false;
    at += d->length;
  }
  return true;
}
