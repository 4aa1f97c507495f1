#pragma once

// Sign-in, sign-out and the caller's sessions, and the two middlewares that
// admit requests: the session (or user API token) and the federation token.

#include <expected>
#include <optional>
#include <string>

#include "app/app_error.hpp"
#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Auth;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Auth {
 public:
  Auth(app::Auth& auth, app::Access& access) : auth_(auth), access_(access) {}
  void bind(Bindings& b);

  // Admits a request by its session cookie or user API token before `next`.
  http::Handler RequireSession(http::Handler next);
  // Admits a peer's request by the federation token before `next`.
  http::Handler RequireFederationToken(http::Handler next);

  // The body checks of the routes behind these middlewares (http::BodyCheck):
  // the same test, made from the headers before the body is read and kept
  // for the middleware, which so reads nothing twice. Admitted: the key of
  // the caller's share of the bodies' memory, a user over all its sessions
  // and tokens ("user <id>"), a peer by its federation token ("peer <id>").
  // Refused: the middleware's own answer (401, 403, 503 or 500, with the
  // cookies it sets).
  std::optional<std::string> SessionBodyOwner(http::ResponseWriter& w, http::Request& r);
  std::optional<std::string> FederationBodyOwner(http::ResponseWriter& w, http::Request& r);

  // POST /api/auth/login: credentials in, the user and the two session cookies out.
  void signIn(http::ResponseWriter& w, http::Request& r);
  // POST /api/auth/logout: ends the session, 303 to "/".
  void logOut(http::ResponseWriter& w, http::Request& r);
  // GET /api/auth/session: the current user (null when there is none).
  void sessionLogin(http::ResponseWriter& w, http::Request& r);
  // GET /api/users/sessions: the caller's sessions.
  void getMySessions(http::ResponseWriter& w, http::Request& r);
  // POST /api/users/sessions/{key}/log-out: ends one of the caller's sessions.
  void logOutSession(http::ResponseWriter& w, http::Request& r);

 private:
  // The id of the request's federation token, checked once per request (app/caller.hpp).
  std::expected<std::string, app::AppError> federationTokenOf(const http::Request& r);

  app::Auth& auth_;
  app::Access& access_;
};

}  // namespace vd::api
