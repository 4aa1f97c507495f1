#pragma once

// The routing proxy and map tiles, the map's places and the peers' feedback
// list (app/maps.cpp), and the pieces of them that need no outside service:
// the HERE query, the GeoJSON made of HERE's answer, and the answers to a
// failed map-data pull.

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
#include "app/map_pull.hpp"
#include "app/results.hpp"
#include "domain/feedback.hpp"
#include "domain/maps.hpp"
#include "domain/user.hpp"
#include "platform/json/value.hpp"
#include "utils/calls_per_minute.hpp"
#include "utils/in_flight.hpp"

namespace vd::config {
class ConfigStore;
}
namespace vd::domain {
struct ServicesConfig;
}
namespace vd::store {
class DepartmentStore;
class DestinationStore;
class FederationStore;
class RouteStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class Destinations;
class Settings;

// The query of a HERE route request, keys in alphabetical order and values
// form-encoded: origin the first point, destination the last, one via per
// point between them, each as "%f,%f" of its first two numbers. Every point
// must hold two numbers.
std::string HereRouteQuery(const domain::RoutingRequest& request, std::string_view transport_mode,
                           std::string_view departure_time, std::string_view api_key);

// The GeoJSON of HERE's first route: one segment per section, the points of
// every polyline that decodes as [lng, lat]. Error: 404 with HERE's title
// (and ": " and the detail when there is one) or "No route found" when there
// is no route or the first has no section.
std::expected<domain::RouteFeatureCollection, AppError> HereRouteGeoJSON(const domain::HereRoutesAnswer& answer);

// The answer to a map-data pull that ended early: 400 "Bad request" for an
// unreadable peer list, 500 "Failed to parse response data" for an answer
// that does not decode, 500 with the failing list's message for a store.
AppError MapPullAnswer(const MapPullFailure& failure);

class Maps {
 public:
  Maps(store::SourceStore& sources, store::DestinationStore& destinations, store::FederationStore& federation,
       store::DepartmentStore& departments, store::RouteStore& routes, config::ConfigStore& config,
       const domain::ServicesConfig& services, Settings& settings, MapPull& map_pull, Destinations& destination_area);
  Maps(const Maps&) = delete;
  Maps& operator=(const Maps&) = delete;

  // A place for one routing call of the client at `remote` ("ip:port"); a call
  // of the open route also counts against the address's calls this minute.
  // Errors: 429 "Too many requests" (the address's calls this minute), 503
  // "Server busy" (every place taken).
  std::expected<utils::InFlight::Place, AppError> TakeRoutingPlace(std::string_view remote, bool open_route);
  // The largest answer body taken from the routing, tile and KPDC services
  // (MaxServiceAnswerSizeMB), in bytes, counted after decompression.
  std::size_t ServiceAnswerLimit() const;

  // HERE's route through the points ([lat, lng], at least two) as GeoJSON;
  // `mode` and `departure_time` empty ask for "truck" and "any". Errors: 400
  // "Bad request" (fewer than two points, a point without two numbers), 502
  // "Routing request failed" (not configured, unreachable, too slow, an answer
  // over ServiceAnswerLimit), 500
  // "Parse HERE response failed", 404 HERE's title and detail or "No route found".
  std::expected<domain::RouteFeatureCollection, AppError> GetHereRoute(const domain::RoutingRequest& request,
                                                                       std::string_view mode,
                                                                       std::string_view departure_time);
  // OpenRouteService's heavy-vehicle route through the points ([lng, lat])
  // with a search radius of 2000 m, its answer object whatever its status,
  // keys sorted. Every failure (an answer over ServiceAnswerLimit among them)
  // is logged and answers 500 "Internal server error".
  std::expected<json::Value, AppError> GetOpenRoute(const domain::RoutingRequest& request);
  // One base-map tile of HERE's raster service (`style` empty: "explore.day").
  // Errors: 400 "missing tile coordinates", 502 "HERE request failed: <cause>"
  // (the cause never holds the address or the key), HERE's status with "HERE
  // returned <status>", 500 "failed to read tile: <cause>" (a tile over
  // ServiceAnswerLimit among them).
  std::expected<domain::MapTile, AppError> GetHereTile(std::string_view z, std::string_view x, std::string_view y,
                                                       std::string_view style);

  // The map's places for the user after the map-data pull: own and (unless
  // `local_only`) peers' logyards and destinations, one per id (a later one
  // replacing an earlier one), own logyards narrowed to the user's departments,
  // both lists narrowed to the route's places when `route_id` is neither empty
  // nor "none". Errors are logged and carry the map's answers.
  std::expected<domain::MapData, AppError> GetMapData(const domain::User& user, std::string_view route_id,
                                                      bool local_only);
  // Fills the federation short name of every logyard and destination. Error:
  // the short names' read (nothing is changed then).
  std::expected<void, AppError> EnrichWithFederationShortNames(std::vector<domain::SourceLogyard>& logyards,
                                                               std::vector<domain::Destination>& destinations);

  // The peers' feedback on cargo delivered to this server's destinations,
  // after the map-data pull, as the company sees it, read a batch at a
  // time; dates used only as a pair (both >= 1); a server without a
  // federation identity lists nothing. Errors: 400 "Bad request" (company,
  // token, list; logged; one after entries were sent ends the list there),
  // the pull's answers.
  std::expected<std::unique_ptr<Rows<domain::FeedbackRoute>>, AppError> GetPeersConnectedFeedback(
      std::optional<std::int64_t> date_from, std::optional<std::int64_t> date_to);
  // The same list without the pull before it (nothing is read until its
  // rows are asked for).
  std::expected<std::unique_ptr<Rows<domain::FeedbackRoute>>, AppError> PeersConnectedFeedbackRows(
      std::optional<std::int64_t> date_from, std::optional<std::int64_t> date_to, bool pull = false);

 private:
  // Routing calls waiting for the routing services (MaxConcurrentRoutingCalls),
  // and the open routing route's calls by client address (RoutingCallsPerMinute).
  utils::InFlight routing_calls_;
  utils::CallsPerMinute open_routing_calls_;

  store::SourceStore& sources_;
  store::DestinationStore& destinations_;
  store::FederationStore& federation_;
  store::DepartmentStore& departments_;
  store::RouteStore& routes_;
  config::ConfigStore& config_;
  const domain::ServicesConfig& services_;
  Settings& settings_;
  MapPull& map_pull_;
  Destinations& destination_area_;
};

}  // namespace vd::app
