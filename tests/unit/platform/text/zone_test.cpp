#include "platform/text/zone.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace unit_platform_text {

namespace zone_test {

using vd::text::CivilDate;
using vd::text::TimeZone;

const TimeZone& riga() {
  static const TimeZone zone = [] {
    auto z = TimeZone::Load("Europe/Riga");
    EXPECT_TRUE(z) << z.error();
    return z.value_or(TimeZone{});
  }();
  return zone;
}

// Dates on either side of local midnight, within the zone file's
// transitions (to 2037) and beyond them, where its closing rule applies.
TEST(TimeZone, RigaDatesAroundMidnightInWinterAndSummer) {
  struct Case {
    std::int64_t at;
    CivilDate date;
  } cases[] = {
      {1924986600, {2031, 1, 1}},                                // 2030-12-31 22:30 UTC, +2
      {1924984799, {2030, 12, 31}},                              // 21:59:59 UTC
      {1909083600, {2030, 7, 1}},                                // 2030-06-30 21:00 UTC, +3
      {1909083599, {2030, 6, 30}},  {2224702800, {2040, 7, 1}},  // past the last transition of the file
      {2224702799, {2040, 6, 30}},  {2240604000, {2041, 1, 1}}, {2240603999, {2040, 12, 31}},
  };
  for (const Case& c : cases) EXPECT_EQ(riga().DateAt(c.at), c.date) << c.at;
}

// Summer time starts on the last Sunday of March at 01:00 UTC and ends on
// the last Sunday of October at 01:00 UTC, from the file and from the rule.
TEST(TimeZone, RigaOffsetChangesAtTheSwitchSeconds) {
  struct Case {
    std::int64_t at;
    std::int64_t offset;
  } cases[] = {
      {1774745999, 7200},  {1774746000, 10800},  // 2026-03-29
      {2216249999, 7200},  {2216250000, 10800},  // 2040-03-25
      {2234998799, 10800}, {2234998800, 7200},   // 2040-10-28
  };
  for (const Case& c : cases) EXPECT_EQ(riga().OffsetAt(c.at), c.offset) << c.at;
}

TEST(TimeZone, UnknownZoneOrAPathOutsideTheDatabaseIsAnError) {
  for (const char* name : {"Europe/Atlantis", "../../etc/passwd", "", "/etc/localtime"}) {
    auto z = TimeZone::Load(name);
    ASSERT_FALSE(z) << name;
    EXPECT_NE(z.error().find(name), std::string::npos) << z.error();
  }
}

}  // namespace zone_test

}  // namespace unit_platform_text
