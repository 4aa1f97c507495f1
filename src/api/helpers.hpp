#pragma once

// Steps that the handlers of many areas share: the body decoded before the
// permission check, the permission chosen by the query value `source`, and
// the diagnostic line naming the handler and that source.
//
//   constexpr SourcePermission kListTable[] = {{"routes", &domain::PermissionViewRoutes}};
//   void API::getThings(http::ResponseWriter& w, http::Request& r) {
//     if (!permittedBySource(access_, w, r, "getThings", kListTable, domain::PermissionViewThings)) return;
//     ...
//   }

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "api/reply.hpp"
#include "domain/bounds.hpp"
#include "domain/permissions.hpp"
#include "platform/http/multipart.hpp"
#include "platform/http/request.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::app {
class Access;
}

namespace vd::api {

// Decodes the body as T; a body that does not decode is logged and answered
// 400 "Bad request".
template <class T>
std::optional<T> decodeBody(http::ResponseWriter& w, const http::Request& r) {
  T value{};
  if (auto decoded = json::decode(r.body(), value); !decoded) {
    vdlog::plain::Println(decoded.error());
    writeError(w, kBadRequest, 400);
    return std::nullopt;
  }
  return value;
}

// Refuses a request holding a number beyond what the server's reads can
// carry (NumbersInBounds, domain/bounds.hpp): the diagnostic line, and 400
// with `bad_request`.
void refuseUnbounded(http::ResponseWriter& w, std::string_view bad_request = kBadRequest);

// decodeBody, and a record holding such a number is refused as well, with
// the handler's own bad-request text.
template <class T>
std::optional<T> decodeBoundedBody(http::ResponseWriter& w, const http::Request& r,
                                   std::string_view bad_request = kBadRequest) {
  T value{};
  if (auto decoded = json::decode(r.body(), value); !decoded) {
    vdlog::plain::Println(decoded.error());
    writeError(w, bad_request, 400);
    return std::nullopt;
  }
  if (!NumbersInBounds(value)) {
    refuseUnbounded(w, bad_request);
    return std::nullopt;
  }
  return value;
}

// Checks the permission; a refusal is answered (403 with the check's text)
// and gives false.
bool permitted(app::Access& access, http::ResponseWriter& w, const http::Request& r,
               const domain::SystemPermission& permission);

// One row of a handler's permission table keyed by the query value `source`.
struct SourcePermission {
  std::string_view source;
  const domain::SystemPermission* permission;
};

// The route pages, which pick partners' data under `view_routes`.
inline constexpr SourcePermission kRoutePages[] = {
    {"routes", &domain::PermissionViewRoutes},       {"new-route", &domain::PermissionViewRoutes},
    {"copy-route", &domain::PermissionViewRoutes},   {"routes-data", &domain::PermissionViewRoutes},
    {"update-route", &domain::PermissionViewRoutes},
};

// The route pages under `view_routes` and the feedback page under
// `view_route_cargo_feedback`: the screens that read a partner logyard's data.
inline constexpr SourcePermission kRouteAndFeedbackPages[] = {
    kRoutePages[0], kRoutePages[1], kRoutePages[2],
    kRoutePages[3], kRoutePages[4], {"route-feedback", &domain::PermissionViewRouteCargoFeedback},
};

// The permission of `source` in the table, else `fallback`.
const domain::SystemPermission& permissionBySource(std::string_view source, std::span<const SourcePermission> table,
                                                   const domain::SystemPermission& fallback);

// Checks the permission that the first `source` query value selects (an
// absent or unknown value: `fallback`); a refusal is answered and gives
// false. After the check the diagnostic line "FROM WHERE FUNC <handler> WAS
// TRIGGERED?: <source>" is written.
bool permittedBySource(app::Access& access, http::ResponseWriter& w, const http::Request& r, std::string_view handler,
                       std::span<const SourcePermission> table, const domain::SystemPermission& fallback);

// The request's multipart form, file parts up to 11 MiB so that uploadFile
// itself refuses what passes its limit, or the fields of a URL-encoded form;
// a body that is neither is logged and answered 400 "Bad request".
std::optional<http::MultipartForm> uploadForm(http::ResponseWriter& w, const http::Request& r);

// A form value read as a base-10 signed 64-bit integer (an optional sign,
// digits only); an absent or unreadable value gives 0.
std::int64_t formInt(const http::MultipartForm& f, std::string_view name);

// A whole signed 64-bit decimal (one optional "+" or "-", then digits only), else nothing.
std::optional<std::int64_t> decimalInt(std::string_view text);

// A decimal integer of at least 1 (no sign), else nothing: a date bound of a query.
std::optional<std::int64_t> positiveInt(std::string_view text);

// The peer cursor of the query value `since`: absent or empty is 0, else a
// signed 64-bit decimal (one optional sign, then digits). Anything else is
// logged as "Invalid 'since' parameter: <cause>" and answered 400
// "Invalid 'since' parameter", giving nullopt.
std::optional<std::int64_t> sinceQuery(http::ResponseWriter& w, const http::Request& r);

}  // namespace vd::api
