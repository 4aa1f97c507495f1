/*
 * Pins how a stored source report number is shortened for reading: day, month, a dash and a
 * four-digit counter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "domain/source_report.hpp"

namespace unit_domain {

namespace source_report_test {

TEST(SourceReportNumber, ReadsEachNumberInItsWidth) {
  struct Case {
    const char* stored;
    std::optional<std::string> shown;
  };
  // In 20240315-0007 the year is dropped and 0315 turns into 1503; a counter of 7 is padded to
  // 0007. No digit after the dash gives no value.
  const Case cases[] = {
      {"20240315-0007", "1503-0007"},
      {"20250102-0012", "0201-0012"},
      {"20240315-00123", "1503-0012"},  // the counter takes four digits, the rest is ignored
      {"20240315-7x", "1503-0007"},
      {"draft-1", std::nullopt},
      {"20240315", std::nullopt},
      {"20240315-", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(vd::domain::SourceReportNumber(c.stored), c.shown) << c.stored;
}

}  // namespace source_report_test

}  // namespace unit_domain
