/*
 * Checks how durations and points in time are written, the latter in the process's local zone. The
 * fixture saves TZ, switches to Europe/Riga for each of its tests and restores the old state
 * afterwards, so other tests in the same process are unaffected. Durations don't depend on a zone
 * and are tested without the fixture.
 */
#include "platform/text/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "platform/text/format.hpp"

namespace unit_platform_text {

namespace {

// Runs each test in a fixed time zone and puts the process zone back after.
class LocalTime : public ::testing::Test {
 protected:
  void useZone(const char* tz) {
    setenv("TZ", tz, 1);
    // The C library has to reread TZ after the change, or local times could still follow the
    // previous zone.
    tzset();
  }
  void SetUp() override {
    // The value is copied into a string before TZ changes, because setenv may invalidate the
    // pointer getenv returned.
    const char* old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) old_tz_ = old;
    useZone("Europe/Riga");
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      // An unset TZ is restored as unset; setting it to empty would select UTC instead of the
      // system's zone.
      unsetenv("TZ");
    }
    tzset();
  }

  static vd::text::TimePoint at(std::int64_t secs, std::int64_t nanos = 0) {
    return vd::text::TimePoint(std::chrono::duration_cast<vd::text::TimePoint::duration>(
        std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

// The last row is the smallest 64-bit value, whose magnitude doesn't fit a positive int64, so
// plain negation would overflow.
TEST(Duration, GoText) {
  struct Row {
    std::int64_t nanos;
    const char* want;
  } rows[] = {
      {0, "0s"},
      {1, "1ns"},
      {1'100, "1.1µs"},
      {100'000'000, "100ms"},
      {1'500'000'000, "1.5s"},
      {60'000'000'000, "1m0s"},
      {3'600'000'000'000, "1h0m0s"},
      {19'799'500'000'000, "5h29m59.5s"},
      {86'399'999'999'999, "23h59m59.999999999s"},
      {-2'000'000'000, "-2s"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& r : rows) EXPECT_EQ(vd::text::FormatDuration(r.nanos), r.want) << r.nanos;
}

// 1733234567 is 14:02:47 UTC, shown as 16:02:47 in winter (+2) and, for the other instant, with +3
// in summer. Fractions drop trailing zeros in FormatTime, so half a second is ".5".
TEST_F(LocalTime, LayoutsInTheProcessZone) {
  const auto winter = at(1733234567, 123'456'789);  // 2024-12-03 16:02:47 +0200
  const auto summer = at(1751360000, 5'000'000);    // 2025-07-01 11:53:20 +0300
  EXPECT_EQ(vd::text::FormatDateTime(winter), "2024-12-03 16:02:47");
  EXPECT_EQ(vd::text::FormatDateTime(std::time_t{1751360000}), "2025-07-01 11:53:20");

  std::string s;
  vd::text::AppendLogTime(s, winter);
  EXPECT_EQ(s, "2024/12/03 16:02:47");

  s.clear();
  vd::text::AppendConsoleTime(s, summer);
  EXPECT_EQ(s, "2025-07-01T11:53:20.005+0300");

  EXPECT_EQ(vd::text::FormatTime(winter), "2024-12-03 16:02:47.123456789 +0200 EET");
  EXPECT_EQ(vd::text::FormatTime(at(1751360000)), "2025-07-01 11:53:20 +0300 EEST");
  EXPECT_EQ(vd::text::format("%v", at(1733234567, 500'000'000)), "2024-12-03 16:02:47.5 +0200 EET");

  s.clear();
  vd::text::AppendRfc3339Nano(s, vd::text::UnixNanos(winter));
  EXPECT_EQ(s, "2024-12-03T16:02:47.123456789+02:00");
}

TEST_F(LocalTime, ZeroOffsetIsWrittenAsZ) {
  // Replaces the zone SetUp chose; TearDown still restores the value saved before that.
  useZone("UTC");
  std::string s;
  // One nanosecond short of the next second must give .999: milliseconds are cut off, not rounded
  // up.
  vd::text::AppendConsoleTime(s, at(1733234567, 999'999'999));
  EXPECT_EQ(s, "2024-12-03T14:02:47.999Z");
  s.clear();
  vd::text::AppendRfc3339Nano(s, vd::text::UnixNanos(at(1733234567)));
  EXPECT_EQ(s, "2024-12-03T14:02:47Z");
}

}  // namespace

}  // namespace unit_platform_text
