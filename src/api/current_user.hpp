#pragma once

#include <optional>

#include "domain/user.hpp"
#include "platform/http/handler.hpp"

namespace vd::app {
class Auth;
}

namespace vd::api {

// The requesting user, or nothing when the answer has already been written:
// the resolution's own refusal, or 404 "Not found" when it finds no user.
std::optional<domain::User> currentUser(app::Auth& auth, http::ResponseWriter& w, const http::Request& r);

// The requesting user when it is a `system_admin`, or nothing when the answer
// has already been written: currentUser's refusals, 403 "jums nav piešķirta
// pieeja šim resursam" for a token that carries a role (it never acts as an
// administrator), 403 "Forbidden" for every other user.
std::optional<domain::User> currentAdmin(app::Auth& auth, http::ResponseWriter& w, const http::Request& r);

// The requesting user, or nothing when the answer has already been written:
// 400 "Bad request" when it cannot be resolved or no user is found, but a
// read that the store could not serve as GetCurrentUser answers it (503, 500).
std::optional<domain::User> currentUserOr400(app::Auth& auth, http::ResponseWriter& w, const http::Request& r);

}  // namespace vd::api
