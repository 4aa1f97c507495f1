#include "utils/calls_per_minute.hpp"

#include <gtest/gtest.h>

#include <string>

#include "utils/in_flight.hpp"

namespace unit_utils {

namespace {

using vd::utils::CallsPerMinute;

TEST(CallsPerMinute, EachAddressHasItsShareOfTheMinute) {
  CallsPerMinute calls;
  const auto t0 = CallsPerMinute::Clock::now();
  EXPECT_TRUE(calls.admit("192.0.2.1:1", 2, t0));
  EXPECT_TRUE(calls.admit("192.0.2.1:2", 2, t0));
  EXPECT_FALSE(calls.admit("192.0.2.1:3", 2, t0 + std::chrono::seconds(59)));
  EXPECT_TRUE(calls.admit("192.0.2.2:1", 2, t0 + std::chrono::seconds(59)));
  EXPECT_TRUE(calls.admit("192.0.2.1:4", 2, t0 + std::chrono::seconds(60))) << "a new minute";
  EXPECT_TRUE(calls.admit("192.0.2.3:1", 0, t0 + std::chrono::seconds(60))) << "a limit below 1 counts as 1";
  EXPECT_FALSE(calls.admit("192.0.2.3:1", 0, t0 + std::chrono::seconds(60)));

  // A flood of addresses is not counted without bound: past the limit a new one is refused.
  const auto t1 = t0 + std::chrono::seconds(61);
  std::size_t admitted = 0;
  for (std::size_t i = 0; i < CallsPerMinute::kMaxAddresses; ++i) {
    const std::string remote =
        "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255) + ":1";
    admitted += calls.admit(remote, 1, t1) ? 1 : 0;
  }
  EXPECT_EQ(admitted, CallsPerMinute::kMaxAddresses - 2) << "two addresses were counted this minute already";
  EXPECT_FALSE(calls.admit("203.0.113.1:1", 1, t1));
  EXPECT_TRUE(calls.admit("203.0.113.1:1", 1, t0 + std::chrono::seconds(120)));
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
  EXPECT_TRUE(work.take(2)) << "given back with the place that held it";
  EXPECT_FALSE(work.take(0)) << "a cap below 1 counts as 1, which the other place holds";
}

}  // namespace

}  // namespace unit_utils
