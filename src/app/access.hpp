#pragma once

// The permission check, user API tokens, two-factor codes and the federation
// token of the peer endpoints.

#include <expected>
#include <string_view>
#include <vector>

#include "app/access_rules.hpp"
#include "app/app_error.hpp"
#include "domain/permissions.hpp"
#include "domain/roles.hpp"
#include "domain/user.hpp"
#include "store/result.hpp"

namespace vd::http {
class Request;
}
namespace vd::store {
class AdministrationStore;
class FederationStore;
class UserStore;
}  // namespace vd::store

namespace vd::app {

class Auth;

class Access {
 public:
  Access(Auth& auth, store::AdministrationStore& administration, store::UserStore& users,
         store::FederationStore& federation);
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

  // The one gate in front of every guarded operation. Grants (no error) when
  // the caller of `r` holds `permission`, else refuses with status 403 and one
  // of two texts:
  //   kPermissionDenied   "jums nav piešķirta pieeja šim resursam": the caller
  //                       is known and lacks the permission;
  //   kNoPermissionAccess "no permission to access this resource": the token,
  //                       its role or the user does not exist (or is not live).
  // A read of the token, its role, the user or the user's roles that the
  // database could not serve is no refusal: 503 "Server busy" when no
  // connection came in time, 500 "Internal Server Error" when it failed.
  // A request with any non-empty Authorization header is judged as a user API
  // token: a token with a role by that (live, stored) role alone, a token
  // without one by its owner. Otherwise the session's user is judged. A user
  // whose role is exactly "system_admin" holds everything. Nothing is cached.
  std::expected<void, AppError> SessionHasPermission(const http::Request& r,
                                                     const domain::SystemPermission& permission);

  // Whether one of the live roles assigned to the user (stored, then built-in)
  // holds the permission id, compared exactly. Only `user.ID` is read. A read
  // of the roles that the database could not serve is an error (503 "Server
  // busy", 500 "Internal Server Error"); any other failed read counts as not
  // granted.
  std::expected<bool, AppError> RolesGrantPermission(std::string_view permission_id, const domain::User& user);

  // What the caller of `r` holds: a token with a role that role's permissions;
  // otherwise its user (a token's owner or the session's user) everything as
  // system_admin, else the permissions of its roles. A caller that does not
  // exist holds nothing; a read that the database could not serve is an
  // error as in SessionHasPermission.
  std::expected<CallerGrants, AppError> callerGrants(const http::Request& r);

  // A new bearer token of `user`, carrying the stored role named `role` (or no
  // role when empty). A role must be live, hold only view permissions, and
  // every one of them must be held by the caller of `r` (so nobody can mint
  // rights he lacks). Errors: 400 "role not found", 403 "token role may only
  // contain view permissions", 403 kPermissionDenied, 500 "failed to generate
  // token", 400 with the insert's error text, 500 "failed to get token"; a
  // read the database could not serve as in SessionHasPermission.
  std::expected<domain::UserToken, AppError> CreateUserToken(const http::Request& r, const domain::User& user,
                                                             std::string_view role);

  // The user's live tokens in stored order. Error: 404 "token not found" (503
  // or 500 when the database was busy or failed).
  std::expected<std::vector<domain::UserToken>, AppError> GetUserTokens(std::string_view user_id);

  // Revokes the token with this id when it belongs to the user (another user's
  // id changes nothing and is no error). Error: 400 with the store's text.
  std::expected<void, AppError> DeleteUserToken(std::string_view token_id, std::string_view user_id);

  // A new two-factor secret for the user, stored at once (replacing any
  // earlier one; the on/off flag stays), with its QR picture.
  // Error: 400 "Failed to generate qr code".
  std::expected<domain::Mfa, AppError> GenerateMfa(const domain::User& user);

  // Switches two-factor codes on when `code` is a right code of the user's
  // stored secret. Error: 400 "Failed to enable MFA".
  std::expected<void, AppError> EnableMfa(std::string_view code, const domain::User& user);

  // Switches two-factor codes off; the secret stays. Error: 400 "Failed to disable MFA".
  std::expected<void, AppError> DisableMfa(const domain::User& user);

  // The test of the peer endpoints: the Authorization header must carry one of
  // this server's federation access tokens after its first "Bearer " (up to a
  // second one, if any). Every refusal is 401 "Not authorized", its cause
  // logged; a read of the tokens that the database could not serve is 503
  // "Server busy" or 500 "Internal Server Error". Gives the id of the token
  // that matched: the peer's identity, whatever address it calls from.
  std::expected<std::string, AppError> CheckFederationToken(std::string_view authorization);

 private:
  // The live stored role named by the request's token, read once per request.
  const store::Result<domain::Role>& tokenRoleOf(const http::Request& r);

  Auth& auth_;
  store::AdministrationStore& administration_;
  store::UserStore& users_;
  store::FederationStore& federation_;
};

}  // namespace vd::app
