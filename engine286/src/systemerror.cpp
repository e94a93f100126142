#include <cstdio>
#include <cstring>

#include "errors.h"

std::string dbSystemErrorText(int code) {
  char buf[256];
  // The GNU strerror_r returns its text; unknown codes come back as "Unknown error N".
  const char* text = strerror_r(code, buf, sizeof buf);
  if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0) {
    std::snprintf(buf, sizeof buf, "unknown error code %u", static_cast<unsigned>(code));
    return buf;
  }
  return text;
}
