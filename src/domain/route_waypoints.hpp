#pragma once

// The points a route's waypoints name, and the judgement of one point: found
// or missing, usable or not, and why not.

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "domain/destinations.hpp"
#include "domain/routes.hpp"
#include "domain/sources.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/value.hpp"

namespace vd::domain {

// The logyard ids and the destination ids a waypoint list names (an element
// naming both counts as a logyard).
struct WaypointRefs {
  std::set<std::string> logyards;
  std::set<std::string> destinations;
};
WaypointRefs routeWaypointRefs(const std::optional<std::vector<FreeObject>>& waypoints);

// The record a judged point was found as: a logyard or a destination; none
// when missing. Written only, never read.
struct WaypointPoint {
  std::variant<std::monostate, SourceLogyard, Destination> Record;

  json::Value toJsonValue() const;
  std::expected<void, std::string> fromJsonValue(const json::Value&);
  bool isJsonEmpty() const { return std::holds_alternative<std::monostate>(Record); }
  // The short name of the record's federation, when there is a record.
  void setFederationShortName(std::string short_name);
  // The record's federation id and name; empty without a record.
  std::pair<std::string_view, std::string_view> federation() const;
};

struct WaypointAvailability {
  WaypointPoint Point;
  bool Missing = false;
  bool Unavailable = false;  // found but cannot be loaded at
  std::string Reason;

  static constexpr auto fields() {
    using W = WaypointAvailability;
    return vd::json::FieldList{
        json::field("point", &W::Point, json::omitEmpty),
        json::field("missing", &W::Missing, json::omitEmpty),
        json::field("unavailable", &W::Unavailable, json::omitEmpty),
        json::field("reason", &W::Reason, json::omitEmpty),
    };
  }
};

// Reasons a point fails its check.
inline constexpr std::string_view kLogyardNotFound = "krautuve nav atrasta";
inline constexpr std::string_view kLogyardDeleted = "krautuve ir dzēsta";
inline constexpr std::string_view kLogyardWithoutSource = "krautuves cirsma nav atrodama";
inline constexpr std::string_view kSourceFinished = "cirsma ir pabeigta";
inline constexpr std::string_view kLogyardExportComplete = "krautuvē izvešana ir pabeigta";
inline constexpr std::string_view kLogyardInaccessible = "krautuve nav pieejama piebraukšanai";
inline constexpr std::string_view kLogyardInPreparation = "krautuve ir sagatavošanas statusā";
inline constexpr std::string_view kNoDepartmentAccess = "nav piekļuves nodaļai";
inline constexpr std::string_view kDestinationNotFound = "piegādes vieta nav atrasta";
// The prefix of a refused logyard's error, followed by its reason.
inline constexpr std::string_view kLogyardUnusablePrefix = "krautuvi vairs nevar izmantot: ";

}  // namespace vd::domain
