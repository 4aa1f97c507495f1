/*
 * Builds and re-reads route numbers, picks the status and crane words, and turns loosely shaped
 * JSON into waypoint references. RouteNumber writes the stored form that RouteNumberDisplay later
 * takes apart with readDigits, so a change to one needs the other changed too. ReadWaypoint relies
 * on memberID, which reports a wrong shape as an empty id rather than an error.
 */
#include "domain/routes.hpp"

#include <cstddef>

#include "platform/text/format.hpp"

namespace vd::domain {

namespace detail_routes_domain {

// Reads 1 to `max_digits` decimal digits at `pos` (no limit when 0).
bool readDigits(std::string_view s, std::size_t& pos, std::size_t max_digits, std::uint64_t& out) {
  std::size_t n = 0;
  out = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && (max_digits == 0 || n < max_digits)) {
    // The bound is tested before multiplying, so out * 10 + 9 cannot wrap; on false, pos may
    // already have advanced.
    if (out > (UINT64_MAX - 9) / 10) return false;
    out = out * 10 + static_cast<std::uint64_t>(s[pos] - '0');
    ++pos;
    ++n;
  }
  return n > 0;
}

// The text `id` of an object member that is an object, or empty.
std::string_view memberID(const json::Value& element, std::string_view member) {
  const json::Object* o = element.asObject();
  if (o == nullptr) return {};
  for (const auto& [key, value] : *o) {
    if (key != member) continue;
    const json::Object* inner = value.asObject();
    if (inner == nullptr) return {};
    for (const auto& [k, v] : *inner) {
      if (k != "id") continue;
      const std::string* id = v.asString();
      // The view points into the JSON value, which is why ReadWaypoint copies it into a string
      // before returning.
      return id == nullptr ? std::string_view{} : std::string_view(*id);
    }
    return {};
  }
  return {};
}

}  // namespace detail_routes_domain

std::expected<void, std::string> FreeObject::fromJsonValue(const json::Value& v) {
  // Null is accepted and stored, which makes isJsonEmpty true; arrays and scalars are refused
  // before Data is touched.
  if (!v.isNull() && v.asObject() == nullptr) {
    const std::string kind = v.kind() == json::Value::Kind::Array ? "array" : "value";
    return std::unexpected("json: cannot unmarshal " + kind + " into an object");
  }
  Data = v;
  json::sortKeys(Data);
  return {};
}

std::string RouteNumber(int year, int month, int day, std::uint64_t counter) {
  return text::format("%04d%02d%02d-%04d", year, month, day, counter);
}

std::string RouteNumberMonthPrefix(int year, int month) { return text::format("%04d%02d", year, month); }

std::optional<std::string> RouteNumberDisplay(std::string_view stored) {
  using detail_routes_domain::readDigits;
  std::size_t pos = 0;
  std::uint64_t year = 0, month = 0, day = 0, counter = 0;
  if (!readDigits(stored, pos, 4, year) || !readDigits(stored, pos, 2, month) || !readDigits(stored, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= stored.size() || stored[pos] != '-') return std::nullopt;
  ++pos;
  if (!readDigits(stored, pos, 0, counter)) return std::nullopt;
  // The year is read only to check and skip it: "20240305-0012" becomes "0503-0012". Text after
  // the counter's digits is ignored.
  return text::format("%02d%02d-%04d", day, month, counter);
}

std::string_view RouteStatusWord(const Route& r, bool closed_counts) {
  if (r.Draft) return kRouteStatusDraft;
  // With closed_counts false, a closed route falls through to completed, canceled or active.
  if (closed_counts && r.ClosedAt > 0) return kRouteStatusClosed;
  if (r.Completed) return kRouteStatusCompleted;
  if (r.Canceled) return kRouteStatusCanceled;
  return kRouteStatusActive;
}

std::string_view CraneWord(bool crane) { return crane ? "Jā" : "Nē"; }

WaypointRef ReadWaypoint(const json::Value& element) {
  using detail_routes_domain::memberID;
  // A missing, empty or misshapen loading_places id falls through to destinations.
  if (auto id = memberID(element, "loading_places"); !id.empty()) {
    return {WaypointRef::Kind::Logyard, std::string(id)};
  }
  if (auto id = memberID(element, "destinations"); !id.empty()) {
    return {WaypointRef::Kind::Destination, std::string(id)};
  }
  return {};
}

}  // namespace vd::domain
