#include "domain/calendar.hpp"

namespace vd::domain {

std::expected<text::CivilDate, std::string> RigaDate(std::int64_t unix_seconds) {
  static const std::expected<text::TimeZone, std::string> riga = text::TimeZone::Load("Europe/Riga");
  if (!riga) return std::unexpected(riga.error());
  return riga->DateAt(unix_seconds);
}

}  // namespace vd::domain
