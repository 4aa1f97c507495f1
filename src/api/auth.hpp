#pragma once

// Sign-in, sign-out and the caller's sessions, and the two middlewares that
// admit requests: the session (or user API token) and the federation token.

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
  app::Auth& auth_;
  app::Access& access_;
};

}  // namespace vd::api
