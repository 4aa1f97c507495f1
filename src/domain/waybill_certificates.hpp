#pragma once

// The certification lines a waybill prints and the comparison that tells a
// shipment to the sender's own company.

#include <string>
#include <string_view>

namespace vd::domain {

// A VAT or registration number compared loosely: trimmed, lower case, and
// without a leading "lv" country prefix.
std::string NormalisedVatNumber(std::string_view number);

// One printed certification line: the type's name, one blank, the number.
std::string WaybillCertificateText(std::string_view type_name, std::string_view cert_number);

}  // namespace vd::domain
