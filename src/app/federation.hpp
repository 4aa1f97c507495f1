#pragma once

// This server's place in the federation: its stamp on shared rows, the map
// data peers pull, its federation details, and the departments peers create
// here.

#include <cstdint>
#include <expected>

#include "app/app_error.hpp"
#include "domain/clients.hpp"
#include "domain/company.hpp"
#include "domain/departments.hpp"
#include "domain/federation.hpp"
#include "domain/federation_map.hpp"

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

class Federation {
 public:
  Federation(store::FederationStore& federation, store::SettingsStore& settings_store,
             store::DepartmentStore& departments, store::DestinationStore& destinations, store::SourceStore& sources,
             store::RouteStore& routes, store::ProductStore& products, store::AdministrationStore& administration,
             store::ClientDataStore& client_data, store::ClientStore& clients, Settings& settings);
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
  // change set (a peer stores a row received twice as an update). The lists
  // are read in a fixed order and the first failing read ends the build;
  // every failure is logged and answered 400 "Bad request", as is a missing
  // federation identity.
  std::expected<domain::FederationMapData, AppError> BuildFederationMapData(std::int64_t since);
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
};

}  // namespace vd::app
