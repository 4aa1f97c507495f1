// The trip description of the route list.

#include <gtest/gtest.h>

#include <string>

#include "domain/route_closing.hpp"

namespace unit_domain {

namespace {

TEST(RouteTripDesc, KeepsFirstAndVisitedPoints) {
  const std::string abcd = R"([{"properties":{"name":"A"},"loading_places":{"id":"L"}},{"properties":{"name":"B"}},)"
                           R"({"properties":{"name":"C"},"loading_places":{"id":"X"}},)"
                           R"({"properties":{"name":"D"},"destinations":{"id":"DST"}}])";
  struct Case {
    std::string waypoints, points, desc;
  };
  const Case cases[] = {
      {abcd, "L,DST", "A -> D"},
      {abcd, "DST", "A -> D"},       // the first element stays though not visited
      {abcd, "", "A"},               // no cargo
      {abcd, "L,,DST,,", "A -> D"},  // empty ids match nothing
      {abcd, "X,L,DST", "A -> C -> D"},
      {R"([{"properties":{"name":"B"}},{"properties":{"name":"L"},"loading_places":{"id":"L"}}])", "L", "L"},
      // Either place of an element may be the visited one.
      {R"([{"properties":{"name":"A"},"destinations":{"id":"D"}},)"
       R"({"properties":{"name":"M"},"loading_places":{"id":"Q"},"destinations":{"id":"D"}}])",
       "D", "A -> M"},
      {"null", "L", ""},
      {"{", "L", ""},
      {R"({"a":1})", "L", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vd::domain::RouteTripDesc(c.waypoints, c.points), c.desc) << c.waypoints << " / " << c.points;
  }
}

}  // namespace

}  // namespace unit_domain
