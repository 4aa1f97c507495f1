// Repricing a stored route from its rate, and the public price calculator.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"

namespace integration_route_create {

namespace route_create_test {

// A product attribute of that length; returns its id.
inline std::string addAttribute(std::int64_t length) {
  // The product exists only as the attribute's parent. The attribute's id is the one returned,
  // because specifications refer to it through attributes_id.
  const std::string product = vd::utils::NewID(), id = vd::utils::NewID();
  seed("timbers", {{"id", product},
                   {"code", product.substr(0, 8)},
                   {"description", "Priede"},
                   {"group_id", 1},
                   {"papinet_alt_codes", "[]"},
                   {"created_at", 1},
                   {"updated_at", 1}});
  seed("timber_attributes", {{"id", id},
                             {"timber_id", product},
                             {"timber_properties", "zāģbaļķi"},
                             {"length", length},
                             {"min_diameter", 14},
                             {"max_diameter", 40},
                             {"code", id.substr(0, 8)},
                             {"created_at", 1},
                             {"updated_at", 1}});
  return id;
}

// A specification of that attribute, own or only in the mirror; returns its id.
inline std::string addSpecification(const std::string& attribute, bool mirrored) {
  const std::string id = vd::utils::NewID();
  // A mirrored specification is written to the shared table alone, so pricing finds it only if the
  // lookup goes on to the mirror.
  if (mirrored)
    seed("shared_source_specifications",
         {{"id", id}, {"source_id", "src"}, {"attributes_id", attribute}, {"federation_id", "peerfed"}});
  else seed("source_specifications", {{"id", id}, {"source_id", "src"}, {"attributes_id", attribute}});
  return id;
}

// A stored route of that rate with one cargo holding lines of (specification, planned m3).
inline std::string addPricedRoute(const std::string& rate_id,
                                  const std::vector<std::pair<std::string, double>>& lines) {
  const std::string id = vd::utils::NewID(), cargo = vd::utils::NewID();
  // The stored base of 1 and price of 7 do not follow from the other columns. Finding them
  // unchanged therefore shows that repricing wrote nothing, while price_change and sorting_minutes
  // are inputs to the new total.
  seed("routes", {{"id", id},
                  {"rate_id", rate_id},
                  {"number", "20261201-0001"},
                  {"route", "null"},
                  {"waypoints", "null"},
                  {"base_price", 1},
                  {"price", 7},
                  {"price_change", 2},
                  {"sorting_minutes", 60}});
  seed("route_cargo", {{"id", cargo}, {"route_id", id}, {"logyard_id", "ly"}});
  // Specification ids are stored as given, without a check that they exist, which lets tests plant
  // unknown ones.
  for (const auto& [specification, amount] : lines) {
    seed("route_cargo_assortments",
         {{"id", vd::utils::NewID()}, {"cargo_id", cargo}, {"specification_id", specification}, {"amount", amount}});
  }
  return id;
}

// The base comes first and the price second. Tests compare the pair exactly, which works because
// the expected amounts are whole numbers that a double holds without rounding.
inline std::pair<double, double> storedAmounts(const std::string& route_id) {
  return {scalar<double>("SELECT base_price FROM routes WHERE id = ?", route_id),
          scalar<double>("SELECT price FROM routes WHERE id = ?", route_id)};
}

TEST(RoutePrice, RecalculationByTheLengthsOfTheLinesAttributes) {
  const std::string rate = addRate({.hourly = 60, .under = 3, .over = 4});
  // Lengths 299 and 300 sit on the two sides of the limit: the first counts towards the under
  // rate, the second towards the over rate. A length of 0 counts as over, or the tie case below
  // would give 30.
  const std::string short_own = addSpecification(addAttribute(299), false);
  const std::string long_mirrored = addSpecification(addAttribute(300), true);
  const std::string no_length = addSpecification(addAttribute(0), false);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, double>> lines;
    double base;  // volume x unloading rate; no distances and no fuel difference
  };
  // The side with more volume sets the rate for the whole volume. In the first case 6 beats 4, so
  // the base is 10 x 3 = 30 and the price 30 + 2 + 60 = 92. In the last case the 9 of the
  // warehouse line still count in the volume, giving 10 x 3 = 30, but do not make the over side
  // win.
  const Case cases[] = {
      {"short wins", {{short_own, 6}, {long_mirrored, 4}}, 30},
      {"long from the mirror wins", {{short_own, 4}, {long_mirrored, 6}}, 40},
      {"a tie takes the rate over", {{short_own, 5}, {no_length, 5}}, 40},
      {"warehouse lines count in neither sum", {{"warehouse", 9}, {short_own, 1}}, 30},
  };
  for (const Case& c : cases) {
    // A new route per case keeps the amounts stored by one case out of the next.
    const std::string route = addPricedRoute(rate, c.lines);
    auto done = routeOperations().recalculateRoutePrice(route);
    ASSERT_TRUE(done) << c.name << ": " << done.error().message;
    // The total: the new base, the change of 2 and 60 sorting minutes at 60 an hour.
    EXPECT_EQ(storedAmounts(route), std::make_pair(c.base, c.base + 2 + 60)) << c.name;
  }
}

TEST(RoutePrice, RecalculationFailuresStoreNothingAndInvoiceOnlyRoutesStay) {
  const std::string rate = addRate({.under = 3, .over = 4});
  const std::string unknown_spec = addPricedRoute(rate, {{"no-such-spec", 1}});
  auto failed = routeOperations().recalculateRoutePrice(unknown_spec);
  ASSERT_FALSE(failed);
  // Searching backwards from position 0 tests that the message starts with this text. The cause
  // that follows the last colon is left open.
  EXPECT_EQ(failed.error().message.rfind(
                "failed to calculate unloading rate: specification not found in any table for ID no-such-spec: ", 0),
            0u)
      << failed.error().message;
  EXPECT_EQ(storedAmounts(unknown_spec), std::make_pair(1.0, 7.0));

  // A rate id that matches no row is a failure, and the stored amounts stay as they were.
  const std::string no_rate = addPricedRoute("no-such-rate", {{"s", 1}});
  EXPECT_FALSE(routeOperations().recalculateRoutePrice(no_rate));
  EXPECT_EQ(storedAmounts(no_rate), std::make_pair(1.0, 7.0));
  EXPECT_FALSE(routeOperations().recalculateRoutePrice("no-such-route"));

  // An invoice-only route has no rate to price with: nothing changes and nothing fails.
  const std::string invoice_only = addPricedRoute("rate_id", {{"s", 1}});
  // The literal text rate_id in the rate column marks such a route. Any other unknown id, like
  // no-such-rate above, fails instead.
  EXPECT_TRUE(routeOperations().recalculateRoutePrice(invoice_only));
  EXPECT_EQ(storedAmounts(invoice_only), std::make_pair(1.0, 7.0));

  // A ladder rate needs no specification.
  const std::string ladder = addRate({.type = "ladder", .hourly = 0, .steps = R"([{"km_to":100,"coefficient":2.5}])"});
  // The route has no distance, so the step up to 100 km applies: 4 x 2.5 = 10. The hourly rate is
  // 0, so sorting adds nothing and the price is 10 + 2 = 12.
  const std::string laddered = addPricedRoute(ladder, {{"no-such-spec", 4}});
  ASSERT_TRUE(routeOperations().recalculateRoutePrice(laddered));
  EXPECT_EQ(storedAmounts(laddered), std::make_pair(10.0, 12.0));
}

// A rate stored with numbers no price can carry (before rate writes were
// bounded) never puts an overflowed price on a route: repricing keeps the
// stored amounts, and a new route's pricing fails as its step.
TEST(RoutePrice, APriceThatIsNotAFiniteNumberIsNeverStored) {
  // At length 300 the lines are priced with the over rate, the one that the second case makes
  // huge.
  const std::string spec = addSpecification(addAttribute(300), false);
  struct Case {
    const char* name;
    RateRow rate;
  } cases[] = {
      {"hourly rate", {.hourly = 1e308}},
      {"unloading rate", {.hourly = 0, .over = 1e308}},
  };
  for (const Case& c : cases) {
    const std::string rate = addRate(c.rate);
    const std::string route = addPricedRoute(rate, {{spec, 2}});
    // 600 minutes are ten hours, so 1e308 an hour gives 1e309, beyond the largest double of about
    // 1.8e308; the 60 minutes seeded by default would still fit. The second case overflows in its
    // base instead, with 2 x 1e308.
    exec("UPDATE routes SET sorting_minutes = 600 WHERE id = ?", route);
    auto done = routeOperations().recalculateRoutePrice(route);
    // Repricing reports success here although it stores nothing, so the amounts have to be checked
    // separately.
    ASSERT_TRUE(done) << c.name << ": " << done.error().message;
    EXPECT_EQ(storedAmounts(route), std::make_pair(1.0, 7.0)) << c.name;
  }

  // Twelve fotoweb cargo are 120 minutes at the stored hourly rate: more
  // than a double holds.
  clearRoutes();
  home();
  const std::string rate = addRate({.hourly = 1e308});
  std::string cargo;
  // Two hours at 1e308 make 2e308, which overflows. Ten cargo would be 100 minutes and about
  // 1.67e308, which a double still holds, so the count matters.
  for (int i = 0; i < 12; ++i) {
    cargo += std::string(i ? "," : "") +
             R"({"logyard_id":"ly","fotoweb":true,"route_cargo_assortments":[{"specification_id":"s1","amount":1}]})";
  }
  const Reply r = postRoute(R"({"car_id":"car1","rate_id":")" + rate +
                                R"(","base_price":100,"price":33,"waypoints":[],"route_cargo":[)" + cargo + "]}",
                            callerWith("create_routes"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Bad request\n");
  // The route row remains despite the 400 and keeps the base and price sent in the body. The rate
  // id is new, so it picks out exactly this route.
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(base_price, ' ', price) FROM routes WHERE rate_id = ?", rate), "100 33");
}

