// Logyards of sources and this server's copies of them in
// `shared_source_logyards`.

#include "store/sqlstore/logyards.hpp"

#include <string>
#include <utility>

#include "platform/json/record.hpp"
#include "store/sqlstore/sqlstore.hpp"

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
#undef VD_LOGYARD_COLUMNS

// The payload columns after the name and location (assortment to waypoints).
#define VD_LOGYARD_TAIL_SET                                                                                     \
  "assortment_id = ?, last_driver = ?, preparation = ?, forwarding_complete = ?, "                              \
  "branch_forwarding_complete = ?, tails = ?, export_complete = ?, inacessible = ?, extra = ?, "                \
  "limited_control = ?, contract = ?, container = ?, driver_notes = ?, access_road = ?, waypoints = ?, "
constexpr std::string_view kUpdateLogyard =
    "UPDATE source_logyards SET name = ?, location = ?, " VD_LOGYARD_TAIL_SET
    "created_at = ?, updated_at = ?, deleted_at = ?, code = ? WHERE id = ? AND source_id = ?";
constexpr std::string_view kCountLogyardCopy =
    "SELECT COUNT(*) FROM shared_source_logyards WHERE id = ? AND federation_id = ?";
// The copy keeps its source_id and federation_id.
constexpr std::string_view kUpdateLogyardCopy =
    "UPDATE shared_source_logyards SET name = ?, location = ?, " VD_LOGYARD_TAIL_SET
    "federation_name = ?, created_at = ?, updated_at = ?, deleted_at = ?, code = ? WHERE id = ? AND federation_id = ?";
constexpr std::string_view kInsertLogyardCopy =
    "INSERT INTO shared_source_logyards VALUES "
    "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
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

store::Error failed(std::string_view what, const store::Error& cause) {
  return store::Error{std::string(what) + cause.message, cause.code};
}

// The stored form of the record's payload: the name and location, and the
// columns from the assortment to the waypoints.
struct Payload {
  mysql::Args head, tail;
};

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

store::Result<domain::SourceLogyard> UpdateLogyard(mysql::Pool& db, const domain::SourceLogyard& logyard,
                                                   const domain::Federation& home, bool shared,
                                                   std::string_view own_federation_id) {
  const std::int64_t now = unixNow();
  auto payload = d::payloadOf(logyard);
  if (!payload) return std::unexpected(payload.error());
  const auto& [head, tail] = *payload;

  auto tx = db.begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  if (auto r = tx.exec(d::kUpdateLogyard, head, tail, logyard.CreatedAt, now, logyard.DeletedAt, logyard.Code,
                       logyard.ID, logyard.SourceID);
      !r) {
    return std::unexpected(r.error());
  }
  // Only this server's own copy is ever touched; without a federation id
  // there is none.
  if (!own_federation_id.empty()) {
    auto copies = tx.scalar<std::int64_t>(d::kCountLogyardCopy, logyard.ID, own_federation_id);
    if (!copies) return std::unexpected(copies.error());
    store::Result<mysql::ExecResult> written;
    if (shared && *copies == 0) {
      written = tx.exec(d::kInsertLogyardCopy, logyard.ID, head, logyard.SourceID, tail, home.ID, home.Name, now, now,
                        0, logyard.Code);
    } else if (*copies > 0) {
      written = tx.exec(d::kUpdateLogyardCopy, head, tail, home.Name, logyard.CreatedAt, now, shared ? 0 : now,
                        logyard.Code, logyard.ID, own_federation_id);
    }
    if (!written) return std::unexpected(written.error());
  }
  if (auto done = tx.commit(); !done) return std::unexpected(done.error());

  domain::SourceLogyard out = logyard;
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

}  // namespace vd::sqlstore::logyards
