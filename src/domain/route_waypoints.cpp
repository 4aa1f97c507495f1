/*
 * Gathers the ids that a route's waypoints name, using ReadWaypoint to classify each element, and
 * gives a judged point its JSON form and federation data from whichever record its variant holds.
 */
#include "domain/route_waypoints.hpp"

#include "platform/json/record.hpp"

namespace vd::domain {

WaypointRefs routeWaypointRefs(const std::optional<std::vector<FreeObject>>& waypoints) {
  WaypointRefs refs;
  if (!waypoints) return refs;
  for (const FreeObject& element : *waypoints) {
    WaypointRef ref = ReadWaypoint(element.Data);
    // Moving the id leaves ref.kind intact, so the next test still works; the sets collapse an id
    // that several waypoints name.
    if (ref.kind == WaypointRef::Kind::Logyard) refs.logyards.insert(std::move(ref.id));
    if (ref.kind == WaypointRef::Kind::Destination) refs.destinations.insert(std::move(ref.id));
  }
  return refs;
}

json::Value WaypointPoint::toJsonValue() const {
  return std::visit(
      [](const auto& record) -> json::Value {
        if constexpr (std::is_same_v<std::decay_t<decltype(record)>, std::monostate>) {
          return json::Value();
        } else {
          return json::toValue(record);
        }
      },
      Record);
}

std::expected<void, std::string> WaypointPoint::fromJsonValue(const json::Value&) {
  return std::unexpected("json: a waypoint's point is not read");
}

void WaypointPoint::setFederationShortName(std::string short_name) {
  // At most one get_if succeeds, so short_name is moved at most once; without a record it is
  // dropped.
  if (auto* logyard = std::get_if<SourceLogyard>(&Record)) logyard->FederationShortName = std::move(short_name);
  if (auto* destination = std::get_if<Destination>(&Record)) destination->FederationShortName = std::move(short_name);
}

std::pair<std::string_view, std::string_view> WaypointPoint::federation() const {
  // The returned views point into Record, so they must not outlive it or a change to it.
  if (const auto* logyard = std::get_if<SourceLogyard>(&Record))
    return {logyard->FederationID, logyard->FederationName};
  if (const auto* destination = std::get_if<Destination>(&Record)) {
    return {destination->FederationID, destination->FederationName};
  }
  return {};
}

}  // namespace vd::domain
