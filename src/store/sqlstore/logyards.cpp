// Logyards of sources and this server's copies of them in
// `shared_source_logyards`.

#include "store/sqlstore/logyards.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/id_lists.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::logyards {

namespace detail_logyards {

using L = domain::SourceLogyard;
using S = domain::Source;

// The 23 columns of `source_logyards`, in table order.
constexpr auto kLogyardColumns = mysql::Columns<L>::only(
    &L::ID, &L::Name, &L::Location, &L::SourceID, &L::AssortmentID, &L::LastDriver, &L::Preparation,
    &L::ForwardingComplete, &L::BranchForwardingComplete, &L::Tails, &L::ExportComplete, &L::Inacessible, &L::Extra,
    &L::LimitedControl, &L::Contract, &L::Container, &L::DriverNotes, &L::AccessRoad, &L::Waypoints, &L::CreatedAt,
    &L::UpdatedAt, &L::DeletedAt, &L::Code);
#define VD_LOGYARD_COLUMNS                                                                                      \
  "id, name, location, source_id, assortment_id, last_driver, preparation, forwarding_complete, "               \
  "branch_forwarding_complete, tails, export_complete, inacessible, extra, limited_control, contract, "         \
  "container, driver_notes, access_road, waypoints, created_at, updated_at, deleted_at, code "
constexpr std::string_view kSelectLiveLogyardsOfSource =
    "SELECT " VD_LOGYARD_COLUMNS "FROM source_logyards WHERE source_id = ? AND deleted_at = 0";
constexpr std::string_view kSelectLogyardByID = "SELECT " VD_LOGYARD_COLUMNS "FROM source_logyards WHERE id = ?";
constexpr std::string_view kSelectLogyardsByIDsHead = "SELECT " VD_LOGYARD_COLUMNS "FROM source_logyards WHERE id IN (";
constexpr std::string_view kSelectLiveLogyardsOfOpenSources =
    "SELECT " VD_LOGYARD_COLUMNS "FROM source_logyards WHERE deleted_at = 0 AND source_id IN "
    "(SELECT id FROM sources WHERE date_finished = 0)";
constexpr std::string_view kInsertLogyard =
    "INSERT INTO source_logyards (id, name, location, source_id, assortment_id, last_driver, preparation, "
    "forwarding_complete, branch_forwarding_complete, tails, export_complete, inacessible, extra, limited_control, "
    "contract, container, driver_notes, access_road, waypoints, created_at, updated_at, deleted_at, code) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
#undef VD_LOGYARD_COLUMNS

// The 25 columns of `shared_source_logyards`, in table order.
constexpr auto kLogyardCopyColumns = mysql::Columns<L>::only(
    &L::ID, &L::Name, &L::Location, &L::SourceID, &L::AssortmentID, &L::LastDriver, &L::Preparation,
    &L::ForwardingComplete, &L::BranchForwardingComplete, &L::Tails, &L::ExportComplete, &L::Inacessible, &L::Extra,
    &L::LimitedControl, &L::Contract, &L::Container, &L::DriverNotes, &L::AccessRoad, &L::Waypoints, &L::FederationID,
    &L::FederationName, &L::CreatedAt, &L::UpdatedAt, &L::DeletedAt, &L::Code);
#define VD_LOGYARD_COPY_COLUMNS                                                                                 \
  "id, name, location, source_id, assortment_id, last_driver, preparation, forwarding_complete, "               \
  "branch_forwarding_complete, tails, export_complete, inacessible, extra, limited_control, contract, "         \
  "container, driver_notes, access_road, waypoints, federation_id, federation_name, created_at, updated_at, "   \
  "deleted_at, code "
constexpr std::string_view kSelectPartnerLogyardByID =
    "SELECT " VD_LOGYARD_COPY_COLUMNS "FROM shared_source_logyards WHERE id = ? AND federation_id <> ? LIMIT 1";
// Many at once: the first row of each id in key order, as the read of one takes it.
constexpr std::string_view kSelectPartnerLogyardsByIDsHead =
    "SELECT " VD_LOGYARD_COPY_COLUMNS "FROM shared_source_logyards WHERE federation_id <> ? AND id IN (";
constexpr std::string_view kByKeyTail = ") ORDER BY id, federation_id";
// A partner's logyard can be loaded from until it is marked in preparation,
// export complete or inaccessible, or its source is finished.
constexpr std::string_view kSelectLoadablePartnerLogyards =
    "SELECT " VD_LOGYARD_COPY_COLUMNS "FROM shared_source_logyards WHERE deleted_at = 0 AND preparation = 0 "
    "AND export_complete = 0 AND inacessible = 0 AND federation_id <> ? AND source_id IN "
    "(SELECT id FROM shared_sources WHERE date_finished = 0)";
// This server's copies for peers' pulls: those of sources marked shared and
// every deleted one; with since > 0 the shared ones updated after since
// and those deleted after since.
constexpr std::string_view kSelectFederationLogyardsForSync =
    "SELECT " VD_LOGYARD_COPY_COLUMNS "FROM shared_source_logyards WHERE federation_id = ? AND ("
    "(source_id IN (SELECT id FROM sources WHERE shared = 1) AND (? <= 0 OR updated_at > ?)) "
    "OR (deleted_at > 0 AND (? <= 0 OR deleted_at > ?)))";
#undef VD_LOGYARD_COPY_COLUMNS
constexpr std::string_view kCountPartnerLogyards =
    "SELECT COUNT(*) FROM shared_source_logyards WHERE id = ? AND federation_id <> ?";

// The short form of the lists by source: no location, waypoints or code.
#define VD_LOGYARD_SHORT_COLUMNS                                                                                \
  "id, name, source_id, assortment_id, last_driver, preparation, forwarding_complete, "                         \
  "branch_forwarding_complete, tails, export_complete, inacessible, extra, limited_control, contract, "         \
  "container, driver_notes, access_road, created_at, updated_at, deleted_at"
constexpr auto kShortColumns = mysql::Columns<L>::without(&L::Location, &L::Waypoints, &L::FederationID,
                                                          &L::FederationName, &L::FederationShortName, &L::Code);
constexpr auto kShortCopyColumns = mysql::Columns<L>::only(
    &L::ID, &L::Name, &L::SourceID, &L::AssortmentID, &L::LastDriver, &L::Preparation, &L::ForwardingComplete,
    &L::BranchForwardingComplete, &L::Tails, &L::ExportComplete, &L::Inacessible, &L::Extra, &L::LimitedControl,
    &L::Contract, &L::Container, &L::DriverNotes, &L::AccessRoad, &L::CreatedAt, &L::UpdatedAt, &L::DeletedAt,
    &L::FederationID, &L::FederationName);
constexpr std::string_view kSelectLiveLogyardsOfSourceByName =
    "SELECT " VD_LOGYARD_SHORT_COLUMNS " FROM source_logyards WHERE source_id = ? AND deleted_at = 0 ORDER BY name";
constexpr std::string_view kSelectLiveLogyardCopiesOfSourceByName =
    "SELECT " VD_LOGYARD_SHORT_COLUMNS ", federation_id, federation_name FROM shared_source_logyards "
    "WHERE source_id = ? AND deleted_at = 0 ORDER BY name";
#undef VD_LOGYARD_SHORT_COLUMNS

constexpr std::string_view kSelectSourceOfLogyard = "SELECT source_id FROM source_logyards WHERE id = ?";

// ---- deletion
constexpr std::string_view kCountLogyardUses =
    "SELECT (SELECT COUNT(*) FROM source_forwards WHERE logyard_id = ? AND deleted_at = 0 AND amount <> 0) + "
    "(SELECT COUNT(*) FROM route_cargo WHERE logyard_id = ? AND deleted_at = 0)";
constexpr std::string_view kCountLogyardOfSource =
    "SELECT COUNT(*) FROM source_logyards WHERE id = ? AND source_id = ?";
constexpr std::string_view kSoftDeleteLogyard =
    "UPDATE source_logyards SET deleted_at = ? WHERE id = ? AND source_id = ?";
constexpr std::string_view kSoftDeleteLogyardCopy =
    "UPDATE shared_source_logyards SET deleted_at = ? WHERE id = ? AND source_id = ? AND federation_id = ?";
constexpr std::string_view kSoftDeleteForwardsAtLogyard =
    "UPDATE source_forwards SET deleted_at = ? WHERE logyard_id = ? AND deleted_at = 0";
constexpr std::string_view kSoftDeleteForwardCopiesAtLogyard =
    "UPDATE shared_source_forwards SET deleted_at = ? WHERE logyard_id = ? AND federation_id = ? AND deleted_at = 0";

// The payload columns after the name and location (assortment to waypoints).
#define VD_LOGYARD_TAIL_SET                                                                                     \
  "assortment_id = ?, last_driver = ?, preparation = ?, forwarding_complete = ?, "                              \
  "branch_forwarding_complete = ?, tails = ?, export_complete = ?, inacessible = ?, extra = ?, "                \
  "limited_control = ?, contract = ?, container = ?, driver_notes = ?, access_road = ?, waypoints = ?, "
// The stored creation and deletion times stay: a logyard is deleted only
// through DeleteLogyard, past its guard.
constexpr std::string_view kUpdateLogyard =
    "UPDATE source_logyards SET name = ?, location = ?, " VD_LOGYARD_TAIL_SET
    "updated_at = ?, code = ? WHERE id = ? AND source_id = ?";
constexpr std::string_view kCountLogyardCopy =
    "SELECT COUNT(*) FROM shared_source_logyards WHERE id = ? AND federation_id = ?";
// The copy keeps its source_id, federation_id and created_at.
constexpr std::string_view kUpdateLogyardCopy =
    "UPDATE shared_source_logyards SET name = ?, location = ?, " VD_LOGYARD_TAIL_SET
    "federation_name = ?, updated_at = ?, deleted_at = ?, code = ? WHERE id = ? AND federation_id = ?";
constexpr std::string_view kInsertLogyardCopy =
    "INSERT INTO shared_source_logyards (id, name, location, source_id, assortment_id, last_driver, preparation, "
    "forwarding_complete, branch_forwarding_complete, tails, export_complete, inacessible, extra, limited_control, "
    "contract, container, driver_notes, access_road, waypoints, federation_id, federation_name, created_at, "
    "updated_at, deleted_at, code) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
#undef VD_LOGYARD_TAIL_SET

// Open sources first, then the newest first.
constexpr std::string_view kSelectLocalSourcesWithLogyards =
    "SELECT s.id, s.code, s.property, s.cadastre_nr, s.source_type_id, s.season_type_id, s.payment_type_id, "
    "s.county, s.parish, s.supplier_id, s.department_id, s.date_from, s.date_to, s.date_finished, s.shared, "
    "s.created_at, s.updated_at, s.deleted_at FROM sources s WHERE s.deleted_at = 0 AND EXISTS "
    "(SELECT 1 FROM source_logyards l WHERE l.source_id = s.id AND l.deleted_at = 0) "
    "ORDER BY s.date_finished <> 0, s.created_at DESC";
constexpr auto kSourceRowColumns = mysql::Columns<S>::without(&S::FederationID, &S::FederationName, &S::Logger);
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

// The stored form of the record's payload: the name and location, and the
// columns from the assortment to the waypoints.
struct Payload {
  mysql::Args head, tail;
};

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

store::Result<Payload> payloadOf(const L& y) {
  auto location = json::encode(y.Location);
  auto waypoints = json::encode(y.Waypoints);
  if (!location || !waypoints) return std::unexpected(store::Error{"json: unsupported value: NaN or Inf", 0});
  Payload p;
  p.head.add(y.Name).add(*location);
  p.tail.add(y.AssortmentID).add(y.LastDriver).add(y.Preparation).add(y.ForwardingComplete);
  p.tail.add(y.BranchForwardingComplete).add(y.Tails).add(y.ExportComplete).add(y.Inacessible).add(y.Extra);
  p.tail.add(y.LimitedControl).add(y.Contract).add(y.Container).add(y.DriverNotes).add(y.AccessRoad).add(*waypoints);
  return p;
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
  auto r = id_lists::readByIds(db, d::kLogyardColumns, d::kSelectLogyardsByIDsHead, ")", ids,
                               [](const domain::SourceLogyard& l) { return l.ID; }, out);
  if (!r) return std::unexpected(r.error());
  return out;
}

store::Result<store::ByID<domain::SourceLogyard>> GetSharedLogyardsByIDs(mysql::Pool& db,
                                                                        const std::vector<std::string>& ids,
                                                                        std::string_view own_federation_id) {
  store::ByID<domain::SourceLogyard> out;
  auto r = id_lists::readByIds(db, d::kLogyardCopyColumns, d::kSelectPartnerLogyardsByIDsHead, d::kByKeyTail, ids,
                               [](const domain::SourceLogyard& l) { return l.ID; }, out, own_federation_id);
  if (!r) return std::unexpected(r.error());
  return out;
}

store::Result<domain::SourceLogyard> CreateLogyard(mysql::Pool& db, const domain::SourceLogyard& logyard,
                                                   const domain::Federation& home, bool shared) {
  domain::SourceLogyard out = logyard;
  out.ID = utils::NewID();
  out.CreatedAt = out.UpdatedAt = unixNow();
  out.DeletedAt = 0;
  out.FederationID.clear();
  out.FederationName.clear();
  out.FederationShortName.clear();
  d::sortFreeObjects(out);
  auto payload = d::payloadOf(out);
  if (!payload) return std::unexpected(payload.error());
  const auto& [head, tail] = *payload;

  auto tx = db.begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  if (auto r = tx.exec(d::kInsertLogyard, out.ID, head, out.SourceID, tail, out.CreatedAt, out.UpdatedAt, 0, out.Code);
      !r) {
    return std::unexpected(r.error());
  }
  if (shared) {
    if (auto r = tx.exec(d::kInsertLogyardCopy, out.ID, head, out.SourceID, tail, home.ID, home.Name, out.CreatedAt,
                         out.UpdatedAt, 0, out.Code);
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto done = tx.commit(); !done) return std::unexpected(done.error());
  return out;
}

store::Result<void> DeleteLogyard(mysql::Pool& db, std::string_view id, std::string_view source_id,
                                  std::string_view own_federation_id) {
  auto uses = db.scalar<std::int64_t>(d::kCountLogyardUses, id, id);
  if (!uses) return std::unexpected(uses.error());
  if (*uses > 0) return std::unexpected(d::refusal(store::kLogyardInUse));

  const std::int64_t now = unixNow();
  auto tx = db.begin();
  if (!tx.ok()) return std::unexpected(d::refusal(store::kSourceBadRequest));
  // The forwards go only with a logyard of this source: another source's id,
  // or a partner's logyard id, changes nothing.
  auto owned = tx.scalar<std::int64_t>(d::kCountLogyardOfSource, id, source_id);
  if (!owned) return std::unexpected(d::refusal(store::kSourceBadRequest));
  if (*owned == 0) return {};
  const bool copies = !own_federation_id.empty();
  const bool written =
      tx.exec(d::kSoftDeleteLogyard, now, id, source_id) &&
      (!copies || tx.exec(d::kSoftDeleteLogyardCopy, now, id, source_id, own_federation_id)) &&
      tx.exec(d::kSoftDeleteForwardsAtLogyard, now, id) &&
      (!copies || tx.exec(d::kSoftDeleteForwardCopiesAtLogyard, now, id, own_federation_id));
  if (!written) return std::unexpected(d::refusal(store::kSourceBadRequest));
  if (auto done = tx.commit(); !done) return std::unexpected(done.error());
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
                                                   const domain::Federation& home, bool shared,
                                                   std::string_view own_federation_id) {
  const std::int64_t now = unixNow();
  domain::SourceLogyard out = logyard;
  d::sortFreeObjects(out);
  auto payload = d::payloadOf(out);
  if (!payload) return std::unexpected(payload.error());
  const auto& [head, tail] = *payload;

  auto tx = db.begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  if (auto r = tx.exec(d::kUpdateLogyard, head, tail, now, logyard.Code, logyard.ID, logyard.SourceID);
      !r) {
    return std::unexpected(r.error());
  }
  // Only this server's own copy of a logyard of that source is ever touched;
  // without a federation id there is none, and an id of no own logyard (a
  // partner's, or another source's) publishes nothing.
  auto owned = tx.scalar<std::int64_t>(d::kCountLogyardOfSource, logyard.ID, logyard.SourceID);
  if (!owned) return std::unexpected(owned.error());
  if (*owned > 0 && !own_federation_id.empty()) {
    auto copies = tx.scalar<std::int64_t>(d::kCountLogyardCopy, logyard.ID, own_federation_id);
    if (!copies) return std::unexpected(copies.error());
    store::Result<mysql::ExecResult> written;
    if (shared && *copies == 0) {
      written = tx.exec(d::kInsertLogyardCopy, logyard.ID, head, logyard.SourceID, tail, home.ID, home.Name, now, now,
                        0, logyard.Code);
    } else if (*copies > 0) {
      written = tx.exec(d::kUpdateLogyardCopy, head, tail, home.Name, now, shared ? 0 : now, logyard.Code,
                        logyard.ID, own_federation_id);
    }
    if (!written) return std::unexpected(written.error());
  }
  if (auto done = tx.commit(); !done) return std::unexpected(done.error());

  out.UpdatedAt = now;
  out.DeletedAt = 0;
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

store::Result<StoredPayload> StoredPayloadOf(domain::SourceLogyard logyard) {
  d::sortFreeObjects(logyard);
  auto p = d::payloadOf(logyard);
  if (!p) return std::unexpected(p.error());
  return StoredPayload{std::move(p->head), std::move(p->tail)};
}

store::Result<std::vector<domain::SourceLogyard>> GetAllFederationLogyards(mysql::Queries& q,
                                                                           std::string_view federation_id,
                                                                           std::int64_t since) {
  return q.query(d::kLogyardCopyColumns, d::kSelectFederationLogyardsForSync, federation_id, since, since, since,
                 since);
}

}  // namespace vd::sqlstore::logyards
