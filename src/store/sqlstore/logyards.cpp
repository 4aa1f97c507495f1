// Logyards of sources and this server's copies of them in
// `shared_source_logyards`.

#include "store/sqlstore/logyards.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/federation_sources.hpp"
#include "store/sqlstore/id_lists.hpp"
#include "store/sqlstore/mirror.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::logyards {

namespace detail_logyards {

using L = domain::SourceLogyard;

using tables::kLogyards;
using tables::kSharedLogyards;
constexpr auto kLogyardColumns = kLogyards.columns();
const std::string kSelectLiveLogyardsOfSource = kLogyards.select() + " WHERE source_id = ? AND deleted_at = 0";
const std::string kSelectLogyardByID = kLogyards.select() + " WHERE id = ?";
const std::string kSelectLogyardsByIDsHead = kLogyards.select() + " WHERE id IN (";
const std::string kSelectLiveLogyardsOfOpenSources =
    kLogyards.select() + " WHERE deleted_at = 0 AND source_id IN (SELECT id FROM sources WHERE date_finished = 0)";
const TwinWrite kInsertLogyard = TwinWrite::insert(kLogyards);

constexpr auto kLogyardCopyColumns = kSharedLogyards.columns();
const std::string kSelectPartnerLogyardByID = kSharedLogyards.select() + " WHERE id = ? AND federation_id <> ? LIMIT 1";
// Many at once: the first row of each id in key order, as the read of one takes it.
const std::string kSelectPartnerLogyardsByIDsHead = kSharedLogyards.select() + " WHERE federation_id <> ? AND id IN (";
constexpr std::string_view kByKeyTail = ") ORDER BY id, federation_id";
// A partner's logyard can be loaded from until it is marked in preparation,
// export complete or inaccessible, or its source is finished.
const std::string kSelectLoadablePartnerLogyards =
    kSharedLogyards.select() +
    " WHERE deleted_at = 0 AND preparation = 0 AND export_complete = 0 AND inacessible = 0 AND federation_id <> ? "
    "AND source_id IN (SELECT id FROM shared_sources WHERE date_finished = 0)";
// This server's copies for peers' pulls: those of sources marked shared and
// every deleted one; with since > 0 the shared ones updated after since
// and those deleted after since.
constexpr std::string_view kFederationLogyardsForSync =
    " WHERE federation_id = ? AND ("
    "(source_id IN (SELECT id FROM sources WHERE shared = 1) AND (? <= 0 OR updated_at > ?)) "
    "OR (deleted_at > 0 AND (? <= 0 OR deleted_at > ?)))";
const std::string kSelectFederationLogyardsForSync = kSharedLogyards.select() + std::string(kFederationLogyardsForSync);
// A copy's cursor time: its deleted_at, or its updated_at when that is later
// and its source is shared.
constexpr std::string_view kLogyardCursorTime =
    "GREATEST(CASE WHEN source_id IN (SELECT id FROM sources WHERE shared = 1) THEN updated_at ELSE 0 END, "
    "deleted_at)";
const std::string kSelectFederationLogyardCursorTimes = "SELECT id, " + std::string(kLogyardCursorTime) +
                                                        " FROM shared_source_logyards" +
                                                        std::string(kFederationLogyardsForSync);
constexpr std::string_view kCountPartnerLogyards =
    "SELECT COUNT(*) FROM shared_source_logyards WHERE id = ? AND federation_id <> ?";

// The short form of the lists by source: no location, waypoints or code.
constexpr auto kShortLogyards = kLogyards.without(&L::Location, &L::Waypoints, &L::Code);
constexpr auto kShortLogyardCopies = kSharedLogyards.without(&L::Location, &L::Waypoints, &L::Code);
constexpr auto kShortColumns = kShortLogyards.columns();
constexpr auto kShortCopyColumns = kShortLogyardCopies.columns();
const std::string kSelectLiveLogyardsOfSourceByName =
    kShortLogyards.select() + " WHERE source_id = ? AND deleted_at = 0 ORDER BY name";
const std::string kSelectLiveLogyardCopiesOfSourceByName =
    kShortLogyardCopies.select() + " WHERE source_id = ? AND deleted_at = 0 ORDER BY name";

constexpr std::string_view kSelectSourceOfLogyard = "SELECT source_id FROM source_logyards WHERE id = ?";

// ---- deletion
constexpr std::string_view kCountLogyardUses =
    "SELECT (SELECT COUNT(*) FROM source_forwards WHERE logyard_id = ? AND deleted_at = 0 AND amount <> 0) + "
    "(SELECT COUNT(*) FROM route_cargo WHERE logyard_id = ? AND deleted_at = 0)";
constexpr std::string_view kCountLogyardOfSource =
    "SELECT COUNT(*) FROM source_logyards WHERE id = ? AND source_id = ?";
const TwinWrite kSoftDeleteLogyard =
    TwinWrite::update(kLogyards.name(), "deleted_at = ?", "id = ? AND source_id = ?", TwinWrite::kMatchesFederation);
const TwinWrite kSoftDeleteForwardsAtLogyard = TwinWrite::update(
    "source_forwards", "deleted_at = ?", "logyard_id = ? AND deleted_at = 0", TwinWrite::kMatchesFederation);

// The stored creation and deletion times stay: a logyard is deleted only
// through DeleteLogyard, past its guard.
constexpr auto kLogyardEdit = kLogyards.without(&L::ID, &L::SourceID, &L::CreatedAt, &L::DeletedAt);
const std::string kUpdateLogyard = kLogyardEdit.update() + " WHERE id = ? AND source_id = ?";
// The row's deletion as the update left it: the copy follows it.
constexpr std::string_view kSelectLogyardDeletion =
    "SELECT deleted_at FROM source_logyards WHERE id = ? AND source_id = ?";
constexpr std::string_view kCountLogyardCopy =
    "SELECT COUNT(*) FROM shared_source_logyards WHERE id = ? AND federation_id = ?";
// The copy keeps its source_id, federation_id and created_at.
constexpr auto kLogyardCopyRefresh = kSharedLogyards.without(&L::ID, &L::SourceID, &L::CreatedAt, &L::FederationID);
const std::string kUpdateLogyardCopy = kLogyardCopyRefresh.update() + " WHERE id = ? AND federation_id = ?";

// Open sources first, then the newest first.
const std::string kSelectLocalSourcesWithLogyards =
    "SELECT " + tables::kSources.list("s") +
    " FROM sources s WHERE s.deleted_at = 0 AND EXISTS "
    "(SELECT 1 FROM source_logyards l WHERE l.source_id = s.id AND l.deleted_at = 0) "
    "ORDER BY s.date_finished <> 0, s.created_at DESC";
constexpr auto kSourceRowColumns = tables::kSources.columns();
constexpr std::string_view kFinishedPrefix = "(slēgta) ";

store::Error refusal(std::string_view text) { return store::Error{std::string(text), 0}; }

store::Error failed(std::string_view what, const store::Error& cause) {
  return store::Error{std::string(what) + cause.message, cause.code};
}

// A list read's failure, written to standard error as the query's or the
// row's failure before it is returned.
template <class T>
store::Result<T> logged(std::string_view read, store::Result<T>&& r) {
  if (!r) {
    // Errors of this layer (code 0) come from reading a row.
    if (r.error().code == 0) {
      vdlog::plain::Printf("[ERROR] %s: failed to scan row: %v", read, r.error().message);
    } else {
      vdlog::plain::Printf("[ERROR] %s: %v", read, r.error().message);
    }
  }
  return std::move(r);
}

// Free objects of the approach paths are stored, and so answered, with their
// members sorted by key at every depth.
void sortFreeObjects(L& y) {
  if (!y.Waypoints) return;
  for (domain::WaypointGroup& group : *y.Waypoints) {
    for (auto* objects : {&group.Waypoints, &group.Geojson}) {
      if (!*objects) continue;
      for (json::Value& v : **objects) json::sortKeys(v);
    }
  }
}

}  // namespace detail_logyards

