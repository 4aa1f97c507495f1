#pragma once

// UTF-8 one code point at a time: the decoder and the encoder that the JSON
// layer and the text formatting share.

#include <cstddef>
#include <string>
#include <string_view>

namespace vd::text {

// One decoded code point: its value (U+FFFD for an invalid sequence), the
// bytes it took, and whether the sequence was valid.
struct Rune {
  char32_t value;
  std::size_t size;
  bool valid;
};

// Decodes one UTF-8 sequence at s[i]. Overlong forms, surrogates and values
// above U+10FFFF are invalid; an invalid sequence consumes exactly one byte.
inline Rune decodeRune(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c0 = at(0);
  if (c0 < 0x80) return {c0, 1, true};
  const std::size_t left = s.size() - i;
  const auto cont = [&](std::size_t k, unsigned char lo, unsigned char hi) {
    return k < left && at(k) >= lo && at(k) <= hi;
  };
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (cont(1, 0x80, 0xBF)) return {static_cast<char32_t>(((c0 & 0x1Fu) << 6) | (at(1) & 0x3Fu)), 2, true};
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    const unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;
    if (cont(1, lo, hi) && cont(2, 0x80, 0xBF)) {
      return {static_cast<char32_t>(((c0 & 0x0Fu) << 12) | ((at(1) & 0x3Fu) << 6) | (at(2) & 0x3Fu)), 3, true};
    }
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    const unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF)) {
      return {static_cast<char32_t>(((c0 & 0x07u) << 18) | ((at(1) & 0x3Fu) << 12) | ((at(2) & 0x3Fu) << 6) |
                                    (at(3) & 0x3Fu)),
              4, true};
    }
  }
  return {0xFFFD, 1, false};
}

// Appends the code point `r` (at most U+10FFFF) in UTF-8.
inline void appendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

}  // namespace vd::text
