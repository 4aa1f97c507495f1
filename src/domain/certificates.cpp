#include "domain/certificates.hpp"

#include "domain/calendar.hpp"
#include "platform/text/format.hpp"

namespace vd::domain {

std::expected<std::string, std::string> CertificateLabel(std::string_view type_name, std::int64_t valid_to) {
  auto d = RigaDate(valid_to);
  if (!d) return std::unexpected(d.error());
  return text::format("%s (%02d.%02d.%d)", type_name, d->day, d->month, d->year);
}

}  // namespace vd::domain
