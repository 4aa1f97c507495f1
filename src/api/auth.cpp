#include <string>
#include <string_view>

#include "api/auth.hpp"

#include "api/bindings.hpp"
#include "api/json_stream.hpp"
#include "api/reply.hpp"
#include "api/request_turns.hpp"
#include "app/access.hpp"
#include "app/access_rules.hpp"
#include "app/auth.hpp"
#include "app/caller.hpp"
#include "domain/user.hpp"
#include "platform/http/address.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/http/running.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_auth_api {

// Sets the cookies an operation asked for, in their order.
void setCookies(http::ResponseWriter& w, const app::Cookies& cookies) {
  for (const auto& c : cookies) w.setCookie(c);
}

}  // namespace detail_auth_api

void Auth::signIn(http::ResponseWriter& w, http::Request& r) {
  // The log names the connection's address, as a session records it.
  vdlog::Info("Sign in request from: %s\n", http::hostOf(r.remoteAddr()));
  domain::Credentials c;
  if (auto d = json::decode(r.body(), c); !d) {
    vdlog::Error("%s", d.error());
    return writeError(w, "Error signing in", 400);
  }
  // Sign-in hashes count under the client's address, whatever cookie it sends.
  auto user = auth_.ValidateCredentials(c, app::HashingKey::Address(r.clientAddr()));
  if (!user) return writeError(w, user.error());
  app::Cookies cookies;
  auto in = auth_.LogIn(r, *user, cookies);
  detail_auth_api::setCookies(w, cookies);
  if (!in) return writeError(w, in.error());
  writeJSON(w, *user);
}

void Auth::logOut(http::ResponseWriter& w, http::Request& r) {
  // A token with a role may only read.
  if (auth_.IsRoleTokenRequest(r)) return writeError(w, app::kPermissionDenied, 403);
  auto session = r.cookie("VDAUTH");
  if (!session) return writeError(w, kNotAuthorized, 401);
  app::Cookies cookies;
  if (auto out = auth_.LogOut(*session, cookies); !out) return writeError(w, out.error());
  detail_auth_api::setCookies(w, cookies);
  w.headers().set("Location", "/");
  w.writeHeader(303);
}

void Auth::sessionLogin(http::ResponseWriter& w, http::Request& r) {
  auto user = auth_.GetCurrentUser(r);
  if (!user) return writeError(w, user.error());
  writeJSON(w, *user);
}

void Auth::getMySessions(http::ResponseWriter& w, http::Request& r) {
  auto user = auth_.GetCurrentUser(r);
  if (!user) return writeError(w, user.error());
  if (!*user) return writeError(w, kNotFound, 404);
  auto sessions = auth_.GetMySessions(**user);
  if (!sessions) return writeError(w, sessions.error());
  writeJSON(w, *sessions);
}

void Auth::logOutSession(http::ResponseWriter& w, http::Request& r) {
  auto user = auth_.GetCurrentUser(r);
  if (!user) return writeError(w, user.error());
  if (!*user) return writeError(w, kNotFound, 404);
  if (auto out = auth_.LogOutSession(r.pathValue("key"), **user); !out) return writeError(w, out.error());
  writeEmpty(w);
}

void Auth::bind(Bindings& b) {
  b.add("signIn", *this, &Auth::signIn);
  b.add("logOut", *this, &Auth::logOut);
  b.add("sessionLogin", *this, &Auth::sessionLogin);
  b.add("getMySessions", *this, &Auth::getMySessions);
  b.add("logOutSession", *this, &Auth::logOutSession);
}

http::Handler Auth::RequireSession(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    app::Cookies cookies;
    auto admitted = auth_.AdmitRequest(r, cookies);
    detail_auth_api::setCookies(w, cookies);
    if (!admitted) return writeError(w, admitted.error());
    // Admitted requests have their user: its requests take turns, and at the
    // connection limit the request keeps its connection, which counts under
    // the user; one past the user's share of the connections is refused
    // before its work.
    const auto& user = auth_.resolveCurrentUser(r);
    if (!http::callerSignedIn(user && *user ? "user " + (*user)->ID : std::string()))
      return writeError(w, kServerBusy, 503);
    auto turn = RequestTurns::process().enter(CallerKind::User, user && *user ? (*user)->ID : "");
    if (!turn) return writeError(w, kServerBusy, 503);
    next(w, r);
  };
}

http::Handler Auth::RequireFederationToken(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    auto token = federationTokenOf(r);
    if (!token) return writeError(w, token.error());
    if (!http::callerSignedIn("peer " + *token)) return writeError(w, kServerBusy, 503);
    // A peer's requests take turns by the token it holds, from whatever
    // addresses they come; its long answers take places by it too.
    auto turn = RequestTurns::process().enter(CallerKind::Peer, *token);
    if (!turn) return writeError(w, kServerBusy, 503);
    next(w, r);
  };
}

std::expected<std::string, app::AppError> Auth::federationTokenOf(const http::Request& r) {
  std::string& known = app::callerOf(r).federation_token;
  if (!known.empty()) return known;
  auto token = access_.CheckFederationToken(r.header("Authorization"));
  if (token) known = *token;
  return token;
}

std::optional<std::string> Auth::SessionBodyOwner(http::ResponseWriter& w, http::Request& r) {
  app::Cookies cookies;
  auto admitted = auth_.AdmitRequest(r, cookies);
  if (!admitted) {
    detail_auth_api::setCookies(w, cookies);
    writeError(w, admitted.error());
    return std::nullopt;
  }
  // The cookies of an admitted request come with its answer (the middleware sets them).
  const auto& user = auth_.resolveCurrentUser(r);
  if (!user || !*user) {
    writeError(w, kNotAuthorized, 401);
    return std::nullopt;
  }
  return "user " + (*user)->ID;
}

std::optional<std::string> Auth::FederationBodyOwner(http::ResponseWriter& w, http::Request& r) {
  auto token = federationTokenOf(r);
  if (!token) {
    writeError(w, token.error());
    return std::nullopt;
  }
  return "peer " + *token;
}

}  // namespace vd::api
