#pragma once

// This server's place in the federation: its stamp on shared rows, the map
// data peers pull, its federation details, and the departments peers create
// here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>

#include "app/app_error.hpp"
#include "domain/clients.hpp"
#include "domain/company.hpp"
#include "domain/departments.hpp"
#include "domain/federation.hpp"
#include "domain/federation_map.hpp"
#include "store/export_window.hpp"

namespace vd::config {
class ConfigStore;
}

namespace vd::store {
class AdministrationStore;
class ClientDataStore;
class ClientStore;
class DepartmentStore;
class DestinationStore;
class FederationStore;
class ProductStore;
class RouteStore;
class SettingsStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class Settings;

// A map-data answer as built before its long lists are read: `head` holds
// the stamp, the cursor fields, the departments and every list but the five
// route exports, already cut; those five are read over `window` when the
// answer is written (a page at a time where `paged` says so, indexed by
// store::RouteExport).
struct MapDataExport {
  domain::FederationMapData head;
  store::ExportWindow window;
  std::array<bool, 5> paged{};
  std::size_t page_rows = 0;  // the rows of one page
};

class Federation {
 public:
  Federation(store::FederationStore& federation, store::SettingsStore& settings_store,
             store::DepartmentStore& departments, store::DestinationStore& destinations, store::SourceStore& sources,
             store::RouteStore& routes, store::ProductStore& products, store::AdministrationStore& administration,
             store::ClientDataStore& client_data, store::ClientStore& clients, Settings& settings,
             config::ConfigStore& config);
  Federation(const Federation&) = delete;
  Federation& operator=(const Federation&) = delete;

  // The stamp of this server's own shared rows: the id of its federation
  // access token and the company's name. Errors: 400 "Bad request" when the
  // token cannot be read or this server has none (both logged).
  std::expected<domain::Federation, AppError> HomeFederation(const domain::Company& company);

  // The map data a peer pulls for `since` (<= 0: the full sets), stamped with
  // this server's federation id and company name. `sync_timestamp` is the
  // time the build began less one second: a row written in the second the
  // build began, after its list was read, then still comes with the next
  // change set (a peer stores a row received twice as an update).
  //
  // An answer holds at most MaxPeerExportRows rows (the departments and the
  // company's own rows aside): past them it stops at a cursor time, taking
  // every row changed up to that time and none later, with that time as
  // `sync_timestamp` and `has_more` set, so that a puller that stores the
  // cursor as always gets the rest with its next pulls, nothing twice. Rows
  // of one cursor time always go together, in one answer however many; the
  // cut is never below 1 (a puller keeps no cursor of 0).
  //
  // The lists are read in a fixed order and the first failing read ends the
  // build; every failure is logged and answered 400 "Bad request", as is a
  // missing federation identity. The five route exports are read afterwards,
  // as the answer is written (EachRoute and its siblings).
  std::expected<MapDataExport, AppError> BuildFederationMapData(std::int64_t since);
  // The rows of one route export of a built answer, in batches no longer than
  // the answer's bound; `each` false stops early. Error: 400 "Bad request"
  // (a failed read, logged).
  std::expected<void, AppError> EachRoute(const MapDataExport& e,
                                          const std::function<bool(const domain::Route&)>& each);
  std::expected<void, AppError> EachRouteCargo(const MapDataExport& e,
                                               const std::function<bool(const domain::RouteCargo&)>& each);
  std::expected<void, AppError> EachRouteCargoAssortment(
      const MapDataExport& e, const std::function<bool(const domain::RouteCargoAssortment&)>& each);
  std::expected<void, AppError> EachRouteFeedback(const MapDataExport& e,
                                                  const std::function<bool(const domain::FeedbackRoute&)>& each);
  std::expected<void, AppError> EachKpdcAnswer(const MapDataExport& e,
                                               const std::function<bool(const domain::TpAnswer&)>& each);
  // The company as a department in the lists peers pull: no admin flag,
  // stamped with this server's federation.
  static domain::Department CompanyFederationDepartment(const domain::Company& company, const domain::Federation& home);
  // The company as a transporter client (`partner_type` [2]) in the map data.
  static domain::Client CompanyTransporterClient(const domain::Company& company);

  // The company record with this server's federation id. Errors: 400 "Bad
  // request" (the company details, the federation token unreadable (logged)
  // or absent).
  std::expected<domain::Company, AppError> GetFederationDetails();

  // Stores a department a peer creates here, as the peer sent it. Error: 400
  // "Bad request" (the store's failure, logged).
  std::expected<domain::Department, AppError> CreateFederationDepartment(const domain::Department& department);

 private:
  store::FederationStore& federation_;
  store::SettingsStore& settings_store_;
  store::DepartmentStore& departments_;
  store::DestinationStore& destinations_;
  store::SourceStore& sources_;
  store::RouteStore& routes_;
  store::ProductStore& products_;
  store::AdministrationStore& administration_;
  store::ClientDataStore& client_data_;
  store::ClientStore& clients_;
  Settings& settings_;
  config::ConfigStore& config_;
};

}  // namespace vd::app
