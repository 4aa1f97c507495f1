#include "domain/kpdc.hpp"

namespace vd::domain {

std::string normalizeRegNo(std::string_view reg_no) {
  // Only characters whose lower case is a-z or 0-9 survive. Outside ASCII
  // just two code points lower-case into that range: U+0130 (capital I with
  // dot above, UTF-8 C4 B0) to "i" and U+212A (Kelvin sign, E2 84 AA) to "k".
  std::string out;
  out.reserve(reg_no.size());
  for (std::size_t i = 0; i < reg_no.size(); ++i) {
    const auto c = static_cast<unsigned char>(reg_no[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (reg_no.substr(i, 2) == "\xC4\xB0") {
      out += 'i';
      ++i;
    } else if (reg_no.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    }
  }
  return out;
}

std::optional<std::chrono::sys_seconds> ParseKpdcTime(std::string_view text) {
  // "YYYY-MM-DD hh:mm:ss": digits everywhere but at the separators.
  constexpr std::string_view kLayout = "0000-00-00 00:00:00";
  if (text.size() != kLayout.size()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if ((kLayout[i] == '0') != digit || (!digit && text[i] != kLayout[i])) return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const std::chrono::year_month_day date{std::chrono::year{number(0, 4)},
                                         std::chrono::month{static_cast<unsigned>(number(5, 2))},
                                         std::chrono::day{static_cast<unsigned>(number(8, 2))}};
  const int hours = number(11, 2), minutes = number(14, 2), seconds = number(17, 2);
  if (!date.ok() || hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  return std::chrono::sys_days{date} + std::chrono::hours{hours} + std::chrono::minutes{minutes} +
         std::chrono::seconds{seconds};
}

}  // namespace vd::domain
