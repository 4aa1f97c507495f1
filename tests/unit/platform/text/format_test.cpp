/*
 * Pins down the exact text the printf-like formatter produces for numbers, strings, error objects
 * and durations, including the inline notes it writes for wrong calls. Most tests hand expectAll a
 * table of finished strings next to the expected ones, so the formatting is already done when the
 * comparison starts. The last checks use the entry points that take ready-made Arg values instead
 * of typed arguments.
 */
#include "platform/text/format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace unit_platform_text {

namespace {

// One error type has its message as a field and the next as a method; the formatter has to accept
// both shapes.
struct FieldError {
  std::string message;
};

struct CallError {
  std::string text;
  std::string message() const { return text; }
};

// The result is owned because format returns a temporary, while the expected text can be a view
// since string literals live as long as the program.
struct Case {
  std::string got;
  std::string_view want;
};

// Rows are numbered from zero in the failure message, and a mismatch doesn't stop the later rows.
void expectAll(std::initializer_list<Case> cases) {
  int row = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want) << "row " << row;
    ++row;
  }
}

using vd::text::format;

// A sign counts toward the width and zeros go after it: -42 with %05d becomes -0042. The two
// 64-bit limits show that unsigned values keep their full range and that the smallest negative
// value survives.
TEST(Format, IntegersWithFlagsAndWidths) {
  expectAll({
      {format("%d %5d|%-5d|%03d %+d", 42, 42, 42, 7, 5), "42    42|42   |007 +5"},
      {format("%05d", -42), "-0042"},
      {format("%x %X %#x %x", 255, 255u, 255, -255), "ff FF 0xff -ff"},
      {format("%d", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {format("%d", std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {format("%v/%v", static_cast<short>(-3), std::size_t{9}), "-3/9"},
      {format("%04d-%02d-%02d", 2025, 3, 7), "2025-03-07"},
  });
}

// Ties round to even, so 2.5 with %.0f gives 2. In %08.2f, "-3.14" has five characters and three
// zeros are put after the sign.
TEST(Format, Floats) {
  expectAll({
      {format("%.2f %f %.0f|%8.3f|%-8.1f|", 3.14159, 1.5, 2.5, 3.14159, 2.25), "3.14 1.500000 2|   3.142|2.2     |"},
      {format("%08.2f", -3.14159), "-0003.14"},
      // %v: shortest exact digits, exponent form below 1e-4 and from 1e+06 on.
      {format("%v %v %v %v %v", 0.1, 3.0, -2.5, 123456.0, 0.0001), "0.1 3 -2.5 123456 0.0001"},
      {format("%v %v %v", 1e6, 1e-5, 123456789.0), "1e+06 1e-05 1.23456789e+08"},
      {format("%v %v %f", std::nan(""), HUGE_VAL, -HUGE_VAL), "NaN +Inf -Inf"},
      {format("%v %v", 0.1f, 0.1 + 0.2), "0.1 0.30000000000000004"},
  });
}

// "ēka" is three characters in four bytes, so %5s adds two spaces, not one. 'x' + 0 is an int,
// which %q writes as a quoted character. A null C string is plain <nil> under %v but is marked as
// a mistake under %s.
TEST(Format, TextsBooleansAndQuoting) {
  expectAll({
      {format("%s|%5s|%-5s|", "a", std::string("b"), std::string_view("c")), "a|    b|c    |"},
      // Widths and precisions count characters, not bytes.
      {format("%-6s|%5s|%.2s", "ēka", "ēka", "ēka"), "ēka   |  ēka|ēk"},
      {format("%05s", "ab"), "000ab"},
      {format("%t %v", true, false), "true false"},
      {format("%q",
              "a\"b\\c\n\x01\x7f"
              "ā"),
       R"("a\"b\\c\n\x01\x7fā")"},
      {format("%q %q %q", "\xff", "\xc2\xa0", "\xe2\x80\xa8"), R"("\xff" "\u00a0" "\u2028")"},
      {format("%+q", "ā😀"), R"("\u0101\U0001f600")"},
      {format("%q", 'x' + 0), "'x'"},
      {format("%x %X", "hi", "\xff"), "6869 FF"},
      {format("%v|%s", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)), "<nil>|%!s(<nil>)"},
  });
}

// 19,799,500 ms is 19,799.5 s, that is 5 h (18,000 s), 29 m (1,740 s) and 59.5 s. With %d a
// duration prints as its count of nanoseconds, so 2 s gives 2000000000.
TEST(Format, ErrorsDurationsAndWrapping) {
  const FieldError fe{"connection refused"};
  const CallError ce{"timeout"};
  expectAll({
      {format("dial: %v; %s; %q", fe, ce, fe), R"(dial: connection refused; timeout; "connection refused")"},
      {format("failed to get company details: %w", fe), "failed to get company details: connection refused"},
      {format("failed: %w", std::string("plain text")), "failed: plain text"},
      {format("%d", fe), "%!d(error=connection refused)"},
      {format("in %v", std::chrono::milliseconds(19'799'500)), "in 5h29m59.5s"},
      {format("%v %s %d", std::chrono::milliseconds(1500), std::chrono::microseconds(1), std::chrono::seconds(2)),
       "1.5s 1µs 2000000000"},
      {format("%v", vd::text::Duration(0)), "0s"},
  });
}

// Wrong calls still return text: the note stands where the value would have been, and surplus
// arguments are listed at the end.
TEST(Format, GoStyleMistakes) {
  expectAll({
      {format("%d %s", 1), "1 %!s(MISSING)"},
      {format("x", 1, "a"), "x%!(EXTRA int=1, string=a)"},
      {format("%d", "a"), "%!d(string=a)"},
      {format("%s", 5), "%!s(int=5)"},
      {format("%f", true), "%!f(bool=true)"},
      {format("%z", 1), "%!z(int=1)"},
      {format("%d%", 1), "1%!(NOVERB)"},
      {format("100%% of %d", 5), "100% of 5"},
      {format("no args %v"), "no args %!v(MISSING)"},
  });
  // The untyped entry point reads the same.
  EXPECT_EQ(vd::text::Sprintf("failed to reach database: %s. retrying in %d seconds", {"db:3306", 10}),
            "failed to reach database: db:3306. retrying in 10 seconds");
}

TEST(Format, LineOfValues) {
  std::string out;
  const FieldError fe{"boom"};
  const vd::text::Arg args[] = {"BackfillLogyardNames: failed for source", "abc123", fe, 7, 2.5};
  // Puts one space between values and a newline after the last, whatever their types.
  vd::text::AppendLine(out, args);
  EXPECT_EQ(out, "BackfillLogyardNames: failed for source abc123 boom 7 2.5\n");
}

}  // namespace

}  // namespace unit_platform_text
