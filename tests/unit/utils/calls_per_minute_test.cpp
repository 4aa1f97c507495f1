/*
 * Checks two limiters: one counts calls per address within a minute, the other hands out a capped
 * number of places. The time is passed to each call, so minutes go by without waiting.
 */
#include "utils/calls_per_minute.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "utils/in_flight.hpp"

namespace unit_utils {

namespace {

using vd::utils::CallsPerMinute;

TEST(CallsPerMinute, EachAddressHasItsShareOfItsMinute) {
  using std::chrono::seconds;
  CallsPerMinute calls;
  const auto t0 = CallsPerMinute::Clock::now();
  // Only the port differs between the first three calls, and they share one count: two are
  // admitted, the third is over the limit of 2.
  EXPECT_TRUE(calls.admit("192.0.2.1:1", 2, t0));
  EXPECT_TRUE(calls.admit("192.0.2.1:2", 2, t0));
  EXPECT_FALSE(calls.admit("192.0.2.1:3", 2, t0 + seconds(59)));
  EXPECT_TRUE(calls.admit("192.0.2.2:1", 2, t0 + seconds(59)));
  EXPECT_TRUE(calls.admit("192.0.2.1:4", 2, t0 + seconds(60))) << "a new minute";
  EXPECT_TRUE(calls.admit("192.0.2.2:2", 2, t0 + seconds(60)));
  EXPECT_FALSE(calls.admit("192.0.2.2:3", 2, t0 + seconds(118))) << "its minute began with its first call";
  EXPECT_TRUE(calls.admit("192.0.2.3:1", 0, t0 + seconds(60))) << "a limit below 1 counts as 1";
  EXPECT_FALSE(calls.admit("192.0.2.3:1", 0, t0 + seconds(60)));
}

TEST(CallsPerMinute, AFullCountForgetsTheAddressWhoseMinuteBeganLongestAgoAndRefusesNoAddressForBeingNew) {
  using std::chrono::seconds;
  CallsPerMinute calls;
  const auto t0 = CallsPerMinute::Clock::now();
  // Spreads the index over three bytes so that addresses stay distinct: 258 gives 10.0.1.2.
  const auto address = [](std::size_t i) {
    return "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255) +
           ":1";
  };
  ASSERT_TRUE(calls.admit("203.0.113.1:1", 1, t0));
  // One call from each of as many addresses as are counted.
  std::size_t admitted = 0;
  for (std::size_t i = 0; i < CallsPerMinute::kMaxAddresses; ++i) {
    admitted += calls.admit(address(i), 1, t0 + seconds(1)) ? 1 : 0;
  }
  EXPECT_EQ(admitted, CallsPerMinute::kMaxAddresses);
  // One more address is counted too (its second call is refused), and the count stays bounded.
  EXPECT_TRUE(calls.admit("198.51.100.7:1", 1, t0 + seconds(2)));
  EXPECT_FALSE(calls.admit("198.51.100.7:2", 1, t0 + seconds(2)));
  EXPECT_EQ(calls.addresses(), CallsPerMinute::kMaxAddresses);
  // Those whose minute began last are still counted.
  EXPECT_FALSE(calls.admit(address(CallsPerMinute::kMaxAddresses - 1), 1, t0 + seconds(2)));
  // Ended minutes are let go.
  EXPECT_TRUE(calls.admit("203.0.113.1:2", 1, t0 + seconds(61)));
  EXPECT_EQ(calls.addresses(), 2u);
}

TEST(InFlight, PlacesUpToTheCapAndGivenBackOnceDestroyedOrMovedFrom) {
  vd::utils::InFlight work;
  auto a = work.take(2);
  auto b = work.take(2);
  EXPECT_TRUE(a && b);
  EXPECT_FALSE(work.take(2)) << "a third place over a cap of 2";
  {
    auto moved = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_TRUE(moved);
    EXPECT_FALSE(work.take(2)) << "a moved place is still held";
  }
  // The inner block ended and freed its place. This new one is a temporary, freed again with the
  // statement, so only b holds a place below.
  EXPECT_TRUE(work.take(2)) << "given back with the place that held it";
  EXPECT_FALSE(work.take(0)) << "a cap below 1 counts as 1, which the other place holds";
}

}  // namespace

}  // namespace unit_utils
