#pragma once

// Records of the map screen: the routing requests relayed to the outside
// routing services, the GeoJSON made of a HERE route, and the places of the
// map-data answer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/destinations.hpp"
#include "domain/sources.hpp"
#include "platform/json/fields.hpp"

namespace vd::domain {

// The points of a road to draw; for HERE each is [lat, lng], for
// OpenRouteService [lng, lat] as that service reads them.
struct RoutingRequest {
  std::vector<std::vector<double>> Coordinates;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("coordinates", &RoutingRequest::Coordinates)};
  }
};

// ---- What is read of HERE's route answer.

struct HereSummary {
  std::int64_t Length = 0;    // metres
  std::int64_t Duration = 0;  // seconds

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("length", &HereSummary::Length),
                               json::field("duration", &HereSummary::Duration)};
  }
};

struct HereSection {
  std::string Polyline;  // HERE's flexible polyline
  HereSummary Summary;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("polyline", &HereSection::Polyline),
                               json::field("summary", &HereSection::Summary)};
  }
};

struct HereRoute {
  std::vector<HereSection> Sections;

  static constexpr auto fields() { return vd::json::FieldList{json::field("sections", &HereRoute::Sections)}; }
};

struct HereRoutesAnswer {
  std::vector<HereRoute> Routes;
  std::string Title;  // of an error answer
  std::string Detail;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("routes", &HereRoutesAnswer::Routes),
                               json::field("title", &HereRoutesAnswer::Title),
                               json::field("detail", &HereRoutesAnswer::Detail)};
  }
};

// ---- The GeoJSON answered for a HERE route; keys in alphabetical order.

// One leg of the route.
struct Segment {
  std::int64_t Distance = 0;  // metres
  std::int64_t Duration = 0;  // seconds

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("distance", &Segment::Distance),
                               json::field("duration", &Segment::Duration)};
  }
};

struct RouteLineString {
  // [lng, lat] pairs of the whole route; null when no point was decoded.
  std::optional<std::vector<std::vector<double>>> Coordinates;
  std::string Type = "LineString";

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("coordinates", &RouteLineString::Coordinates),
                               json::field("type", &RouteLineString::Type)};
  }
};

struct RouteProperties {
  std::vector<Segment> Segments;

  static constexpr auto fields() { return vd::json::FieldList{json::field("segments", &RouteProperties::Segments)}; }
};

struct RouteFeature {
  RouteLineString Geometry;
  RouteProperties Properties;
  std::string Type = "Feature";

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("geometry", &RouteFeature::Geometry),
                               json::field("properties", &RouteFeature::Properties),
                               json::field("type", &RouteFeature::Type)};
  }
};

struct RouteFeatureCollection {
  std::vector<RouteFeature> Features;
  std::string Type = "FeatureCollection";

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("features", &RouteFeatureCollection::Features),
                               json::field("type", &RouteFeatureCollection::Type)};
  }
};

// A base-map tile as the tile service sent it.
struct MapTile {
  std::string Bytes;
  std::string ContentType;  // the service's Content-Type header
};

// ---- The map's places.

struct MapData {
  std::vector<Destination> Destinations;
  std::vector<SourceLogyard> Logyards;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("destinations", &MapData::Destinations),
                               json::field("logyards", &MapData::Logyards)};
  }
};

}  // namespace vd::domain
