/*
 * Raises the process's soft open-file limit to the slot count plus 128 other descriptors, never
 * past the hard limit.
 */
#include "descriptorlimit.h"

#include <sys/resource.h>

#include <algorithm>

void dbAllowDescriptorsFor(int slots) {
  constexpr rlim_t others = 128;
  rlimit limit{};
  // A limit that can't be read, or is already unlimited, is left as it is.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  rlim_t needed = static_cast<rlim_t>(slots) + others;
  if (limit.rlim_cur >= needed) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}
