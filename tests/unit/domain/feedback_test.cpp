// The printed names of a waybill party and the validity of licences and
// permits on a waybill.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "domain/feedback.hpp"
#include "support/local_time.hpp"

namespace unit_domain {

namespace feedback_snapshot_test {

using vd::domain::Bank;
using vd::domain::CompanyForm;
using vd::domain::InvoiceSnapshotParty;

using vd::testing::localUnix;

// Three is added to the month and a day that does not exist runs on into the next month: 31
// January becomes 31 April, thus 1 May, and 30 November becomes 30 February, thus 2 March or, in a
// leap year, 1 March. The resulting second itself still counts as valid, and an end of 0 means no
// end.
TEST(InvoiceSnapshotValidity, ThreeCalendarMonthsAfterTheEndInLocalTime) {
  struct Case {
    const char* name;
    std::int64_t date_to, reference;
    bool printed;
  };
  const Case cases[] = {
      {"no end", 0, localUnix(2030, 1, 1, 0), true},
      {"31 January rolls over to 1 May", localUnix(2025, 1, 31, 12), localUnix(2025, 5, 1, 12), true},
      {"a second later", localUnix(2025, 1, 31, 12), localUnix(2025, 5, 1, 12, 0, 1), false},
      {"30 November rolls over to 2 March", localUnix(2025, 11, 30, 8), localUnix(2026, 3, 2, 8), true},
      {"in a leap year to 1 March", localUnix(2023, 11, 30, 8), localUnix(2024, 3, 1, 8), true},
      {"leap year, a day later", localUnix(2023, 11, 30, 8), localUnix(2024, 3, 2, 8), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vd::domain::isInvoiceLicenseOrPermitActive(c.date_to, c.reference), c.printed) << c.name;
  }
}

TEST(InvoiceSnapshotPartyNames, FormByIdAndBankByCodeInAnyCaseOrById) {
  // Two forms share the ID f1, and the expected "SIA" shows that the first match wins.
  const std::vector<CompanyForm> forms = {{.ID = "f1", .Name = "SIA"}, {.ID = "f1", .Name = "later"}};
  // The second bank's ID equals the first bank's code, yet "habalv22" must give "Banka": codes
  // match in any letter case, IDs only exactly.
  const std::vector<Bank> banks = {{.ID = "b1", .Name = "Banka", .Code = "HABALV22"},
                                   {.ID = "HABALV22", .Name = "second", .Code = "X"},
                                   {.ID = "b3", .Name = "Trešā", .Code = "RIKOLV2X"}};
  struct Case {
    const char* name;
    std::string form, bank_id;
    std::string form_name, bank_name, bank_code;
  };
  const Case cases[] = {
      {"code in other letter case", "f1", "habalv22", "SIA", "Banka", "HABALV22"},
      {"exact id", "", "b3", "", "Trešā", "RIKOLV2X"},
      {"id matched case-sensitively only", "", "B3", "", "", ""},
      {"unknown form and bank", "f9", "nope", "", "", ""},
      {"no bank", "f1", "", "SIA", "", ""},
  };
  for (const Case& c : cases) {
    // A new party for each case starts with empty names, so an unknown form or bank has to leave
    // them empty.
    InvoiceSnapshotParty party;
    party.CompanyType = c.form;
    party.BankID = c.bank_id;
    vd::domain::resolveInvoiceSnapshotPartyNames(forms, banks, party);
    EXPECT_EQ(party.CompanyTypeName, c.form_name) << c.name;
    EXPECT_EQ(party.BankName, c.bank_name) << c.name;
    EXPECT_EQ(party.BankCode, c.bank_code) << c.name;
  }
}

}  // namespace feedback_snapshot_test

}  // namespace unit_domain
