// Two-factor code and user API token handlers.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "api/api.hpp"
#include "api/current_user.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"
#include "platform/http/request.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_access {

struct TokenRequest {
  std::string Role;

  static constexpr auto fields() { return vd::json::FieldList{json::field("role", &TokenRequest::Role)}; }
};

struct MfaRequest {
  bool Activate = false;
  std::string Token;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("Activate", &MfaRequest::Activate),
        json::field("Token", &MfaRequest::Token),
    };
  }
};

}  // namespace detail_access

void API::generateMfa(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUser(app, w, r);
  if (!user) return;
  auto generated = app.GenerateMfa(*user);
  if (!generated) return writeError(w, generated.error());
  writeJSON(w, *generated);
}

void API::enableMfa(http::ResponseWriter& w, http::Request& r) {
  detail_access::MfaRequest body;
  if (auto decoded = json::decode(r.body(), body); !decoded) {
    vdlog::Error("%s", decoded.error());
    return writeError(w, kBadRequest, 400);
  }
  auto user = currentUser(app, w, r);
  if (!user) return;
  auto done = body.Activate ? app.EnableMfa(body.Token, *user) : app.DisableMfa(*user);
  if (!done) return writeError(w, done.error());
  writeEmpty(w);
}

void API::createUserToken(http::ResponseWriter& w, http::Request& r) {
  if (auto ok = app.SessionHasPermission(r, domain::PermissionCreateUserToken); !ok) return writeError(w, ok.error());
  auto user = currentUser(app, w, r);
  if (!user) return;
  // A missing or undecodable body asks for a token without a role.
  detail_access::TokenRequest body;
  if (!json::decode(r.body(), body)) body.Role.clear();
  auto token = app.CreateUserToken(r, *user, body.Role);
  if (!token) return writeError(w, token.error());
  writeJSON(w, *token);
}

void API::getUserToken(http::ResponseWriter& w, http::Request& r) {
  if (auto ok = app.SessionHasPermission(r, domain::PermissionViewUserToken); !ok) return writeError(w, ok.error());
  auto user = currentUser(app, w, r);
  if (!user) return;
  auto tokens = app.GetUserTokens(user->ID);
  if (!tokens) return writeError(w, tokens.error());
  // No tokens is written as null.
  std::optional<std::vector<domain::UserToken>> list;
  if (!tokens->empty()) list = std::move(*tokens);
  writeJSON(w, list);
}

void API::deleteUserToken(http::ResponseWriter& w, http::Request& r) {
  if (auto ok = app.SessionHasPermission(r, domain::PermissionDeleteUserToken); !ok) return writeError(w, ok.error());
  auto user = currentUser(app, w, r);
  if (!user) return;
  // Only the caller's own token is touched.
  if (auto done = app.DeleteUserToken(r.pathValue("id"), user->ID); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void addAccessBindings(BindingMap& m) {
  m["generateMfa"] = &API::generateMfa;
  m["enableMfa"] = &API::enableMfa;
  m["createUserToken"] = &API::createUserToken;
  m["getUserToken"] = &API::getUserToken;
  m["deleteUserToken"] = &API::deleteUserToken;
}

}  // namespace vd::api
