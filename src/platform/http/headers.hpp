#pragma once

// Header lists of requests and responses: kept in arrival order, looked up
// without regard to letter case, repeated names kept as separate entries.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd::http {

// Longest value of one request header; a request with a longer one is answered 431.
inline constexpr std::size_t kMaxHeaderValue = 65535;

// ASCII case-insensitive comparison (header names, methods, tokens).
bool equalFold(std::string_view a, std::string_view b);

class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  // First value of the name, or "" when it is absent.
  std::string_view get(std::string_view name) const;
  // Every value of the name, in order.
  std::vector<std::string_view> values(std::string_view name) const;
  bool has(std::string_view name) const;

  // Replaces every value of the name with one value (kept at the place of the first one).
  void set(std::string_view name, std::string_view value);
  // Appends one more value.
  void add(std::string_view name, std::string_view value);
  void del(std::string_view name);
  void clear() { entries_.clear(); }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace vd::http
