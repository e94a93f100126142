/*
 * Fills the buffer from the system-preferred generator through BCryptGenRandom with no algorithm
 * handle, and turns a failing NTSTATUS into std::system_error.
 */
#include "systemrandom.h"

#include <windows.h>

#include <bcrypt.h>

#include <system_error>

void systemRandomBytes(void* into, size_t size) {
  NTSTATUS status = BCryptGenRandom(nullptr, static_cast<PUCHAR>(into), static_cast<ULONG>(size),
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) throw std::system_error(static_cast<int>(status), std::system_category(), "BCryptGenRandom");
}
