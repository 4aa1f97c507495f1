// Peers' feedback on cargo delivered to this server's destinations.

#include "store/sqlstore/peer_feedback.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include "domain/routes.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/feedback_edit.hpp"
#include "store/sqlstore/route_records.hpp"

namespace vd::sqlstore::peer_feedback {

namespace detail_peer_feedback {

#define VD_PEER_FEEDBACK_COLUMNS                                                                                       \
  "f.cargo_id, COALESCE(f.status, 0), f.federation_id, f.federation_name, f.created_at, "                              \
  "COALESCE(f.measuring_ticket_date, 0) "
#define VD_PEER_FEEDBACK_WHERE "WHERE f.deleted_at = 0 AND f.federation_id <> ? AND f.connected_federation_id = ? "
#define VD_PEER_FEEDBACK_ROWS                                                                                          \
  "SELECT " VD_PEER_FEEDBACK_COLUMNS                                                                                   \
  "FROM shared_route_cargo_feedback f "                                                                                \
  "JOIN shared_route_cargo c ON c.id = f.cargo_id AND c.federation_id = f.federation_id " VD_PEER_FEEDBACK_WHERE
constexpr std::string_view kSelectBetween = VD_PEER_FEEDBACK_ROWS "AND c.date BETWEEN ? AND ? ORDER BY c.date DESC";
// The first few of a range: the cargo newest first by their date, each
// joined to its feedback, until there are enough (rather than every row of
// the range joined and sorted first).
constexpr std::string_view kSelectFirstBetween =
    "SELECT STRAIGHT_JOIN " VD_PEER_FEEDBACK_COLUMNS
    "FROM shared_route_cargo c "
    "JOIN shared_route_cargo_feedback f ON f.cargo_id = c.id AND f.federation_id = "
    "c.federation_id " VD_PEER_FEEDBACK_WHERE "AND c.date BETWEEN ? AND ? ORDER BY c.date DESC";
constexpr std::string_view kSelectUnaccepted = VD_PEER_FEEDBACK_ROWS "AND f.status <> 2 ORDER BY c.date DESC";
#undef VD_PEER_FEEDBACK_ROWS
#undef VD_PEER_FEEDBACK_WHERE
#undef VD_PEER_FEEDBACK_COLUMNS
using PeerFeedbackRow = std::tuple<std::string, std::int64_t, std::string, std::string, std::int64_t, std::int64_t>;

constexpr std::string_view kSelectCreatedAt =
    "SELECT created_at FROM shared_route_cargo_feedback WHERE cargo_id = ? AND deleted_at = 0 LIMIT 1";

}  // namespace detail_peer_feedback

namespace dpf = detail_peer_feedback;

store::Result<std::unique_ptr<store::FeedbackRows>> GetSharedConnectedRoutesFeedback(
    mysql::Pool& db, std::string_view own_federation_id, const domain::Client& company,
    std::optional<std::int64_t> date_from, std::optional<std::int64_t> date_to) {
  if (date_from.has_value() != date_to.has_value()) {
    vdlog::plain::Println(
        "Warning: Both dateFrom and dateTo must be provided for date filtering. Using default status != 2");
  }
  // The rows' keys when first needed, their cargo and routes a batch at a time.
  auto keys = [&db, own = std::string(own_federation_id), ranged = date_from && date_to, from = date_from.value_or(0),
               to = date_to.value_or(0)](
                  std::optional<std::size_t> at_most) -> store::Result<std::vector<dpf::PeerFeedbackRow>> {
    const std::string limit = at_most ? " LIMIT " + std::to_string(*at_most) : std::string();
    if (!ranged) return db.query<dpf::PeerFeedbackRow>(std::string(dpf::kSelectUnaccepted) + limit, own, own);
    const std::string_view sql = at_most ? dpf::kSelectFirstBetween : dpf::kSelectBetween;
    return db.query<dpf::PeerFeedbackRow>(std::string(sql) + limit, own, own, from, to);
  };
  return utils::keyedBatches<dpf::PeerFeedbackRow, domain::FeedbackRoute, store::Error>(
      std::move(keys),
      [&db, company](std::span<const dpf::PeerFeedbackRow> batch) -> store::Result<std::vector<domain::FeedbackRoute>> {
        std::vector<domain::FeedbackRoute> list;
        for (const auto& [cargo_id, status, federation_id, federation_name, created_at, ticket_date] : batch) {
          auto cargo = route_records::getRouteCargoByInvoiceNR(db, cargo_id, static_cast<int>(status));
          if (!cargo) {
            vdlog::plain::Println("Error fetching route cargo by invoice number:", cargo.error().message);
            continue;
          }
          // Gone from the mirror since the list began: left out.
          if (!*cargo) {
            vdlog::plain::Println("No route cargo found for cargoID: " + cargo_id);
            continue;
          }
          domain::FeedbackRoute& c = **cargo;
          auto route = route_records::GetSharedRouteByIDWithoutRouteCargo(db, c.RouteID);
          if (!route) {
            if (route.error().isNoRows()) {
              vdlog::plain::Println("No route found for cargoID: " + cargo_id);
              continue;
            }
            vdlog::plain::Println("Error fetching route by ID:", route.error().message);
            return std::unexpected(route.error());
          }
          domain::FeedbackRoute e;
          e.RouteID = std::move(c.RouteID);
          e.RouteCargoID = std::move(c.RouteCargoID);
          e.LogyardID = std::move(c.LogyardID);
          e.WarehouseID = std::move(c.WarehouseID);
          e.DestinationID = std::move(c.DestinationID);
          e.ConsumerID = std::move(c.ConsumerID);
          e.WarehouseClientID = std::move(c.WarehouseClientID);
          e.InvoiceNR = std::move(c.InvoiceNR);
          e.ParentInvoice = std::move(c.ParentInvoice);
          e.RouteCargoAssortments = std::move(c.RouteCargoAssortments);
          e.Date = c.Date;
          e.TransporterID = std::move(route->TransporterID);
          e.DriverID = std::move(route->DriverID);
          e.Status = static_cast<int>(status);
          e.CreatedAt = created_at;
          e.FederationID = federation_id;
          e.FederationName = federation_name;
          e.MeasuringTicketDate = ticket_date;
          e.OrganizationName = company.Name;
          if (auto named = feedback_edit::FillFeedbackNames(db, company, e, true); !named) {
            return std::unexpected(named.error());
          }
          list.push_back(std::move(e));
        }
        return list;
      });
}

store::Result<std::int64_t> GetSharedRouteFeedbackCreatedAt(mysql::Pool& db, std::string_view cargo_id) {
  auto created = db.optional<std::int64_t>(dpf::kSelectCreatedAt, cargo_id);
  if (!created) return std::unexpected(created.error());
  return created->value_or(0);
}

}  // namespace vd::sqlstore::peer_feedback
