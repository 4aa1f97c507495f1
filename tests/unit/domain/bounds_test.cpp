/*
 * Checks the limits that numbers must meet, from single values up to whole records. Within judges
 * one figure and IsCounterText one typed counter, while NumbersInBounds has to find a bad number
 * anywhere in a route, rate, attribute or numbering series. Route prices have their own check,
 * which makes an exception for figures already stored. The tests share no state and can run in any
 * order.
 */
#include "domain/bounds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "domain/rates.hpp"
#include "domain/routes.hpp"
#include "domain/warehouses.hpp"
#include "domain/waybill_numbers.hpp"

namespace unit_domain {

namespace {

using vd::domain::IsCounterText;
using vd::domain::kMaxVolume;
using vd::domain::NumbersInBounds;
using vd::domain::Within;

TEST(Bounds, ABoundHoldsBothSignsAndNoValueThatIsNotFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    bool within;
  } cases[] = {
      {0, true},
      {kMaxVolume, true},
      {-kMaxVolume, true},
      {std::nextafter(kMaxVolume, inf), false},
      {2e305, false},
      {-2e305, false},
      {inf, false},
      {-inf, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
  };
  // Every ordered comparison with NaN is false, so a check that only asked whether the value
  // exceeds the bound would let it through. nextafter gives the very next double above the bound,
  // which is already refused.
  for (const Case& c : cases) EXPECT_EQ(Within(c.v, kMaxVolume), c.within) << c.v;
}

TEST(Bounds, CounterTextsAreShortRunsOfDigits) {
  struct Case {
    const char* text;
    bool counter;
  } cases[] = {
      {"0001", true},
      {"7", true},
      {"999999999999999999", true},
      {"9999999999999999999", false},
      {"", false},
      {"abc", false},
      {"-5", false},
      {"+5", false},
      {" 12", false},
      {"1e3", false},
      {"12a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsCounterText(c.text), c.counter) << '"' << c.text << '"';
}

// A number beyond its bound anywhere in a record refuses the record: in
// nested lists too, and in numbers kept as typed text.
TEST(Bounds, ARecordIsRefusedForAnyOfItsNumbers) {
  // Each call starts from a fresh route, so a refusal can come only from the one number `set`
  // changes. The first cargo has no assortment list, so absent lists must be passed over as well.
  auto route = [](const std::function<void(vd::domain::Route&)>& set) {
    vd::domain::Route r;
    r.Cargo.emplace(2);
    (*r.Cargo)[1].RouteCargoAssortments.emplace(2);
    set(r);
    return NumbersInBounds(r);
  };
  EXPECT_TRUE(route([](auto& r) { (*(*r.Cargo)[1].RouteCargoAssortments)[1].AmountLoaded = -1; }));
  EXPECT_FALSE(route([](auto& r) { (*(*r.Cargo)[1].RouteCargoAssortments)[1].Amount = 2e305; }));
  EXPECT_FALSE(route([](auto& r) { (*(*r.Cargo)[1].RouteCargoAssortments)[0].Price = 1e300; }));
  EXPECT_FALSE(route([](auto& r) { r.DistanceLoaded = 1e308; }));
  EXPECT_FALSE(route([](auto& r) { r.IdlingMinutes = std::numeric_limits<double>::quiet_NaN(); }));

  vd::domain::Rate rate;
  rate.Steps = {{100, 2.5}, {1e300, 3}};
  EXPECT_FALSE(NumbersInBounds(rate));
  // With the one bad step mended the rate passes, which shows that the hourly rate set next is the
  // sole cause of the last refusal.
  rate.Steps.back().KmTo = 500;
  EXPECT_TRUE(NumbersInBounds(rate));
  rate.HourlyRate = 1e308;
  EXPECT_FALSE(NumbersInBounds(rate));

  vd::domain::Attribute line;
  // Typed amounts may be empty, use a decimal comma or contain blanks. Text that is no number is
  // refused, and so is 1e400, which overflows a double.
  for (const char* typed : {"", "12,5", " 1 000 ", "-3"}) {
    line.Amount = typed;
    EXPECT_TRUE(NumbersInBounds(line)) << typed;
  }
  for (const char* typed : {"abc", "2e305", "1e400", "nan", "inf"}) {
    line.Amount = typed;
    EXPECT_FALSE(NumbersInBounds(line)) << typed;
  }

  vd::domain::InvoiceNumbering series;
  series.NumberStart = "0001";
  series.NumberEnd = "1000";
  series.CurrentNumber = "0002";
  EXPECT_TRUE(NumbersInBounds(series));
  series.CurrentNumber = "abc";
  EXPECT_FALSE(NumbersInBounds(series));
}

// A route's prices beyond the money bound are taken only as the stored
// route's own, each against its own figure.
TEST(Bounds, RoutePricesBeyondTheBoundOnlyAsStored) {
  vd::domain::Route stored;
  stored.BasePrice = 1'201'200'000;
  stored.Price = 1'201'200'141.99;
  struct Case {
    double base, price;
    const vd::domain::Route* stored;
    bool taken;
  } cases[] = {
      {1e9, -1e9, nullptr, true},
      {stored.BasePrice, 5, nullptr, false},
      {stored.BasePrice, stored.Price, &stored, true},
      {stored.BasePrice, 5, &stored, true},
      {stored.BasePrice + 1, stored.Price, &stored, false},
      {stored.Price, stored.BasePrice, &stored, false},
      {std::numeric_limits<double>::quiet_NaN(), 5, &stored, false},
  };
  // Only a price beyond the bound has to equal its stored figure, so 5 passes beside the stored
  // base price. One unit more is refused, and NaN equals nothing, not even a stored value.
  for (const Case& c : cases) {
    EXPECT_EQ(vd::domain::RoutePricesInBounds(c.base, c.price, c.stored), c.taken)
        << c.base << " " << c.price << (c.stored ? " stored" : "");
  }
}

}  // namespace

}  // namespace unit_domain
