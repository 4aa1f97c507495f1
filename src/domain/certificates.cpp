/*
 * Writes certificate labels and selects the certificates that go on a waybill, working on copies
 * and leaving both input lists unchanged.
 */
#include "domain/certificates.hpp"

#include <algorithm>

#include "domain/calendar.hpp"
#include "platform/text/format.hpp"

namespace vd::domain {

std::expected<std::string, std::string> CertificateLabel(std::string_view type_name, std::int64_t valid_to) {
  auto d = RigaDate(valid_to);
  if (!d) return std::unexpected(d.error());
  // Day and month are padded to two digits, as in "(05.03.2025)".
  return text::format("%s (%02d.%02d.%d)", type_name, d->day, d->month, d->year);
}

std::vector<Certificate> CertificatesForInvoice(const std::vector<Certificate>& source,
                                                const std::vector<Certificate>& client, std::int64_t now) {
  std::vector<Certificate> out;
  for (const Certificate& s : source) {
    // A certificate whose valid_to equals `now` is already left out.
    if (s.ValidTo <= now) continue;
    auto held = std::ranges::find(client, s.CertTypeID, &Certificate::CertTypeID);
    if (held != client.end() && held->Printable) out.push_back(s);
  }
  return out;
}

}  // namespace vd::domain
