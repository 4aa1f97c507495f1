#pragma once

// The invoice cost report, the cost split of one report cargo and the
// look-ups the cost reports share (app/invoice_cost_report.cpp,
// app/report_lookups.cpp).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "app/report_lookups.hpp"
#include "app/results.hpp"
#include "domain/destinations.hpp"
#include "domain/reports.hpp"
#include "domain/user.hpp"

namespace vd::store {
class AdministrationStore;
class ClientStore;
class DepartmentStore;
class DestinationStore;
class FederationStore;
class RouteStore;
class SourceStore;
class UserStore;
}  // namespace vd::store

namespace vd::app {

class MapPull;
class Settings;

class ReportsInvoiceCost {
 public:
  ReportsInvoiceCost(store::FederationStore& federation, store::DepartmentStore& departments,
                     store::SourceStore& sources, store::RouteStore& routes, store::DestinationStore& destinations,
                     store::AdministrationStore& administration, store::ClientStore& clients, store::UserStore& users,
                     Settings& settings, MapPull& map_pull);
  ReportsInvoiceCost(const ReportsInvoiceCost&) = delete;
  ReportsInvoiceCost& operator=(const ReportsInvoiceCost&) = delete;

  // Pulls the peers' map data, which the report reads from the mirror
  // tables. A pull that ends early gives its answer (MapPullAnswer) and,
  // unless a store failed, writes the pull's error line.
  std::expected<void, AppError> PullReportMapData();

  // The rows of the invoice cost report for cargo dated from..to: the own rows
  // then the peers' connected rows, those the user may see, one row per
  // assortment with the route's costs split onto it. The map-data pull has
  // run before.
  //
  // Made a batch at a time as the answer is taken (store::RouteStore::
  // GetReportsRoutes): the cargo of both reads, in the order of their dates,
  // are read here; each batch reads the rows of its next cargo (at least
  // `batch` of them) as they stand then, each row whole from one state of the
  // data, completes them, splits their costs and gives the report's rows in
  // the order of their cargo. Between batches
  // the rows hold their cargo ids and what the batches share: the look-ups
  // of master data (destinations, rates, warehouse clients, logyards with
  // their sources, clients, drivers), counted in heldBytes. A cargo deleted,
  // or moved out of the range, since the report began is left out with its
  // line.
  //
  // Errors: 400 "Bad request" (no federation identity, a failed read of the
  // company, the departments or either read's cargo); a batch fails with 400
  // "Bad request" for a failed read or look-up of its rows' preparation.
  static constexpr std::size_t kInvoiceCostBatch = 64;
  std::expected<std::unique_ptr<Rows<domain::ReportRoute>>, AppError> InvoiceCostRows(
      const domain::User& user, std::int64_t from, std::int64_t to, std::size_t batch = kInvoiceCostBatch);

  // The cost split of one prepared cargo row: finds its destination, volumes,
  // hourly rate, warehouse client and transporter and hands one row per
  // assortment to `emit` (domain::SplitCargoCosts). A failed look-up drops
  // the cargo, an invalid line stops it there; both only write their lines.
  // `lookups` holds what the request has read for the row.
  void SplitReportCargo(const domain::ReportRoute& row, ReportLookups& lookups,
                        const std::function<void(domain::ReportRoute&&)>& emit);

  // The destination of a report row from the request's look-ups (the own
  // table, else the mirror); null (and its lines) when neither holds it.
  // `debug` writes the line of the failed own read.
  const domain::Destination* FindReportDestination(const std::string& destination_id, ReportLookups& lookups,
                                                   bool debug);
  // The rate's hourly price from the request's look-ups; nullopt (and its line
  // naming the route) when unreadable.
  std::optional<double> FindReportHourlyRate(const std::string& rate_id, const std::string& route_id,
                                             ReportLookups& lookups);

  // Each reads into `lookups` what the rows need and the request has not read
  // yet, with a few statements whatever the rows. A failed read of the
  // destinations, rates, clients or drivers is kept as the failure of each id
  // it was to read; one of the warehouse clients or logyards is answered
  // 400 "Bad request" (as the report's preparation answers it).
  void ReadReportDestinations(const std::vector<domain::ReportRoute>& rows, ReportLookups& lookups);
  void ReadReportRates(const std::vector<domain::ReportRoute>& rows, ReportLookups& lookups);
  std::expected<void, AppError> ReadReportWarehouseClients(const std::vector<domain::ReportRoute>& rows,
                                                           ReportLookups& lookups);
  std::expected<void, AppError> ReadReportPlaces(const std::vector<domain::ReportRoute>& rows,
                                                 std::string_view own_federation_id, ReportLookups& lookups);
  void ReadReportClients(std::vector<std::string> ids, ReportLookups& lookups);
  void ReadReportDrivers(const std::vector<domain::ReportRoute>& rows, ReportLookups& lookups);

 private:
  store::FederationStore& federation_;
  store::DepartmentStore& departments_;
  store::SourceStore& sources_;
  store::RouteStore& routes_;
  store::DestinationStore& destinations_;
  store::AdministrationStore& administration_;
  store::ClientStore& clients_;
  store::UserStore& users_;
  Settings& settings_;
  MapPull& map_pull_;
};

}  // namespace vd::app
