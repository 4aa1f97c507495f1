// Waypoint availability and checks: whether the logyards and destinations a
// route names can still be used by the requesting user.

#include <optional>
#include <string>
#include <utility>

#include "app/accounts.hpp"
#include "app/destinations.hpp"
#include "app/routes.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/department_store.hpp"
#include "store/destination_store.hpp"
#include "store/federation_store.hpp"
#include "store/route_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_route_waypoints {

// This server's federation id: the id of its access token, empty without one.
std::expected<std::string, AppError> ownFederationID(store::FederationStore& federation) {
  // Two levels to tell apart: a failed read is an error with status 400, while a successful read
  // may still hold no token.
  auto token = federation.GetAccessToken();
  if (!token) return std::unexpected(AppError{token.error().message, 400});
  // Without a token the id is empty, which logyardAvailability takes as the sign to skip the
  // lookup of peers' logyards.
  return *token ? (*token)->ID : std::string();
}

// Sets Missing and the reason but puts no record into Point and leaves Unavailable alone, so a
// caller has to test Missing as well as Unavailable.
domain::WaypointAvailability missing(std::string_view reason) {
  domain::WaypointAvailability judged;
  judged.Missing = true;
  judged.Reason = reason;
  return judged;
}

}  // namespace detail_route_waypoints

namespace rw = detail_route_waypoints;

// The checks run from top to bottom and the first hit gives the text, so their order decides what
// the user reads: a deleted logyard of a finished source is reported as deleted. The null test on
// the source has to stay ahead of the lines that read its DateFinished and Department.
std::string Routes::LogyardPickableReason(const domain::Source* source, const domain::SourceLogyard& logyard,
                                          const domain::User& user) {
  if (logyard.DeletedAt > 0) return std::string(domain::kLogyardDeleted);
  if (source == nullptr) return std::string(domain::kLogyardWithoutSource);
  if (source->DateFinished > 0) return std::string(domain::kSourceFinished);
  if (logyard.ExportComplete) return std::string(domain::kLogyardExportComplete);
  if (logyard.Inacessible) return std::string(domain::kLogyardInaccessible);
  if (logyard.Preparation) return std::string(domain::kLogyardInPreparation);
  // Own logyards are loaded at by the departments of their source only; a
  // user of no department and an administrator pass.
  if (logyard.FederationID.empty() && user.Role != kSystemAdminRole) {
    auto departments = departments_.GetUserDepartments(user.ID);
    // A failed read of the departments refuses the logyard, unlike an empty list, which lets the
    // user through.
    if (!departments) return std::string(domain::kNoDepartmentAccess);
    if (departments->empty()) return {};
    for (const domain::UserDepartment& d : *departments) {
      // One match is enough: a user in departments A and B may load at a source of B.
      if (d.DepartmentID == source->Department) return {};
    }
    return std::string(domain::kNoDepartmentAccess);
  }
  return {};
}

domain::WaypointAvailability Routes::logyardAvailability(std::string_view logyard_id,
                                                         std::string_view own_federation_id, const domain::User& user) {
  // A failed read counts as not found.
  auto logyard = sources_.GetLogyardByID(logyard_id);
  // The own logyard wins; the shared lookup runs only after the first one failed and only when
  // this server has a federation id to ask with.
  if (!logyard && !own_federation_id.empty()) logyard = sources_.GetSharedLogyardByID(logyard_id, own_federation_id);
  if (!logyard) return rw::missing(domain::kLogyardNotFound);
  auto source = sources_.GetSourceByID(logyard->SourceID);
  domain::WaypointAvailability judged;
  // An unreadable source is passed on as null and turns into a reason instead of an error. The
  // reason must be worked out before the logyard is moved into the record below.
  judged.Reason = LogyardPickableReason(source ? &*source : nullptr, *logyard, user);
  judged.Unavailable = !judged.Reason.empty();
  // The record is kept for an unavailable logyard too, so the caller can still show the point next
  // to its reason.
  judged.Point.Record = std::move(*logyard);
  return judged;
}

domain::WaypointAvailability Routes::destinationAvailability(std::string_view destination_id) {
  auto destination = destinations_.GetDestinationByID(destination_id);
  // The mirrored lookup needs no federation id here, so it follows any failed own lookup.
  if (!destination) destination = destinations_.GetSharedDestinationByID(destination_id);
  if (!destination) return rw::missing(domain::kDestinationNotFound);
  domain::WaypointAvailability judged;
  judged.Point.Record = std::move(*destination);
  return judged;
}

