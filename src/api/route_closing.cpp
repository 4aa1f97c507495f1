// Closing and reopening routes, the route list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/route_closing.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "api/json_stream.hpp"
#include "app/route_closing.hpp"
#include "domain/permissions.hpp"
#include "domain/route_closing.hpp"
#include "domain/routes.hpp"

namespace vd::api {

namespace detail_route_closing_api {

// The longest window of the route list: 62 days.
constexpr std::uint64_t kMaxRouteListWindow = 5356800;
// Used when the query has no limit or one that is not a decimal number.
constexpr std::int64_t kDefaultRouteListLimit = 500;

// A list answered as JSON null when empty.
template <class T>
void writeListOrNull(http::ResponseWriter& w, std::vector<T>&& list) {
  // An optional without a value is written as JSON null, so an empty list gives null and a list of
  // one gives an array of one. The rvalue parameter makes callers give the list up, and it is
  // moved, not copied.
  std::optional<std::vector<T>> answer;
  if (!list.empty()) answer = std::move(list);
  writeJSON(w, answer);
}

}  // namespace detail_route_closing_api

namespace rca = detail_route_closing_api;

void RouteClosing::getRoutesReadyToClose(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewClosedRoutes)) return;
  auto ready = route_closing_.GetRoutesReadyToClose();
  if (!ready) return writeError(w, ready.error());
  // Clients get null, not [], when no route is ready.
  rca::writeListOrNull(w, std::move(*ready));
}

// Same permission and same null for an empty list as getRoutesReadyToClose; only the list asked
// for differs.
void RouteClosing::getRoutesReadyToAutoClose(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewClosedRoutes)) return;
  auto ready = route_closing_.GetRoutesReadyToAutoClose();
  if (!ready) return writeError(w, ready.error());
  rca::writeListOrNull(w, std::move(*ready));
}

void RouteClosing::getClosedRoutes(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewClosedRoutes)) return;
  // A missing or unreadable bound becomes 0 and is not refused, unlike in getRoutes: from=abc is
  // taken as from=0.
  const std::int64_t from = decimalInt(r.query("from")).value_or(0);
  const std::int64_t to = decimalInt(r.query("to")).value_or(0);
  // A window of any length: made piece by piece as it is taken (none: null).
  auto rows = route_closing_.GetClosedRoutes(from, to);
  // An error has to be answered before streamList starts, because the status cannot be changed
  // once the first piece is out.
  if (!rows) return writeError(w, rows.error());
  streamList(w, callerOwner(r), std::move(*rows), true);
}

void RouteClosing::closeRoutes(http::ResponseWriter& w, http::Request& r) {
  // The permission comes first here, so a caller without it is refused before its body is read.
  if (!permitted(access_, w, r, domain::PermissionCloseRoutes)) return;
  // JSON null closes nothing, as [] does.
  auto ids = decodeBody<std::optional<std::vector<std::string>>>(w, r);
  // Two layers of optional: the outer one is empty when decoding failed and was answered, the
  // inner one when the body was JSON null.
  if (!ids) return;
  auto closed = route_closing_.CloseRoutes(ids->value_or(std::vector<std::string>{}));
  if (!closed) return writeError(w, closed.error());
  writeEmpty(w);
}

void RouteClosing::uncloseRoute(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionUncloseRoutes)) return;
  // Reopens one route, named by the path, whereas closeRoutes takes a list of ids from the body.
  auto reopened = route_closing_.UncloseRoute(r.pathValue("id"));
  if (!reopened) return writeError(w, reopened.error());
  writeEmpty(w);
}

void RouteClosing::getRoutes(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewRoutes)) return;
  // limit=abc falls back to 500, while a number that parses is passed on without a cap.
  const std::int64_t limit = decimalInt(r.query("limit")).value_or(rca::kDefaultRouteListLimit);
  std::int64_t from = 0;
  std::int64_t to = 0;
  const std::string_view from_text = r.query("date_from");
  const std::string_view to_text = r.query("date_to");
  // One date given brings both into the checks, so date_from alone is refused if the empty date_to
  // does not parse. With neither, from and to stay 0, which GetRoutesTable cannot tell from an
  // explicit 0 and 0.
  if (!from_text.empty() || !to_text.empty()) {
    auto parsed_from = decimalInt(from_text);
    if (!parsed_from) return writeError(w, "Bad request: invalid date_from", 400);
    auto parsed_to = decimalInt(to_text);
    if (!parsed_to) return writeError(w, "Bad request: invalid date_to", 400);
    from = *parsed_from;
    to = *parsed_to;
    // Must come before the unsigned subtraction: with to below from the difference would wrap to a
    // huge number and be reported as too long a range.
    if (to < from) return writeError(w, "Bad request: date_to before date_from", 400);
    // Unsigned, so that the span of any two ordered values fits.
    if (static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from) > rca::kMaxRouteListWindow) {
      // The bound itself is allowed: from=0 with to=5356800 passes, and to=5356801 is refused.
      return writeError(w, "Bad request: date range exceeds 2 months", 400);
    }
  }
  // The limit and the window are the caller's, up to every route: made
  // piece by piece as it is taken.
  auto rows = route_closing_.GetRoutesTable(limit, from, to);
  if (!rows) return writeError(w, rows.error());
  // The null flag that getClosedRoutes passes is left out here, so the default of streamList
  // decides how an empty list is written.
  streamList(w, callerOwner(r), std::move(*rows));
}

// These names must equal the handler names in the route table, or their rows stay with
// notImplemented.
void RouteClosing::bind(Bindings& b) {
  b.add("getRoutesReadyToClose", *this, &RouteClosing::getRoutesReadyToClose);
  b.add("getRoutesReadyToAutoClose", *this, &RouteClosing::getRoutesReadyToAutoClose);
  b.add("getClosedRoutes", *this, &RouteClosing::getClosedRoutes);
  b.add("closeRoutes", *this, &RouteClosing::closeRoutes);
  b.add("uncloseRoute", *this, &RouteClosing::uncloseRoute);
  b.add("getRoutes", *this, &RouteClosing::getRoutes);
}

}  // namespace vd::api
