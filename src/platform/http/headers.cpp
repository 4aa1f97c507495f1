/*
 * Keeps header fields as a flat list of name and value pairs, searched from the front with names
 * compared through equalFold. Adding appends without looking for duplicates, while setting leaves
 * one entry for the name. Lookups hand out views into the stored strings, so a view must not be
 * used once the list has been changed.
 */
#include "platform/http/headers.hpp"

#include <algorithm>

namespace vd::http {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // Letters A to Z alone are folded; '[' and '{' are also 32 apart and must stay different.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string_view Headers::get(std::string_view name) const {
  for (const auto& [k, v] : entries_)
    if (equalFold(k, name)) return v;
  return {};
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : entries_)
    if (equalFold(k, name)) out.emplace_back(v);
  return out;
}

bool Headers::has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return equalFold(e.first, name); });
}

void Headers::set(std::string_view name, std::string_view value) {
  auto first = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return equalFold(e.first, name); });
  if (first == entries_.end()) {
    entries_.emplace_back(std::string(name), std::string(value));
    return;
  }
  first->second.assign(value);
  // The search starts after first, so the entry just assigned stays while later duplicates go and
  // the other entries keep their order.
  auto tail = std::remove_if(first + 1, entries_.end(), [&](const Entry& e) { return equalFold(e.first, name); });
  entries_.erase(tail, entries_.end());
}

void Headers::add(std::string_view name, std::string_view value) {
  entries_.emplace_back(std::string(name), std::string(value));
}

void Headers::del(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return equalFold(e.first, name); });
}

}  // namespace vd::http
