#pragma once

// A small map of texts to texts, in key order, kept in one text buffer and
// one list of offsets: a handful of members cost two allocations instead of a
// tree node and up to two strings each. Written and read as a JSON object of
// strings, the same as std::map<std::string, std::string>; meant for objects
// of a few members read in bulk (a user's time-zone settings in a user list).
//
//   StringMap m;
//   m.insert_or_assign("manualTimezone", "Europe/Riga");
//   std::string_view zone = m.get("manualTimezone");  // "" when absent
//   for (auto [key, value] : m) ...                    // in key order

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd::json {

class StringMap {
  struct Entry {
    std::uint32_t key = 0, key_size = 0, value = 0, value_size = 0;
  };

 public:
  using key_type = std::string;
  using mapped_type = std::string;
  using value_type = std::pair<std::string_view, std::string_view>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = StringMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    const_iterator() = default;
    value_type operator*() const { return map_->at(*entry_); }
    const_iterator& operator++() {
      ++entry_;
      return *this;
    }
    const_iterator operator++(int) {
      auto was = *this;
      ++entry_;
      return was;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.entry_ == b.entry_; }

   private:
    friend class StringMap;
    const_iterator(const StringMap* map, std::vector<Entry>::const_iterator entry) : map_(map), entry_(entry) {}
    const StringMap* map_ = nullptr;
    std::vector<Entry>::const_iterator entry_;
  };

  StringMap() = default;
  StringMap(std::initializer_list<value_type> members) {
    for (const auto& [k, v] : members) insert_or_assign(k, v);
  }

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const_iterator begin() const { return {this, entries_.begin()}; }
  const_iterator end() const { return {this, entries_.end()}; }

  bool contains(std::string_view key) const { return findEntry(key) != entries_.end(); }
  // The value of `key`; empty when there is none.
  std::string_view get(std::string_view key) const {
    auto it = findEntry(key);
    return it == entries_.end() ? std::string_view() : at(*it).second;
  }

  void insert_or_assign(std::string_view key, std::string_view value) {
    auto it = entries_.end();
    if (!entries_.empty() && keyOf(entries_.back()) >= key) {
      it = std::lower_bound(entries_.begin(), entries_.end(), key,
                            [&](const Entry& e, std::string_view k) { return keyOf(e) < k; });
    }
    if (it != entries_.end() && keyOf(*it) == key) {
      // A replaced value's bytes stay behind in the buffer until clear().
      it->value = append(value);
      it->value_size = static_cast<std::uint32_t>(value.size());
      return;
    }
    Entry e;
    e.key = append(key);
    e.key_size = static_cast<std::uint32_t>(key.size());
    e.value = append(value);
    e.value_size = static_cast<std::uint32_t>(value.size());
    entries_.insert(it, e);
  }

  // Room for `members` members of `bytes` key and value bytes in all.
  void reserve(std::size_t members, std::size_t bytes) {
    entries_.reserve(members);
    text_.reserve(bytes);
  }
  void clear() {
    entries_.clear();
    text_.clear();
  }

  friend bool operator==(const StringMap& a, const StringMap& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::string_view keyOf(const Entry& e) const { return std::string_view(text_).substr(e.key, e.key_size); }
  value_type at(const Entry& e) const { return {keyOf(e), std::string_view(text_).substr(e.value, e.value_size)}; }
  std::vector<Entry>::const_iterator findEntry(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [&](const Entry& e, std::string_view k) { return keyOf(e) < k; });
    return it != entries_.end() && keyOf(*it) == key ? it : entries_.end();
  }
  std::uint32_t append(std::string_view s) {
    const auto at = static_cast<std::uint32_t>(text_.size());
    text_.append(s);
    return at;
  }

  std::string text_;
  std::vector<Entry> entries_;
};

}  // namespace vd::json
