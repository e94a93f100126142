#include "password.h"

#include <sodium.h>

#include <mutex>
#include <new>

namespace {

constexpr unsigned long long passes = 2;
constexpr size_t memoryBytes = 19 * 1024 * 1024;
constexpr std::string_view hashPrefix = "$argon2id$";

void initialiseSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::bad_alloc();
  });
}

// A digest of text, so that texts of any two lengths compare in the same time.
void digest(std::string_view text, unsigned char (&out)[crypto_generichash_BYTES]) {
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
}

}  // namespace

std::string hashPassword(std::string_view password) {
  initialiseSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(), passes, memoryBytes,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::bad_alloc();  // the only way it fails with these limits
  }
  return hash;
}

bool isPasswordHash(std::string_view stored) { return stored.starts_with(hashPrefix); }

bool passwordMatches(std::string_view stored, std::string_view given) {
  initialiseSodium();
  if (isPasswordHash(stored)) {
    // The verifier wants a terminated string; stored may be a view.
    const std::string hash(stored);
    return crypto_pwhash_str_verify(hash.c_str(), given.data(), given.size()) == 0;
  }
  unsigned char a[crypto_generichash_BYTES], b[crypto_generichash_BYTES];
  digest(stored, a);
  digest(given, b);
  return sodium_memcmp(a, b, sizeof a) == 0;
}
