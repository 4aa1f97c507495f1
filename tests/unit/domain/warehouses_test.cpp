/*
 * Checks the way amounts go from typed text to a number, back to text, and how one moved amount is
 * picked from two.
 */
#include "domain/warehouses.hpp"

#include <gtest/gtest.h>

#include <string>

namespace unit_domain {

namespace {

using vd::domain::MovedAmount;
using vd::domain::toFloat64;

TEST(WarehouseNumbers, TypedNumbersReadWithCommaAndBlanks) {
  struct Case {
    std::string typed;
    double value;
  };
  // Blanks go even from inside the number and a comma becomes a point, so " 1 234,5 " reads as
  // 1234.5. Empty text is 0, not an error.
  const Case cases[] = {
      {"", 0}, {"   ", 0}, {"12,5", 12.5}, {" 1 234,5 ", 1234.5}, {"3", 3}, {"-0,25", -0.25}, {"\t7.5\n", 7.5},
  };
  for (const auto& c : cases) {
    auto v = toFloat64(c.typed);
    ASSERT_TRUE(v) << '"' << c.typed << "\": " << v.error();
    EXPECT_DOUBLE_EQ(*v, c.value) << c.typed;
  }
}

TEST(WarehouseNumbers, TextsThatDoNotReadFailNamingTheCleanedText) {
  struct Case {
    std::string typed;
    std::string error;
  };
  // The comma in 1.234,5 becomes a second point, so the message quotes 1.234.5 and not what was
  // typed.
  const Case cases[] = {
      {"1.234,5", R"(invalid number "1.234.5": parsing "1.234.5": invalid syntax)"},
      {"abc", R"(invalid number "abc": parsing "abc": invalid syntax)"},
      {"1e999", R"(invalid number "1e999": parsing "1e999": value out of range)"},
      {"12 m3", R"(invalid number "12m3": parsing "12m3": invalid syntax)"},
  };
  for (const auto& c : cases) {
    auto v = toFloat64(c.typed);
    ASSERT_FALSE(v) << c.typed;
    EXPECT_EQ(v.error(), c.error);
  }
}

TEST(WarehouseNumbers, LineAmountsAreWrittenInTheirShortestForm) {
  EXPECT_EQ(vd::domain::ShortestNumber(12.5), "12.5");
  EXPECT_EQ(vd::domain::ShortestNumber(3), "3");
  // The sum is not the same double as 0.3, so fewer digits would read back as another number.
  EXPECT_EQ(vd::domain::ShortestNumber(0.1 + 0.2), "0.30000000000000004");
}

TEST(WarehouseNumbers, MovedAmountIsAcceptedElseLoadedElseNothing) {
  EXPECT_EQ(MovedAmount(14, 12.5), 12.5);
  EXPECT_EQ(MovedAmount(14, -1), 14);
  // Zero is a real accepted amount and wins over the loaded 14; only a negative one counts as
  // absent.
  EXPECT_EQ(MovedAmount(14, 0), 0);
  EXPECT_EQ(MovedAmount(-1, -1), 0);
}

}  // namespace

}  // namespace unit_domain