namespace d = detail_logyards;

store::Result<std::vector<domain::SourceLogyard>> GetLogyards(mysql::Pool& db, std::string_view source_id) {
  return db.query(d::kLogyardColumns, d::kSelectLiveLogyardsOfSource, source_id);
}

store::Result<domain::SourceLogyard> GetLogyardByID(mysql::Pool& db, std::string_view id) {
  return db.single(d::kLogyardColumns, d::kSelectLogyardByID, id);
}

store::Result<store::ByID<domain::SourceLogyard>> GetLogyardsByIDs(mysql::Pool& db,
                                                                   const std::vector<std::string>& ids) {
  store::ByID<domain::SourceLogyard> out;
  auto r = id_lists::readByIds(
      db, d::kLogyardColumns, d::kSelectLogyardsByIDsHead, ")", ids,
      [](const domain::SourceLogyard& l) { return l.ID; }, out);
  if (!r) return std::unexpected(r.error());
  return out;
}

store::Result<store::ByID<domain::SourceLogyard>> GetSharedLogyardsByIDs(mysql::Pool& db,
                                                                         const std::vector<std::string>& ids,
                                                                         std::string_view own_federation_id) {
  store::ByID<domain::SourceLogyard> out;
  auto r = id_lists::readByIds(
      db, d::kLogyardCopyColumns, d::kSelectPartnerLogyardsByIDsHead, d::kByKeyTail, ids,
      [](const domain::SourceLogyard& l) { return l.ID; }, out, own_federation_id);
  if (!r) return std::unexpected(r.error());
  return out;
}

