#pragma once

// Secret bearer tokens and the operating system's random source.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vd::utils {

// Fills `len` bytes from the kernel's cryptographic random source
// (getrandom(2)). The error names the cause.
std::expected<void, std::string> RandomBytes(void* buf, std::size_t len);

// 21 random bytes as 42 lower-case hex digits, high half of each byte first.
// On a failure of the random source: no token and that error.
std::expected<std::string, std::string> NewToken();

// Compares two secrets in time that depends only on their lengths.
bool SecretsEqual(std::string_view a, std::string_view b);

}  // namespace vd::utils
