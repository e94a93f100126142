// Big5 through Windows' code page 950 (Big5 with Microsoft's few additions).
#include <windows.h>

#include "big5.h"

namespace {

constexpr UINT big5CodePage = 950;

// Through UTF-16; a byte sequence or character the other side lacks fails
// the whole conversion instead of becoming a stand-in.
std::optional<std::wstring> toUtf16(UINT codePage, std::string_view input) {
  if (input.empty()) return std::wstring();
  const int length = static_cast<int>(input.size());
  int wide = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, input.data(), length, nullptr, 0);
  if (wide == 0) return std::nullopt;
  std::wstring text(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, input.data(), length, text.data(), wide);
  return text;
}

std::optional<std::string> fromUtf16(UINT codePage, const std::wstring& text) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  // UTF-8 takes neither flag nor the question; code page 950 takes both.
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL substituted = FALSE;
  BOOL* asked = utf8 ? nullptr : &substituted;
  int bytes = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, asked);
  if (bytes == 0 || substituted) return std::nullopt;
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(codePage, flags, text.data(), length, out.data(), bytes, nullptr, nullptr);
  return out;
}

std::optional<std::string> convert(UINT to, UINT from, std::string_view input) {
  std::optional<std::wstring> wide = toUtf16(from, input);
  if (!wide) return std::nullopt;
  return fromUtf16(to, *wide);
}

}  // namespace

std::optional<std::string> utf8ToBig5(std::string_view utf8) { return convert(big5CodePage, CP_UTF8, utf8); }

std::optional<std::string> big5ToUtf8(std::string_view big5) { return convert(CP_UTF8, big5CodePage, big5); }

std::string big5ToUtf8Replacing(std::string_view big5) {
  if (std::optional<std::string> whole = big5ToUtf8(big5)) return *whole;
  // Character by character, as iconv goes on: a byte that starts no
  // character becomes U+FFFD and only that byte is skipped.
  std::string out;
  size_t at = 0;
  while (at < big5.size()) {
    const unsigned char lead = static_cast<unsigned char>(big5[at]);
    const size_t length = lead >= 0x81 && lead <= 0xFE && at + 1 < big5.size() ? 2 : 1;
    if (std::optional<std::string> character = big5ToUtf8(big5.substr(at, length))) {
      out += *character;
      at += length;
    } else {
      out += "\xEF\xBF\xBD";
      at += 1;
    }
  }
  return out;
}
