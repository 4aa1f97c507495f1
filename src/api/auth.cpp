#include <string>
#include <string_view>

#include "api/api.hpp"
#include "app/access_rules.hpp"
#include "app/app.hpp"
#include "domain/user.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_auth_api {

// The host part of the peer address, without port and brackets.
std::string clientHost(std::string_view remote) {
  if (remote.starts_with('[')) {
    auto close = remote.find(']');
    if (close != std::string_view::npos) return std::string(remote.substr(1, close - 1));
  }
  auto colon = remote.rfind(':');
  return std::string(colon == std::string_view::npos ? remote : remote.substr(0, colon));
}

}  // namespace detail_auth_api

void API::signIn(http::ResponseWriter& w, http::Request& r) {
  vdlog::Info("Sign in request from: %s\n", detail_auth_api::clientHost(r.remoteAddr()));
  domain::Credentials c;
  if (auto d = json::decode(r.body(), c); !d) {
    vdlog::Error("%s", d.error());
    return writeError(w, "Error signing in", 400);
  }
  auto user = app.ValidateCredentials(c);
  if (!user) return writeError(w, user.error());
  if (auto in = app.LogIn(w, r, *user); !in) return writeError(w, in.error());
  writeJSON(w, *user);
}

void API::logOut(http::ResponseWriter& w, http::Request& r) {
  // A token with a role may only read.
  if (app.IsRoleTokenRequest(r)) return writeError(w, app::kPermissionDenied, 403);
  auto session = r.cookie("VDAUTH");
  if (!session) return writeError(w, kNotAuthorized, 401);
  if (auto out = app.LogOut(*session, w); !out) return writeError(w, out.error());
  w.headers().set("Location", "/");
  w.writeHeader(303);
}

void API::sessionLogin(http::ResponseWriter& w, http::Request& r) {
  auto user = app.GetCurrentUser(r);
  if (!user) return writeError(w, user.error());
  writeJSON(w, *user);
}

void API::getMySessions(http::ResponseWriter& w, http::Request& r) {
  auto user = app.GetCurrentUser(r);
  if (!user) return writeError(w, user.error());
  if (!*user) return writeError(w, kNotFound, 404);
  auto sessions = app.GetMySessions(**user);
  if (!sessions) return writeError(w, sessions.error());
  writeJSON(w, *sessions);
}

void API::logOutSession(http::ResponseWriter& w, http::Request& r) {
  auto user = app.GetCurrentUser(r);
  if (!user) return writeError(w, user.error());
  if (!*user) return writeError(w, kNotFound, 404);
  if (auto out = app.LogOutSession(r.pathValue("key"), **user); !out) return writeError(w, out.error());
  writeEmpty(w);
}

void addAuthBindings(BindingMap& m) {
  m["signIn"] = &API::signIn;
  m["logOut"] = &API::logOut;
  m["sessionLogin"] = &API::sessionLogin;
  m["getMySessions"] = &API::getMySessions;
  m["logOutSession"] = &API::logOutSession;
}

}  // namespace vd::api
