/*
 * Fills the buffer with getrandom, calling it again while it is interrupted and throwing
 * std::system_error with errno for any other failure.
 */
#include "systemrandom.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

void systemRandomBytes(void* into, size_t size) {
  while (getrandom(into, size, 0) != static_cast<ssize_t>(size)) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "getrandom");
  }
}
