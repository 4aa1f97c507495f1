// The route list: its query checks, the window and the limit, the words and
// the trip description of each row.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "store/sqlstore/route_closing.hpp"
#include "support/batches.hpp"
#include "support/streamed.hpp"

namespace integration_route_closing {

namespace route_closing_test {

inline Reply list(const std::string& query, const Caller& who) {
  return call(&RouteClosing::getRoutes, "GET", "/api/fendo/routes/get" + query, who);
}

inline const Caller& viewer() {
  static const Caller c = callerWith("view_routes");
  return c;
}

TEST(RouteList, QueryValueChecks) {
  clearRoutes();
  struct Case {
    const char* query;
    int status;
    const char* body;  // the whole answer, "" for any list
  };
  const Case cases[] = {
      {"?date_from=1000", 400, "Bad request: invalid date_to\n"},
      {"?date_to=1000", 400, "Bad request: invalid date_from\n"},
      {"?date_from=x&date_to=y", 400, "Bad request: invalid date_from\n"},
      {"?date_from=2000&date_to=1999", 400, "Bad request: date_to before date_from\n"},
      {"?date_from=1000&date_to=5357800", 200, "[]\n"},
      {"?date_from=1000&date_to=5357801", 400, "Bad request: date range exceeds 2 months\n"},
      {"?date_from=-9223372036854775808&date_to=9223372036854775807", 400,
       "Bad request: date range exceeds 2 months\n"},
      {"?limit=abc", 200, "[]\n"},
  };
  for (const Case& c : cases) {
    auto reply = list(c.query, viewer());
    EXPECT_EQ(reply.status, c.status) << c.query;
    EXPECT_EQ(reply.body, c.body) << c.query;
  }
  EXPECT_EQ(list("", callerWith("view_closed_routes")).status, 403);
}

TEST(RouteList, WindowLimitAndWhatIsNeverListed) {
  clearRoutes();
  std::vector<std::string> ids;  // created at 1..600, newest last
  for (int i = 1; i <= 600; ++i) ids.push_back(addRoute({.created_at = i}));
  addRoute({.created_at = 700, .rate_id = "rate_id"});  // invoice-only
  addRoute({.created_at = 701, .deleted_at = 1});

  auto latest = list("?limit=abc", viewer()).as<std::vector<Route>>();
  ASSERT_EQ(latest.size(), 500u);
  EXPECT_EQ(latest.front().ID, ids.back());
  EXPECT_EQ(list("", viewer()).as<std::vector<Route>>().size(), 500u);
  EXPECT_EQ(list("?limit=0", viewer()).as<std::vector<Route>>().size(), 600u);
  EXPECT_EQ(list("?limit=3", viewer()).as<std::vector<Route>>().size(), 3u);
  // A window is never cut by the limit; both ends count.
  auto window = list("?limit=2&date_from=10&date_to=19", viewer()).as<std::vector<Route>>();
  ASSERT_EQ(window.size(), 10u);
  EXPECT_EQ(window.front().ID, ids[18]);
  EXPECT_EQ(window.back().ID, ids[9]);
  auto second = list("?date_from=1000&date_to=1000", viewer());
  EXPECT_EQ(second.body, "[]\n");
}

TEST(RouteList, RowWordsAndTripDescription) {
  clearRoutes();
  exec("DELETE FROM transporter_cars WHERE id = 'car-c'");
  exec("DELETE FROM rates WHERE id = 'rate-c'");
  seed("transporter_cars", {{"id", "car-c"}, {"client_id", "cl"}, {"license_plate", "AB-1"}, {"crane", true}});
  seed("rates", {{"id", "rate-c"}, {"name", "Meža"}});
  const std::string waypoints = R"([{"properties":{"name":"A"},"loading_places":{"id":"L"}},)"
                                R"({"properties":{"name":"B"}},)"
                                R"({"properties":{"name":"C"},"loading_places":{"id":"X"}},)"
                                R"({"properties":{"name":"D"},"destinations":{"id":"DST"}}])";
  const std::string closed = addRoute({.number = "20261213-0005",
                                       .created_at = 30,
                                       .completed = true,
                                       .closed_at = 40,
                                       .rate_id = "rate-c",
                                       .car_id = "car-c",
                                       .waypoints = waypoints});
  addCargo(closed, "L", 0, "DST");
  addCargo(closed, "X", 1);  // a deleted cargo's points are not visited
  addRoute({.created_at = 20, .completed = true, .draft = true, .closed_at = 40, .waypoints = "{"});

  auto reply = list("", viewer());
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto rows = reply.as<std::vector<Route>>();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ID, closed);
  EXPECT_EQ(rows[0].Number, "1312-0005");
  EXPECT_EQ(rows[0].CarLicensePlate, "AB-1");
  EXPECT_EQ(rows[0].CarCrane, "Jā");
  EXPECT_EQ(rows[0].RateName, "Meža");
  EXPECT_EQ(rows[0].Desc, "A -> D");  // written with ">" escaped, as every answer escapes it
  EXPECT_NE(reply.body.find(R"("status":"Slēgts")"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find(R"("route":null,"waypoints":null,"route_cargo":null)"), std::string::npos);
  // A closed draft, its car and rate unknown, waypoints that do not decode.
  EXPECT_EQ(rows[1].Status, "Sagatave");
  EXPECT_EQ(rows[1].CarCrane, "Nē");
  EXPECT_EQ(rows[1].CarLicensePlate, "");
  EXPECT_EQ(rows[1].Desc, "");
}

// The lists read a batch of routes at a time: with batches of two, every
// route of the window or the limit comes once, in the list's order.
TEST(RouteList, BatchesKeepTheListsOrder) {
  clearRoutes();
  for (int i = 1; i <= 7; ++i) addRoute({.date = 100 * i, .created_at = i, .closed_at = i % 2 ? 9 : 0});
  addRoute({.date = 800, .created_at = 8, .closed_at = 9, .rate_id = "rate_id"});  // invoice-only: no list
  addRoute({.date = 900, .created_at = 9, .closed_at = 9, .deleted_at = 1});

  // created_at of the route list, date of the closed ones
  auto order = [](const auto& got, bool closed) {
    std::vector<std::int64_t> out;
    for (const Route& r : got.rows) out.push_back(closed ? r.Date : r.CreatedAt);
    return out;
  };
  struct Case {
    std::int64_t limit, from, to;
    std::vector<std::int64_t> order;
  };
  const Case cases[] = {
      {3, 0, 0, {7, 6, 5}},
      {0, 0, 0, {7, 6, 5, 4, 3, 2, 1}},
      {1, 2, 6, {6, 5, 4, 3, 2}},         // a window is never cut
      {1, -5, 3, {7, 6, 5, 4, 3, 2, 1}},  // neither window nor limit
  };
  for (const Case& c : cases) {
    auto rows = vd::sqlstore::route_closing::GetRoutesTable(db(), c.limit, c.from, c.to);
    ASSERT_TRUE(rows) << rows.error().message;
    const auto got = vd::testing::takeBatches(**rows, 2);
    ASSERT_FALSE(got.error) << got.error->message;
    EXPECT_EQ(order(got, false), c.order) << c.limit << " " << c.from << " " << c.to;
    for (std::size_t n : got.sizes) EXPECT_LE(n, 2u);
    EXPECT_EQ(got.sizes.size(), (c.order.size() + 1) / 2);
  }
  auto closed_rows = vd::sqlstore::route_closing::GetClosedRoutes(db(), 100, 700);
  ASSERT_TRUE(closed_rows) << closed_rows.error().message;
  const auto closed = vd::testing::takeBatches(**closed_rows, 2);
  EXPECT_EQ(order(closed, true), (std::vector<std::int64_t>{700, 500, 300, 100}));
  EXPECT_EQ(closed.sizes, (std::vector<std::size_t>{2, 2}));
}

// Long lists go out as they are read, whatever their limit or window, in
// the bytes of the whole answer.
TEST(RouteList, LongListsGoOutAsTheyAreRead) {
  clearRoutes();
  for (int i = 1; i <= 600; ++i) addRoute({.date = i, .created_at = i, .closed_at = 5});
  const Caller boss = admin();
  const struct {
    Handler handler;
    std::string target;
  } lists[] = {
      {&RouteClosing::getRoutes, "/api/fendo/routes/get?limit=590"},
      {&RouteClosing::getRoutes, "/api/fendo/routes/get?date_from=1&date_to=600"},
      {&RouteClosing::getClosedRoutes, "/api/fendo/routes/closed?from=1&to=600"},
  };
  for (const auto& l : lists) {
    const Reply whole = call(l.handler, "GET", l.target, boss);
    ASSERT_EQ(whole.status, 200) << whole.body;
    ASSERT_GT(whole.body.size(), std::size_t{64 << 10}) << l.target;
    const Streamed streamed = callStreamed(l.handler, l.target, boss);
    EXPECT_GE(streamed.pieces, 2) << l.target;
    EXPECT_EQ(streamed.body, whole.body) << l.target;
  }
}

// A route deleted and another edited while the list is taken piece by
// piece: the list stays whole, without the deleted route, with the edited
// one as it is now, each route once and in the order of the list's start.
TEST(RouteList, ARouteDeletedOrEditedBetweenTwoPiecesLeavesTheListWhole) {
  clearRoutes();
  std::vector<std::string> ids;
  for (int i = 1; i <= 600; ++i) ids.push_back(addRoute({.date = i, .created_at = i}));
  const Caller boss = admin();
  const Streamed got =
      callStreamed(&RouteClosing::getRoutes, "/api/fendo/routes/get?limit=0", boss, {}, [&](int piece) {
        if (piece != 1) return;
        exec("UPDATE routes SET deleted_at = 7 WHERE id = ?", ids[0]);     // the last of the list
        exec("UPDATE routes SET created_at = 9999 WHERE id = ?", ids[1]);  // would move to the front
        exec("UPDATE routes SET number = '20261216-0077' WHERE id = ?", ids[2]);
      });
  ASSERT_EQ(got.status, 200);
  ASSERT_GE(got.pieces, 2);
  EXPECT_FALSE(got.aborted);
  std::vector<Route> rows;
  ASSERT_TRUE(vd::json::decode(got.body, rows)) << got.body.substr(got.body.size() - 200);
  ASSERT_EQ(rows.size(), 599u);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].ID, ids[599 - i]) << i;
  EXPECT_EQ(rows[597].Number, "1612-0077");
  EXPECT_EQ(rows[598].CreatedAt, 9999);
}

