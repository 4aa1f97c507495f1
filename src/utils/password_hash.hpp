#pragma once

// bcrypt password hashes over libcrypt.
//
// Hashes are written in the 60-character form with the "$2a$" prefix that the
// user table stores; "$2a$", "$2b$" and "$2y$" hashes are all accepted by the
// check (for passwords of at most 72 bytes the three name one algorithm).
// Both calls cost about a second of one core at cost 14: run them on the
// worker pool, never on an I/O thread.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vd::utils {

// The cost every stored password is hashed with (2^14 key-expansion rounds).
inline constexpr int kBcryptCost = 14;

// bcrypt reads at most this many bytes of a password.
inline constexpr std::size_t kBcryptMaxPasswordBytes = 72;

// Hashes `password` with a fresh random salt. Refused, with an error text and
// no hash, when the password is longer than 72 bytes or holds a NUL byte
// (bcrypt would silently ignore the rest, so such a hash would also admit
// other passwords), when the cost is outside 4..31, or when libcrypt fails.
std::expected<std::string, std::string> HashPassword(std::string_view password, int cost = kBcryptCost);

// Whether `password` is the one `hash` was made from. False for a malformed
// hash, an unsupported prefix, and for passwords that HashPassword would
// refuse. The final comparison takes the same time wherever the texts differ.
bool CheckPassword(std::string_view hash, std::string_view password);

// Test hook: makes every later HashPassword use `cost` whatever its caller
// asks for (bcrypt at 14 is far too slow for test suites); 0 removes the
// override. The server never calls it.
void setBcryptCostForTests(int cost);

}  // namespace vd::utils
