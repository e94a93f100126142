#include <cstdio>
#include <cstring>

#include "errors.h"

// The layers below report errno codes on Windows too (see widetext.h).
std::string dbSystemErrorText(int code) {
  char buf[256];
  if (strerror_s(buf, sizeof buf, code) != 0 || std::strncmp(buf, "Unknown error", 13) == 0) {
    std::snprintf(buf, sizeof buf, "unknown error code %u", static_cast<unsigned>(code));
  }
  return buf;
}
