#pragma once

// The upsert shared by the mirror tables (`shared_` + the table's name): rows
// of records that a server shares, keyed by the record's id and the federation
// id of the server that owns it.
//
//   constexpr std::string_view kCountBankMirror =
//       "SELECT COUNT(*) FROM shared_banks WHERE id = ? AND federation_id = ?";
//   return upsertMirror(*Db, banks, kCountBankMirror,
//       [&](const Bank&) { return federation_id; },                          // the key's federation
//       [&](mysql::Queries& q, const Bank& b) { return q.exec(kUpdate..., ...); },
//       [&](mysql::Queries& q, const Bank& b) { return q.exec(kInsert..., ...); });
//
// The update must select the row by both parts of the key, so that a row of
// another federation with the same id is never overwritten. Every mirror
// table has a unique key over (id, federation_id): when a concurrent writer
// inserts the record between the count and the insert, the insert's
// duplicate-key failure turns into the update, so no record is stored twice.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore {

// A write's result without its counts.
inline store::Result<void> written(const mysql::Result<mysql::ExecResult>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// A write's failure behind a text of its own ("failed to ...: " + cause);
// the driver's code stays, so a duplicate key is still recognised.
inline store::Result<void> writtenOr(const mysql::Result<mysql::ExecResult>& r, std::string_view what) {
  if (!r) return std::unexpected(store::Error{std::string(what) + r.error().message, r.error().code});
  return {};
}

// For each record in list order: counts the rows under the record's id and
// the federation id that `federation_of(record)` gives (with
// `count_by_id_and_federation`, two parameters in that order); when there is
// one, runs `update(q, record)`, else `insert(q, record)`. The first failure
// (count, update or insert) ends the list and is returned; the rows written
// before it stay, unless `q` is a transaction that the caller rolls back.
// `tested(exists)` sees each existence test's outcome (for the diagnostic
// lines of some tables).
struct NoTrace {
  void operator()(bool) const {}
};
template <class Records, class FederationOf, class Update, class Insert, class Tested = NoTrace>
store::Result<void> upsertMirror(mysql::Queries& q, const Records& records, std::string_view count_by_id_and_federation,
                                 FederationOf federation_of, Update update, Insert insert, Tested tested = {}) {
  for (const auto& record : records) {
    auto rows = q.scalar<std::int64_t>(count_by_id_and_federation, record.ID, federation_of(record));
    if (!rows) return std::unexpected(rows.error());
    tested(*rows > 0);
    auto written = *rows > 0 ? update(q, record) : insert(q, record);
    if (!written && *rows == 0 && written.error().isDuplicateEntry()) written = update(q, record);
    if (!written) return std::unexpected(written.error());
  }
  return {};
}

}  // namespace vd::sqlstore
