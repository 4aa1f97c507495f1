// The permission check, user API tokens and two-factor codes.

#include <openssl/evp.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/access.hpp"
#include "app/access_rules.hpp"
#include "app/auth.hpp"
#include "app/caller.hpp"
#include "platform/http/request.hpp"
#include "shared/mfa/mfa.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/federation_store.hpp"
#include "store/user_store.hpp"
#include "utils/token.hpp"

namespace vd::app {

namespace detail_access {

// The user role that passes every permission check, whatever roles it holds.
constexpr std::string_view kAdminUserRole = "system_admin";

// Refusals made here share status 403 and differ only in their text.
AppError refusal(std::string_view text) { return AppError{std::string(text), 403}; }

// A read of the caller that failed: the failure of the database as it is,
// else the refusal `text`.
AppError unread(const store::Error& e, std::string_view text) { return FromStore(e, refusal(text)); }

// Whether the database could not serve the read (rather than finding
// nothing); such a failure is logged.
bool unserved(const store::Error& e) {
  // Kind none means that the database did answer and the row was simply not there. That is an
  // ordinary outcome, so it is neither logged nor treated as a failure.
  if (e.failure() == failure::Kind::none) return false;
  vdlog::Error("%s", e.message);
  return true;
}

// The current user could not be resolved: a read the database could not
// serve as that failure (Auth::resolveCurrentUser answers 5xx for nothing
// else), any other reason as the refusal `text`.
AppError unresolved(const AppError& e, std::string_view text) { return e.status >= 500 ? e : refusal(text); }

// Compares whole ids exactly, case included. An empty list holds nothing.
bool listHolds(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Sizes the output at four characters for every started group of three bytes: 10 bytes give 4 *
// (12 / 3) = 16 characters, and no bytes give 0. EVP_EncodeBlock also writes a closing zero byte,
// which falls on the string's own terminator.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  // The returned length leaves out the closing zero byte. A negative value is raised to 0 first,
  // since converted to size_t it would ask for an enormous string.
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

}  // namespace detail_access

Access::Access(Auth& auth, store::AdministrationStore& administration, store::UserStore& users,
               store::FederationStore& federation)
    : auth_(auth), administration_(administration), users_(users), federation_(federation) {}

// Call this only after auth_.tokenOf(r) has given a token: its result is dereferenced here without
// a check. The returned reference points into the request's Caller record, so it must not be kept
// beyond the request.
const store::Result<domain::Role>& Access::tokenRoleOf(const http::Request& r) {
  Caller& c = callerOf(r);
  // The whole result is stored, errors included, so a failed lookup is not repeated within the
  // same request and each later check sees the same outcome.
  if (!c.token_role) c.token_role = administration_.GetRoleByName(auth_.tokenOf(r)->Role);
  return *c.token_role;
}

// Follows the same order as SessionHasPermission (token role, then system_admin, then the user's
// roles) but collects rights instead of testing one. An unknown caller gets empty grants here, not
// a refusal. A change to the order in one method belongs in the other too.
std::expected<CallerGrants, AppError> Access::callerGrants(const http::Request& r) {
  namespace d = detail_access;
  CallerGrants g;
  if (!r.header("Authorization").empty()) {
    const auto& token = auth_.tokenOf(r);
    if (!token) {
      // Only a read the database could not serve becomes an error. Without this split an outage
      // would look like a caller without rights.
      if (d::unserved(token.error())) return std::unexpected(d::unread(token.error(), kNoPermissionAccess));
      return g;
    }
    if (!token->Role.empty()) {
      const auto& role = tokenRoleOf(r);
      if (role) g.ids.insert(role->Permissions.begin(), role->Permissions.end());
      else if (d::unserved(role.error())) return std::unexpected(d::unread(role.error(), kNoPermissionAccess));
      // Returns even when the role was not found, so a token that names a role never falls through
      // to its owner's rights.
      return g;
    }
  }
  // Reached by a session and also by a token without a role, which counts as its owner.
  const auto& user = auth_.resolveCurrentUser(r);
  if (!user && user.error().status >= 500) return std::unexpected(user.error());
  if (!user || !*user) return g;
  if ((*user)->Role == detail_access::kAdminUserRole) {
    // The ids stay empty in this case, so code that reads the grants must ask holds() and not
    // search the ids.
    g.all = true;
    return g;
  }
  auto roles = administration_.GetUserRoles((*user)->ID);
  if (!roles) {
    vdlog::plain::Printf("Failed to get roles from database: %s", roles.error().message);
    if (roles.error().failure() != failure::Kind::none)
      return std::unexpected(d::unread(roles.error(), kPermissionDenied));
    return g;
  }
  // Merges the permissions of all the user's roles: one role with an id is enough to hold it.
  for (const domain::UserRole& ur : *roles) g.ids.insert(ur.Role.Permissions.begin(), ur.Role.Permissions.end());
  return g;
}

// Gives nothing when the role may be put on a token, else the refusal. The first pass checks every
// id before the second compares rights, so a role of an unheld "view_a" and an "edit_b" is refused
// as not view-only, not as permission denied. A role without permissions passes.
std::optional<AppError> checkTokenRole(const domain::Role& role, const CallerGrants& creator) {
  for (const std::string& id : role.Permissions) {
    if (id.size() < 5 || !std::string_view(id).starts_with("view_")) {
      return AppError{std::string(kTokenRoleViewOnly), 403};
    }
  }
  for (const std::string& id : role.Permissions) {
    if (!creator.holds(id)) return AppError{std::string(kPermissionDenied), 403};
  }
  return std::nullopt;
}

std::expected<void, AppError> Access::SessionHasPermission(const http::Request& r,
                                                           const domain::SystemPermission& permission) {
  namespace d = detail_access;
  using vdlog::plain::Printf;
  const std::string_view id = permission.Id;
  Printf("[SessionHasPermission] Checking permission %s for request %s %s", id, r.method(), r.path());
  // Every success has to leave through this helper. A bare successful return would let the
  // operation run without marking the caller's record as granted.
  auto granted = [&]() -> std::expected<void, AppError> {
    callerOf(r).granted = true;
    return {};
  };

  if (!r.header("Authorization").empty()) {
    Printf("[SessionHasPermission] Bearer token auth, permission: %s", id);
    const auto& token = auth_.tokenOf(r);
    if (!token) {
      Printf("[SessionHasPermission] ValidToken failed: %s", token.error().message);
      // An unknown token ends as 403 with the "no access" text, while a database failure keeps its
      // own status.
      return std::unexpected(d::unread(token.error(), kNoPermissionAccess));
    }
    if (!token->Role.empty()) {
      // A token with a role is judged by that role alone.
      const auto& role = tokenRoleOf(r);
      if (!role) {
        Printf("[SessionHasPermission] GetRoleByName failed: %s", role.error().message);
        return std::unexpected(d::unread(role.error(), kNoPermissionAccess));
      }
      // The owner is not looked at in this branch, so a token with a narrow role stays narrow even
      // when its owner is a system_admin.
      if (d::listHolds(role->Permissions, id)) {
        Printf("[SessionHasPermission] Bearer auth OK, role %s has permission %s", token->Role, id);
        return granted();
      }
      Printf("[SessionHasPermission] role %s does not have permission %s", token->Role, id);
      return std::unexpected(d::refusal(kPermissionDenied));
    }
    // A token without a role acts as its owner.
    const auto& owner = auth_.resolveCurrentUser(r);
    // Two different outcomes are told apart: the lookup failed, or it worked and found no user.
    // The second must be ruled out before the owner is dereferenced below.
    if (!owner) return std::unexpected(d::unresolved(owner.error(), kNoPermissionAccess));
    if (!*owner) return std::unexpected(d::refusal(kNoPermissionAccess));
    // Comes before the roles are read, so an administrator needs no assigned roles and is not
    // affected by a failed read of them.
    if ((*owner)->Role == d::kAdminUserRole) return granted();
    auto held = RolesGrantPermission(id, **owner);
    if (!held) return std::unexpected(held.error());
    if (*held) return granted();
    return std::unexpected(d::refusal(kPermissionDenied));
  }

  // No Authorization header was sent, so the session's user is judged, by the same steps as the
  // owner of a token without a role.
  const auto& user = auth_.resolveCurrentUser(r);
  if (!user) {
    Printf("[SessionHasPermission] session GetCurrentUser failed: %s", user.error().message);
    return std::unexpected(d::unresolved(user.error(), kNoPermissionAccess));
  }
  if (!*user) return std::unexpected(d::refusal(kNoPermissionAccess));
  const domain::User& u = **user;
  if (u.Role == d::kAdminUserRole) return granted();
  auto held = RolesGrantPermission(id, u);
  if (!held) return std::unexpected(held.error());
  if (*held) return granted();
  Printf("[SessionHasPermission] session user %s role %s does not have permission %s", u.ID, u.Role, id);
  return std::unexpected(d::refusal(kPermissionDenied));
}

std::expected<bool, AppError> Access::RolesGrantPermission(std::string_view permission_id, const domain::User& user) {
  auto roles = administration_.GetUserRoles(user.ID);
  if (!roles) {
    vdlog::plain::Printf("Failed to get roles from database: %s", roles.error().message);
    if (roles.error().failure() != failure::Kind::none)
      return std::unexpected(detail_access::unread(roles.error(), kPermissionDenied));
    return false;
  }
  // Roles are tried until one holds the id. A user without roles gets false, since any_of over an
  // empty range is false.
  return std::any_of(roles->begin(), roles->end(), [&](const domain::UserRole& ur) {
    return detail_access::listHolds(ur.Role.Permissions, permission_id);
  });
}

std::expected<domain::UserToken, AppError> Access::CreateUserToken(const http::Request& r, const domain::User& user,
                                                                   std::string_view role) {
  // An empty name skips the role checks altogether: such a token carries no rights of its own and
  // is judged by its owner each time it is used.
  if (!role.empty()) {
    auto stored = administration_.GetRoleByName(role);
    if (!stored) return std::unexpected(FromStore(stored.error(), AppError{"role not found", 400}));
    // The limit is what the caller of the request holds, not what `user` holds. These checks stand
    // before the token is made, so a refusal stores nothing.
    auto grants = callerGrants(r);
    if (!grants) return std::unexpected(grants.error());
    if (auto refused = checkTokenRole(*stored, *grants)) {
      return std::unexpected(std::move(*refused));
    }
  }

  auto token = utils::NewToken();
  if (!token) {
    vdlog::Error("%s", token.error());
    return std::unexpected(AppError{"failed to generate token", 500});
  }
  if (auto added = administration_.AddUserToken(user.ID, *token, role); !added) {
    vdlog::Error("%s", added.error().message);
    return std::unexpected(AppError{added.error().message, 400});
  }
  // Reads the tokens back to return the row as stored, since the insert gives no row. The new one
  // is found by its token text among the user's other tokens.
  auto tokens = administration_.GetUserTokenByUserID(user.ID);
  if (tokens) {
    for (domain::UserToken& t : *tokens) {
      if (t.Token == *token) return std::move(t);
    }
  }
  // Reached when the read failed and also when the row was not in the list. The token has been
  // added by then, so this 500 does not mean that nothing was created.
  vdlog::Error("failed to get token after creation");
  return std::unexpected(AppError{"failed to get token", 500});
}

std::expected<std::vector<domain::UserToken>, AppError> Access::GetUserTokens(std::string_view user_id) {
  auto tokens = administration_.GetUserTokenByUserID(user_id);
  if (!tokens) return std::unexpected(FromStore(tokens.error(), AppError{"token not found", 404}));
  return std::move(*tokens);
}

std::expected<void, AppError> Access::DeleteUserToken(std::string_view token_id, std::string_view user_id) {
  if (auto done = administration_.DeleteUserToken(token_id, user_id); !done) {
    return std::unexpected(AppError{done.error().message, 400});
  }
  return {};
}

std::expected<domain::Mfa, AppError> Access::GenerateMfa(const domain::User& user) {
  const AppError failed{"Failed to generate qr code", 400};
  auto generated = mfa::GenerateSecret(user.Email);
  if (!generated) return std::unexpected(failed);
  // Stored before it is shown: if the store fails, the user gets the error and not a secret that
  // the server does not know.
  if (auto stored = users_.UpdateMfaSecret(user, generated->secret); !stored) return std::unexpected(failed);
  // The secret is moved out only now, after the store has used it. The picture is binary, so it
  // travels as base64 text.
  return domain::Mfa{std::move(generated->secret), detail_access::base64(generated->png)};
}

std::expected<void, AppError> Access::EnableMfa(std::string_view code, const domain::User& user) {
  const AppError failed{"Failed to enable MFA", 400};
  // Checks the code against the secret inside the passed `user`, so that object must have been
  // read after the last GenerateMfa. The check precedes the store call, so a wrong code leaves the
  // flag as it was.
  if (auto ok = mfa::Activate(user.MfaSecret, code); !ok) {
    // Only this kind of failure has its underlying cause logged as well. The client gets the same
    // text either way.
    if (ok.error().message == mfa::kActivateParseError) vdlog::Error("%s", ok.error().cause);
    vdlog::Error("%s", ok.error().message);
    return std::unexpected(failed);
  }
  if (auto stored = users_.EnableMfa(user, true); !stored) {
    vdlog::Error("%s", stored.error().message);
    return std::unexpected(failed);
  }
  return {};
}

std::expected<void, AppError> Access::DisableMfa(const domain::User& user) {
  if (auto stored = users_.EnableMfa(user, false); !stored) {
    vdlog::Error("%s", stored.error().message);
    return std::unexpected(AppError{"Failed to disable MFA", 400});
  }
  return {};
}

std::expected<std::string, AppError> Access::CheckFederationToken(std::string_view header) {
  const AppError not_authorized{"Not authorized", 401};
  if (header.empty()) {
    vdlog::Error("no authorization header is set");
    return std::unexpected(not_authorized);
  }
  // The token is the text after the first "Bearer ", up to the next one.
  constexpr std::string_view kBearer = "Bearer ";
  // The search is case-sensitive and accepts the word at any position. "Bearer abc" gives "abc",
  // "Bearer abcBearer def" also gives "abc", and "bearer abc" is refused.
  auto first = header.find(kBearer);
  if (first == std::string_view::npos) {
    vdlog::Error("authorization token is not present");
    return std::unexpected(not_authorized);
  }
  std::string_view presented = header.substr(first + kBearer.size());
  if (auto second = presented.find(kBearer); second != std::string_view::npos) presented = presented.substr(0, second);

  auto tokens = federation_.GetAccessTokens();
  if (!tokens) {
    vdlog::Error("failed to load federation access token: %s", tokens.error().message);
    // A database failure keeps its own status, so a peer can tell an outage from a rejected token.
    return std::unexpected(FromStore(tokens.error(), not_authorized));
  }
  // Every token is compared, whichever matches.
  const domain::FederationAccessToken* match = nullptr;
  for (const auto& t : *tokens) {
    // The comparison must stay on the left of &&. With the operands swapped, tokens after the
    // first match would be skipped and the running time would depend on where the match sits. The
    // second condition keeps the first match.
    if (utils::SecretsEqual(t.Token, presented) && match == nullptr) match = &t;
  }
  if (match == nullptr) {
    vdlog::Error("authorization token does not match known federation access token");
    return std::unexpected(not_authorized);
  }
  // `match` points into the local token list, so the id is returned as a copy that outlives it.
  return match->ID;
}

}  // namespace vd::app
