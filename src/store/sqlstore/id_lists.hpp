#pragma once

// Reads by long lists of ids: one statement per chunk of ids ("... IN (?, ?,
// ...)"), so that a list or report reads each table a few times however many
// rows it answers. A chunk is padded to one of a few lengths by repeating its
// last id, so that each connection prepares few texts of a statement.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/json/record.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::id_lists {

inline constexpr std::size_t kChunk = 4096;

// Maps by id, looked up with a string_view.
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using ById = std::unordered_map<std::string, V, IdHash, std::equal_to<>>;

// The ids in first-seen order, each once.
inline std::vector<std::string> distinct(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  for (const auto& id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

// The padded length of a chunk of n ids: 16, 64, 256, 1024 or 4096.
inline std::size_t paddedLength(std::size_t n) {
  std::size_t length = 16;
  while (length < n && length < kChunk) length *= 4;
  return length;
}

// Calls read(in_list, args) for each chunk of the ids, where in_list is the
// "?, ?, ..." of the chunk and args its ids; the first failure ends it.
template <class Read>
store::Result<void> forEachChunk(const std::vector<std::string>& ids, Read&& read) {
  for (std::size_t start = 0; start < ids.size(); start += kChunk) {
    const std::size_t n = std::min(kChunk, ids.size() - start);
    const std::size_t length = paddedLength(n);
    mysql::Args args;
    for (std::size_t i = 0; i < length; ++i) args.add(ids[start + std::min(i, n - 1)]);
    if (auto r = read(mysql::placeholders(length), args); !r) return std::unexpected(r.error());
  }
  return {};
}

// The statement of a chunk: head (ending in "IN ("), the chunk's "?, ...",
// then the tail (")" and what follows).
inline std::string onIds(std::string_view head, const std::string& in_list, std::string_view tail) {
  std::string sql;
  sql.reserve(head.size() + in_list.size() + tail.size());
  sql.append(head).append(in_list).append(tail);
  return sql;
}

// Ids as one JSON list, the one parameter of a JSON_TABLE that a statement
// joins them through (JSON_TABLE(?, '$[*]' COLUMNS (id VARCHAR(32) PATH '$')),
// its ids compared as `= k.id COLLATE utf8mb4_unicode_ci`, the tables'
// collation, so that the comparison uses their indexes): a bound IN list of
// as many ids costs the database several times more. `id` gives each key's id.
template <class Key, class Id>
std::string asJson(std::span<const Key> keys, Id id) {
  std::string ids = "[";
  for (const Key& k : keys) {
    if (ids.size() > 1) ids += ',';
    (void)json::encodeInto(ids, id(k));  // a text always encodes
  }
  ids += ']';
  return ids;
}
inline std::string asJson(std::span<const std::string> ids) {
  return asJson(ids, [](const std::string& id) -> const std::string& { return id; });
}

// Reads records by a list of ids into `out`, keyed by key_of(record); the
// first row of each key wins (a statement whose rows may repeat an id
// orders them so that the one a read of one id gives comes first). The
// values of `before` are bound ahead of the ids.
template <class T, class KeyOf, class... Before>
store::Result<void> readByIds(mysql::Queries& db, const mysql::Columns<T>& columns, std::string_view head,
                              std::string_view tail, const std::vector<std::string>& ids, KeyOf&& key_of,
                              std::map<std::string, T, std::less<>>& out, const Before&... before) {
  return forEachChunk(distinct(ids), [&](const auto& in_list, const auto& args) -> store::Result<void> {
    auto rows = db.query(columns, onIds(head, in_list, tail), before..., args);
    if (!rows) return std::unexpected(rows.error());
    for (T& row : *rows) {
      std::string key = key_of(row);
      out.try_emplace(std::move(key), std::move(row));
    }
    return {};
  });
}

}  // namespace vd::sqlstore::id_lists
