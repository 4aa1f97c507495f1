// Judging the points of a route: the reasons in their order, the department
// rule, the availability map of a stored route and the exemptions of a patch.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"

namespace integration_route_create {

namespace route_create_test {

inline Reply availability(const std::string& route_id, const Caller& who) {
  // The id is passed both in the path and as a named parameter, because no router is there to take
  // it out of the path.
  return call(&Routes::getRouteWaypointAvailability, "GET", "/api/fendo/routes/" + route_id + "/waypoints/availability",
              who, "", {{"id", route_id}});
}

// The points are stored as raw JSON text, so a test can pass null, an empty list or elements with
// unknown keys.
inline std::string addRouteWithPoints(const std::string& points) {
  const std::string id = vd::utils::NewID();
  seed("routes", {{"id", id}, {"number", "20261201-0001"}, {"route", "null"}, {"waypoints", points}});
  return id;
}

TEST(RouteWaypoints, ReasonsInOrderAndTheDepartmentRule) {
  const std::string department_a = vd::utils::NewID(), department_b = vd::utils::NewID();
  const std::string user_b = addUser(vd::utils::NewID() + "@b.lv");
  joinDepartment(user_b, department_b);
  const std::string user_ab = addUser(vd::utils::NewID() + "@ab.lv");
  joinDepartment(user_ab, department_b);
  joinDepartment(user_ab, department_a);
  vd::domain::User in_b{}, in_ab{}, nowhere{}, administrator{};
  in_b.ID = user_b;
  in_ab.ID = user_ab;
  // No membership row exists for this id. The department rule binds only users who belong to some
  // department, so this user is let through.
  nowhere.ID = vd::utils::NewID();
  // The administrator shares the id of user_b, who is refused for the same logyard, so only the
  // role can explain the different result.
  administrator.ID = user_b;
  administrator.Role = "system_admin";

  // The sources are built in memory and handed over by pointer, with null standing for a source
  // that was not found. Only the memberships are read from the database.
  vd::domain::Source open_a{}, finished_a{};
  open_a.Department = department_a;
  finished_a.Department = department_a;
  finished_a.DateFinished = 5;
  struct Case {
    const char* name;
    bool deleted, preparation, export_complete, inacessible, peer;
    const vd::domain::Source* source;
    const vd::domain::User* user;
    const char* reason;
  };
  // Several cases also set flags that belong to later reasons, which is what proves the order. The
  // finished source, for example, comes with preparation and export_complete set, and its own
  // reason still wins. The order is deleted, no source, finished source, export complete,
  // inaccessible, preparation and last the department.
  const Case cases[] = {
      {"deleted first", true, true, true, true, false, nullptr, &in_b, "krautuve ir dzēsta"},
      {"no source", false, true, false, false, false, nullptr, &in_b, "krautuves cirsma nav atrodama"},
      {"finished source before preparation", false, true, true, false, false, &finished_a, &in_b, "cirsma ir pabeigta"},
      {"export complete", false, true, true, true, false, &open_a, &in_b, "krautuvē izvešana ir pabeigta"},
      {"inaccessible", false, true, false, true, false, &open_a, &in_b, "krautuve nav pieejama piebraukšanai"},
      {"preparation", false, true, false, false, false, &open_a, &in_b, "krautuve ir sagatavošanas statusā"},
      {"other department", false, false, false, false, false, &open_a, &in_b, "nav piekļuves nodaļai"},
      {"one of the user's departments", false, false, false, false, false, &open_a, &in_ab, ""},
      {"a peer's logyard", false, false, false, false, true, &open_a, &in_b, ""},
      {"administrator", false, false, false, false, false, &open_a, &administrator, ""},
      {"user of no department", false, false, false, false, false, &open_a, &nowhere, ""},
  };
  for (const Case& c : cases) {
    vd::domain::SourceLogyard logyard{};
    logyard.DeletedAt = c.deleted ? 9 : 0;
    logyard.Preparation = c.preparation;
    logyard.ExportComplete = c.export_complete;
    logyard.Inacessible = c.inacessible;
    // A federation id lifts the department rule: the peer case otherwise equals the refused "other
    // department" case.
    if (c.peer) logyard.FederationID = "peer";
    // An empty reason means that the logyard may be picked.
    EXPECT_EQ(routeOperations().LogyardPickableReason(c.source, logyard, *c.user), c.reason) << c.name;
  }
}

TEST(RouteWaypoints, AvailabilityOfAStoredRoute) {
  home();
  const std::string source = addSource();
  const std::string deleted_logyard = addLogyard(source, {.deleted_at = 4});
  const std::string live_logyard = addLogyard(source);
  const std::string deleted_destination = addDestination(4);
  const std::string live_destination = addDestination();
  const std::string peer_logyard = vd::utils::NewID();
  // The name Baltijas Koks SIA is what the short name BK checked below comes from. The source id
  // has no row anywhere, so the logyard is found but its source is not.
  seed("shared_source_logyards", {{"id", peer_logyard},
                                  {"name", "P"},
                                  {"location", "{}"},
                                  {"source_id", "peer-source"},
                                  {"waypoints", "null"},
                                  {"federation_id", "peerfed"},
                                  {"federation_name", "Baltijas Koks SIA"},
                                  {"created_at", 1},
                                  {"updated_at", 1}});
  // An element naming both a logyard and a destination is judged as a logyard only.
  const std::string both =
      R"({"loading_places":{"id":")" + live_logyard + R"("},"destinations":{"id":")" + deleted_destination + R"("}})";
  const std::string points = "[" + both + "," + R"({"loading_places":{"id":")" + deleted_logyard + R"("}},)" +
                             R"({"loading_places":{"id":")" + peer_logyard + R"("}},)" + R"({"destinations":{"id":")" +
                             live_destination + R"("}},)" + R"({"destinations":{"id":")" + deleted_destination +
                             R"("}},{"other":1}])";
  const std::string id = addRouteWithPoints(points);
  const Caller who = callerWith("view_routes");
  const Reply reply = availability(id, who);
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto parsed = vd::json::parse(reply.body);
  ASSERT_TRUE(parsed) << reply.body;
  const vd::json::Object* map = parsed->asObject();
  ASSERT_NE(map, nullptr);
  // Six elements give five keys: the element naming both counts under its logyard only, and the
  // one with an unknown key adds nothing.
  EXPECT_EQ(map->size(), 5u);
  // The marker for an absent key contains neither "missing" nor "reason", so checks that such a
  // word is not there also need the size check above to show that the key exists.
  auto entry = [&](const std::string& key) -> std::string {
    for (const auto& [k, v] : *map) {
      if (k == key) return vd::json::write(v).value_or("");
    }
    return "<absent>";
  };
  // A deleted logyard is still returned with its point and a reason, whereas a deleted destination
  // below is reported as missing, without a point.
  EXPECT_NE(entry(deleted_logyard).find(R"("unavailable":true,"reason":"krautuve ir dzēsta"})"), std::string::npos)
      << entry(deleted_logyard);
  EXPECT_NE(entry(deleted_logyard).find(R"({"point":{"id":")" + deleted_logyard), std::string::npos);
  EXPECT_EQ(entry(deleted_destination), R"({"missing":true,"reason":"piegādes vieta nav atrasta"})");
  EXPECT_EQ(entry(live_destination).rfind(R"({"point":{"id":")" + live_destination, 0), 0u);
  EXPECT_EQ(entry(live_destination).find("missing"), std::string::npos);
  EXPECT_EQ(entry(live_logyard).find("reason"), std::string::npos) << entry(live_logyard);
  // A peer's logyard carries its federation's short name; its source is not mirrored here.
  EXPECT_NE(entry(peer_logyard).find(R"("federation_short_name":"BK")"), std::string::npos) << entry(peer_logyard);
  // With its source unknown, the peer's logyard gets the second reason in the order instead of
  // being reported as missing.
  EXPECT_NE(entry(peer_logyard).find("krautuves cirsma nav atrodama"), std::string::npos);

  // Without an identity a peer's logyard is not looked up.
  home("");
  // The other two logyards of the route have rows of their own, so this text can only come from
  // the peer's logyard.
  EXPECT_NE(availability(id, who).body.find(R"("missing":true,"reason":"krautuve nav atrasta")"), std::string::npos);
  // The identity is put back, since the database is shared with whatever runs next.
  home();

  // Stored null and an empty list both give an empty map, while an unknown route below is an
  // error.
  EXPECT_EQ(availability(addRouteWithPoints("null"), who).body, "{}\n");
  EXPECT_EQ(availability(addRouteWithPoints("[]"), who).body, "{}\n");
  const Reply unknown = availability("no-such-route", who);
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "Bad request\n");
  // Permission to create routes does not include reading the availability, which the view_routes
  // caller above could do.
  EXPECT_EQ(availability(id, callerWith("create_routes")).status, 403);
}

