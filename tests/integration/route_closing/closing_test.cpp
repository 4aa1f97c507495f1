// The ready lists, closing a set, the closed list, reopening, the nightly
// closing and its preview.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_route_closing {

namespace route_closing_test {

inline Reply get(vd::testing::handlers::Handler h, const std::string& target, const Caller& who) {
  return call(h, "GET", target, who);
}

// Built once, on first use, and shared by the tests of this file. It holds all three closing
// permissions together, so a refusal for a missing permission needs a caller of its own.
inline const Caller& closer() {
  static const Caller c = callerWith("view_closed_routes close_routes unclose_routes");
  return c;
}

// A null answer and an empty array both come out as an empty vector here, so a test that must tell
// them apart has to compare the raw body.
inline std::vector<std::string> ids(const std::optional<std::vector<RouteReadyToClose>>& list) {
  std::vector<std::string> out;
  if (list) {
    for (const auto& r : *list) out.push_back(r.ID);
  }
  return out;
}

// The two routes that should be listed are stored beside seven that should not, and the exact
// comparison at the end catches both a missing route and an extra one.
TEST(RoutesReadyToClose, ReadinessCases) {
  clearRoutes();
  // Accepted twice at 500 and 700: listed with the newer one.
  const std::string both = addRoute({.number = "20261213-0001", .date = 11, .created_at = 22});
  addFeedback(addCargo(both), 2, 500);
  const std::string c2 = addCargo(both);
  addFeedback(c2, 2, 700);
  // Counted, this row would do two kinds of harm: status 1 would keep the route off the list, and
  // 900 would become its newest time.
  addFeedback(c2, 1, 900, 5);                             // deleted feedback does not count
  // The feedback itself is live, only its cargo has a deletion time. Status 1 and 950 must
  // therefore drop out through the cargo.
  addFeedback(addCargo(both, "ly", 3), 1, 950);           // nor does a deleted cargo
  const std::string empty = addRoute({.number = "odd"});  // no cargo at all: ready, max 0

  struct Case {
    const char* name;
    RouteRow row;
    int status;  // of the one cargo's feedback; -1: no feedback
  };
  // Each case departs from a ready route in one point: the default row is completed and open, and
  // feedback of status 2 is what makes a cargo accepted.
  const Case refused[] = {
      {"feedback status 1", {}, 1},
      {"cargo without feedback", {}, -1},
      {"draft", {.draft = true}, 2},
      {"not completed", {.completed = false}, 2},
      {"needs correction", {.correction = true}, 2},
      {"already closed", {.closed_at = 5}, 2},
      {"deleted", {.deleted_at = 5}, 2},
  };
  for (const Case& c : refused) {
    // With -1 the cargo stays without feedback, which blocks the route, while a route with no
    // cargo at all is ready.
    const std::string cargo = addCargo(addRoute(c.row));
    if (c.status >= 0) addFeedback(cargo, c.status, 800);
  }

  auto reply = get(&RouteClosing::getRoutesReadyToClose, "/api/fendo/routes/ready-to-close", closer());
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The vectors are compared in order, so the route dated 11 has to come before the undated one.
  EXPECT_EQ(ids(reply.as<std::optional<std::vector<RouteReadyToClose>>>()), (std::vector<std::string>{both, empty}));
  // The raw text pins the member names and the shortened number: 20261213-0001 goes out as day and
  // month, 1312-0001. Of 500, 700, 900 and 950 only the first two count, hence 700.
  EXPECT_NE(
      reply.body.find(R"({"id":")" + both + R"(","number":"1312-0001","date":11,"created_at":22,"max_closed_at":700})"),
      std::string::npos)
      << reply.body;
  // A number that is not of the dated form goes out unchanged in this list, unlike in the closed
  // list, which replaces it.
  EXPECT_NE(reply.body.find(R"("number":"odd","date":0,"created_at":0,"max_closed_at":0})"), std::string::npos)
      << reply.body;

  // With nothing ready the body is the JSON null, not an empty array.
  clearRoutes();
  reply = get(&RouteClosing::getRoutesReadyToClose, "/api/fendo/routes/ready-to-close", closer());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "null\n");
  EXPECT_EQ(
      get(&RouteClosing::getRoutesReadyToClose, "/api/fendo/routes/ready-to-close", callerWith("close_routes")).status,
      403);
}

