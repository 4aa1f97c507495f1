#pragma once

// Secret bearer tokens and the operating system's random source.

#include <cstddef>
#include <expected>
#include <string>

namespace vd::utils {

// Fills `len` bytes from the kernel's cryptographic random source
// (getrandom(2)). The error names the cause.
std::expected<void, std::string> RandomBytes(void* buf, std::size_t len);

// 21 random bytes as 42 lower-case hex digits, high half of each byte first.
// On a failure of the random source: no token and that error.
std::expected<std::string, std::string> NewToken();

}  // namespace vd::utils
