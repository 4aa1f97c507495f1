/*
 * Turns Unix seconds into Riga calendar days; both functions share one loaded zone and pass its
 * load error on as their own.
 */
#include "domain/calendar.hpp"

namespace vd::domain {

namespace detail_calendar {

const std::expected<text::TimeZone, std::string>& riga() {
  // Loaded on first use and kept, a failure included, so later calls return the same error without
  // retrying.
  static const std::expected<text::TimeZone, std::string> zone = text::TimeZone::Load("Europe/Riga");
  return zone;
}

}  // namespace detail_calendar

std::expected<text::CivilDate, std::string> RigaDate(std::int64_t unix_seconds) {
  const auto& riga = detail_calendar::riga();
  if (!riga) return std::unexpected(riga.error());
  return riga->DateAt(unix_seconds);
}

std::expected<std::int64_t, std::string> RigaEndOfDay(std::int64_t unix_seconds) {
  const auto& riga = detail_calendar::riga();
  if (!riga) return std::unexpected(riga.error());
  constexpr std::int64_t kDay = 86400;
  const std::int64_t local = unix_seconds + riga->OffsetAt(unix_seconds);
  // Division truncates toward zero: local -1 gives 0, which the next line moves back to -86400.
  std::int64_t day_start = local / kDay * kDay;
  if (day_start > local) day_start -= kDay;
  const std::int64_t end_local = day_start + kDay - 1;
  // The offset in force at the day's end (a clock change falls in the early hours).
  const std::int64_t guess = end_local - riga->OffsetAt(unix_seconds);
  return end_local - riga->OffsetAt(guess);
}

}  // namespace vd::domain
