#pragma once

// A gzip text of `size` zero bytes, made without a compression library: one
// deflate block of fixed codes, a literal zero followed by copies of 258
// bytes. A few kilobytes stand for megabytes, as a hostile peer would send.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vd::testing {

inline std::string gzipZeros(std::size_t size) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  std::uint32_t bits = 0;
  int used = 0;
  auto put = [&](std::uint32_t value, int n) {  // least significant bit first
    bits |= value << used;
    used += n;
    while (used >= 8) {
      out.push_back(static_cast<char>(bits & 0xFF));
      bits >>= 8;
      used -= 8;
    }
  };
  auto code = [&](std::uint32_t c, int n) {  // Huffman codes go most significant bit first
    std::uint32_t reversed = 0;
    for (int i = 0; i < n; ++i) reversed |= ((c >> i) & 1u) << (n - 1 - i);
    put(reversed, n);
  };
  put(1, 1);  // last block
  put(1, 2);  // fixed codes
  std::size_t left = size;
  if (left > 0) {
    code(0x30, 8);  // literal 0
    --left;
  }
  while (left > 0) {
    // A copy of the previous bytes at distance 1: length codes 257..285, no extra bits for 3..10 and 258.
    std::size_t len = left >= 258 ? 258 : left >= 3 ? std::min<std::size_t>(left, 10) : 0;
    if (len == 0) {
      code(0x30, 8);
      --left;
      continue;
    }
    const std::uint32_t symbol = len == 258 ? 285 : static_cast<std::uint32_t>(257 + (len - 3));
    if (symbol < 280) code(symbol - 256, 7);
    else code(0xC0 + (symbol - 280), 8);
    code(0, 5);  // distance 1
    left -= len;
  }
  code(0, 7);  // end of block
  if (used > 0) put(0, 8 - used);

  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = table[crc & 0xFF] ^ (crc >> 8);
  crc ^= 0xFFFFFFFFu;
  for (std::uint32_t v : {crc, static_cast<std::uint32_t>(size)})
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  return out;
}

}  // namespace vd::testing