store::Result<domain::SourceLogyard> CreateLogyard(mysql::Pool& db, const domain::SourceLogyard& logyard,
                                                   const std::optional<domain::Federation>& home) {
  domain::SourceLogyard out = logyard;
  out.ID = utils::NewID();
  out.DeletedAt = 0;
  out.FederationID.clear();
  out.FederationName.clear();
  out.FederationShortName.clear();
  d::sortFreeObjects(out);
  if (!d::kLogyards.values(out).ok()) return std::unexpected(Unencodable());

  auto locked = federation_sources::BeginUnderSource(db, out.SourceID);
  if (!locked) return std::unexpected(locked.error());
  out.CreatedAt = out.UpdatedAt = locked->stamp();
  const auto copy = newCopy(locked->shared, home);
  if (!copy) return std::unexpected(copy.error());
  if (auto r = d::kInsertLogyard.write(locked->tx(), *copy, d::kLogyards.values(out)); !r)
    return std::unexpected(r.error());
  if (auto done = locked->commit(); !done) return std::unexpected(done.error());
  return out;
}

store::Result<void> DeleteLogyard(mysql::Pool& db, std::string_view id, std::string_view source_id,
                                  std::string_view own_federation_id) {
  auto locked = federation_sources::BeginUnderSource(db, source_id);
  if (!locked) return std::unexpected(d::refusal(store::kSourceBadRequest));
  mysql::Tx& tx = locked->tx();
  // Counted under the lock that forward creations take too.
  auto uses = tx.scalar<std::int64_t>(d::kCountLogyardUses, id, id);
  if (!uses) return std::unexpected(uses.error());
  if (*uses > 0) return std::unexpected(d::refusal(store::kLogyardInUse));

  const std::int64_t now = locked->stamp();
  // The forwards go only with a logyard of this source: another source's id,
  // or a partner's logyard id, changes nothing.
  auto owned = tx.scalar<std::int64_t>(d::kCountLogyardOfSource, id, source_id);
  if (!owned) return std::unexpected(d::refusal(store::kSourceBadRequest));
  if (*owned == 0) return {};
  const bool copies = !own_federation_id.empty();
  const auto copy = copies ? std::optional(Stamp{own_federation_id, ""}) : std::nullopt;
  const bool written = d::kSoftDeleteLogyard.write(tx, copy, now, id, source_id) &&
                       d::kSoftDeleteForwardsAtLogyard.write(tx, copy, now, id);
  if (!written) return std::unexpected(d::refusal(store::kSourceBadRequest));
  if (auto done = locked->commit(); !done) return std::unexpected(done.error());
  return {};
}

store::Result<domain::SourceLogyard> GetSharedLogyardByID(mysql::Pool& db, std::string_view id,
                                                          std::string_view own_federation_id) {
  return db.single(d::kLogyardCopyColumns, d::kSelectPartnerLogyardByID, id, own_federation_id);
}

store::Result<std::vector<domain::SourceLogyard>> GetAllLogyards(mysql::Pool& db) {
  return db.query(d::kLogyardColumns, d::kSelectLiveLogyardsOfOpenSources);
}

store::Result<std::vector<domain::SourceLogyard>> GetLogyardsBySourceID(mysql::Pool& db, std::string_view source_id) {
  return d::logged("GetLogyardsBySourceID",
                   db.query(d::kShortColumns, d::kSelectLiveLogyardsOfSourceByName, source_id));
}

store::Result<std::vector<domain::SourceLogyard>> GetSharedLogyardsBySourceID(mysql::Pool& db,
                                                                              std::string_view source_id) {
  return d::logged("GetSharedLogyardsBySourceID",
                   db.query(d::kShortCopyColumns, d::kSelectLiveLogyardCopiesOfSourceByName, source_id));
}

store::Result<bool> SharedLogyard(mysql::Pool& db, std::string_view id, std::string_view own_federation_id) {
  auto partners = db.scalar<std::int64_t>(d::kCountPartnerLogyards, id, own_federation_id);
  if (!partners) return std::unexpected(partners.error());
  return *partners > 0;
}

store::Result<std::vector<domain::SourceLogyard>> GetSharedLogyards(mysql::Pool& db,
                                                                    std::string_view own_federation_id) {
  return db.query(d::kLogyardCopyColumns, d::kSelectLoadablePartnerLogyards, own_federation_id);
}

