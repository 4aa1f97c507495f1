/*
 * Turns a route's stored waypoints into one line of text. The comma-joined ids first become a set,
 * then the decoded waypoints are walked once in stored order and each one's ids are looked up in
 * that set.
 */
#include "domain/route_closing.hpp"

#include <set>
#include <vector>

#include "domain/routes.hpp"
#include "platform/json/record.hpp"
#include "platform/json/value.hpp"

namespace vd::domain {

namespace detail_route_closing_domain {

// The view points into `element`, so it must not outlive it; a missing or non-text id gives an
// empty view.
std::string_view idUnder(const json::Value& element, std::string_view key) {
  const json::Value* place = element.find(key);
  if (place == nullptr) return {};
  const json::Value* id = place->find("id");
  if (id == nullptr || id->asString() == nullptr) return {};
  return *id->asString();
}

}  // namespace detail_route_closing_domain

std::string RouteTripDesc(std::string_view waypoints, std::string_view cargo_points) {
  using detail_route_closing_domain::idUnder;
  std::set<std::string, std::less<>> points;
  while (!cargo_points.empty()) {
    auto comma = cargo_points.find(',');
    points.emplace(cargo_points.substr(0, comma));
    if (comma == std::string_view::npos) break;
    cargo_points.remove_prefix(comma + 1);
  }
  std::vector<json::Value> elements;
  if (!json::decode(waypoints, elements)) return {};
  std::string desc;
  bool any = false;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const json::Value& e = elements[i];
    if (ReadWaypoint(e).kind == WaypointRef::Kind::None) continue;
    // Empty ids of cargo without a warehouse or consumer never match a point.
    auto visited = [&](std::string_view key) {
      auto id = idUnder(e, key);
      return !id.empty() && points.contains(id);
    };
    // `i` is the position in the stored list: when element 0 was skipped above, the next one still
    // has to match a point.
    if (i != 0 && !visited("loading_places") && !visited("destinations")) continue;
    std::string_view name;
    if (const json::Value* props = e.find("properties")) {
      if (const json::Value* n = props->find("name"); n != nullptr && n->asString() != nullptr) name = *n->asString();
    }
    // A kept waypoint without a name still takes its place: "A", unnamed, "B" gives "A ->  -> B".
    if (any) desc += " -> ";
    desc += name;
    any = true;
  }
  return desc;
}

}  // namespace vd::domain
