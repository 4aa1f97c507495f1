// Route data for peers' map-data pulls. Every list is read by one statement
// (the full set's or the change set's); the feedback takes three (the rows,
// then the owners of their destinations).

#include "store/sqlstore/route_exports.hpp"

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "store/sqlstore/tables.hpp"

namespace vd::sqlstore::route_exports {

namespace detail_route_exports {

using domain::FeedbackRoute;
using domain::Route;
using domain::RouteCargo;
using domain::RouteCargoAssortment;
using domain::TpAnswer;

// Every list has a statement for the full set and one for the change set,
// whose condition (updated_at > ? OR deleted_at > ?) the two time indexes
// answer together.
constexpr std::string_view kChanged = " (updated_at > ? OR deleted_at > ?)";

// Never a draft or an invoice-only route; the full set only live routes, a
// change set also those deleted after since. Without the routing result and
// the waypoints.
constexpr auto kRouteRow = tables::kRoutes.without(&Route::RouteData, &Route::Waypoints);
const std::string kSelectRoutesHead = kRouteRow.select() + " WHERE rate_id <> ? AND draft = 0 AND ";
const std::string kSelectRoutes = kSelectRoutesHead + "deleted_at = 0 ORDER BY created_at DESC";
const std::string kSelectChangedRoutes = kSelectRoutesHead + std::string(kChanged) + " ORDER BY created_at DESC";

const std::string kSelectCargo = tables::kSharedCargo.select() + " WHERE federation_id = ?";
const std::string kSelectChangedCargo = kSelectCargo + " AND" + std::string(kChanged);

const std::string kSelectLines = tables::kSharedCargoLines.select() + " WHERE federation_id = ?";
const std::string kSelectChangedLines = kSelectLines + " AND" + std::string(kChanged);

// Rows stored before the columns had defaults may hold NULL, read as empty.
constexpr auto kAnswerColumns =
    mysql::Columns<TpAnswer>::only(&TpAnswer::ID, &TpAnswer::RouteCargoID, &TpAnswer::Amount, &TpAnswer::PapinetCode,
                                   &TpAnswer::CreatedAt, &TpAnswer::UpdatedAt, &TpAnswer::DeletedAt);
constexpr std::string_view kSelectAnswersHead =
    "SELECT id, cargo_id, amount, COALESCE(papinet_code, ''), created_at, COALESCE(updated_at, 0), "
    "COALESCE(deleted_at, 0) FROM kpdc_feedback ";
const std::string kSelectAnswers = std::string(kSelectAnswersHead) + "ORDER BY created_at ASC";
const std::string kSelectChangedAnswers =
    std::string(kSelectAnswersHead) + "WHERE" + std::string(kChanged) + " ORDER BY created_at ASC";

// A feedback row with its cargo's destination; the lists and the snapshot
// still JSON text, NULL read as empty. Kept apart from the record: the
// texts are decoded with errors that name the feedback, and any column may
// be NULL.
struct FeedbackRow {
  std::string id, cargo_id;
  std::int64_t status = 0;
  std::string tdu_name, tdu_id, kva_ids, pf_id, certificates, eudr_ids;
  std::int64_t created_at = 0, updated_at = 0, deleted_at = 0;
  std::string destination_id;
  std::int64_t measuring_ticket_date = 0, closed_at = 0;
  std::string invoice_snapshot;

