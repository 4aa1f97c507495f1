/*
 * Reads hand-typed numbers into doubles, writes doubles as text and picks the volume a cargo line
 * moved. toFloat64 first rewrites the text into a form from_chars accepts, then demands that all
 * of it parses. The functions keep no state between calls.
 */
#include "domain/warehouses.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/text/format.hpp"

namespace vd::domain {

namespace detail_warehouses {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace detail_warehouses

std::expected<double, std::string> toFloat64(std::string_view typed) {
  const std::string_view t = detail_warehouses::trimmed(typed);
  if (t.empty()) return 0.0;
  std::string normal;
  normal.reserve(t.size());
  for (char c : t) {
    // Only plain spaces go here: "1 234,5" reads as 1234.5, while an inner tab stays and fails the
    // parse.
    if (c == ' ') continue;
    normal.push_back(c == ',' ? '.' : c);
  }
  const auto fail = [&](std::string_view reason) {
    return std::unexpected("invalid number " + text::Quote(normal) + ": parsing " + text::Quote(normal) + ": " +
                           std::string(reason));
  };
  std::string_view digits = normal;
  // from_chars takes no leading plus. "+-5" keeps its plus and so fails instead of reading as -5.
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+') digits.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::invalid_argument || end != digits.data() + digits.size()) return fail("invalid syntax");
  // from_chars leaves value unmodified here, so strtod tells the cases apart: 1e400 gives
  // infinity, 1e-400 gives 0.
  if (ec == std::errc::result_out_of_range) {
    // A value too small reads as 0; only one beyond the largest float fails.
    const double near = std::strtod(std::string(digits).c_str(), nullptr);
    if (std::isinf(near) || std::fabs(near) >= 1.0) return fail("value out of range");
    return near;
  }
  return value;
}

std::string ShortestNumber(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

double MovedAmount(double amount_loaded, double amount_accepted) {
  // Zero is a real amount: loaded 10 with accepted 0 moves 0.
  if (amount_accepted != -1) return amount_accepted;
  if (amount_loaded != -1) return amount_loaded;
  return 0;
}

}  // namespace vd::domain
