// Harvesters assigned to sources and forwarders assigned to logyards of
// sources, and the operators' views of the sources their machines work at.
// Assignment rows are deleted outright, never marked.

#include "store/sqlstore/harvesters.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::harvesters {

namespace detail_harvesters {

using M = domain::ForestryMachinery;
using L = domain::SourceLogyard;
using S = domain::Source;

// AddSourceHarvester uses this text both when its count finds the pair and when the insert is
// refused as a duplicate, so the caller sees one and the same error.
inline constexpr std::string_view kHarvesterAssigned = "harvester already assigned to this source";

// ---- assignments
constexpr std::string_view kCountSourceHarvester =
    "SELECT COUNT(*) FROM source_harvesters WHERE source_id = ? AND harvester_id = ?";
// Five values are bound for six columns: deleted_at is a literal 0, so a new assignment starts out
// live.
constexpr std::string_view kInsertSourceHarvester =
    "INSERT INTO source_harvesters (id, source_id, harvester_id, created_at, updated_at, deleted_at) "
    "VALUES (?, ?, ?, ?, ?, 0)";
// The harvester is bound first here, while the count and the insert take the source first. Both
// are strings, so swapped values would raise no error and simply match other rows or none.
constexpr std::string_view kDeleteSourceHarvester =
    "DELETE FROM source_harvesters WHERE harvester_id = ? AND source_id = ?";
constexpr std::string_view kInsertSourceForwarder =
    "INSERT INTO source_forwarders (id, source_id, logyard_id, forwarder_id, created_at, updated_at, deleted_at) "
    "VALUES (?, ?, ?, ?, ?, ?, 0)";
constexpr std::string_view kDeleteSourceForwarder =
    "DELETE FROM source_forwarders WHERE forwarder_id = ? AND source_id = ? AND logyard_id = ?";

// ---- machine lists: one entry per matching link row; the operators are not read
constexpr auto kMachineColumns = tables::kMachines.columns();
// The select list and kMachineColumns come from the same table description, which keeps the
// columns and the fields they fill in step. The queries below copy this string during static
// initialisation, which runs in order of definition, so it must stay above them, and each of them
// has to give the machine table the alias m.
const std::string kSelectMachines = "SELECT " + tables::kMachines.list("m");
// The logger's machines of the type, whatever the logger link's or the machine's deletion.
const std::string kSelectLoggerHarvesters =
    kSelectMachines +
    " FROM source_loggers sl JOIN forestry_machinery m ON m.client_id = sl.client_id "
    "WHERE sl.source_id = ? AND m.type = 'harvester'";
// The inner join leaves out an assignment whose machine row no longer exists. The machine's type
// is not tested.
const std::string kSelectAssignedHarvesters =
    kSelectMachines +
    " FROM source_harvesters sh JOIN forestry_machinery m ON m.id = sh.harvester_id "
    "WHERE sh.source_id = ?";
// Binds the source, then the logyard. Only live links at that one logyard take a forwarder off the
// list: one that works at logyard A is still offered for logyard B of the same source.
const std::string kSelectLoggerForwardersFreeAtLogyard =
    kSelectMachines +
    " FROM source_loggers sl JOIN forestry_machinery m ON m.client_id = sl.client_id "
    "WHERE sl.source_id = ? AND m.type = 'forwarder' AND m.id NOT IN "
    "(SELECT sf.forwarder_id FROM source_forwarders sf WHERE sf.logyard_id = ? AND sf.deleted_at = 0)";
const std::string kSelectAssignedForwarders =
    kSelectMachines +
    " FROM source_forwarders sf JOIN forestry_machinery m ON m.id = sf.forwarder_id "
    "WHERE sf.source_id = ? AND sf.logyard_id = ?";

// ---- the operators' views
//
// A source is shown while it is live, not finished, and its date_to is unset
// or not before the database's midnight of today; once, with the client of
// its first live logger link. The machine link is compared under
// utf8mb4_unicode_ci whatever the columns' own collations.
constexpr auto kSourceColumns = tables::kSources.with(&S::Logger).columns();
// Ends in a blank because the two queries below append a further AND condition. The COALESCE
// column has to stay last, where kSourceColumns expects the added Logger field, and it gives an
// empty string when there is no live logger link. LIMIT 1 is needed because MySQL refuses a scalar
// subquery with more than one row. A date_to equal to today's midnight still passes the >= test,
// one second less does not.
const std::string kSelectOpenSources =
    "SELECT " + tables::kSources.list("s") +
    ", COALESCE((SELECT l.client_id FROM source_loggers l WHERE l.source_id = s.id AND l.deleted_at = 0 LIMIT 1), "
    "'') FROM sources s WHERE s.deleted_at = 0 AND s.date_finished = 0 "
    "AND (s.date_to = 0 OR s.date_to >= UNIX_TIMESTAMP(CURDATE())) ";
// The argument must be a string literal, since it is joined to its neighbours by literal
// concatenation. The macro brings its own WHERE, so it has to follow directly after the FROM
// table, and it binds the machine's id first and the user's second.
#define VD_LINKED_TO_USER(machine_column)                                                                              \
  "JOIN machinery_users mu ON mu.machinery_id COLLATE utf8mb4_unicode_ci = " machine_column                            \
  " COLLATE utf8mb4_unicode_ci WHERE " machine_column                                                                  \
  " = ? AND mu.user_id COLLATE utf8mb4_unicode_ci = ? "                                                                \
  "AND mu.deleted_at = 0"
// A logyard can be worked until it is in preparation, forwarded, branch
// forwarded, left as tails or exported.
#define VD_WORKABLE_LOGYARD                                                                                            \
  "y.deleted_at = 0 AND y.preparation = 0 AND y.forwarding_complete = 0 AND y.branch_forwarding_complete = 0 "         \
  "AND y.tails = 0 AND y.export_complete = 0"
// Besides the operator's link, the source needs at least one workable logyard. A source without
// logyards, or with three that are all exported, is not listed.
const std::string kSelectHarvesterSources =
    kSelectOpenSources + "AND s.id IN (SELECT sh.source_id FROM source_harvesters sh " VD_LINKED_TO_USER(
        "sh.harvester_id") ") AND EXISTS (SELECT 1 FROM source_logyards y WHERE y.source_id = s.id AND "
        VD_WORKABLE_LOGYARD ")";
// Logyards are not tested here, unlike for harvesters, so a forwarder's source can be listed
// although none of its logyards can be worked.
const std::string kSelectForwarderSources =
    kSelectOpenSources +
    "AND s.id IN (SELECT sf.source_id FROM source_forwarders sf " VD_LINKED_TO_USER("sf.forwarder_id") ")";
// The logyards without their code.
constexpr auto kLogyardRow = tables::kLogyards.without(&L::Code);
// Stops inside the IN list: the caller adds one placeholder for each source id and the closing
// parenthesis. EXISTS keeps a logyard from being repeated when several links match it. The user is
// not tested again, because the source ids come from a query that has already done so.
const std::string kSelectForwarderLogyardsOfSourcesHead =
    "SELECT " + kLogyardRow.list("y") +
    " FROM source_logyards y WHERE " VD_WORKABLE_LOGYARD
    " AND EXISTS (SELECT 1 FROM source_forwarders sf WHERE sf.forwarder_id = ? AND sf.source_id = y.source_id "
    "AND sf.logyard_id = y.id) AND y.source_id IN (";
#undef VD_LINKED_TO_USER
#undef VD_WORKABLE_LOGYARD

}  // namespace detail_harvesters