TEST(CloseRoutes, ClosesListedLiveRoutesAndKeepsTheFirstClosingTime) {
  clearRoutes();
  // Not completed, so it would never be listed as ready; closing by id does not ask for readiness.
  const std::string open = addRoute({.completed = false});
  const std::string closed = addRoute({.closed_at = 1234});
  const std::string deleted = addRoute({.deleted_at = 9});

  // An empty array and null are both accepted and change nothing, whereas JSON that breaks off is
  // refused with 400.
  for (const char* body : {"[]", "null"}) {
    auto reply = call(&RouteClosing::closeRoutes, "POST", "/api/fendo/routes/close", closer(), body);
    EXPECT_EQ(reply.status, 200) << body;
    EXPECT_EQ(reply.body, "") << body;
  }
  EXPECT_EQ(closedAt(open), 0);
  EXPECT_EQ(call(&RouteClosing::closeRoutes, "POST", "/api/fendo/routes/close", closer(), "{").status, 400);

  // Taken before the call, since the closing time comes from the clock during it; the test can
  // only give a lower bound.
  const std::int64_t before = now();
  auto reply = call(&RouteClosing::closeRoutes, "POST", "/api/fendo/routes/close", closer(),
                    R"([")" + open + R"(",")" + closed + R"(",")" + deleted + R"(","unknown"])");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_GE(closedAt(open), before);
  // One and the same time goes into both columns.
  EXPECT_EQ(scalar("SELECT updated_at FROM routes WHERE id = ?", open), closedAt(open));
  // The route closed at 1234 keeps that time, the deleted one stays open, and the unknown id does
  // not fail the request for the others.
  EXPECT_EQ(closedAt(closed), 1234);
  EXPECT_EQ(closedAt(deleted), 0);
}

TEST(ClosedRoutes, WindowOrLatestAndReopening) {
  clearRoutes();
  // This route and the next lie exactly on the ends of the window 1000 to 2000, and both must be
  // found. The three after them fall out by date, by being open and by being deleted.
  const std::string early = addRoute({.number = "20261213-0007", .date = 1000, .closed_at = 50});
  const std::string late = addRoute({.number = "bad", .date = 2000, .closed_at = 60});
  addRoute({.date = 2001, .closed_at = 70});
  addRoute({.date = 1500, .completed = false});
  addRoute({.date = 1500, .closed_at = 80, .deleted_at = 1});

  auto reply = get(&RouteClosing::getClosedRoutes, "/api/fendo/routes/closed?from=1000&to=2000", closer());
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto list = reply.as<std::vector<Route>>();
  ASSERT_EQ(list.size(), 2u) << reply.body;
  // Newest date first: 2000 before 1000.
  EXPECT_EQ(list[0].ID, late);
  EXPECT_EQ(list[0].Number, "Invalid Format");
  EXPECT_EQ(list[1].Number, "1312-0007");
  EXPECT_EQ(list[1].ClosedAt, 50);
  EXPECT_EQ(list[1].RateID, "");  // only the four members are read
  EXPECT_NE(reply.body.find(R"("route":null,"waypoints":null,"route_cargo":null)"), std::string::npos);

  // Missing or unparsable bounds count as 0: the newest by date.
  for (const char* query : {"", "?from=abc&to=2000", "?from=1000"}) {
    // Without a usable window the route dated 2001 joins the other two; the open and the deleted
    // route still stay out.
    auto all = get(&RouteClosing::getClosedRoutes, std::string("/api/fendo/routes/closed") + query, closer());
    EXPECT_EQ(all.as<std::vector<Route>>().size(), 3u) << query;
  }
  EXPECT_EQ(get(&RouteClosing::getClosedRoutes, "/api/fendo/routes/closed?from=1&to=2", closer()).body, "null\n");

  // Reopened, the completed route with no cargo is ready again.
  auto reopened = call(&RouteClosing::uncloseRoute, "POST", "/api/fendo/routes/" + early + "/unclose", closer(), "",
                       {{"id", early}});
  EXPECT_EQ(reopened.status, 200);
  EXPECT_EQ(closedAt(early), 0);
  auto ready = routes().GetRoutesReadyToClose();
  ASSERT_TRUE(ready);
  // The other closed routes stay closed and the open one is not completed, so only the reopened
  // route can be ready.
  ASSERT_EQ(ready->size(), 1u);
  EXPECT_EQ(ready->at(0).ID, early);
}