TEST(RouteWaypoints, APatchKeepsThePointsTheRouteAlreadyHad) {
  home();
  // Neither point could be picked for a new route: export from the logyard is complete and the
  // destination is deleted.
  const std::string finished = addLogyard(addSource(), {.export_complete = true});
  const std::string gone = addDestination(3);
  Route stored, sent, other;
  // Decoding a whole route gives the waypoints the type that the validation expects.
  auto parse = [](const std::string& text) {
    Route r;
    EXPECT_TRUE(vd::json::decode(R"({"waypoints":)" + text + "}", r));
    return r.Waypoints;
  };
  stored.Waypoints = parse(waypoints(finished, gone));
  sent.Waypoints = stored.Waypoints;
  vd::domain::User admin_user{};
  // The role keeps the department rule out of the result, so only the state of the points decides.
  admin_user.Role = "system_admin";
  EXPECT_TRUE(routeOperations().ValidateRouteCargoPointsOnPatch(sent, stored, admin_user));
  // The stored route is empty here, so no point is exempt and the same patch is refused. The
  // message puts a fixed opening before the logyard's reason and does not mention the deleted
  // destination, which comes second.
  auto refused = routeOperations().ValidateRouteCargoPointsOnPatch(sent, other, admin_user);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "krautuvi vairs nevar izmantot: krautuvē izvešana ir pabeigta");
  EXPECT_EQ(refused.error().status, 400);
}

}  // namespace route_create_test

}  // namespace integration_route_create