namespace d = detail_harvesters;

// The count and the insert are two separate statements with no transaction around them, so the
// count serves the ordinary repeat and cannot by itself rule out a second assignment.
store::Result<void> AddSourceHarvester(mysql::Pool& db, std::string_view source_id, std::string_view harvester_id) {
  auto assigned = db.scalar<std::int64_t>(d::kCountSourceHarvester, source_id, harvester_id);
  if (!assigned) return std::unexpected(assigned.error());
  if (*assigned > 0) return std::unexpected(store::Error{std::string(d::kHarvesterAssigned), 0});
  // The clock is read once, so created_at and updated_at are equal in a new row.
  const std::int64_t now = unixNow();
  if (auto r = db.exec(d::kInsertSourceHarvester, utils::NewID(), source_id, harvester_id, now, now); !r) {
    // The pair's unique key refuses an assignment stored since the count.
    if (r.error().isDuplicateEntry()) return std::unexpected(store::Error{std::string(d::kHarvesterAssigned), 0});
    // Failures other than a duplicate keep the database's own error.
    return std::unexpected(r.error());
  }
  return {};
}

// The harvester comes before the source, the reverse of AddSourceHarvester. The number of deleted
// rows is not looked at, so removing a pair that was never assigned also succeeds.
store::Result<void> DeleteSourceHarvester(mysql::Pool& db, std::string_view harvester_id, std::string_view source_id) {
  if (auto r = db.exec(d::kDeleteSourceHarvester, harvester_id, source_id); !r) {
    // The cause is replaced by a fixed message with code 0; DeleteSourceForwarder passes the
    // database's error on instead.
    return std::unexpected(store::Error{std::string(store::kSourceBadRequest), 0});
  }
  return {};
}

