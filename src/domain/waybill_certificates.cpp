/*
 * Brings VAT numbers to one comparable form and builds printed certification lines.
 */
#include "domain/waybill_certificates.hpp"

#include <algorithm>
#include <cctype>

namespace vd::domain {

std::string NormalisedVatNumber(std::string_view number) {
  // std::isspace is undefined for negative char values, hence the unsigned char.
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!number.empty() && blank(number.front())) number.remove_prefix(1);
  while (!number.empty() && blank(number.back())) number.remove_suffix(1);
  std::string out(number);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  // Relies on the lower-casing above: "LV123" becomes "123". Only one prefix is removed.
  if (out.size() >= 2 && out.starts_with("lv")) out.erase(0, 2);
  return out;
}

std::string WaybillCertificateText(std::string_view type_name, std::string_view cert_number) {
  std::string out(type_name);
  out += ' ';
  out += cert_number;
  return out;
}

}  // namespace vd::domain
