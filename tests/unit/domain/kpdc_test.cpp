// Plates as the KPDC look-ups compare them, and the service's date-times.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "domain/kpdc.hpp"

namespace unit_domain {

namespace {

TEST(KpdcPlates, NormalisingKeepsLowerCaseLettersAToZAndDigits) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"LV-1234", "lv1234"},
      {"lv 1234", "lv1234"},
      {" ab.12/C ", "ab12c"},
      {"ĀB 12", "b12"},
      {"\xC4\xB0"
       "X1",
       "ix1"},  // capital I with dot lower-cases to i
      {"\xE2\x84\xAA"
       "9",
       "k9"},  // the Kelvin sign lower-cases to k
      {"", ""},
      {"---", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(vd::domain::normalizeRegNo(c.in), c.out) << c.in;
}

TEST(KpdcTimes, OnlyTheExactFormReadsAsUtc) {
  using namespace std::chrono;
  EXPECT_EQ(vd::domain::ParseKpdcTime("2024-02-29 23:59:58"),
            sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{58});
  for (const char* bad : {"", "2024-02-30 10:00:00", "2023-02-29 10:00:00", "2024-01-01 24:00:00",
                          "2024-01-01T10:00:00", "2024-1-01 10:00:00", "2024-01-01 10:00:00Z", "2024-01-01 10:60:00"}) {
    EXPECT_FALSE(vd::domain::ParseKpdcTime(bad)) << bad;
  }
}

}  // namespace

}  // namespace unit_domain
