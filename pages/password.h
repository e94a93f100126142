// Passwords are stored as Argon2id hashes (libsodium: 2 passes, 19 MiB),
// never as typed. A stored value that is not such a hash (a file from an
// older program) still logs in, compared in constant time, and is replaced
// by its hash on that login.
#pragma once

#include <string>
#include <string_view>

// The hash to store for password (about 50 ms of one core and 19 MiB).
// Throws std::bad_alloc when the memory cannot be had.
std::string hashPassword(std::string_view password);

// Whether stored is an Argon2id hash (rather than a password stored as typed).
bool isPasswordHash(std::string_view stored);

// Whether given is the password that stored holds: checked against the
// hash, or compared in constant time with a value stored as typed.
bool passwordMatches(std::string_view stored, std::string_view given);
