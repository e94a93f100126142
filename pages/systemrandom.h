// The system's source of random bytes (for session numbers).
#pragma once

#include <cstddef>

// Fills `size` bytes; throws std::system_error when the system refuses.
void systemRandomBytes(void* into, size_t size);
