// Two-factor code and user API token handlers.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "api/access.hpp"

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "api/reply.hpp"
#include "app/access.hpp"
#include "app/auth.hpp"
#include "domain/permissions.hpp"
#include "platform/http/request.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_access {

// The body of createUserToken. The JSON key is lower case, unlike the member and unlike the keys
// of MfaRequest.
struct TokenRequest {
  std::string Role;

  static constexpr auto fields() { return vd::json::FieldList{json::field("role", &TokenRequest::Role)}; }
};

// The body of enableMfa, which serves both directions: Activate chooses between turning the codes
// on and off.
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

void Access::generateMfa(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUser(auth_, w, r);
  // currentUser is given the writer, and an empty result ends the handler with nothing more
  // written here. The other handlers follow the same pattern.
  if (!user) return;
  auto generated = access_.GenerateMfa(*user);
  if (!generated) return writeError(w, generated.error());
  writeJSON(w, *generated);
}

void Access::enableMfa(http::ResponseWriter& w, http::Request& r) {
  detail_access::MfaRequest body;
  // The body is decoded before the user is looked up, so an undecodable one is answered 400
  // whoever sent it.
  if (auto decoded = json::decode(r.body(), body); !decoded) {
    vdlog::Error("%s", decoded.error());
    return writeError(w, kBadRequest, 400);
  }
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  // Token matters only for enabling; when Activate is false it is ignored. Both calls give the
  // same kind of result, so one check below covers them.
  auto done = body.Activate ? access_.EnableMfa(body.Token, *user) : access_.DisableMfa(*user);
  if (!done) return writeError(w, done.error());
  writeEmpty(w);
}

void Access::createUserToken(http::ResponseWriter& w, http::Request& r) {
  // The permission comes first, then the user, and the body is read last, so a caller without the
  // permission gets no further than this line.
  if (!permitted(access_, w, r, domain::PermissionCreateUserToken)) return;
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  // A missing or undecodable body asks for a token without a role.
  detail_access::TokenRequest body;
  // Clearing Role gives the same outcome whatever a failed decode may have left in it.
  if (!json::decode(r.body(), body)) body.Role.clear();
  auto token = access_.CreateUserToken(r, *user, body.Role);
  if (!token) return writeError(w, token.error());
  writeJSON(w, *token);
}

void Access::getUserToken(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewUserToken)) return;
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  // A failed lookup returns before the list is inspected, so null in the answer means an empty
  // list and not an error.
  auto tokens = access_.GetUserTokens(user->ID);
  if (!tokens) return writeError(w, tokens.error());
  // No tokens is written as null.
  std::optional<std::vector<domain::UserToken>> list;
  if (!tokens->empty()) list = std::move(*tokens);
  writeJSON(w, list);
}

void Access::deleteUserToken(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteUserToken)) return;
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  // Only the caller's own token is touched.
  if (auto done = access_.DeleteUserToken(r.pathValue("id"), user->ID); !done) return writeError(w, done.error());
  writeEmpty(w);
}

// The strings are the names by which the route table finds these handlers, so a rename has to be
// made in both places.
void Access::bind(Bindings& b) {
  b.add("generateMfa", *this, &Access::generateMfa);
  b.add("enableMfa", *this, &Access::enableMfa);
  b.add("createUserToken", *this, &Access::createUserToken);
  b.add("getUserToken", *this, &Access::getUserToken);
  b.add("deleteUserToken", *this, &Access::deleteUserToken);
}

}  // namespace vd::api
