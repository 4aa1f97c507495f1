#pragma once

// Closing routes and the route list: the ready-to-close record and the trip
// description of the list.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/json/fields.hpp"

namespace vd::domain {

// A route that may be closed, as the two ready lists answer it.
struct RouteReadyToClose {
  std::string ID;
  std::string Number;  // display form, or the stored text when it does not fit
  std::int64_t Date = 0;
  std::int64_t CreatedAt = 0;
  std::int64_t MaxClosedAt = 0;  // newest acceptance among the live cargo's live feedback, 0 without any

  static constexpr auto fields() {
    using R = RouteReadyToClose;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("number", &R::Number),
        json::field("date", &R::Date),
        json::field("created_at", &R::CreatedAt),
        json::field("max_closed_at", &R::MaxClosedAt),
    };
  }
};

// The source type names whose old single-cargo routes close by themselves.
inline constexpr std::string_view kAutoCloseSourceTypeA = "Augošs mežs";
inline constexpr std::string_view kAutoCloseSourceTypeB = "Franko ceļš";
// How long after the last acceptance a route waits for the nightly closing.
inline constexpr std::int64_t kAutoCloseAgeSeconds = 345600;

// The trip description of the route list: the `properties.name` of the
// waypoints the route's cargo visits, joined with " -> ". `waypoints` is the
// stored JSON list, `cargo_points` the comma-joined point ids of the live
// cargo. An element that names neither a logyard nor a destination is
// skipped; the first element is kept, a later one only when its logyard or
// destination is a cargo point. Waypoints that do not decode give "".
std::string RouteTripDesc(std::string_view waypoints, std::string_view cargo_points);

}  // namespace vd::domain