store::Result<std::string> GetSourceIDByLogyardID(mysql::Pool& db, std::string_view logyard_id) {
  return db.single<std::string>(d::kSelectSourceOfLogyard, logyard_id);
}

store::Result<domain::SourceLogyard> UpdateLogyard(mysql::Pool& db, const domain::SourceLogyard& logyard,
                                                   const std::optional<domain::Federation>& home,
                                                   std::string_view own_federation_id) {
  domain::SourceLogyard out = logyard;
  d::sortFreeObjects(out);
  if (!d::kLogyardEdit.values(out).ok()) return std::unexpected(Unencodable());

  auto locked = federation_sources::BeginUnderSource(db, logyard.SourceID);
  if (!locked) return std::unexpected(locked.error());
  mysql::Tx& tx = locked->tx();
  const std::int64_t now = locked->stamp();
  out.UpdatedAt = now;
  const auto row = d::kLogyardEdit.values(out);
  const bool shared = locked->shared;
  if (shared && !home) return std::unexpected(store::stampNeeded());
  if (auto r = tx.exec(d::kUpdateLogyard, row, logyard.ID, logyard.SourceID); !r) return std::unexpected(r.error());
  // Only this server's own copy of a logyard of that source is ever touched;
  // without a federation id there is none, and an id of no own logyard (a
  // partner's, or another source's) publishes nothing.
  auto deleted_at = tx.optional<std::int64_t>(d::kSelectLogyardDeletion, logyard.ID, logyard.SourceID);
  if (!deleted_at) return std::unexpected(deleted_at.error());
  if (*deleted_at && !own_federation_id.empty()) {
    // A deleted logyard (deleted meanwhile, say) keeps its copy deleted
    // whatever the source's flag: only a live row is shown to partners.
    const bool live = **deleted_at == 0;
    auto copies = tx.scalar<std::int64_t>(d::kCountLogyardCopy, logyard.ID, own_federation_id);
    if (!copies) return std::unexpected(copies.error());
    domain::SourceLogyard copy = out;
    copy.FederationName = shared ? home->Name : std::string();
    store::Result<void> copied;
    if (shared && live && *copies == 0) {
      copy.CreatedAt = now;
      copy.DeletedAt = 0;
      copied = d::kInsertLogyard.writeTwin(tx, stampOf(*home), d::kLogyards.values(copy));
    } else if (*copies > 0) {
      // Withdrawn while the source is not shared, else the row's own.
      copy.DeletedAt = shared ? **deleted_at : now;
      copied =
          written(tx.exec(d::kUpdateLogyardCopy, d::kLogyardCopyRefresh.values(copy), logyard.ID, own_federation_id));
    }
    if (!copied) return std::unexpected(copied.error());
  }
  if (auto done = locked->commit(); !done) return std::unexpected(done.error());

  out.UpdatedAt = now;
  out.DeletedAt = deleted_at->value_or(0);
  out.FederationID.clear();
  out.FederationName.clear();
  out.FederationShortName.clear();
  return out;
}

store::Result<std::vector<domain::Source>> GetLocalSourcesWithLogyards(mysql::Pool& db) {
  auto sources = db.query(d::kSourceRowColumns, d::kSelectLocalSourcesWithLogyards);
  if (!sources) {
    // Errors of this layer (code 0) come from reading a row.
    const bool scan = sources.error().code == 0;
    return std::unexpected(
        d::failed(scan ? "failed to scan local source row: " : "failed to query local sources: ", sources.error()));
  }
  for (auto& s : *sources)
    if (s.DateFinished != 0) s.Code = std::string(d::kFinishedPrefix) + s.Code;
  return sources;
}

domain::SourceLogyard StoredForm(domain::SourceLogyard logyard) {
  d::sortFreeObjects(logyard);
  return logyard;
}

store::Error Unencodable() { return store::Error{"json: unsupported value: NaN or Inf", 0}; }

store::Result<std::vector<domain::SourceLogyard>> GetAllFederationLogyards(mysql::Queries& q,
                                                                           std::string_view federation_id,
                                                                           std::int64_t since) {
  return q.query(d::kLogyardCopyColumns, d::kSelectFederationLogyardsForSync, federation_id, since, since, since,
                 since);
}

store::Result<std::vector<std::tuple<std::string, std::int64_t>>> GetFederationLogyardCursorTimes(
    mysql::Queries& q, std::string_view federation_id, std::int64_t since) {
  return q.query<std::tuple<std::string, std::int64_t>>(d::kSelectFederationLogyardCursorTimes, federation_id, since,
                                                        since, since, since);
}

}  // namespace vd::sqlstore::logyards
