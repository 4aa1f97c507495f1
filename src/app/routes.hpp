#pragma once

// Route drafts and route reads (app/routes.cpp), waypoint availability and
// checks (app/route_waypoints.cpp), route creation, the route price and the
// public price calculator (app/route_create.cpp).

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/federation.hpp"
#include "domain/feedback.hpp"
#include "domain/route_price.hpp"
#include "domain/route_waypoints.hpp"
#include "domain/routes.hpp"
#include "domain/sources.hpp"
#include "domain/user.hpp"

namespace vd::store {
class AdministrationStore;
class DepartmentStore;
class DestinationStore;
class FederationStore;
class RouteStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class Destinations;
class Settings;

class Routes {
 public:
  Routes(store::RouteStore& routes, store::FederationStore& federation, store::AdministrationStore& administration,
         store::DepartmentStore& departments, store::SourceStore& sources, store::DestinationStore& destinations,
         Settings& settings, Destinations& destination_area);
  Routes(const Routes&) = delete;
  Routes& operator=(const Routes&) = delete;

  // ---- Route drafts and route reads (app/routes.cpp)

  // Creates a draft when the route has no id, else saves the draft of that id.
  // Answers the draft's id, its status word and `draft`. Error: 500 with the
  // store's text.
  std::expected<domain::Route, AppError> SaveRouteDraft(const domain::Route& route, std::string_view user_id);
  // The route with its cargo (GetRouteByID). Error: 400 "Bad request".
  std::expected<domain::Route, AppError> GetRouteByID(std::string_view id);
  // A peer's route with its cargo from the mirror. Error: 400 "Bad request".
  std::expected<domain::Route, AppError> GetFederationRouteByID(std::string_view id);
  // The lines of a cargo as feedback sees them. Error: 400 "Bad request".
  std::expected<std::vector<domain::FeedbackAssortment>, AppError> GetRouteAssortment(std::string_view cargo_id);

  // ---- Waypoint availability and checks (app/route_waypoints.cpp)

  // Point id -> its judgement.
  using WaypointAvailabilityMap = std::map<std::string, domain::WaypointAvailability>;

  // The logyard of that id, own (deleted ones too) or, with an own federation
  // id, a peer's: missing, unavailable with the reason, or found.
  domain::WaypointAvailability logyardAvailability(std::string_view logyard_id, std::string_view own_federation_id,
                                                   const domain::User& user);
  // The live destination of that id, own or mirrored: found or missing.
  domain::WaypointAvailability destinationAvailability(std::string_view destination_id);
  // Why the logyard cannot be loaded at by the user (the first reason that
  // applies), empty when it can. `source` is null when it could not be read.
  std::string LogyardPickableReason(const domain::Source* source, const domain::SourceLogyard& logyard,
                                    const domain::User& user);
  // Every logyard and then every destination the waypoints name, except the
  // exempt ones, must be usable. Errors (400): the token read's failure,
  // "krautuve nav atrasta", "krautuvi vairs nevar izmantot: <reason>",
  // "piegādes vieta nav atrasta".
  std::expected<void, AppError> validateRouteWaypoints(const std::optional<std::vector<domain::FreeObject>>& waypoints,
                                                       const std::set<std::string>& exempt_logyards,
                                                       const std::set<std::string>& exempt_destinations,
                                                       const domain::User& user);
  // As validateRouteWaypoints for a patch: the stored route's points are exempt.
  std::expected<void, AppError> ValidateRouteCargoPointsOnPatch(const domain::Route& sent, const domain::Route& stored,
                                                                const domain::User& user);
  // The judgement of every point of the waypoints, with federation short names
  // (a failure to add them is only logged). Error: the token read's failure.
  std::expected<WaypointAvailabilityMap, AppError> waypointAvailability(
      const std::optional<std::vector<domain::FreeObject>>& waypoints, const domain::User& user);
  // The same for a stored route (deleted ones too). Error: 400 "Bad request"
  // (logged) when the route or the token cannot be read.
  std::expected<WaypointAvailabilityMap, AppError> RouteWaypointAvailability(std::string_view route_id,
                                                                             const domain::User& user);
  // Fills the federation short name of every found point; an empty map reads
  // nothing. Error: the short names' read.
  std::expected<void, AppError> EnrichPointsWithFederationShortNames(WaypointAvailabilityMap& points);

  // ---- Route creation and route price (app/route_create.cpp)

  // A route must carry cargo, every line an amount and a specification, and no
  // cargo two lines of one key (the source specification; the attribute for warehouse
  // cargo). Errors (400): "route cargo is required", "nav izvēlēts Kravas
  // sortiments", "duplicate assortments in route cargo".
  std::expected<void, AppError> CheckRouteCargo(const domain::Route& route);
  // No cargo may carry two lines of one key (as above); a repeat is logged
  // under the handler's name. Error (400): "duplicate assortments in route cargo".
  std::expected<void, AppError> CheckDuplicateRouteLines(const domain::Route& route, std::string_view handler);
  // The stamp of the new route's mirror rows: this server's federation id
  // (empty on a server without a federation identity) and the company's name.
  // Error: 400 "Bad request" (logged) when the company or the token cannot be read.
  std::expected<domain::Federation, AppError> RouteCreationHome();
  // Checks the waypoints, stores the route made by the user and prices it
  // from its rate. Answers the route as stored, before pricing. Errors (400):
  // the waypoint check's message, "Bad request", "neizdevās ielādēt tarifu".
  std::expected<domain::Route, AppError> CreateRoute(domain::Route route, const domain::Federation& home,
                                                     const domain::User& user);
  // The refusal of a route write whose rate cannot be read.
  static constexpr std::string_view kRateNotLoaded = "neizdevās ielādēt tarifu";

  // Recomputes the base price from the route's rate and the total from it, and
  // stores both, in one transaction holding the route's lock. An invoice-only
  // route has no rate and is left as it is. Error: the failed step's text (500).
  std::expected<void, AppError> recalculateRoutePrice(std::string_view route_id);

  // ---- Public price calculator (app/route_create.cpp)

  // The current fuel price and the newest live rate named "Meža (fisk.)".
  // Error: 400 "Bad request" (logged).
  std::expected<domain::PublicCalculatorData, AppError> GetPublicCalculatorData();

 private:
  store::RouteStore& routes_;
  store::FederationStore& federation_;
  store::AdministrationStore& administration_;
  store::DepartmentStore& departments_;
  store::SourceStore& sources_;
  store::DestinationStore& destinations_;
  Settings& settings_;
  Destinations& destination_area_;
};

}  // namespace vd::app
