#pragma once

// Driver views and updates, invoice-only routes and waybill certificates
// (app/driver_views.cpp).
//
// Completing a route sends a ShipmentStatus for each announced cargo before
// the route is written.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/driver_views.hpp"
#include "domain/fleet.hpp"
#include "domain/routes.hpp"
#include "domain/user.hpp"

namespace vd::store {
class AdministrationStore;
class ClientStore;
class DestinationStore;
class FederationStore;
class RouteStore;
class SettingsStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class Papinet;
class RoutePatch;
class Routes;

class DriverViews {
 public:
  DriverViews(store::RouteStore& routes, store::FederationStore& federation, store::ClientStore& clients,
              store::SettingsStore& settings, store::AdministrationStore& administration,
              store::DestinationStore& destinations, store::SourceStore& sources, RoutePatch& route_patch,
              Papinet& papinet, Routes& route_ops);
  DriverViews(const DriverViews&) = delete;
  DriverViews& operator=(const DriverViews&) = delete;

  // The car's driver user ids ([] for none). Error: 400 "Bad request" (logged).
  std::expected<std::vector<std::string>, AppError> GetCarDrivers(std::string_view car_id);
  // The cars the user drives ([] for none). Error: 400 "Bad request" (logged).
  std::expected<std::vector<domain::TransporterCar>, AppError> GetDriverCars(std::string_view user_id);
  // The car's current route, or none. Error: 400 "Bad request" (logged).
  std::expected<std::optional<domain::Route>, AppError> GetDriverRoutes(std::string_view car_id);
  // The user's open routes, newest first ([] for none). Error: 400 "Bad request" (logged).
  std::expected<std::vector<domain::Route>, AppError> GetRoutesByUser(std::string_view user_id);

  // The open route a driver's update names. Errors: 400 "Bad request" (logged)
  // when it cannot be read, 403 "Route is closed".
  std::expected<domain::Route, AppError> openRouteForDriver(std::string_view route_id);
  // The driver's route update: PrepareDriverRouteUpdate, a ShipmentStatus
  // "Original" for each cargo it answers, then UpdateDriverRoute. Statuses
  // sent before a failure stay sent, with their PF ids kept; the route row is
  // then left as it was, and the error is the failed sender's answer, or 400
  // "Bad request" when it has none (the cause logged).
  std::expected<void, AppError> UpdateDriverRouteWithStatuses(const domain::DriverRouteUpdate& update);
  // Checks the route and writes its driver and trailer. Errors: as
  // openRouteForDriver; 400 "Bad request" (logged).
  std::expected<void, AppError> UpdateDriverRouteTrailer(const domain::DriverRouteTrailerUpdate& update);
  // Writes the loaded volume of a line of an open route. Errors: 400 "Amount
  // must be >= 0", 400 "Bad request" (logged; also for an unknown line), 403
  // "Route is closed".
  std::expected<domain::RouteCargoAssortment, AppError> UpdateLoaded(const domain::AmountLoadedUpdate& update);

  // Stores an invoice-only route made by the user: both placeholders are
  // required, lines are checked for repeats only, nothing is priced. Errors
  // (400): "Bad request" (also for a route with a real car or rate),
  // "duplicate assortments in route cargo".
  std::expected<domain::Route, AppError> CreateRouteFeedbackInvoice(domain::Route route, const domain::User& user);
  // Deletes a live, open invoice-only route with its cargo, lines and
  // feedback. Errors: 400 "failed to get route: <cause>", 400 "only routes
  // with placeholder car_id and rate_id can be deleted", 403 "Route is
  // closed", 400 "failed to delete route: <cause>".
  std::expected<void, AppError> DeleteRouteFromFeedback(std::string_view route_id);

  // The waybill's certificate texts and EUDR ids of an own cargo, worked out
  // from its origin and its recipient; writes nothing. Error: the failed
  // read's text (logged where it fails).
  struct WaybillCertData {
    std::vector<std::string> certificates;
    std::vector<std::string> eudr_ids;
  };
  std::expected<WaybillCertData, std::string> collectCertData(std::string_view cargo_id);
  // Works the lists out anew and overwrites the stored ones. Errors (400):
  // "Failed to collect cert data", "Neizdevās atjaunot pavadzīmes sertifikātus".
  std::expected<void, AppError> RefreshCargoCertificates(std::string_view cargo_id);

 private:
  // Checks the route the update names and, when it reports the route
  // completed, answers the cargo that need a ShipmentStatus "Original": those
  // without a parent waybill whose feedback holds a TDU id and KVA ids but no
  // PF id. Errors: as openRouteForDriver; 400 "Bad request" for a base price
  // or price beyond its bound that is not the stored one (RoutePricesInBounds),
  // and when the company or a feedback cannot be read.
  std::expected<std::vector<domain::RouteCargo>, AppError> PrepareDriverRouteUpdate(
      const domain::DriverRouteUpdate& update);
  // Error: 400 "Bad request" (logged).
  std::expected<void, AppError> UpdateDriverRoute(const domain::DriverRouteUpdate& update);

  store::RouteStore& routes_;
  store::FederationStore& federation_;
  store::ClientStore& clients_;
  store::SettingsStore& settings_;
  store::AdministrationStore& administration_;
  store::DestinationStore& destinations_;
  store::SourceStore& sources_;
  RoutePatch& route_patch_;
  Papinet& papinet_;
  Routes& route_ops_;
};

}  // namespace vd::app
