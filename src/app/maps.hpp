#pragma once

// The pieces of the routing proxy and the map's answers that need no
// outside service: the HERE query, the GeoJSON made of HERE's answer, and the
// answers to a failed map-data pull.

#include <expected>
#include <string>
#include <string_view>

#include "app/app_error.hpp"
#include "app/map_pull.hpp"
#include "domain/maps.hpp"

namespace vd::app {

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

}  // namespace vd::app
