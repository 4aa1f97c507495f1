#pragma once

// Reads over long lists of ids, one statement per chunk of the list.

#include <string>
#include <utility>
#include <vector>

#include "platform/mysql/row.hpp"
#include "store/result.hpp"

namespace vd::sqlstore {

// The ids, repeats dropped, in chunks of at most 1024, each padded with its
// last id to 16, 128 or 1024 entries: a statement over a chunk has one of
// three texts, so it is prepared once and reused whatever the list's length.
std::vector<std::vector<std::string>> idChunks(const std::vector<std::string>& ids);

// The rows of `read(in_list, ids)` over every chunk of the ids, in chunk
// order; `in_list` is the chunk's "?, ?, ..." and `ids` its arguments.
template <class Row, class Read>
store::Result<std::vector<Row>> readByIDs(const std::vector<std::string>& ids, const Read& read) {
  std::vector<Row> out;
  for (const auto& chunk : idChunks(ids)) {
    store::Result<std::vector<Row>> rows = read(mysql::placeholders(chunk.size()), mysql::Args::of(chunk));
    if (!rows) return std::unexpected(rows.error());
    for (Row& r : *rows) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace vd::sqlstore
