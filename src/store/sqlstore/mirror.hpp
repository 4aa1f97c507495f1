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

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/federation.hpp"
#include "platform/mysql/pool.hpp"
#include "platform/mysql/table.hpp"
#include "store/copy_stamp.hpp"
#include "store/result.hpp"

namespace vd::sqlstore {

// ---- twin tables
//
// Many tables of this server's own rows have a twin, `shared_` + the table's
// name, that holds the copies peers read: the same columns and the federation
// stamp (federation_id, federation_name) of the server whose row it is. Every
// write of an own row that has a twin copy is a TwinWrite, built once from
// one text: the own table's statement and the same statement for the twin,
// which may also set the stamp or match the row by it.
//
//   const TwinWrite kSoftDeleteHarvest = TwinWrite::update(
//       "source_harvests", "deleted_at = ?", "id = ? AND source_id = ?", TwinWrite::kMatchesFederation);
//   kSoftDeleteHarvest.write(tx, shared ? std::optional(Stamp{id, ""}) : std::nullopt, now, id, source_id);

// The stamp of a twin row: the federation (server) whose row it is.
struct Stamp {
  std::string_view id, name;
};
inline Stamp stampOf(const domain::Federation& f) { return Stamp{f.ID, f.Name}; }

// The twin of a table description: the same columns in `twin_name` and the
// stamp bound to the record's FederationID and FederationName.
template <class T>
constexpr mysql::Table<T> twinTable(const mysql::Table<T>& own, std::string_view twin_name) {
  return own.in(twin_name).with(&T::FederationID, &T::FederationName);
}

class TwinWrite {
 public:
  // What the twin's statement does with the stamp: sets it (after the
  // values of the SET list, or after the columns of an insert), matches the
  // row by it ("AND federation_id = ?" after the condition), or both.
  enum StampUse : unsigned char {
    kIgnoresStamp = 0,  // the same statement; the stamp is not bound
    kSetsID = 1,        // federation_id
    kSetsName = 2,      // federation_name
    kSetsStamp = kSetsID | kSetsName,
    kMatchesFederation = 4,
    kLiveTwinOnly = 8,  // the twin's row changes only while live ("AND deleted_at = 0")
  };

  // The same statement for both: "{}" marks where the twin's "shared_" goes
  // ("UPDATE {}route_cargo SET deleted_at = ? WHERE route_id = ?").
  static TwinWrite same(std::string_view text) {
    std::string own(text), twin(text);
    replaceMarks(own, "");
    replaceMarks(twin, "shared_");
    return TwinWrite(std::move(own), std::move(twin), kIgnoresStamp, 0);
  }

  // "UPDATE table SET <set> WHERE <where>" and the twin's.
  static TwinWrite update(std::string_view table, std::string_view set, std::string_view where,
                          unsigned use = kIgnoresStamp) {
    const std::string set_text(set), where_text(where), name(table);
    std::string twin_set = set_text, twin_where = where_text;
    if (use & kSetsID) twin_set += ", federation_id = ?";
    if (use & kSetsName) twin_set += ", federation_name = ?";
    if (use & kMatchesFederation) twin_where += " AND federation_id = ?";
    if (use & kLiveTwinOnly) twin_where += " AND deleted_at = 0";
    return TwinWrite("UPDATE " + name + " SET " + set_text + " WHERE " + where_text,
                     "UPDATE shared_" + name + " SET " + twin_set + " WHERE " + twin_where, use, marks(set_text));
  }

  // The chosen columns of a description: "UPDATE table SET c1 = ?, ... WHERE <where>".
  template <class T>
  static TwinWrite update(const mysql::Table<T>& columns, std::string_view where, unsigned use = kIgnoresStamp) {
    return update(columns.name(), columns.assignments(), where, use);
  }

