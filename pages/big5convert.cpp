// Big5 through glibc's iconv.
#include <errno.h>
#include <iconv.h>

#include <algorithm>

#include "big5.h"

namespace {

// The input converted; a byte that starts no character of `from` (or one
// with no counterpart in `to`) fails the conversion, or, with a
// replacement, is written as the replacement and skipped.
std::optional<std::string> convert(const char* to, const char* from, std::string_view input,
                                   std::optional<std::string_view> replacement = std::nullopt) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // A Big5 character of two bytes is three in UTF-8, and UTF-8 never grows
  // into Big5: twice the input fits, unless replacements are longer.
  std::string output(input.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  size_t written = 0;
  bool converted = true;
  while (inLeft > 0) {
    char* out = output.data() + written;
    size_t outLeft = output.size() - written;
    const size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
    written = output.size() - outLeft;
    if (result != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) {
      output.resize(output.size() * 2);
    } else if (replacement) {
      output.resize(std::max(output.size(), written + replacement->size() + 2 * inLeft + 4));
      output.replace(written, replacement->size(), *replacement);
      written += replacement->size();
      in++;
      inLeft--;
    } else {
      converted = false;
      break;
    }
  }
  iconv_close(cd);
  if (!converted) return std::nullopt;
  output.resize(written);
  return output;
}

}  // namespace

std::optional<std::string> utf8ToBig5(std::string_view utf8) { return convert("BIG5", "UTF-8", utf8); }

std::optional<std::string> big5ToUtf8(std::string_view big5) { return convert("UTF-8", "BIG5", big5); }

std::string big5ToUtf8Replacing(std::string_view big5) {
  return convert("UTF-8", "BIG5", big5, "\xEF\xBF\xBD").value_or(std::string());
}
