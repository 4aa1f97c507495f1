#pragma once

// Sender departments, feedback creation with its invoice snapshot, snapshot
// refresh and back-fill (app/invoice_snapshots.cpp).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/departments.hpp"
#include "domain/feedback.hpp"
#include "domain/routes.hpp"

namespace vd::store {
class AdministrationStore;
class ClientDataStore;
class ClientStore;
class DestinationStore;
class FederationStore;
class RouteStore;
class SettingsStore;
class SourceStore;
class UserStore;
}  // namespace vd::store

namespace vd::app {

class RoutePatch;

class InvoiceSnapshots {
 public:
  InvoiceSnapshots(store::RouteStore& routes, store::DestinationStore& destinations,
                   store::AdministrationStore& administration, store::SettingsStore& settings,
                   store::ClientStore& clients, store::ClientDataStore& client_data, store::UserStore& users,
                   store::SourceStore& sources, store::FederationStore& federation, RoutePatch& route_patch);
  InvoiceSnapshots(const InvoiceSnapshots&) = delete;
  InvoiceSnapshots& operator=(const InvoiceSnapshots&) = delete;

  // The sender department of a logyard's cargo: from the mirror tables when
  // `federation`, else from the own ones. A failure is written to the
  // diagnostic log and answers 400 "Bad request".
  std::expected<domain::Department, AppError> GetRouteSenderInfo(std::string_view logyard_id, bool federation);
  // The same for warehouse cargo: the department of the client's link to the warehouse.
  std::expected<domain::Department, AppError> GetRouteWarehouseSenderInfo(std::string_view warehouse_id,
                                                                          std::string_view client_id, bool federation);
  // The frozen waybill data of the cargo from the current master data; only
  // reads. Fails, with the read's own error text, only when the destination,
  // the route, the company forms, banks or company details, a peer sender's
  // server record or company details, or the consumer cannot be read.
  std::expected<domain::InvoiceSnapshot, AppError> BuildInvoiceSnapshot(const domain::RouteCargo& cargo);
  // Creates the cargo's feedback row with a snapshot, or without one when the
  // cargo or the snapshot cannot be built (logged). Only the creation's own
  // failure is returned (400 with its text).
  std::expected<void, AppError> CreateRouteCargoFeedbackWithSnapshot(
      std::string_view cargo_id, std::string_view tdu_id, const std::optional<std::vector<std::string>>& kva_ids,
      int status, std::int64_t measuring_ticket_date);
  // Rebuilds and overwrites the snapshot of the cargo's live feedback row (400 with the failure's text).
  std::expected<void, AppError> RefreshInvoiceSnapshot(std::string_view cargo_id);
  // The refresh endpoint: a cargo whose route is closed is refused
  // (CargoRouteOpen's answers), else RefreshInvoiceSnapshot, whose failure is
  // written to the diagnostic log.
  std::expected<void, AppError> RefreshOpenCargoInvoiceSnapshot(std::string_view cargo_id);
  // Gives a snapshot to every live feedback row without one (in a dry run only
  // builds them). Single failures are logged and counted; only the listing's
  // failure ends the run.
  std::expected<domain::InvoiceSnapshotBackfillResult, AppError> BackfillInvoiceSnapshots(bool dry_run);

 private:
  store::RouteStore& routes_;
  store::DestinationStore& destinations_;
  store::AdministrationStore& administration_;
  store::SettingsStore& settings_store_;
  store::ClientStore& clients_;
  store::ClientDataStore& client_data_;
  store::UserStore& users_;
  store::SourceStore& sources_;
  store::FederationStore& federation_;
  RoutePatch& route_patch_;
};

}  // namespace vd::app
