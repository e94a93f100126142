/*
 * Flushes buffered output first, then switches standard output to binary mode.
 */
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "byteoutput.h"

void writeStandardOutputAsBytes() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}