TEST(PublicCalculator, NewestLiveRateOfTheNameWithTheCurrentFuelPrice) {
  const Caller nobody{};
  auto ask = [&]() { return call(&Routes::getPublicCalculatorData, "GET", "/api/public/calculator", nobody); };
  // Fuel prices and rates of this name may remain from other tests and would change which rows are
  // chosen.
  exec("DELETE FROM fuel_price");
  exec("DELETE FROM rates WHERE name = 'Meža (fisk.)'");
  // This rate is live, so the first request fails only for want of a fuel price.
  addRate({.type = "ladder", .name = "Meža (fisk.)", .steps = R"([{"km_to":10,"coefficient":1}])"});
  Reply reply = ask();
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "Bad request\n");

  // The price with the later created_at is the current one, so f2 at 1.5 is expected.
  seed("fuel_price", {{"id", "f1"}, {"price", 1.25}, {"created_at", 100}});
  seed("fuel_price", {{"id", "f2"}, {"price", 1.5}, {"created_at", 200}});
  const std::string newest = addRate({.type = "ladder",
                                      .name = "Meža (fisk.)",
                                      .steps = R"([{"km_to":50,"coefficient":2},{"km_to":100,"coefficient":3}])",
                                      .created_at = 2});
  // This is the newest rate of the name but a deleted one. The answer must fall back to the live
  // rate created at 2, not the one created at 1.
  addRate({.type = "ladder", .name = "Meža (fisk.)", .created_at = 3, .deleted_at = 4});
  reply = ask();
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The raw string uses the delimiter x because the rate's name ends in a bracket followed by a
  // quote, which would close a plain raw string early.
  EXPECT_EQ(reply.body.rfind(R"({"fuel_price":{"id":"f2","price":1.5,"created_at":200},"rate":{"id":")" + newest +
                                 R"x(","rate_type":"ladder","name":"Meža (fisk.)")x",
                             0),
            0u)
      << reply.body;
  EXPECT_NE(reply.body.find(R"("steps":[{"km_to":50,"coefficient":2},{"km_to":100,"coefficient":3}])"),
            std::string::npos);

  // The rename takes the name away from every rate that had it while the fuel prices stay, so this
  // 400 comes from the missing rate alone.
  exec("UPDATE rates SET name = 'Meža' WHERE name = 'Meža (fisk.)'");
  EXPECT_EQ(ask().status, 400);
}

}  // namespace route_create_test

}  // namespace integration_route_create
