#include "utils/id.hpp"

#include <cstdio>
#include <cstdlib>

#include "utils/token.hpp"

namespace vd::utils {

namespace detail_id {

// 16 random bytes with the version (4) and variant (10xx) bits set. The
// random source failing leaves nothing sound to return: ids must never
// repeat, so the process stops rather than hand out a predictable one.
void randomUuid(unsigned char (&b)[16]) {
  if (auto r = RandomBytes(b, sizeof b); !r) {
    std::fprintf(stderr, "cannot generate identifier: %s\n", r.error().c_str());
    std::abort();
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace detail_id

std::string NewID() {
  unsigned char b[16];
  detail_id::randomUuid(b);
  std::string out(32, '\0');
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = detail_id::kHex[b[i] >> 4];
    out[2 * i + 1] = detail_id::kHex[b[i] & 0xF];
  }
  return out;
}

std::string NewUUID() {
  unsigned char b[16];
  detail_id::randomUuid(b);
  std::string out(36, '-');
  std::size_t w = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++w;  // keep the dash
    out[w++] = detail_id::kHex[b[i] >> 4];
    out[w++] = detail_id::kHex[b[i] & 0xF];
  }
  return out;
}

}  // namespace vd::utils
