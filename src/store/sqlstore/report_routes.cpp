// The rows of the cost reports: every live feedback of live cargo dated in a
// range, with the cargo (from the mirror), its route and its consumer.

#include "store/sqlstore/report_routes.hpp"

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/route_records.hpp"

namespace vd::sqlstore::report_routes {

namespace detail_report_routes {

// A cargo that was deleted while its feedback stayed live is not read: its
// feedback belongs to no delivered cargo.
#define VD_FEEDBACK_COLUMNS                                                                            \
  "SELECT rcf.cargo_id, COALESCE(rcf.status, 0), IFNULL(rcf.certificates, ''), IFNULL(rcf.tdu_id, ''), " \
  "IFNULL(rcf.kva_ids, ''), "
#define VD_FEEDBACK_TAIL "COALESCE(rcf.measuring_ticket_date, 0), COALESCE(rcf.invoice_snapshot, '') "
constexpr std::string_view kSelectOwnFeedback =
    VD_FEEDBACK_COLUMNS "'', " VD_FEEDBACK_TAIL
    "FROM route_cargo_feedback rcf JOIN route_cargo rc ON rcf.cargo_id = rc.id "
    "WHERE rc.date BETWEEN ? AND ? AND rcf.deleted_at = 0 AND rc.deleted_at = 0";
constexpr std::string_view kSelectPeerFeedback =
    VD_FEEDBACK_COLUMNS "COALESCE(rcf.federation_name, ''), " VD_FEEDBACK_TAIL
    "FROM shared_route_cargo_feedback rcf JOIN shared_route_cargo rc ON rcf.cargo_id = rc.id "
    "WHERE rc.date BETWEEN ? AND ? AND rcf.deleted_at = 0 AND rc.deleted_at = 0 "
    "AND rcf.federation_id != ? AND rcf.connected_federation_id = ?";
#undef VD_FEEDBACK_COLUMNS
#undef VD_FEEDBACK_TAIL
using FeedbackColumns = std::tuple<std::string, std::int64_t, std::string, std::string, std::string, std::string,
                                   std::int64_t, std::string>;

constexpr std::string_view kSelectConsumer =
    "SELECT COALESCE(name, ''), COALESCE(e_invoice, 0), COALESCE(reg_no, '') FROM clients WHERE id=?";
constexpr std::string_view kSelectSharedConsumer =
    "SELECT COALESCE(name, ''), COALESCE(e_invoice, 0), COALESCE(reg_no, '') FROM shared_clients WHERE id=?";
using ConsumerColumns = std::tuple<std::string, bool, std::string>;

store::Error logged(std::string message) {
  vdlog::plain::Println(message);
  return store::Error{std::move(message), 0};
}

// One feedback row as read, its JSON columns decoded.
struct FeedbackRow {
  std::string CargoID;
  int Status = 0;
  std::vector<std::string> Certificates;
  std::string TduID;
  std::vector<std::string> KvaIDs;
  std::string FederationName;
  std::int64_t MeasuringDate = 0;
  std::optional<domain::InvoiceSnapshot> Snapshot;
};

store::Result<void> decodeList(const std::string& stored, std::vector<std::string>& out, const char* label) {
  if (stored.empty()) return {};
  std::optional<std::vector<std::string>> list;
  if (auto parsed = json::decode(stored, list); !parsed) {
    vdlog::plain::Println(label, stored);
    return std::unexpected(store::Error{parsed.error(), 0});
  }
  if (list) out = std::move(*list);
  return {};
}

store::Result<std::vector<FeedbackRow>> readFeedback(mysql::Pool& db, bool peers, std::int64_t from, std::int64_t to,
                                                     std::string_view own_federation_id) {
  auto rows = peers ? db.query<FeedbackColumns>(kSelectPeerFeedback, from, to, own_federation_id, own_federation_id)
                    : db.query<FeedbackColumns>(kSelectOwnFeedback, from, to);
  if (!rows) {
    vdlog::plain::Println(peers ? "Error fetching shared route cargo feedback:" : "Error fetching route cargo feedback:",
                          rows.error().message);
    return std::unexpected(rows.error());
  }
  std::vector<FeedbackRow> out;
  out.reserve(rows->size());
  for (auto& [cargo_id, status, certificates, tdu_id, kva_ids, federation_name, ticket_date, snapshot] : *rows) {
    FeedbackRow f;
    f.CargoID = std::move(cargo_id);
    f.Status = static_cast<int>(status);
    f.TduID = std::move(tdu_id);
    f.FederationName = std::move(federation_name);
    f.MeasuringDate = ticket_date;
    if (auto r = decodeList(certificates, f.Certificates, "Failed to parse certificates JSON:"); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = decodeList(kva_ids, f.KvaIDs, "Failed to parse kva_ids JSON:"); !r) return std::unexpected(r.error());
    if (!snapshot.empty() && snapshot != "null") {
      domain::InvoiceSnapshot s;
      if (auto parsed = json::decode(snapshot, s); !parsed) {
        vdlog::plain::Println("Failed to parse invoice_snapshot JSON:", parsed.error());
        return std::unexpected(store::Error{parsed.error(), 0});
      }
      f.Snapshot = std::move(s);
    }
    out.push_back(std::move(f));
  }
  return out;
}

// The consumer's name, e-invoice flag and registration number as stored.
store::Result<ConsumerColumns> readConsumer(mysql::Pool& db, bool peers, const domain::ReportRoute& row) {
  if (peers) {
    auto c = db.single<ConsumerColumns>(kSelectSharedConsumer, row.ConsumerID);
    if (!c) {
      vdlog::plain::Println("Error fetching consumer name from shared_clients:", c.error().message);
      return std::unexpected(c.error());
    }
    return std::move(*c);
  }
  auto own = db.optional<ConsumerColumns>(kSelectConsumer, row.ConsumerID);
  if (!own) {
    vdlog::plain::Println("Error fetching consumer name from clients:", own.error().message);
    return std::unexpected(own.error());
  }
  if (*own) return std::move(**own);
  vdlog::plain::Printf("No consumer found in clients for id=%s, in route=%s", row.ConsumerID, row.RouteCargoID);
  auto shared = db.single<ConsumerColumns>(kSelectSharedConsumer, row.ConsumerID);
  if (!shared) {
    if (shared.error().isNoRows()) vdlog::plain::Printf("No consumer found in shared_clients for id=%s", row.ConsumerID);
    vdlog::plain::Println("Error fetching consumer name:", shared.error().message);
    return std::unexpected(shared.error());
  }
  return std::move(*shared);
}

// The consumers one list has read, by consumer id (a list reads either own or
// mirrored rows, so the id alone decides the answer).
using Consumers = std::map<std::string, ConsumerColumns, std::less<>>;

// The consumer's name, e-invoice flag and registration number.
store::Result<void> fillConsumer(mysql::Pool& db, bool peers, const domain::Client* company, Consumers& consumers,
                                 domain::ReportRoute& row) {
  if (!peers && row.ConsumerID == company->ID) {
    row.ConsumerName = company->Name;
    row.ConsumerEInvoice = company->Einvoice;
    row.ConsumerRegNr = company->Vat;
    return {};
  }
  auto known = consumers.find(row.ConsumerID);
  if (known == consumers.end()) {
    auto read = readConsumer(db, peers, row);
    if (!read) return std::unexpected(read.error());
    known = consumers.emplace(row.ConsumerID, std::move(*read)).first;
  }
  std::tie(row.ConsumerName, row.ConsumerEInvoice, row.ConsumerRegNr) = known->second;
  return {};
}

store::Result<std::vector<domain::ReportRoute>> read(mysql::Pool& db, bool peers, const domain::Client* company,
                                                     std::string_view own_federation_id, std::int64_t from,
                                                     std::int64_t to) {
  auto feedback = readFeedback(db, peers, from, to, own_federation_id);
  if (!feedback) return std::unexpected(feedback.error());
  std::vector<domain::ReportRoute> out;
  out.reserve(feedback->size());
  std::map<std::string, domain::Route, std::less<>> routes;
  Consumers consumers;
  for (FeedbackRow& f : *feedback) {
    auto cargo = route_records::getRouteCargoByInvoiceNR(db, f.CargoID, domain::kFeedbackAccepted);
    if (!cargo) {
      vdlog::plain::Println(peers ? "Error fetching route cargo by invoice number:" : "Error fetching route cargo by ID:",
                            cargo.error().message);
      return std::unexpected(cargo.error());
    }
    if (!*cargo) return std::unexpected(logged("No route cargo found for cargoID: " + f.CargoID));
    domain::FeedbackRoute& c = **cargo;
    // A route carries many cargo: it is read once per list.
    auto known = routes.find(c.RouteID);
    if (known == routes.end()) {
      auto read = peers ? route_records::GetSharedRouteByID(db, c.RouteID) : route_records::GetRouteByID(db, c.RouteID);
      if (!read) {
        vdlog::plain::Println(peers ? "Error fetching shared route by ID:" : "Error fetching route by ID1:",
                              read.error().message);
        return std::unexpected(read.error());
      }
      known = routes.emplace(c.RouteID, std::move(*read)).first;
    }
    const domain::Route* route = &known->second;
    domain::ReportRoute row;
    row.RouteID = c.RouteID;
    row.Number = route->Number;
    row.RouteStatus = std::string(domain::ReportRouteStatus(*route));
    row.RouteRecord = *route;
    row.RouteCargoID = c.RouteCargoID;
    row.LogyardID = c.LogyardID;
    row.WarehouseID = c.WarehouseID;
    row.OrganizationName = peers ? f.FederationName : company->Name;
    row.DestinationID = c.DestinationID;
    row.ConsumerID = c.ConsumerID;
    row.WarehouseClientID = c.WarehouseClientID;
    row.InvoiceNR = c.InvoiceNR;
    row.ParentInvoice = c.ParentInvoice;
    if (c.RouteCargoAssortments) row.RouteCargoAssortments = std::move(*c.RouteCargoAssortments);
    row.Status = f.Status;
    row.TduID = std::move(f.TduID);
    row.KvaIDs = std::move(f.KvaIDs);
    row.InvoiceCertificates = std::move(f.Certificates);
    row.CreatedAt = c.Date;
    row.MeasuringDate = f.MeasuringDate;
    row.Fotoweb = c.Fotoweb;
    row.Snapshot = std::move(f.Snapshot);
    if (auto r = fillConsumer(db, peers, company, consumers, row); !r) return std::unexpected(r.error());
    domain::FillReportSnapshotNames(row);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace detail_report_routes

namespace drr = detail_report_routes;

store::Result<std::vector<domain::ReportRoute>> GetReportsRoutes(mysql::Pool& db, const domain::Client& company,
                                                                 std::int64_t from, std::int64_t to) {
  return drr::read(db, false, &company, {}, from, to);
}

store::Result<std::vector<domain::ReportRoute>> GetSharedConnectedReportsRoutes(mysql::Pool& db,
                                                                                std::string_view own_federation_id,
                                                                                std::int64_t from, std::int64_t to) {
  return drr::read(db, true, nullptr, own_federation_id, from, to);
}

}  // namespace vd::sqlstore::report_routes
