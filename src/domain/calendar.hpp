#pragma once

// Calendar dates as the business reads them: in the zone Europe/Riga,
// whatever the process's own time zone.

#include <cstdint>
#include <expected>
#include <string>

#include "platform/text/zone.hpp"

namespace vd::domain {

// The date in Europe/Riga at the instant. Fails only when the zone's data
// cannot be read (the error names the zone and the cause).
std::expected<text::CivilDate, std::string> RigaDate(std::int64_t unix_seconds);

// The last whole second (23:59:59 Riga time) of the Riga day of the instant,
// as Unix seconds. Fails only as RigaDate does.
std::expected<std::int64_t, std::string> RigaEndOfDay(std::int64_t unix_seconds);

}  // namespace vd::domain