// Harvesters already assigned to the source are not taken out of this list, whereas
// GetAvailableSourceForwarders does leave out those at work in the logyard.
store::Result<std::vector<domain::ForestryMachinery>> GetAvailableSourceHarvesters(mysql::Pool& db,
                                                                                   std::string_view source_id) {
  return db.query(d::kMachineColumns, d::kSelectLoggerHarvesters, source_id);
}

store::Result<std::vector<domain::ForestryMachinery>> GetAssignedSourceHarvesters(mysql::Pool& db,
                                                                                  std::string_view source_id) {
  return db.query(d::kMachineColumns, d::kSelectAssignedHarvesters, source_id);
}

// Does no count beforehand, so if the database refuses the row, its error reaches the caller
// unchanged.
store::Result<void> AddSourceForwarder(mysql::Pool& db, std::string_view source_id, std::string_view logyard_id,
                                       std::string_view forwarder_id) {
  const std::int64_t now = unixNow();
  if (auto r = db.exec(d::kInsertSourceForwarder, utils::NewID(), source_id, logyard_id, forwarder_id, now, now); !r) {
    return std::unexpected(r.error());
  }
  return {};
}

store::Result<void> DeleteSourceForwarder(mysql::Pool& db, std::string_view source_id, std::string_view logyard_id,
                                          std::string_view forwarder_id) {
  // The values follow the order of the statement's placeholders (forwarder, source, logyard), not
  // the order of the parameters.
  if (auto r = db.exec(d::kDeleteSourceForwarder, forwarder_id, source_id, logyard_id); !r) {
    return std::unexpected(r.error());
  }
  return {};
}

store::Result<std::vector<domain::ForestryMachinery>> GetAvailableSourceForwarders(mysql::Pool& db,
                                                                                   std::string_view source_id,
                                                                                   std::string_view logyard_id) {
  return db.query(d::kMachineColumns, d::kSelectLoggerForwardersFreeAtLogyard, source_id, logyard_id);
}

store::Result<std::vector<domain::ForestryMachinery>> GetAssignedSourceForwarders(mysql::Pool& db,
                                                                                  std::string_view source_id,
                                                                                  std::string_view logyard_id) {
  return db.query(d::kMachineColumns, d::kSelectAssignedForwarders, source_id, logyard_id);
}

store::Result<std::vector<domain::Source>> GetSourcesByHarvesterMachineryID(mysql::Pool& db,
                                                                            std::string_view machinery_id,
                                                                            std::string_view user_id) {
  return db.query(d::kSourceColumns, d::kSelectHarvesterSources, machinery_id, user_id);
}

// Reads the sources first and their logyards second, then joins the two in memory. The result
// keeps the order of the first query, and a source without a matching logyard stays in it with an
// empty list.
store::Result<std::vector<domain::ForwarderSourceView>> GetSourcesWithLogyardsByForwarderMachineryID(
    mysql::Pool& db, std::string_view machinery_id, std::string_view user_id) {
  auto sources = db.query(d::kSourceColumns, d::kSelectForwarderSources, machinery_id, user_id);
  if (!sources) return std::unexpected(sources.error());
  std::vector<domain::ForwarderSourceView> out;
  // Needed for more than saving a read: without ids the second statement would end in an empty IN
  // list, which MySQL rejects as a syntax error.
  if (sources->empty()) return out;
  // The logyards of every listed source in one read, then handed to their source.
  std::vector<std::string> ids;
  ids.reserve(sources->size());
  // The ids are copied, because the sources still need theirs when they are moved into the result
  // further down.
  for (const domain::Source& source : *sources) ids.push_back(source.ID);
  // The machine's id fills the placeholder in the EXISTS part, which comes before the IN list. The
  // number of placeholders must equal the number of ids, so both are taken from the same vector.
  auto logyards = db.query(d::kLogyardRow.columns(),
                           d::kSelectForwarderLogyardsOfSourcesHead + mysql::placeholders(ids.size()) + ")",
                           machinery_id, mysql::Args::of(ids));
  if (!logyards) return std::unexpected(logyards.error());
  std::unordered_map<std::string, std::size_t> at;
  out.reserve(sources->size());
  for (domain::Source& source : *sources) {
    // Notes the index before the push, when out.size() is still the place the source is about to
    // take: 0 for the first, 1 for the second. The id also has to be read here, before the source
    // is moved from.
    at.emplace(source.ID, out.size());
    out.push_back(domain::ForwarderSourceView{std::move(source), {}});
  }
  for (domain::SourceLogyard& logyard : *logyards) {
    // The lookup reads SourceID before the logyard is moved. A logyard whose SourceID equals none
    // of the keys exactly is dropped without an error.
    if (auto it = at.find(logyard.SourceID); it != at.end()) out[it->second].Logyards.push_back(std::move(logyard));
  }
  return out;
}

}  // namespace vd::sqlstore::harvesters
