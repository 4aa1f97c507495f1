// The points a route's waypoint list names.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "domain/route_waypoints.hpp"
#include "platform/json/record.hpp"

namespace unit_domain {

namespace route_waypoints_test {

// An element gives at most one id. L1 hides the D0 beside it, an empty logyard id lets D2 through,
// and an id that is a number or a place that is plain text gives nothing. L1 and D1 occur twice
// but are kept once, as the results are sets.
TEST(RouteWaypointRefs, LogyardsWinDestinationsOtherwiseNothing) {
  vd::domain::Route r;
  ASSERT_TRUE(vd::json::decode(
      R"({"waypoints":[{"loading_places":{"id":"L1"},"destinations":{"id":"D0"}},{"destinations":{"id":"D1","kpdc":4}},)"
      R"({"loading_places":{"id":""},"destinations":{"id":"D2"}},{"loading_places":{"id":5}},{"loading_places":"L9"},)"
      R"({"destinations":{"id":"D1"}},{"properties":{}},{"loading_places":{"id":"L1"}}]})",
      r));
  const vd::domain::WaypointRefs refs = vd::domain::routeWaypointRefs(r.Waypoints);
  EXPECT_EQ(refs.logyards, (std::set<std::string>{"L1"}));
  EXPECT_EQ(refs.destinations, (std::set<std::string>{"D1", "D2"}));
  EXPECT_TRUE(vd::domain::routeWaypointRefs(std::nullopt).logyards.empty());
}

}  // namespace route_waypoints_test

}  // namespace unit_domain
