// Writes that read a route or its cargo and change what they read, sent many
// times at once: they take turns on the route, so together they leave what
// the same requests leave one at a time, and the route's price follows its
// stored lines and columns.

#include <gtest/gtest.h>

#include <string>

#include "api/feedback_edit.hpp"
#include "api/route_patch.hpp"
#include "fixture.hpp"

namespace integration_races {

namespace races_test {

namespace {

constexpr const char* kCompanyID = "c0mpany";

void company() {
  exec("DELETE FROM company");
  seed(
      "company",
      {{"id", std::string(kCompanyID)}, {"name", "Meža SIA"}, {"vat_nr", "LV1"}, {"created_at", 1}, {"updated_at", 1}});
  exec("DELETE FROM federation_access_tokens");
  seed("federation_access_tokens",
       {{"id", "0123456789abcdef0123456789abcdef"}, {"token", "secret"}, {"created_at", 1}, {"updated_at", 1}});
}

// A route of a rate that prices its volume: a ladder of coefficient 2.
std::string addLadderRoute() {
  const std::string rate = vd::utils::NewID(), route = vd::utils::NewID();
  seed("rates", {{"id", rate}, {"rate_type", "ladder"}, {"name", "Kāpnes"}, {"created_at", 1}});
  seed("ladder_rates",
       {{"rate_id", rate}, {"steps", "[{\"km_to\":100,\"coefficient\":2}]"}, {"created_at", 1}, {"updated_at", 1}});
  seed("routes", {{"id", route},
                  {"rate_id", rate},
                  {"number", "20261201-0001"},
                  {"route", "null"},
                  {"waypoints", "null"},
                  {"base_price", 1},
                  {"price", 1},
                  {"distance_loaded", 50},
                  {"created_at", 1}});
  return route;
}

// A cargo of the route with its twin and its feedback row.
std::string addCargo(const std::string& route) {
  const std::string id = vd::utils::NewID();
  for (const char* table : {"route_cargo", "shared_route_cargo"}) {
    seed(table, {{"id", id},
                 {"route_id", route},
                 {"logyard_id", "ly"},
                 {"destination_id", "dest"},
                 {"consumer_id", std::string(kCompanyID)},
                 {"invoice_nr", "W-1"}});
  }
  seed("route_cargo_feedback", {{"id", vd::utils::NewID()}, {"cargo_id", id}, {"created_at", 1}});
  return id;
}

// A line of the cargo in both line tables, loaded 10 and not accepted yet.
std::string addLine(const std::string& cargo, const std::string& specification) {
  const std::string id = vd::utils::NewID();
  for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    seed(table, {{"id", id},
                 {"cargo_id", cargo},
                 {"specification_id", specification},
                 {"attribute_id", "attr"},
                 {"amount", 10},
                 {"amount_loaded", 10}});
  }
  return id;
}

std::string liveLines(const std::string& cargo) {
  return std::to_string(
             scalar("SELECT COUNT(*) FROM route_cargo_assortments WHERE cargo_id = ? AND deleted_at = 0", cargo)) +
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
    return call(&vd::api::FeedbackEdit::updateRouteFeedback, "POST", "/api/fendo/routes/feedback/update", acceptor,
                body);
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
  seed("rates", {{"id", rate}, {"rate_type", "default"}, {"name", "Tarifs"}, {"hourly_rate", 60}, {"created_at", 1}});
  seed("routes", {{"id", route},
                  {"rate_id", rate},
                  {"number", "20261201-0001"},
                  {"route", "null"},
                  {"waypoints", "null"},
                  {"created_at", 1}});
  const Caller boss = admin();
  const auto replies = parallel(10, [&](int i) {
    return call(&vd::api::RoutePatch::patchRoute, "POST", "/api/fendo/routes/patch", boss,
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
