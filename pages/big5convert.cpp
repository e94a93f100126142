// Big5 through glibc's iconv.
#include <iconv.h>

#include "big5.h"

namespace {

std::optional<std::string> convert(const char* to, const char* from, std::string_view input) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string output(input.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char* out = output.data();
  size_t outLeft = output.size();
  // A Big5 character of two bytes is three in UTF-8, and UTF-8 never grows
  // into Big5, so twice the input fits: any failure is a character with no
  // counterpart or a broken input.
  const bool converted = iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
  iconv_close(cd);
  if (!converted) return std::nullopt;
  output.resize(output.size() - outLeft);
  return output;
}

}  // namespace

std::optional<std::string> utf8ToBig5(std::string_view utf8) { return convert("BIG5", "UTF-8", utf8); }

std::optional<std::string> big5ToUtf8(std::string_view big5) { return convert("UTF-8", "BIG5", big5); }
