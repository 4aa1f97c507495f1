/*
 * Pins when two VAT numbers count as the same, and how a certificate's name and number are joined.
 */
#include "domain/waybill_certificates.hpp"

#include <gtest/gtest.h>

namespace unit_domain {

namespace waybill_certificates_test {

TEST(WaybillCertificateText, VatNumbersCompareTrimmedLowerCaseWithoutCountryPrefix) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // LV alone shortens to the empty text, while a single l is too short to hold the prefix and
  // stays. EE is kept, so EE123 differs from 123.
  const Case cases[] = {
      {"LV123 ", "123", true}, {" lv123", "LV123", true}, {"LV", "", true},
      {"l", "l", true},        {"EE123", "123", false},   {"123", "1234", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vd::domain::NormalisedVatNumber(c.a) == vd::domain::NormalisedVatNumber(c.b), c.same)
        << c.a << " / " << c.b;
  }
  EXPECT_EQ(vd::domain::WaybillCertificateText("Chain of Custody", "CC-123"), "Chain of Custody CC-123");
}

}  // namespace waybill_certificates_test

}  // namespace unit_domain