// Stops at the first point that fails, logyards before destinations. The token is read before the
// exemptions are looked at, so a failed token read refuses the route even when every point is
// exempt.
std::expected<void, AppError> Routes::validateRouteWaypoints(
    const std::optional<std::vector<domain::FreeObject>>& waypoints, const std::set<std::string>& exempt_logyards,
    const std::set<std::string>& exempt_destinations, const domain::User& user) {
  auto own_id = rw::ownFederationID(federation_);
  if (!own_id) return std::unexpected(own_id.error());
  const domain::WaypointRefs refs = domain::routeWaypointRefs(waypoints);
  for (const std::string& id : refs.logyards) {
    if (exempt_logyards.contains(id)) continue;
    const domain::WaypointAvailability judged = logyardAvailability(id, *own_id, user);
    if (judged.Missing) return std::unexpected(AppError{std::string(domain::kLogyardNotFound), 400});
    if (judged.Unavailable) {
      return std::unexpected(AppError{std::string(domain::kLogyardUnusablePrefix) + judged.Reason, 400});
    }
  }
  for (const std::string& id : refs.destinations) {
    if (exempt_destinations.contains(id)) continue;
    // A destination is either found or missing and has no unavailable state, so one test is
    // enough.
    if (destinationAvailability(id).Missing) {
      return std::unexpected(AppError{std::string(domain::kDestinationNotFound), 400});
    }
  }
  return {};
}

// With logyards L1 and L2 stored and L1 and L3 sent, only L3 is judged. A route can therefore
// still be edited after one of its old logyards was finished or deleted.
std::expected<void, AppError> Routes::ValidateRouteCargoPointsOnPatch(const domain::Route& sent,
                                                                      const domain::Route& stored,
                                                                      const domain::User& user) {
  const domain::WaypointRefs had = domain::routeWaypointRefs(stored.Waypoints);
  return validateRouteWaypoints(sent.Waypoints, had.logyards, had.destinations, user);
}

std::expected<void, AppError> Routes::EnrichPointsWithFederationShortNames(WaypointAvailabilityMap& points) {
  if (points.empty()) return {};
  // The names are read once for the whole map and before any point is touched, so a failure here
  // leaves the points as they were.
  auto names = destination_area_.FederationShortNames();
  if (!names) return std::unexpected(names.error());
  for (auto& [id, judged] : points) {
    const auto [federation_id, federation_name] = judged.Point.federation();
    // Missing points carry no record to put a name on.
    if (judged.Point.isJsonEmpty()) continue;
    judged.Point.setFederationShortName(Destinations::federationShortName(*names, federation_id, federation_name));
  }
  return {};
}

// Judges the points as validateRouteWaypoints does, but collects the results instead of stopping
// at the first unusable one, and exempts nothing.
std::expected<Routes::WaypointAvailabilityMap, AppError> Routes::waypointAvailability(
    const std::optional<std::vector<domain::FreeObject>>& waypoints, const domain::User& user) {
  auto own_id = rw::ownFederationID(federation_);
  if (!own_id) return std::unexpected(own_id.error());
  const domain::WaypointRefs refs = domain::routeWaypointRefs(waypoints);
  WaypointAvailabilityMap points;
  for (const std::string& id : refs.logyards) points[id] = logyardAvailability(id, *own_id, user);
  for (const std::string& id : refs.destinations) points[id] = destinationAvailability(id);
  if (auto enriched = EnrichPointsWithFederationShortNames(points); !enriched) {
    vdlog::plain::Println("Failed to enrich federation short names:", enriched.error().message);
  }
  return points;
}

std::expected<Routes::WaypointAvailabilityMap, AppError> Routes::RouteWaypointAvailability(std::string_view route_id,
                                                                                           const domain::User& user) {
  auto route = routes_.GetRouteByID(route_id);
  if (!route) return std::unexpected(Logged400(route.error().message));
  auto points = waypointAvailability(route->Waypoints, user);
  // The inner error carries the token read's own text; it goes through Logged400 here, like the
  // failed route read above.
  if (!points) return std::unexpected(Logged400(points.error().message));
  return points;
}

}  // namespace vd::app
