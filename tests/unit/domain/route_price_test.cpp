// The route price formulas: the distance curve, the effective volume, the
// total and the three base price formulas.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "domain/route_price.hpp"

namespace unit_domain {

namespace route_price_test {

using vd::domain::Rate;
using vd::domain::Route;
using vd::domain::RouteCargo;
using vd::domain::RouteCargoAssortment;

// The defaults of -1 mean that nothing has been loaded or accepted yet, so line(20) counts with
// its planned 20 m3.
RouteCargoAssortment line(double amount, double loaded = -1, double accepted = -1, std::string spec = "s") {
  RouteCargoAssortment l;
  l.SpecificationID = std::move(spec);
  l.Amount = amount;
  l.AmountLoaded = loaded;
  l.AmountAccepted = accepted;
  return l;
}

// A route whose cargo hold these lines, one cargo per inner list.
Route routeWith(const std::vector<std::vector<RouteCargoAssortment>>& cargo) {
  Route r;
  r.Cargo.emplace();
  for (const auto& lines : cargo) {
    RouteCargo& c = r.Cargo->emplace_back();
    // An empty inner list leaves the cargo without a list of lines at all, a case the price
    // formulas have to accept as well.
    if (!lines.empty()) c.RouteCargoAssortments = lines;
  }
  return r;
}

vd::domain::UnloadingRateOf unloading(double u) {
  // The rate is captured by value because the returned function is called after the parameter has
  // gone.
  return [u]() -> std::expected<double, std::string> { return u; };
}

// A tolerance of 0 asks for the exact value. The distances sit on both sides of the limits at 1.5,
// 9, 70 and 211 km, where the formula changes. Below 1.5 km, negative distances included, and from
// 211 km on the value is constant. In the stretch with 10 km it is 17 / km + 1.2, so 10 gives 2.9;
// in the one with 50 km it is 26 / km + 0.72, so 50 gives 1.24.
TEST(RoutePriceCurve, ValuesAlongTheDistance) {
  struct Case {
    double km, value, tolerance;
  };
  const Case cases[] = {
      {0, 6.3732, 0},         {1.4999, 6.3732, 0}, {1.5, 6.2946165, 1e-12},   {8.999, 3.1078, 1e-3},
      {9, 17.0 / 9 + 1.2, 0}, {10, 2.9, 1e-12},    {19, 26.0 / 19 + 0.72, 0}, {50, 1.24, 1e-12},
      {69.999, 1.0914, 1e-4}, {70, 1.0991, 1e-4},  {100, 0.998333, 1e-6},     {210.999, 0.9231, 1e-4},
      {211, 0.921796, 0},     {300, 0.921796, 0},  {-5, 6.3732, 0},
  };
  for (const Case& c : cases) {
    if (c.tolerance == 0) {
      EXPECT_EQ(vd::domain::calculateValue(c.km), c.value) << c.km;
    } else {
      EXPECT_NEAR(vd::domain::calculateValue(c.km), c.value, c.tolerance) << c.km;
    }
  }
  // Ordered comparisons with NaN are false, and such a distance ends up with the constant of the
  // longest routes.
  EXPECT_EQ(vd::domain::calculateValue(std::numeric_limits<double>::quiet_NaN()), 0.921796);
}

TEST(RoutePriceVolume, AcceptedThenLoadedThenPlanned) {
  struct Case {
    double loaded, accepted, effective;
  };
  // The planned 5 is used only when both other volumes are -1. A loaded 0 is a real volume and
  // stays 0, and a loaded -2 gives -1 rather than the plan.
  const Case cases[] = {{-1, -1, 5}, {12, -1, 12}, {-1, 9, 9}, {12, 9, 9}, {0, -1, 0}, {-2, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(vd::domain::EffectiveVolume(line(5, c.loaded, c.accepted)), c.effective) << c.loaded << " " << c.accepted;
  }
}

// At 60 an hour a minute costs 1, and an idle one 0.5. So 100 + 5 = 105, ten idle minutes make it
// 110, and 15 + 20 minutes of loading and Fotoweb make it 145. Turning the idle minutes negative
// takes away just their 5.
TEST(RoutePriceTotal, MinutesAtTheHourlyRateIdleAtHalf) {
  Route r;
  r.BasePrice = 100;
  r.PriceChange = 5;
  EXPECT_EQ(vd::domain::CalculateRoutePrice(r, 60), 105);
  r.IdlingMinutes = 10;
  EXPECT_EQ(vd::domain::CalculateRoutePrice(r, 60), 110);
  r.SortingMinutes = -30;
  r.TransferMinutes = -1;
  r.LoadingMinutes = 15;
  r.FotowebMinutes = 20;
  EXPECT_EQ(vd::domain::CalculateRoutePrice(r, 60), 145);  // negative counts add nothing
  r.IdlingMinutes = -10;
  EXPECT_EQ(vd::domain::CalculateRoutePrice(r, 60), 140);
}

TEST(RoutePriceBase, LadderTakesTheFirstStepThatReachesTheLoadedDistance) {
  Rate rate;
  rate.RateType = "ladder";
  rate.Steps = {{50, 2}, {100, 3}};
  Route r = routeWith({{line(4), line(10, 6)}, {line(2, -1, 1, "warehouse")}});  // 4 + 6 + 1 m3
  r.FuelPrice = 99;                                                              // a ladder ignores the fuel price
  struct Case {
    double distance_loaded, base;
  };
  // The price is the whole volume of 11 m3 times the rate of the chosen step. A distance equal to
  // a step's limit still belongs to it: 50 gives 11 x 2 = 22, while 50.5 moves on to 11 x 3 = 33.
  // Beyond the last step, as with 150, the last rate stays in force.
  const Case cases[] = {{50, 22}, {50.5, 33}, {150, 33}, {0, 22}};
  for (const Case& c : cases) {
    r.DistanceLoaded = c.distance_loaded;
    auto base = vd::domain::CalculateBasePrice(r, rate, unloading(0));
    ASSERT_TRUE(base);
    EXPECT_EQ(*base, c.base) << c.distance_loaded;
  }
  // Without steps there is no rate to fall back on, and the price is 0 rather than an error.
  rate.Steps.clear();
  EXPECT_EQ(vd::domain::CalculateBasePrice(r, rate, unloading(0)).value_or(-1), 0);
}

// Only the exact kinds select their own formula; "Fixed", "ladder " and the empty text get the
// standard one, without an error. The fixed price must not ask for the unloading rate, which the
// flag set in the callback proves.
TEST(RoutePriceBase, FixedStandardAndTheKindComparedExactly) {
  Route r = routeWith({{line(20)}, {}});
  r.FuelPrice = 1.5;
  r.DistanceEmpty = 10;
  r.DistanceLoaded = 50;
  Rate rate;
  rate.FixedPrice = 777;
  rate.Steps = {{100, 5}};
  // The fuel price of 1.5 against this 1 gives the d = 0.5 used below. Each rate then grows by its
  // change times d: 1 x (1 + 0.1 x 0.5) = 1.05 per empty km, and the unloading rate 2 x (1 + 0.2 x
  // 0.5) = 2.2 per m3. The factors 2.9 and 1.24 are the distance curve at 10 and 50 km.
  rate.BasePriceFuel = 1;
  rate.PriceChangeKm = 0.1;
  rate.PriceChangeM3 = 0.2;
  rate.BasePricePerKmEmpty = 1;
  rate.BasePricePerKmLoaded = 2;
  bool asked = false;
  auto counted = [&]() -> std::expected<double, std::string> {
    asked = true;
    return 2;
  };

  rate.RateType = "fixed";
  EXPECT_EQ(vd::domain::CalculateBasePrice(r, rate, counted).value_or(-1), 777);
  EXPECT_FALSE(asked);
  // d = 0.5: 20 m3 x 2.2 + (10 x 1.05 x 2.9 + 2.1 x 1.24 x 50)
  for (const char* kind : {"default", "", "Fixed", "ladder "}) {
    rate.RateType = kind;
    EXPECT_NEAR(vd::domain::CalculateBasePrice(r, rate, counted).value_or(-1), 204.65, 1e-9) << kind;
  }
  EXPECT_TRUE(asked);

  // An error from the callback is passed on with a prefix, so the reason "no spec" is kept.
  auto failing = []() -> std::expected<double, std::string> { return std::unexpected("no spec"); };
  auto failed = vd::domain::CalculateBasePrice(r, rate, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to calculate unloading rate: no spec");
}

// A length is short from 1 to 299; 0 and negative values do not count as short. The rate for short
// lengths applies only if the first number is strictly greater than the second, so a tie, 0
// against 0 included, takes the other rate.
TEST(RoutePriceUnloading, ShortLengthsAndTheTie) {
  EXPECT_TRUE(vd::domain::IsShortLength(1));
  EXPECT_TRUE(vd::domain::IsShortLength(299));
  EXPECT_FALSE(vd::domain::IsShortLength(300));
  EXPECT_FALSE(vd::domain::IsShortLength(0));
  EXPECT_FALSE(vd::domain::IsShortLength(-4));
  Rate rate;
  rate.BaseUnloadingUnder = 3;
  rate.BaseUnloadingOver = 4;
  EXPECT_EQ(vd::domain::UnloadingRate(rate, 5, 4), 3);
  EXPECT_EQ(vd::domain::UnloadingRate(rate, 4, 4), 4);
  EXPECT_EQ(vd::domain::UnloadingRate(rate, 0, 0), 4);
}

}  // namespace route_price_test

}  // namespace unit_domain
