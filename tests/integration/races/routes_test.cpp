// Writes that read a route or its cargo and change what they read, sent many
// times at once: they take turns on the route, so together they leave what
// the same requests leave one at a time, and the route's price follows its
// stored lines and columns.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"

namespace integration_races {

namespace races_test {

namespace {

constexpr const char* kCompanyID = "c0mpany";

void company() {
  exec("DELETE FROM company");
  exec("INSERT INTO company (id, name, vat_nr, created_at, updated_at) VALUES (?, 'Meža SIA', 'LV1', 1, 1)",
       std::string(kCompanyID));
  exec("DELETE FROM federation_access_tokens");
  exec("INSERT INTO federation_access_tokens VALUES ('0123456789abcdef0123456789abcdef', 'secret', 0, 1, 1, 0)");
}

// A route of a rate that prices its volume: a ladder of coefficient 2.
std::string addLadderRoute() {
  const std::string rate = vd::utils::NewID(), route = vd::utils::NewID();
  exec("INSERT INTO rates (id, rate_type, name, created_at) VALUES (?, 'ladder', 'Kāpnes', 1)", rate);
  exec("INSERT INTO ladder_rates VALUES (?, '[{\"km_to\":100,\"coefficient\":2}]', 1, 1, 0)", rate);
  exec("INSERT INTO routes (id, rate_id, number, notes, driver_notes, route, waypoints, base_price, price, "
       "distance_loaded, created_at) VALUES (?, ?, '20261201-0001', '', '', 'null', 'null', 1, 1, 50, 1)",
       route, rate);
  return route;
}

// A cargo of the route with its twin and its feedback row.
std::string addCargo(const std::string& route) {
  const std::string id = vd::utils::NewID();
  for (const char* table : {"route_cargo", "shared_route_cargo"}) {
    exec(std::string("INSERT INTO ") + table +
             " (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr) VALUES (?, ?, 'ly', 'dest', ?, "
             "'W-1')",
         id, route, std::string(kCompanyID));
  }
  exec("INSERT INTO route_cargo_feedback (id, cargo_id, status, created_at) VALUES (?, ?, 0, 1)", vd::utils::NewID(),
       id);
  return id;
}

// A line of the cargo in both line tables, loaded 10 and not accepted yet.
std::string addLine(const std::string& cargo, const std::string& specification) {
  const std::string id = vd::utils::NewID();
  for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    exec(std::string("INSERT INTO ") + table +
             " (id, cargo_id, specification_id, attribute_id, amount, amount_loaded, amount_accepted) "
             "VALUES (?, ?, ?, 'attr', 10, 10, -1)",
         id, cargo, specification);
  }
  return id;
}

std::string liveLines(const std::string& cargo) {
  return std::to_string(scalar("SELECT COUNT(*) FROM route_cargo_assortments WHERE cargo_id = ? AND deleted_at = 0",
                               cargo)) +
         " " +
         std::to_string(scalar(
             "SELECT COUNT(*) FROM shared_route_cargo_assortments WHERE cargo_id = ? AND deleted_at = 0", cargo));
}

std::string prices(const std::string& route) {
  return vd::json::encode(scalar<double>("SELECT base_price FROM routes WHERE id = ?", route)).value() + " " +
         vd::json::encode(scalar<double>("SELECT price FROM routes WHERE id = ?", route)).value();
}

// The line accepted at 10 and a new line of 5 m3 without an id, as a
// receiver's screen sends them.
std::string acceptance(const std::string& route, const std::string& cargo, const std::string& line) {
  return R"({"route_id":")" + route + R"(","route_cargo_id":")" + cargo +
         R"(","logyard_id":"ly","route_cargo_assortments":[{"id":")" + line +
         R"(","specification_id":"s1","attribute_id":"attr","amount":10,"amount_loaded":10,"amount_accepted":10},)"
         R"({"id":"","specification_id":"s2","attribute_id":"attr","amount":5,"amount_loaded":5,)"
         R"("amount_accepted":5}]})";
}

TEST(ParallelRouteWrites, IdenticalAcceptancesLeaveWhatOneLeaves) {
  company();
  const Caller acceptor = callerWith("update_route_cargo_feedback");
  auto accept = [&](const std::string& body) {
    return call(&API::updateRouteFeedback, "POST", "/api/fendo/routes/feedback/update", acceptor, body);
  };
  // One acceptance: two live lines of 10 and 5 m3, priced 15 x 2.
  const std::string once = addLadderRoute(), once_cargo = addCargo(once);
  const Reply single = accept(acceptance(once, once_cargo, addLine(once_cargo, "s1")));
  ASSERT_EQ(single.status, 200) << single.body;
  ASSERT_EQ(liveLines(once_cargo), "2 2");
  ASSERT_EQ(prices(once), "30 30");

  const std::string route = addLadderRoute(), cargo = addCargo(route);
  const std::string body = acceptance(route, cargo, addLine(cargo, "s1"));
  const auto replies = parallel(8, [&](int) { return accept(body); });
  EXPECT_EQ(tally(replies), (std::map<std::string, int>{{"200 ", 8}}));
  EXPECT_EQ(liveLines(cargo), "2 2");
  EXPECT_EQ(prices(route), "30 30");
  EXPECT_EQ(scalar("SELECT status FROM route_cargo_feedback WHERE cargo_id = ?", cargo), 2);
}

// Patches of one route with different minutes: whichever is stored last,
// the stored total is the one of its own minutes (60 an hour, nothing else
// priced).
TEST(ParallelRouteWrites, PatchesLeaveThePriceOfThePatchStoredLast) {
  company();
  const std::string rate = vd::utils::NewID(), route = vd::utils::NewID();
  exec("INSERT INTO rates (id, rate_type, name, hourly_rate, created_at) VALUES (?, 'default', 'Tarifs', 60, 1)",
       rate);
  exec("INSERT INTO routes (id, rate_id, number, notes, driver_notes, route, waypoints, created_at) "
       "VALUES (?, ?, '20261201-0001', '', '', 'null', 'null', 1)",
       route, rate);
  const Caller boss = admin();
  const auto replies = parallel(10, [&](int i) {
    return call(&API::patchRoute, "POST", "/api/fendo/routes/patch", boss,
                R"({"id":")" + route + R"(","rate_id":")" + rate + R"(","sorting_minutes":)" +
                    std::to_string(10 * (i + 1)) + R"(,"route_cargo":[]})");
  });
  EXPECT_GE(tally(replies)["200 "], 1);
  const double minutes = scalar<double>("SELECT sorting_minutes FROM routes WHERE id = ?", route);
  EXPECT_GT(minutes, 0);
  EXPECT_EQ(prices(route), "0 " + vd::json::encode(minutes).value());
}

}  // namespace

}  // namespace races_test

}  // namespace integration_races
