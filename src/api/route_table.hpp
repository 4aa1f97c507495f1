#pragma once

// The HTTP route table of the server as plain data: every route of the JSON
// API with its group, method, path template and handler name, in registration
// order, plus the groups themselves (prefix, middleware, matching order).
//
// `InitAPI` walks this table to register the routes; a row whose handler is
// not built yet is bound to the one `notImplemented` handler, so dispatch is
// right from the start and building a handler means binding its row.
//
// Header free of any HTTP library, so tests and tools may include it.

#include <cstddef>
#include <span>
#include <string_view>

namespace vd::api {

// The route groups, in the order their rows are registered (row order).
// Two path prefixes are split into a session part and an open part.
enum class RouteGroup {
  Auth,           // "/api/auth", session part (sign-out, session)
  Res,            // "/api/res", password-reset and registration links
  AuthOpen,       // "/api/auth", sign-in part
  Notifications,  // "/api/notifications"
  Settings,       // "/api/settings", session part
  SettingsOpen,   // "/api/settings", reads open before sign-in
  Users,          // "/api/users"
  Federation,     // "/api/federation", peer servers
  Fendo,          // "/api/fendo", the business API
  Public,         // "/api/public"
};

inline constexpr std::size_t kRouteGroupCount = 10;

// The one middleware a group puts in front of its routes.
enum class GroupMiddleware {
  None,
  Session,          // RequireSession
  FederationToken,  // RequireFederationToken
};

// Method a route allows; Any admits every method.
enum class RouteMethod { Get, Post, Put, Delete, Any };

struct RouteGroupInfo {
  RouteGroup group;
  std::string_view prefix;  // e.g. "/api/fendo", no trailing slash
  GroupMiddleware middleware;
};

struct RouteRow {
  int number;  // 1-based position in registration order
  RouteGroup group;
  RouteMethod method;
  std::string_view path;       // template relative to the group prefix, e.g. "/routes/{id}"
  std::string_view full_path;  // prefix + path, e.g. "/api/fendo/routes/{id}"
  std::string_view handler;    // name of the `API` handler, e.g. "getRouteByID"
  bool upload = false;         // takes a multipart form with an uploaded file
};

// The largest request body of a route. A route behind a session or a
// federation token: 1 MiB, or 11 MiB (a 10 MiB file with its form) for a row
// that takes an upload. A route that needs no sign-in takes what its handler
// reads, with a wide margin: 4 KiB (a sign-in or a reset link's new password
// is about a hundred bytes; the other open rows read none), and 16 KiB for
// the open routing call (about 400 way points written at full precision).
// The index page, static files and paths no route serves take kOpenBodyLimit too.
inline constexpr std::size_t kBodyLimit = 1u << 20;
inline constexpr std::size_t kUploadBodyLimit = 11u << 20;
inline constexpr std::size_t kOpenBodyLimit = 4u << 10;
inline constexpr std::size_t kOpenRoutingBodyLimit = 16u << 10;
std::size_t bodyLimit(const RouteRow& row);

// All routes in registration order; routeTable()[i].number == i + 1.
std::span<const RouteRow> routeTable();

// Prefix and middleware of every group, indexed by the enum's value.
std::span<const RouteGroupInfo> routeGroups();
const RouteGroupInfo& routeGroup(RouteGroup group);

// The order in which the groups are created under "/api", which is the order
// in which a request is matched against them: the groups kept by the API
// object first (users, notifications, settings, auth, federation, fendo,
// public), then the three groups the registration steps add (res, the
// sign-in part of auth, the open part of settings). A group's routes are
// tried only after every earlier group failed to match fully. The empty
// "/api/plugins" group, made between auth and federation, holds no route and
// is left out.
std::span<const RouteGroup> groupCreationOrder();

// "GET", "POST", "PUT", "DELETE"; "any" for RouteMethod::Any.
std::string_view routeMethodName(RouteMethod method);

}  // namespace vd::api
