#pragma once

// Many short ids held as one text and the end of each: about the ids' own
// bytes, where a vector of strings takes two to three times that (each a
// string object and, past its inline capacity, a block of its own). For the
// key lists that long answers hold between their pieces.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vd::utils {

class IdPack {
 public:
  void push_back(std::string_view id) {
    bytes_.append(id);
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  }
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }
  std::string_view back() const { return (*this)[size() - 1]; }
  void shrink_to_fit() {
    bytes_.shrink_to_fit();
    ends_.shrink_to_fit();
  }
  // Bytes held beyond the object itself.
  std::size_t heldBytes() const { return bytes_.capacity() + ends_.capacity() * sizeof(std::uint32_t); }

 private:
  std::string bytes_;
  std::vector<std::uint32_t> ends_;
};

}  // namespace vd::utils
