#pragma once

// What the access layer has read about the caller of one request, kept on
// the request itself: the session middleware, the permission check and the
// handler share one read of the token, the session and the user. Nothing
// outlives the request, so the next request sees an ended session or a
// deactivated user.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "domain/permissions.hpp"
#include "domain/user.hpp"
#include "platform/http/response.hpp"
#include "store/result.hpp"

namespace vd::http {
class Request;
}

namespace vd::app {

struct Caller {
  // A request with an Authorization header: its token, and for a token with
  // a role that role (by name, among the live stored roles).
  std::optional<store::Result<domain::UserToken>> token;
  std::optional<store::Result<domain::Role>> token_role;
  // A session request: the record of the session `session_id`.
  std::string session_id;
  std::optional<store::Result<domain::SessionDetails>> session;
  // The current user as resolved from the token or the session.
  std::optional<std::expected<std::optional<domain::User>, AppError>> user;
  // The session middleware's test of this request (Auth::AdmitRequest), with
  // the cookies it asked the answer to set: made once, before the body when
  // the request brings one, and kept for the middleware.
  std::optional<std::expected<void, AppError>> admission;
  std::vector<http::Cookie> admission_cookies;
  // A peer's request: the id of the federation token it presented.
  std::string federation_token;
  // A permission check of this request granted it.
  bool granted = false;
};

// The request's record, empty on first use.
Caller& callerOf(const http::Request& r);

// Reads kept here are made by Auth (the token, the session, the user) and
// Access (the token's role), each once per request.

}  // namespace vd::app