// Route, cargo and assortment line all carry a deletion time, and the closing time 77 is still
// found through them. An unknown line gives an error instead of 0.
TEST(ClosedAtByAssortment, ReadsThroughCargoWithoutDeletionFilter) {
  clearRoutes();
  const std::string route = addRoute({.closed_at = 77, .deleted_at = 3});
  const std::string cargo = addCargo(route, "ly", 4);
  const std::string line = vd::utils::NewID();
  seed("route_cargo_assortments", {{"id", line}, {"cargo_id", cargo}, {"specification_id", "s"}, {"deleted_at", 5}});
  auto closed = routes().GetRouteClosedAtByAssortmentID(line);
  ASSERT_TRUE(closed) << closed.error().message;
  EXPECT_EQ(*closed, 77);
  EXPECT_FALSE(routes().GetRouteClosedAtByAssortmentID("missing"));
}

// The same routes go through the preview and then the nightly run, and the differences are
// expected: two_old is only previewed, at_peer and draft are only closed, single_old is both.
TEST(AutoClose, PreviewAndNightlyRunSelectDifferently) {
  clearRoutes();
  const std::int64_t t = now();
  const std::int64_t four_days = vd::domain::kAutoCloseAgeSeconds;
  const std::string franko = addLogyardOfType("Franko ceļš");
  const std::string growing = addLogyardOfType("Augošs mežs");
  const std::string peers = addLogyardOfType("Augošs mežs", true);
  const std::string other = addLogyardOfType("Cits");

  // Stores one accepted cargo for each logyard named, so naming the same logyard twice gives a
  // route of two cargo.
  auto route = [&](const std::vector<std::string>& logyards, std::int64_t accepted, RouteRow row = {}) {
    const std::string id = addRoute(row);
    for (const auto& ly : logyards) addFeedback(addCargo(id, ly), 2, accepted);
    return id;
  };
  const std::string two_old = route({franko, franko}, t - 5 * 86400);
  const std::string two_young = route({franko, franko}, t - 3 * 86400);
  // The margins of 120 seconds past the age and 300 seconds short of it keep both routes on their
  // side of the limit while the test runs, as the code reads the clock later than t.
  const std::string single_old = route({growing}, t - four_days - 120);
  const std::string single_young = route({growing}, t - four_days + 300);
  const std::string at_peer = route({peers}, t - four_days - 120);
  const std::string draft = route({growing}, t - four_days - 120, {.draft = true});
  const std::string other_type = route({other}, t - four_days - 120);
  const std::string no_feedback = addRoute({});  // ready, but MAX is NULL

  auto preview = routes().GetRoutesReadyToAutoClose();
  ASSERT_TRUE(preview) << preview.error().message;
  std::set<std::string> listed;
  for (const auto& r : *preview) listed.insert(r.ID);
  EXPECT_EQ(listed, (std::set<std::string>{two_old, single_old}));

  ASSERT_TRUE(routes().AutoCloseOldRoutes());
  const std::set<std::string> closed_ones{single_old, at_peer, draft};
  for (const std::string& id :
       {two_old, two_young, single_old, single_young, at_peer, draft, other_type, no_feedback}) {
    const bool closed = closedAt(id) > 0;
    EXPECT_EQ(closed, closed_ones.contains(id)) << id;
    if (closed) {
      EXPECT_GE(closedAt(id), t);
      EXPECT_EQ(scalar("SELECT updated_at FROM routes WHERE id = ?", id), closedAt(id));
    }
  }
}

}  // namespace route_closing_test

}  // namespace integration_route_closing
