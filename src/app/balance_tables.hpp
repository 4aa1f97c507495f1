#pragma once

// The logyard and warehouse balance tables and the EUDR balance report.

#include <expected>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/balance_tables.hpp"
#include "domain/eudr_report.hpp"

namespace vd::store {
class ClientStore;
class DepartmentStore;
class DestinationStore;
class FederationStore;
class RouteStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class MapPull;
class Settings;
class Warehouses;

class BalanceTables {
 public:
  BalanceTables(store::SourceStore& sources, store::DepartmentStore& departments, store::DestinationStore& destinations,
                store::ClientStore& clients, store::FederationStore& federation, store::RouteStore& routes,
                Settings& settings, Warehouses& warehouses, MapPull& map_pull);
  BalanceTables(const BalanceTables&) = delete;
  BalanceTables& operator=(const BalanceTables&) = delete;

  // The wood at the own open logyards at the end of `date` (YYYY-MM-DD, UTC;
  // empty: now): one row per logyard, one column per specification.
  std::expected<domain::TableData, AppError> GetLogyardsTableData(std::string_view date);
  // The stock of every warehouse client at the end of `date`: one row per
  // warehouse client, one column per product attribute.
  std::expected<domain::TableData, AppError> GetWarehousesTableData(std::string_view date);
  // Pulls the peers' map data, then the EUDR balance per number.
  std::expected<std::vector<domain::ReportEudrBalance>, AppError> GetEudrTableData();

 private:
  store::SourceStore& sources_;
  store::DepartmentStore& departments_;
  store::DestinationStore& destinations_;
  store::ClientStore& clients_;
  store::FederationStore& federation_;
  store::RouteStore& routes_;
  Settings& settings_;
  Warehouses& warehouses_;
  MapPull& map_pull_;
};

}  // namespace vd::app
