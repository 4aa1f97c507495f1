/*
 * Resolves the requesting user for handlers and writes the refusal itself, so a caller that gets
 * nothing just returns. GetCurrentUser's result has two layers, an error or a user that may be
 * absent, and both are turned into replies here.
 */
#include "api/current_user.hpp"

#include "api/reply.hpp"
#include "app/access_rules.hpp"
#include "app/accounts.hpp"
#include "app/auth.hpp"

namespace vd::api {

std::optional<domain::User> currentUser(app::Auth& auth, http::ResponseWriter& w, const http::Request& r) {
  auto user = auth.GetCurrentUser(r);
  if (!user) {
    writeError(w, user.error());
    return std::nullopt;
  }
  if (!*user) {
    writeError(w, kNotFound, 404);
    return std::nullopt;
  }
  return std::move(**user);
}

std::optional<domain::User> currentAdmin(app::Auth& auth, http::ResponseWriter& w, const http::Request& r) {
  auto user = currentUser(auth, w, r);
  if (!user) return std::nullopt;
  if (auth.IsRoleTokenRequest(r)) {
    writeError(w, app::kPermissionDenied, 403);
    return std::nullopt;
  }
  if (user->Role != app::kSystemAdminRole) {
    writeError(w, kForbidden, 403);
    return std::nullopt;
  }
  return user;
}

std::optional<domain::User> currentUserOr400(app::Auth& auth, http::ResponseWriter& w, const http::Request& r) {
  auto user = auth.GetCurrentUser(r);
  if (!user && user.error().status >= 500) {
    // A read the store could not serve is no bad request.
    writeError(w, user.error());
    return std::nullopt;
  }
  // Errors below 500 and an absent user end alike: a 401 from GetCurrentUser becomes 400, while a
  // 503 has already been answered above.
  if (!user || !*user) {
    writeError(w, kBadRequest, 400);
    return std::nullopt;
  }
  return std::move(**user);
}

}  // namespace vd::api
