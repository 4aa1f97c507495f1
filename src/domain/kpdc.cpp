/*
 * Converts between the loosely typed values of KPDC data and the forms used here. The JSON readers
 * accept several kinds of value and reduce them to text or a list of strings, while the plain
 * functions mask tokens, normalise registration numbers and parse timestamps. They share no state
 * and can be called in any order.
 */
#include "domain/kpdc.hpp"

#include <charconv>
#include <cmath>

namespace vd::domain {

std::string MaskKpdcToken(std::string_view token) {
  constexpr std::size_t kShown = 20;
  std::size_t characters = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter counts
  // once.
  for (char c : token)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  // A token of 20 characters gives 20 stars, one of 21 gives 20 stars and the dots.
  if (characters <= kShown) return std::string(characters, '*');
  return std::string(kShown, '*') + "...";
}

// Other kinds of value, null included, leave the text unset and still succeed.
std::expected<void, std::string> MatrixCompanyID::fromJsonValue(const json::Value& v) {
  text.reset();
  if (const std::string* s = v.asString()) {
    text = *s;
  } else if (const std::int64_t* i = v.asInt()) {
    text = std::to_string(*i);
  } else if (const std::uint64_t* u = v.asUint()) {
    text = std::to_string(*u);
  } else if (const double* d = v.asDouble(); d != nullptr && std::isfinite(*d)) {
    // Fixed notation writes 1e21 out in full; the longest doubles need over 300 characters, which
    // fit here.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed);
    if (ec == std::errc()) text = std::string(buf, end);
  }
  return {};
}

// An empty list is written as [], not null.
json::Value StringArrayOrNull::toJsonValue() const {
  json::Array out;
  for (const std::string& s : values) out.emplace_back(s);
  return out;
}

std::expected<void, std::string> StringArrayOrNull::fromJsonValue(const json::Value& v) {
  auto failed = [&v] {
    return std::unexpected("failed to unmarshal StringArrayOrNull: " +
                           json::write(v, {.indent = 0, .escapeHtml = false}).value_or(""));
  };
  // Collected aside so that a failed read leaves the previous values unchanged.
  std::vector<std::string> read;
  if (v.isNull()) {
  } else if (const std::string* s = v.asString()) {
    read.push_back(*s);
  } else if (const json::Array* a = v.asArray()) {
    for (const json::Value& e : *a) {
      const std::string* s = e.asString();
      if (s == nullptr) return failed();
      read.push_back(*s);
    }
  } else if (const json::Object* o = v.asObject()) {
    // The keys are dropped and just the values kept, in the object's iteration order.
    for (const auto& [key, e] : *o) {
      const std::string* s = e.asString();
      if (s == nullptr) return failed();
      read.push_back(*s);
    }
  } else {
    return failed();
  }
  values = std::move(read);
  return {};
}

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
      // Skips the second byte of the sequence; the loop's own step passes the first.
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
    // A digit must stand exactly where the layout has 0, and a separator must match it exactly.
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
  // Rejects dates such as 2023-02-30, and also a leap second written as 60.
  if (!date.ok() || hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  // The text carries no zone, so its digits are taken as UTC without any shift.
  return std::chrono::sys_days{date} + std::chrono::hours{hours} + std::chrono::minutes{minutes} +
         std::chrono::seconds{seconds};
}

}  // namespace vd::domain