  static constexpr auto fields() {
    using R = FeedbackRow;
    return vd::json::FieldList{
        json::field("id", &R::id),
        json::field("cargo_id", &R::cargo_id),
        json::field("status", &R::status),
        json::field("tdu_name", &R::tdu_name),
        json::field("tdu_id", &R::tdu_id),
        json::field("kva_ids", &R::kva_ids),
        json::field("pf_id", &R::pf_id),
        json::field("certificates", &R::certificates),
        json::field("eudr_ids", &R::eudr_ids),
        json::field("created_at", &R::created_at),
        json::field("updated_at", &R::updated_at),
        json::field("deleted_at", &R::deleted_at),
        json::field("destination_id", &R::destination_id),
        json::field("measuring_ticket_date", &R::measuring_ticket_date),
        json::field("closed_at", &R::closed_at),
        json::field("invoice_snapshot", &R::invoice_snapshot),
    };
  }
};
// Only feedback whose cargo row exists; a change set by the feedback's own times.
constexpr std::string_view kSelectFeedback =
    "SELECT COALESCE(f.id, ''), COALESCE(f.cargo_id, ''), COALESCE(f.status, 0), COALESCE(f.tdu_name, ''), "
    "COALESCE(f.tdu_id, ''), COALESCE(f.kva_ids, ''), COALESCE(f.pf_id, ''), COALESCE(f.certificates, ''), "
    "COALESCE(f.eudr_ids, ''), COALESCE(f.created_at, 0), COALESCE(f.updated_at, 0), COALESCE(f.deleted_at, 0), "
    "COALESCE(rc.destination_id, ''), COALESCE(f.measuring_ticket_date, 0), COALESCE(f.closed_at, 0), "
    "COALESCE(f.invoice_snapshot, '') FROM route_cargo_feedback f JOIN route_cargo rc ON f.cargo_id = rc.id";
const std::string kSelectChangedFeedback =
    std::string(kSelectFeedback) + " WHERE (f.updated_at > ? OR f.deleted_at > ?)";
constexpr std::string_view kSelectOwnDestinationsHead = "SELECT id FROM destinations WHERE id IN (";
constexpr std::string_view kSelectDestinationOwnersHead =
    "SELECT id, federation_id FROM shared_destinations WHERE id IN (";

// A JSON list of texts; an empty text is an empty list.
store::Result<void> decodeList(const std::string& text, std::vector<std::string>& out, std::string_view what,
                               const std::string& feedback_id) {
  if (text.empty()) return {};
  if (auto decoded = json::decode(text, out); !decoded) {
    return std::unexpected(
        store::Error{text::format("failed to parse %s for feedback %s: %v", what, feedback_id, decoded.error()), 0});
  }
  return {};
}

store::Result<FeedbackRoute> toFeedback(FeedbackRow&& row) {
  FeedbackRoute f;
  if (auto r = decodeList(row.kva_ids, f.KvaIDs, "kva_ids", row.id); !r) return std::unexpected(r.error());
  if (auto r = decodeList(row.certificates, f.InvoiceCertificates, "certificates", row.id); !r)
    return std::unexpected(r.error());
  if (auto r = decodeList(row.eudr_ids, f.EudrIDs, "eudr_ids", row.id); !r) return std::unexpected(r.error());
  if (!row.invoice_snapshot.empty() && row.invoice_snapshot != "null") {
    domain::InvoiceSnapshot snapshot;
    if (auto decoded = json::decode(row.invoice_snapshot, snapshot); !decoded) {
      return std::unexpected(store::Error{
          text::format("failed to parse invoice_snapshot for feedback %s: %v", row.id, decoded.error()), 0});
    }
    f.Snapshot = std::move(snapshot);
  }
  f.ID = std::move(row.id);
  f.RouteCargoID = std::move(row.cargo_id);
  f.Status = static_cast<int>(row.status);
  f.TduName = std::move(row.tdu_name);
  f.TduID = std::move(row.tdu_id);
  f.PfID = std::move(row.pf_id);
  f.CreatedAt = row.created_at;
  f.UpdatedAt = row.updated_at;
  f.DeletedAt = row.deleted_at;
  f.DestinationID = std::move(row.destination_id);
  f.MeasuringTicketDate = row.measuring_ticket_date;
  f.ClosedAt = row.closed_at;
  return f;
}

}  // namespace detail_route_exports

namespace d = detail_route_exports;

store::Result<std::vector<domain::Route>> GetRoutes(mysql::Queries& q, std::int64_t since) {
  constexpr auto columns = d::kRouteRow.columns();
  if (since <= 0) return q.query(columns, d::kSelectRoutes, domain::kInvoiceOnlyRateID);
  return q.query(columns, d::kSelectChangedRoutes, domain::kInvoiceOnlyRateID, since, since);
}

store::Result<std::vector<domain::RouteCargo>> GetRouteCargo(mysql::Queries& q, std::string_view federation_id,
                                                             std::int64_t since) {
  constexpr auto columns = tables::kSharedCargo.columns();
  if (since <= 0) return q.query(columns, d::kSelectCargo, federation_id);
  return q.query(columns, d::kSelectChangedCargo, federation_id, since, since);
}

store::Result<std::vector<domain::RouteCargoAssortment>> GetRouteCargoAssortments(mysql::Queries& q,
                                                                                  std::string_view federation_id,
                                                                                  std::int64_t since) {
  constexpr auto columns = tables::kSharedCargoLines.columns();
  if (since <= 0) return q.query(columns, d::kSelectLines, federation_id);
  return q.query(columns, d::kSelectChangedLines, federation_id, since, since);
}

store::Result<std::vector<domain::FeedbackRoute>> GetRoutesFeedbackForSharedTable(mysql::Queries& q,
                                                                                  std::string_view home_federation_id,
                                                                                  std::int64_t since) {
  auto rows = since <= 0 ? q.query<d::FeedbackRow>(d::kSelectFeedback)
                         : q.query<d::FeedbackRow>(d::kSelectChangedFeedback, since, since);
  if (!rows) return std::unexpected(rows.error());
  std::vector<domain::FeedbackRoute> out;
  out.reserve(rows->size());
  std::set<std::string> destinations;
  for (auto& row : *rows) {
    auto f = d::toFeedback(std::move(row));
    if (!f) return std::unexpected(f.error());
    if (!f->DestinationID.empty()) destinations.insert(f->DestinationID);
    out.push_back(std::move(*f));
  }

  // The owner of each destination: this server for its own ones, else the
  // peer whose copy carries it.
  std::set<std::string> own;
  if (!destinations.empty()) {
    const std::string sql = std::string(d::kSelectOwnDestinationsHead) + mysql::placeholders(destinations.size()) + ")";
    auto ids = q.query<std::string>(sql, mysql::Args::of(destinations));
    if (!ids) return std::unexpected(ids.error());
    own.insert(ids->begin(), ids->end());
  }
  std::vector<std::string> mirrored;
  for (const auto& id : destinations)
    if (!own.contains(id) && id != domain::kInvoiceOnlyDestinationID) mirrored.push_back(id);
  std::map<std::string, std::string, std::less<>> owner;
  if (!mirrored.empty()) {
    const std::string sql = std::string(d::kSelectDestinationOwnersHead) + mysql::placeholders(mirrored.size()) + ")";
    auto pairs = q.query<std::tuple<std::string, std::string>>(sql, mysql::Args::of(mirrored));
    if (!pairs) return std::unexpected(pairs.error());
    for (auto& [id, federation_id] : *pairs)
      if (!federation_id.empty()) owner.try_emplace(std::move(id), std::move(federation_id));
  }

  for (auto& f : out) {
    auto found = owner.find(f.DestinationID);
    f.ConnectedFederationID = found != owner.end() ? found->second : std::string(home_federation_id);
  }
  return out;
}

store::Result<std::vector<domain::TpAnswer>> GetKpdcAnswers(mysql::Queries& q, std::int64_t since) {
  if (since <= 0) return q.query(d::kAnswerColumns, d::kSelectAnswers);
  return q.query(d::kAnswerColumns, d::kSelectChangedAnswers, since, since);
}

}  // namespace vd::sqlstore::route_exports
