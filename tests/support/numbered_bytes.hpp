#pragma once

// Bytes whose every eight tell their own offset ("000a3f8\n"): a byte out of
// place in a long answer shows where it went wrong.

#include <cstddef>
#include <cstdio>
#include <string>

namespace vd::testing {

inline std::string numberedBytes(std::size_t size) {
  std::string out;
  out.reserve(size + 8);
  char word[16];
  while (out.size() < size) {
    std::snprintf(word, sizeof word, "%07zx\n", out.size());
    out.append(word, 8);
  }
  out.resize(size);
  return out;
}

}  // namespace vd::testing
