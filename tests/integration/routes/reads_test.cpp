// Route reads: one route with its cargo and price shares, a peer's route from
// the mirror, a route without cargo with its display words, and the
// permission each endpoint asks.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fixture.hpp"
#include "store/sqlstore/route_records.hpp"

namespace integration_routes {

namespace routes_test {

// The id travels both in the path and as the id parameter, since the handler is called directly. A
// query must start with its own question mark.
inline Reply getRoute(const std::string& id, const Caller& who, const std::string& query = "") {
  return call(&Routes::getRouteByID, "GET", "/api/fendo/routes/" + id + query, who, "", {{"id", id}});
}

// The caller is made on first use and then shared by the tests of this file. Returning a reference
// to a static also lets a case table keep its address.
inline const Caller& viewer() {
  static const Caller c = callerWith("view_routes");
  return c;
}

TEST(RouteReads, RouteWithCargoSharesTheRoutePriceByPlannedVolume) {
  // The route is deleted on purpose: reading by id still returns it, together with its deletion
  // time.
  const std::string id = addRoute({.number = "20261213-0042",
                                   .price = 300,
                                   .deleted_at = 9,
                                   .waypoints = R"([{"z":1,"loading_places":{"name":"L","id":"ly"}}])"});
  // The planned volume is 4 + 6 for the first cargo and 20 for the second, 30 in all. The price of
  // 300 is split as 300 * 10 / 30 = 100 and 300 * 20 / 30 = 200. The third has no lines and gets
  // 0.
  const std::string a = addCargo(id, {4, 6}), b = addCargo(id, {20}), c = addCargo(id, {}, "PARENT-1");
  addCargo(id, {50}, "", 7);  // deleted: neither shown nor counted

  auto reply = getRoute(id, viewer());
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Route route = reply.as<Route>();
  // The stored number starts with year, month and day; the shown one has day and month only, so
  // 20261213-0042 becomes 1312-0042.
  EXPECT_EQ(route.Number, "1312-0042");
  EXPECT_EQ(route.DeletedAt, 9);
  ASSERT_TRUE(route.Cargo);
  std::map<std::string, double> prices;
  for (const auto& cargo : *route.Cargo) prices[cargo.ID] = cargo.Price;
  EXPECT_EQ(prices, (std::map<std::string, double>{{a, 100}, {b, 200}, {c, 0}}));
  EXPECT_NE(reply.body.find(R"("price":100,)"), std::string::npos) << reply.body;
  // The keys were stored with z first and id after name; the answer has them sorted at both
  // levels.
  EXPECT_NE(reply.body.find(R"("waypoints":[{"loading_places":{"id":"ly","name":"L"},"z":1}])"), std::string::npos)
      << reply.body;
  // A cargo without lines is written with null for its lines, not with an empty list.
  EXPECT_NE(reply.body.find(R"("parent_invoice":"PARENT-1","date":0,"fotoweb":false,"route_cargo_assortments":null)"),
            std::string::npos)
      << reply.body;
  // Read fields stay empty and are left out.
  EXPECT_EQ(reply.body.find("status"), std::string::npos);
  EXPECT_EQ(reply.body.find("car_license_plate"), std::string::npos);

  // Lines of a cargo under a parent waybill add to its own price only.
  addCargo(id, {10}, "PARENT-2");
  const Route again = getRoute(id, viewer()).as<Route>();
  for (const auto& cargo : again.Cargo.value()) {
    if (cargo.ID == a || cargo.ParentInvoice == "PARENT-2") {
      EXPECT_EQ(cargo.Price, 100) << cargo.ID;
    }
  }

  // Lines beyond the volume bound (stored before writes were bounded, or a
  // peer's) count for nothing: the sound cargo keep their shares.
  const std::string huge = addCargo(id, {1.5e308, 1.5e308, -1e300});
  const Reply with_huge = getRoute(id, viewer());
  ASSERT_EQ(with_huge.status, 200) << with_huge.body;
  const Route read = with_huge.as<Route>();
  for (const auto& cargo : read.Cargo.value()) {
    if (cargo.ID == a) {
      EXPECT_EQ(cargo.Price, 100);
    } else if (cargo.ID == huge) {
      EXPECT_EQ(cargo.Price, 0);
    }
  }
}

TEST(RouteReads, RouteWithoutCargoOrWithUnfitNumber) {
  struct Case {
    std::string number, shown;
  };
  // A text that does not begin like a route number is shown as "Invalid Format". A five-digit
  // counter is kept whole, while the x trailing after a four-digit one is dropped.
  for (const Case& c :
       {Case{"draft", "Invalid Format"}, Case{"20261213-10000", "1312-10000"}, Case{"20260105-0001x", "0501-0001"}}) {
    const std::string id = addRoute({.number = c.number, .price = 0});
    auto reply = getRoute(id, viewer());
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.as<Route>().Number, c.shown) << c.number;
    EXPECT_NE(reply.body.find(R"("route":null,"waypoints":null,"route_cargo":null)"), std::string::npos) << reply.body;
  }
  // All planned amounts 0: every price 0.
  const std::string zero = addRoute({.price = 300});
  addCargo(zero, {0});
  EXPECT_EQ(getRoute(zero, viewer()).as<Route>().Cargo->at(0).Price, 0);

