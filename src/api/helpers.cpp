/*
 * Implements the steps that request handlers share: checking permissions, reading forms and
 * parsing integers. The checks that can refuse a request write the error answer themselves and
 * return false or nullopt, so a caller just returns. The plain integer parsers write nothing and
 * leave the reaction to their caller. Nothing here keeps state between calls.
 */
#include "api/helpers.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <expected>
#include <limits>
#include <string>

#include "app/access.hpp"
#include "platform/text/format.hpp"

namespace vd::api {

void refuseUnbounded(http::ResponseWriter& w, std::string_view bad_request) {
  vdlog::plain::Println(domain::kUnboundedRefusal);
  writeError(w, bad_request, 400);
}

bool permitted(app::Access& access, http::ResponseWriter& w, const http::Request& r,
               const domain::SystemPermission& permission) {
  if (auto ok = access.SessionHasPermission(r, permission); !ok) {
    writeError(w, ok.error());
    return false;
  }
  return true;
}

const domain::SystemPermission& permissionBySource(std::string_view source, std::span<const SourcePermission> table,
                                                   const domain::SystemPermission& fallback) {
  // The first matching row wins, so a duplicate source later in the table has no effect. Matching
  // is exact, including letter case.
  for (const SourcePermission& row : table)
    if (row.source == source) return *row.permission;
  // Returned by reference, so the fallback must outlive the use of the result.
  return fallback;
}

bool permittedBySource(app::Access& access, http::ResponseWriter& w, const http::Request& r, std::string_view handler,
                       std::span<const SourcePermission> table, const domain::SystemPermission& fallback) {
  const std::string_view source = r.query("source");
  if (!permitted(access, w, r, permissionBySource(source, table, fallback))) return false;
  // Reached only once the permission is granted; refused requests do not produce this line.
  vdlog::plain::Println("FROM WHERE FUNC " + std::string(handler) + " WAS TRIGGERED?:", source);
  return true;
}

namespace detail_helpers {

// Whether the request's body is a URL-encoded form (letter case and
// parameters of the content type ignored).
bool urlEncodedForm(const http::Request& r) {
  std::string_view type = r.headers().get("Content-Type");
  // Without a semicolon find gives npos and the whole value is kept. With
  // "application/x-www-form-urlencoded ; charset=utf-8" the cut leaves a trailing space, which the
  // next loop removes.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  constexpr std::string_view kUrlEncoded = "application/x-www-form-urlencoded";
  if (type.size() != kUrlEncoded.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    // Only the header's side is lowered, so the constant must stay in lower case. The cast is
    // needed because tolower is undefined for negative char values, and the size check above keeps
    // the index in range.
    if (std::tolower(static_cast<unsigned char>(type[i])) != kUrlEncoded[i]) return false;
  }
  return true;
}

}  // namespace detail_helpers

std::optional<http::MultipartForm> uploadForm(http::ResponseWriter& w, const http::Request& r) {
  // Without a file the fields may also come as a plain form.
  if (detail_helpers::urlEncodedForm(r)) {
    http::MultipartForm form;
    // Only the values are filled; the form has no file parts, so callers must cope with a missing
    // file.
    form.values = http::parseQuery(r.body());
    return form;
  }
  constexpr std::size_t kFormFileLimit = 11u << 20;
  http::MultipartLimits limits;
  limits.max_file_bytes = kFormFileLimit;
  auto parsed = http::parseMultipartForm(r, limits);
  if (!parsed) {
    vdlog::plain::Println(parsed.error());
    writeError(w, kBadRequest, 400);
    return std::nullopt;
  }
  return std::move(*parsed);
}

std::int64_t formInt(const http::MultipartForm& f, std::string_view name) {
  // Text such as "abc", an overflow and a real "0" all give 0; use decimalInt where they must be
  // told apart.
  return decimalInt(f.value(name).value_or("")).value_or(0);
}

std::optional<std::int64_t> decimalInt(std::string_view text) {
  // from_chars accepts a minus but not a plus, so one plus is dropped first. "+5" gives 5, while
  // "+-5" keeps its plus and fails.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end check refuses leftovers, so "12a" does not pass as 12. Empty text fails through ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> positiveInt(std::string_view text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // "-3" parses but falls to the lower bound, as does "0"; "+5" fails because the plus is not
  // stripped here.
  if (ec != std::errc() || end != text.data() + text.size() || v < 1) return std::nullopt;
  return v;
}

namespace detail_helpers {

// A signed 64-bit decimal: one optional sign, then digits only.
std::expected<std::int64_t, std::string> parseSince(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  const bool well_formed =
      !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!well_formed) return std::unexpected(text::format("parsing %q: invalid syntax", text));
  // Accumulated negatively so that the smallest value fits.
  std::int64_t v = 0;
  for (char c : digits) {
    const int digit = c - '0';
    // Tests for overflow before multiplying. At v = -922337203685477580 a next digit of 8 passes
    // and gives exactly the minimum, while 9 is refused.
    if (v < (std::numeric_limits<std::int64_t>::min() + digit) / 10)
      return std::unexpected(text::format("parsing %q: value out of range", text));
    v = v * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart: 9223372036854775808 without a minus reaches it, and
    // negating it would overflow.
    if (v == std::numeric_limits<std::int64_t>::min())
      return std::unexpected(text::format("parsing %q: value out of range", text));
    v = -v;
  }
  return v;
}

}  // namespace detail_helpers

std::optional<std::int64_t> sinceQuery(http::ResponseWriter& w, const http::Request& r) {
  const std::string_view text = r.query("since");
  // An empty value gives 0, the same result as since=0, and is not an error.
  if (text.empty()) return 0;
  auto since = detail_helpers::parseSince(text);
  if (!since) {
    vdlog::plain::Printf("Invalid 'since' parameter: %v", since.error());
    writeError(w, "Invalid 'since' parameter", 400);
    return std::nullopt;
  }
  return *since;
}

}  // namespace vd::api