  // The record's row, and its twin with the stamp after the record's columns.
  template <class T>
  static TwinWrite insert(const mysql::Table<T>& table) {
    const std::string twin_name = "shared_" + std::string(table.name());
    return TwinWrite(table.insert(),
                     "INSERT INTO " + twin_name + " (" + table.list() + ", federation_id, federation_name) VALUES (" +
                         mysql::placeholders(table.size() + 2) + ")",
                     kSetsStamp, table.size());
  }

  const std::string& own() const { return own_; }
  const std::string& twin() const { return twin_; }

  // The own row's write.
  template <class... A>
  store::Result<void> writeOwn(mysql::Queries& q, const A&... args) const {
    if (auto r = q.exec(own_, args...); !r) return std::unexpected(r.error());
    return {};
  }

  // The twin's write, with the stamp's values spliced into `args`. Alone, it
  // writes a peer's row under the stamp it came with.
  template <class... A>
  store::Result<void> writeTwin(mysql::Queries& q, const Stamp& stamp, const A&... args) const {
    std::vector<mysql::Param> values;
    values.reserve(sizeof...(A) + 3);
    (mysql::detail::appendParam(values, args), ...);
    const mysql::Param id = mysql::detail::toParam(stamp.id), name = mysql::detail::toParam(stamp.name);
    std::array<mysql::Param, 2> set{};
    std::size_t set_count = 0;
    if (use_ & kSetsID) set[set_count++] = id;
    if (use_ & kSetsName) set[set_count++] = name;
    std::span<const mysql::Param> match;
    if (use_ & kMatchesFederation) match = std::span(&id, 1);
    const std::span<const mysql::Param> all(values);
    auto r = q.exec(twin_, Spliced{all.first(stamp_at_)}, Spliced{std::span(set).first(set_count)},
                    Spliced{all.subspan(stamp_at_)}, Spliced{match});
    if (!r) return std::unexpected(r.error());
    return {};
  }

  // The own row's write and then, given a stamp, the twin's; the first failure ends it.
  template <class... A>
  store::Result<void> write(mysql::Queries& q, const std::optional<Stamp>& stamp, const A&... args) const {
    if (auto r = writeOwn(q, args...); !r) return r;
    if (!stamp) return {};
    return writeTwin(q, *stamp, args...);
  }

 private:
  struct Spliced {
    std::span<const mysql::Param> list;
    std::span<const mysql::Param> params() const { return list; }
  };

  TwinWrite(std::string own, std::string twin, unsigned use, std::size_t stamp_at)
      : own_(std::move(own)), twin_(std::move(twin)), use_(use), stamp_at_(stamp_at) {}

  static std::size_t marks(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += c == '?';
    return n;
  }
  static void replaceMarks(std::string& text, std::string_view with) {
    for (std::size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + with.size()))
      text.replace(at, 2, with);
  }

  std::string own_, twin_;
  unsigned use_;
  std::size_t stamp_at_;
};

// ---- copies decided under their owner's row lock (store/copy_stamp.hpp)

// The stamp of a new row's copy: `home` while its owner is published, none
// while it is not; kStampNeeded when it is and the caller gave no stamp.
inline store::Result<std::optional<Stamp>> newCopy(bool published, const std::optional<domain::Federation>& home) {
  if (!published) return std::nullopt;
  if (!home) return std::unexpected(store::stampNeeded());
  return stampOf(*home);
}

// The stamp that matches this server's copies of an owner's rows while the
// owner is published: this server's federation id, none when it has none;
// kStampNeeded when the owner is published and the caller gave no id.
inline store::Result<std::optional<Stamp>> ownCopies(bool published,
                                                     const std::optional<std::string>& own_federation_id) {
  if (!published) return std::nullopt;
  if (!own_federation_id) return std::unexpected(store::stampNeeded());
  if (own_federation_id->empty()) return std::nullopt;
  return Stamp{*own_federation_id, ""};
}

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
inline store::Result<void> writtenOr(const store::Result<void>& r, std::string_view what) {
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