  // An unknown id is answered with 400 and the general text, not with 404.
  auto missing = getRoute("nope", viewer());
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "Bad request\n");
  // A stored waypoints text that is not a list fails the read.
  EXPECT_EQ(getRoute(addRoute({.waypoints = R"({"a":1})"}), viewer()).status, 400);
}

TEST(RouteReads, PermissionFollowsTheSourceQueryValue) {
  const std::string id = addRoute({});
  const Caller feedback = callerWith("view_route_cargo_feedback");
  struct Case {
    std::string query;
    const Caller* who;
    int status;
  };
  // An absent source counts as routes. Each permission opens one source only, so the viewer is
  // refused the feedback one and the feedback caller the route one.
  const Case cases[] = {
      {"", &viewer(), 200},
      {"?source=routes", &viewer(), 200},
      {"?source=route-feedback", &viewer(), 403},
      {"?source=route-feedback", &feedback, 200},
      {"?source=routes", &feedback, 403},
  };
  for (const Case& c : cases) EXPECT_EQ(getRoute(id, *c.who, c.query).status, c.status) << c.query;
}

TEST(RouteReads, PeersRouteFromTheMirror) {
  const std::string id = vd::utils::NewID();
  // The row is deleted and has a number in no known format. Both are accepted here, and the number
  // comes back as stored instead of as "Invalid Format".
  seed("shared_routes", {{"id", id},
                         {"number", "draft-7"},
                         {"route", "{\"k\":1}"},
                         {"waypoints", "null"},
                         {"price", 50},
                         {"federation_id", "fedP"},
                         {"federation_name", "Partner SIA"},
                         {"deleted_at", 3}});
  seed("shared_route_cargo", {{"id", "pc1"},
                              {"route_id", id},
                              {"logyard_id", "ply"},
                              {"federation_id", "fedP"},
                              {"federation_name", "Partner SIA"}});
  seed("shared_route_cargo_assortments", {{"id", "pl1"},
                                          {"cargo_id", "pc1"},
                                          {"amount", 5},
                                          {"federation_id", "fedP"},
                                          {"federation_name", "Partner SIA"}});

  auto read = [&](const Caller& who) {
    return call(&Routes::getFederationRouteByID, "GET", "/api/fendo/routes/federation/" + id, who, "", {{"id", id}});
  };
  // No source is given, yet the route permission is refused: this endpoint asks for the feedback
  // permission.
  EXPECT_EQ(read(viewer()).status, 403);
  auto reply = read(callerWith("view_route_cargo_feedback"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Route route = reply.as<Route>();
  EXPECT_EQ(route.Number, "draft-7");
  EXPECT_EQ(route.FederationID, "fedP");
  EXPECT_EQ(route.FederationName, "Partner SIA");
  ASSERT_TRUE(route.Cargo);
  ASSERT_EQ(route.Cargo->size(), 1u);
  // A single cargo takes the whole price, 50 * 5 / 5 = 50.
  EXPECT_EQ(route.Cargo->at(0).Price, 50);
  EXPECT_EQ(route.Cargo->at(0).FederationID, "fedP");
  ASSERT_TRUE(route.Cargo->at(0).RouteCargoAssortments);
  EXPECT_EQ(route.Cargo->at(0).RouteCargoAssortments->at(0).FederationName, "Partner SIA");
}

TEST(RouteReads, WithoutCargoFillsTheDisplayWords) {
  seed("transporter_cars", {{"id", "carK"}, {"client_id", "cl"}, {"license_plate", "AB-1"}, {"crane", 1}});
  seed("rates", {{"id", "rateK"}, {"name", "Tarifs K"}});
  struct Case {
    RouteRow row;
    std::string status, plate, crane, rate;
  };
  // The first row is both draft and completed, and draft wins. The other rows keep the default car
  // and rate, which have no rows of their own: plate and rate name are then empty and the crane
  // reads "Nē", without failing the read.
  const Case cases[] = {
      {{.draft = true, .completed = true, .car_id = "carK", .rate_id = "rateK"}, "Sagatave", "AB-1", "Jā", "Tarifs K"},
      {{.completed = true, .closed_at = 5}, "Pabeigts", "", "Nē", ""},
      {{.canceled = true}, "Atcelts", "", "Nē", ""},
      {{.number = "x"}, "Aktīvs", "", "Nē", ""},
  };
  for (const Case& c : cases) {
    auto route = routes().GetRouteByIDWithoutRouteCargo(addRoute(c.row));
    ASSERT_TRUE(route) << route.error().message;
    EXPECT_EQ(route->Status, c.status);
    EXPECT_EQ(route->CarLicensePlate, c.plate);
    EXPECT_EQ(route->CarCrane, c.crane);
    EXPECT_EQ(route->RateName, c.rate);
    EXPECT_FALSE(route->Cargo);
    EXPECT_EQ(route->Number, c.row.number == "x" ? "Invalid Format" : "1312-0042");
  }
  // Unlike the endpoint that reads a route with its cargo, this read does not find a deleted
  // route.
  EXPECT_FALSE(routes().GetRouteByIDWithoutRouteCargo(addRoute({.deleted_at = 4})));

  // A peer's route takes its car and rate from the mirrors and has no draft word.
  seed("shared_transporter_cars",
       {{"id", "pcar"}, {"client_id", "pc"}, {"license_plate", "PP-9"}, {"crane", 1}, {"federation_id", "fedP"}});
  seed("shared_rates", {{"id", "prate"}, {"name", "Partnera tarifs"}, {"federation_id", "fedP"}});
  const std::string peer = vd::utils::NewID(), gone = vd::utils::NewID();
  // The car and rate ids exist only in the mirrors, so the plate and rate name expected below
  // cannot come from the own tables.
  seed("shared_routes", {{"id", peer},
                         {"car_id", "pcar"},
                         {"rate_id", "prate"},
                         {"number", "x"},
                         {"route", "null"},
                         {"waypoints", "null"},
                         {"completed", 1},
                         {"federation_id", "fedP"}});
  seed("shared_routes", {{"id", gone},
                         {"car_id", "pcar"},
                         {"rate_id", "prate"},
                         {"number", "x"},
                         {"route", "null"},
                         {"waypoints", "null"},
                         {"federation_id", "fedP"},
                         {"deleted_at", 6}});
  auto shared = vd::sqlstore::route_records::GetSharedRouteByIDWithoutRouteCargo(db(), peer);
  ASSERT_TRUE(shared) << shared.error().message;
  EXPECT_EQ(shared->Status, "Pabeigts");
  EXPECT_EQ(shared->CarLicensePlate, "PP-9");
  EXPECT_EQ(shared->CarCrane, "Jā");
  EXPECT_EQ(shared->RateName, "Partnera tarifs");
  EXPECT_EQ(shared->Number, "Invalid Format");
  EXPECT_EQ(shared->FederationID, "fedP");
  EXPECT_FALSE(vd::sqlstore::route_records::GetSharedRouteByIDWithoutRouteCargo(db(), gone));
}

TEST(RouteReads, CargoReadsAndTheCargosOrigin) {
  const std::string route = addRoute({});
  const std::string cargo = addCargo(route, {1, 2});
  // Only the line with amount 1 stays live, so the cargo is expected to come back with one line.
  exec("UPDATE route_cargo_assortments SET deleted_at = 3 WHERE cargo_id = ? AND amount = 2", cargo);
  const std::string gone = addCargo(route, {1}, "", 8);

  auto one = routes().GetRouteCargoByID(cargo);
  ASSERT_TRUE(one) << one.error().message;
  ASSERT_TRUE(one->RouteCargoAssortments);
  EXPECT_EQ(one->RouteCargoAssortments->size(), 1u);
  EXPECT_FALSE(routes().GetRouteCargoByID(gone));
  // Of the route's two cargo one is deleted: asking for it by id fails, while the list simply
  // leaves it out.
  auto of_route = routes().GetRouteCargoByRouteID(route);
  ASSERT_TRUE(of_route);
  EXPECT_EQ(of_route->size(), 1u);
  // A route nobody knows gives an empty list and no error, so this result does not show whether
  // the route exists.
  auto none = routes().GetRouteCargoByRouteID("no-route");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // The supplier is reached in steps: the cargo names a logyard, the logyard its source, and the
  // source its supplier.
  seed("sources", {{"id", "srcO"}, {"supplier_id", "supplierO"}});
  seed("source_logyards",
       {{"id", "lyO"}, {"name", "L"}, {"location", "{}"}, {"source_id", "srcO"}, {"waypoints", "null"}});
  // The deleted cargo is used deliberately: the logyard and supplier lookups still answer for it,
  // although the cargo read above does not.
  exec("UPDATE route_cargo SET logyard_id = 'lyO' WHERE id = ?", gone);
  EXPECT_EQ(routes().GetLogyardIdByCargoID(gone).value_or(""), "lyO");
  EXPECT_EQ(routes().GetSupplier(gone).value_or(""), "supplierO");
  EXPECT_FALSE(routes().GetSupplier(cargo));  // logyard "ly" has no row
}

}  // namespace routes_test

}  // namespace integration_routes
