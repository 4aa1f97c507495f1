// The name resolution and the validity rule of the invoice snapshot.

#include "domain/feedback.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace vd::domain {

namespace detail_feedback {

// The size check comes first because std::equal gets no end for b. The unsigned char parameters
// keep bytes above 0x7F valid for std::tolower.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace detail_feedback

// The first match wins in both lists, and names without a match stay untouched. BankID may hold a
// bank's code in any letter case or its exact id.
void resolveInvoiceSnapshotPartyNames(const std::vector<CompanyForm>& forms, const std::vector<Bank>& banks,
                                      InvoiceSnapshotParty& party) {
  for (const CompanyForm& form : forms) {
    if (form.ID == party.CompanyType) {
      party.CompanyTypeName = form.Name;
      break;
    }
  }
  if (party.BankID.empty()) return;
  for (const Bank& bank : banks) {
    if (detail_feedback::equalIgnoringCase(bank.Code, party.BankID) || bank.ID == party.BankID) {
      party.BankName = bank.Name;
      party.BankCode = bank.Code;
      return;
    }
  }
}

bool isInvoiceLicenseOrPermitActive(std::int64_t date_to, std::int64_t reference) {
  if (date_to == 0) return true;
  const std::time_t end = static_cast<std::time_t>(date_to);
  std::tm tm{};
  if (localtime_r(&end, &tm) == nullptr) return false;
  // Three months of grace in local time; mktime carries overflow, so 30 November becomes 30
  // February and then 1 or 2 March.
  tm.tm_mon += 3;
  // Lets mktime work out daylight saving for the new date.
  tm.tm_isdst = -1;
  const std::time_t limit = std::mktime(&tm);
  return reference <= static_cast<std::int64_t>(limit);
}

}  // namespace vd::domain