// A short closed list, told short by a look at a few of its rows, comes
// newest first however its rows are stored (here closed oldest first).
TEST(ClosedRoutes, AShortListComesNewestFirst) {
  clearRoutes();
  for (int date : {30, 90, 10, 70, 50, 20, 80, 40, 100, 60}) addRoute({.date = date, .closed_at = date});
  const Caller boss = admin();
  for (const char* target : {"/api/fendo/routes/closed", "/api/fendo/routes/closed?from=1&to=100"}) {
    const Reply reply = call(&RouteClosing::getClosedRoutes, "GET", target, boss);
    ASSERT_EQ(reply.status, 200) << reply.body;
    std::vector<std::int64_t> dates;
    for (const Route& r : reply.as<std::vector<Route>>()) dates.push_back(r.Date);
    EXPECT_EQ(dates, (std::vector<std::int64_t>{100, 90, 80, 70, 60, 50, 40, 30, 20, 10})) << target;
  }
}

// Closed routes deleted or reopened while the closed list is taken piece by
// piece are left out, each with its line; the others come once, in the
// order of the list's start (the window's list and the newest 500), also
// where the routes were stored stamped years ahead (as imported ones may be).
TEST(ClosedRoutes, ARouteDeletedOrReopenedBetweenTwoPiecesIsLeftOut) {
  const Caller boss = admin();
  struct Case {
    const char* target;
    std::size_t first;         // index of the oldest route of the list
    std::int64_t stamped = 0;  // the routes' updated_at
  };
  for (const Case c : {Case{"/api/fendo/routes/closed?from=1&to=600", 0}, Case{"/api/fendo/routes/closed", 100},
                       Case{"/api/fendo/routes/closed?from=1&to=600", 0, 4102444800},
                       Case{"/api/fendo/routes/closed", 100, 4102444800}}) {
    clearRoutes();
    std::vector<std::string> ids;
    for (int i = 1; i <= 600; ++i) ids.push_back(addRoute({.date = i, .closed_at = 5, .updated_at = c.stamped}));
    const std::string deleted = ids[c.first], reopened = ids[c.first + 1];
    ::testing::internal::CaptureStderr();
    const Streamed got = callStreamed(&RouteClosing::getClosedRoutes, c.target, boss, {}, [&](int piece) {
      if (piece != 1) return;
      // As the operations do it: each stamps its write with its time.
      auto& routes = *Env::get().store().Routes;
      ASSERT_TRUE(routes.DeleteRoute(deleted));
      ASSERT_TRUE(routes.UncloseRoute(reopened));
    });
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(got.status, 200) << c.target << " stamped " << c.stamped;
    ASSERT_GE(got.pieces, 2) << c.target << " stamped " << c.stamped;
    std::vector<Route> rows;
    ASSERT_TRUE(vd::json::decode(got.body, rows)) << c.target << " stamped " << c.stamped;
    ASSERT_EQ(rows.size(), 600 - c.first - 2) << c.target << " stamped " << c.stamped;
    for (std::size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(rows[i].ID, ids[599 - i]) << c.target << " stamped " << c.stamped << " " << i;
    for (const std::string& id : {deleted, reopened}) {
      EXPECT_NE(log.find("No route found for routeID: " + id + "\n"), std::string::npos)
          << c.target << " stamped " << c.stamped << log;
    }
  }
}

}  // namespace route_closing_test

}  // namespace integration_route_closing
