// Display names of product attributes and the labels of certificates.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "domain/certificates.hpp"
#include "domain/products.hpp"

namespace unit_domain {

namespace names_test {

// Both names and the length of 300 stay fixed, so a row differs only by its text, time and flag.
// The exact text "ievadīt garumu" is replaced by the length as "300 cm"; other text is shown as it
// stands, with a comma after it. The marker needs both a nonzero DisabledAt and the flag:
// 1700000000 with false gives no marker, 5 with true gives one.
TEST(AttributeDisplayName, LengthOrPropertiesWithTheDisabledMarkerWhereAsked) {
  struct Case {
    const char* properties;
    std::int64_t disabled_at;
    bool mark_disabled;
    const char* name;
  } cases[] = {
      {"ievadīt garumu", 0, true, "A (B), 300 cm (14 - 40)"},
      {"C", 0, true, "A (B), C, (14 - 40)"},
      {"ievadīt garumu", 1700000000, true, "(deaktivizēts) A (B), 300 cm (14 - 40)"},
      {"C", 5, true, "(deaktivizēts) A (B), C, (14 - 40)"},
      {"ievadīt garumu", 1700000000, false, "A (B), 300 cm (14 - 40)"},
      // Any other byte makes it a properties text.
      {"Ievadīt garumu", 0, true, "A (B), Ievadīt garumu, (14 - 40)"},
      {"ievadīt garumu ", 0, true, "A (B), ievadīt garumu , (14 - 40)"},
  };
  for (const Case& c : cases) {
    vd::domain::ProductAttribute a;
    a.TimberProperties = c.properties;
    a.Length = 300;
    a.MinDiameter = 14;
    a.MaxDiameter = 40;
    a.DisabledAt = c.disabled_at;
    EXPECT_EQ(vd::domain::AttributeDisplayName("A", "B", a, c.mark_disabled), c.name) << c.properties;
  }
}

// The day is taken in Riga time, two hours ahead of UTC in winter: 22:30 UTC becomes 00:30 on 1
// January, while 1924984799 is 23:59:59 on the day before. A zero is formatted as a date like
// other values.
TEST(CertificateLabel, DateOfValidToInRiga) {
  struct Case {
    std::int64_t valid_to;
    const char* label;
  } cases[] = {
      {1924986600, "FSC (01.01.2031)"},  // 22:30 UTC on 31 December 2030
      {1924984799, "FSC (31.12.2030)"},
      {1909083600, "FSC (01.07.2030)"},  // midnight of summer time
      {0, "FSC (01.01.1970)"},
  };
  for (const Case& c : cases) {
    auto label = vd::domain::CertificateLabel("FSC", c.valid_to);
    ASSERT_TRUE(label) << label.error();
    EXPECT_EQ(*label, c.label);
  }
}

}  // namespace names_test

}  // namespace unit_domain
