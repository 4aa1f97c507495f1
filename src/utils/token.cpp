/*
 * Draws random bytes from the kernel, writes them as hex tokens and compares secrets.
 */
#include "utils/token.hpp"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace vd::utils {

std::expected<void, std::string> RandomBytes(void* buf, std::size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = getrandom(p + done, len - done, 0);
    if (n < 0) {
      // A signal may interrupt the call before it delivers anything, so it is repeated; a short
      // read only advances done.
      if (errno == EINTR) continue;
      return std::unexpected(std::string("getrandom: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, std::string> NewToken() {
  unsigned char bytes[21];
  if (auto r = RandomBytes(bytes, sizeof bytes); !r) return std::unexpected(r.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(sizeof bytes * 2, '\0');
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    // The byte 0xAF gives "a", then "f".
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 0xF];
  }
  return out;
}

bool SecretsEqual(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp takes one length for both buffers, so the sizes must match first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vd::utils
