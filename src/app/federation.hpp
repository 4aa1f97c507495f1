#pragma once

// This server's place in the federation: its stamp on shared rows, the map
// data peers pull, its federation details, and the departments peers create
// here.

#include <array>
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
#include "domain/clients.hpp"
#include "domain/company.hpp"
#include "domain/departments.hpp"
#include "domain/federation.hpp"
#include "domain/federation_map.hpp"
#include "utils/batches.hpp"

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

// The lists of a map-data answer, in the order of their keys. The rows of one
// cursor time go in this order across the lists, then by id within a list.
enum class MapList : std::uint8_t {
  Departments,
  Destinations,
  Forwards,
  KpdcAnswers,
  Logyards,
  Machines,
  Rates,
  Cargo,
  CargoLines,
  Feedback,
  Routes,
  SourceTypes,
  Sources,
  Specifications,
  Timbers,
  TimbersAttributes,
  Transporters,
};
inline constexpr std::size_t kMapLists = 17;
// The list's key in the answer ("route_feedbacks").
std::string_view MapListKey(MapList list);

// The row type of each list.
template <MapList L>
struct MapRowOf;
template <>
struct MapRowOf<MapList::Departments> {
  using type = domain::Department;
};
template <>
struct MapRowOf<MapList::Destinations> {
  using type = domain::Destination;
};
template <>
struct MapRowOf<MapList::Forwards> {
  using type = domain::SourceForwards;
};
template <>
struct MapRowOf<MapList::KpdcAnswers> {
  using type = domain::TpAnswer;
};
template <>
struct MapRowOf<MapList::Logyards> {
  using type = domain::SourceLogyard;
};
template <>
struct MapRowOf<MapList::Machines> {
  using type = domain::TransporterCar;
};
template <>
struct MapRowOf<MapList::Rates> {
  using type = domain::Rate;
};
template <>
struct MapRowOf<MapList::Cargo> {
  using type = domain::RouteCargo;
};
template <>
struct MapRowOf<MapList::CargoLines> {
  using type = domain::RouteCargoAssortment;
};
template <>
struct MapRowOf<MapList::Feedback> {
  using type = domain::FeedbackRoute;
};
template <>
struct MapRowOf<MapList::Routes> {
  using type = domain::Route;
};
template <>
struct MapRowOf<MapList::SourceTypes> {
  using type = domain::SourceType;
};
template <>
struct MapRowOf<MapList::Sources> {
  using type = domain::Source;
};
template <>
struct MapRowOf<MapList::Specifications> {
  using type = domain::SourceSpecification;
};
template <>
struct MapRowOf<MapList::Timbers> {
  using type = domain::Product;
};
template <>
struct MapRowOf<MapList::TimbersAttributes> {
  using type = domain::ProductAttribute;
};
template <>
struct MapRowOf<MapList::Transporters> {
  using type = domain::Client;
};

// Which rows of one list an answer holds, in the order of cursor time then
// id: those after (since, from_id) and up to (upto, upto_id).
struct MapWindow {
  std::optional<std::int64_t> since;   // none: from the first
  std::optional<std::string> from_id;  // of the second since + 1, only the ids after it
  std::int64_t upto = 0;
  std::optional<std::string> upto_id;  // of the second upto, only the ids up to it
};

// A peer's request for the map data.
struct MapDataRequest {
  std::int64_t since = 0;
  // The peer takes the rows of one second in parts (it sends back `resume`).
  bool split = false;
  // Where within the second after `since` its last answer stopped, as that
  // answer named it; anything else is not used.
  std::string resume;
  // Called once the rows read show the answer to pass `short_answer` bytes,
  // before the rest of it is read and measured; an error ends the build with it.
  std::size_t short_answer = 0;
  std::function<std::optional<AppError>()> long_answer;
};

// A map-data answer as built before its lists are read: `head` holds the
// stamp and the cursor fields (no rows); each list is read over its window
// when its turn comes (Federation::MapRows).
struct MapDataExport {
  domain::FederationMapData head;
  std::int64_t since = 0;  // the peer's cursor
  std::array<MapWindow, kMapLists> windows{};
  std::vector<domain::Department> departments;      // every one, with the company's row
  std::optional<domain::Client> company_client;     // after the transporters
  std::array<std::size_t, kMapLists> list_bytes{};  // each list's bytes as measured
  std::size_t held_bytes = 0;                       // the most one of its lists holds while written
};

// The rows of one list, a batch at a time.
template <class T>
using MapRows = std::unique_ptr<utils::Batches<T, AppError>>;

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
  // database's time when the build began, or the stamp of the oldest write
  // still in flight then if earlier (store::WriteClock), less one second: a
  // row that such a write commits later, or that a write registered in the
  // second the build began stamps, then still comes with the next change set
  // (a peer stores a row received twice as an update).
  //
  // An answer holds at most MaxPeerExportRows rows (the departments and the
  // company's own rows aside) and at most MaxPeerExportSizeMB megabytes in
  // all: before either would pass, it stops at a cursor time, taking every
  // row changed up to that time and none later, with that time as
  // `sync_timestamp` and `has_more` set, so that a puller that stores the
  // cursor as always gets the rest with its next pulls, nothing twice. The
  // rows are measured as they are written to place the cut. The rows of the
  // first cursor time of an answer go whole to a peer that does not take
  // them in parts, however many; to one that does (`split`) they go in
  // parts, in the order of the lists' keys then ids: `sync_timestamp` is the
  // second before, and `resume` names the last row sent, which the peer
  // sends back. The cut is never below 1 (a puller keeps no cursor of 0).
  //
  // The lists are read in a fixed order and the first failing read ends the
  // build; every failure is logged and answered 400 "Bad request", as is a
  // missing federation identity. Each list's rows are read again over their
  // window when it is written (MapRows).
  std::expected<MapDataExport, AppError> BuildFederationMapData(const MapDataRequest& request);
  std::expected<MapDataExport, AppError> BuildFederationMapData(std::int64_t since) {
    return BuildFederationMapData(MapDataRequest{.since = since});
  }
  // The rows of list L of a built answer (the departments move out of it),
  // read at the first batch and then a batch at a time: a long list by its
  // ids in its own order, each batch's rows as they stand then (a row changed
  // since the build, and so past the window, is left out). Error of a batch:
  // 400 "Bad request" (a failed read, logged).
  template <MapList L>
  MapRows<typename MapRowOf<L>::type> MapListRows(MapDataExport& e);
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
