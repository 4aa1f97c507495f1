#pragma once

// Sessions, sign-in and sign-out, and the current user of a request.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_error.hpp"
#include "domain/user.hpp"
#include "platform/http/response.hpp"
#include "store/result.hpp"

namespace vd::http {
class Request;
}
namespace vd::config {
class ConfigStore;
}
namespace vd::store {
class AdministrationStore;
class AuthStore;
class UserStore;
}  // namespace vd::store

namespace vd::app {

class Hub;
class PasswordHashing;
struct SocketOwner;

// Whose share of the password hashing a hash counts under.
class HashingKey {
 public:
  // A caller who is not signed in, by its client address (the IPv4 address,
  // or the IPv6 /64 network; Request::clientAddr): sign-in, whatever cookie
  // the request carries.
  static HashingKey Address(std::string_view client_addr);
  // A signed-in user (a password change, an administrator's creation of a
  // user), or the user of a password reset link.
  static HashingKey User(std::string_view user_id);
  // The user of the request as its session or token was read
  // (app/caller.hpp), else its client address.
  static HashingKey Of(const http::Request& r);

  const std::string& text() const { return text_; }

 private:
  explicit HashingKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Cookies an operation asks the answer to set, in the order they are to be sent.
using Cookies = std::vector<http::Cookie>;

class Auth {
 public:
  // `hub` is the notification hub as the application holds it (it may be made later, or never).
  Auth(store::AuthStore& sessions, store::UserStore& users, store::AdministrationStore& administration,
       config::ConfigStore& config, const std::shared_ptr<Hub>& hub);
  ~Auth();
  Auth(const Auth&) = delete;
  Auth& operator=(const Auth&) = delete;

  // --- The current user -------------------------------------------------------

  // Who is asking. Any non-empty "Authorization" header makes the request a
  // token request (one leading "Bearer " is stripped): a token that is not live
  // answers 401 "Not authorized", and so does a token whose owner is missing or
  // deactivated. Otherwise the user of the session named by the VDAUTH cookie.
  // No cookie, or a user row that does not read: 404 "Not found". An id that
  // names no user (the row is gone, or the session vanished) or a deactivated
  // user: no user and no error. A read of the token, the session or the user
  // that the store could not serve is 503 "Server busy" (no connection in
  // time) or 500 "Internal Server Error" (it failed), never a refusal. A token with a role acts as its user only to
  // read: a request with any method but GET and HEAD that no permission check of this request has granted is refused
  // 403 kPermissionDenied. The token, the session and the user are read once per request (app/caller.hpp). Checks
  // neither the CSRF header nor the session's admission (AdmitRequest does); every handler that needs the caller calls
  // it, after its permission check.
  std::expected<std::optional<domain::User>, AppError> GetCurrentUser(const http::Request& r);

  // Whether the request is made with a user API token that carries a role.
  // Such a token never passes a check reserved to the system administrator.
  bool IsRoleTokenRequest(const http::Request& r);

  // The session middleware's test. A request whose Authorization header begins
  // with "Bearer " is judged by its token alone (a live token of an existing,
  // active user). Otherwise the VDAUTH cookie's session must pass IsAuthorized
  // and name an existing, active user; a session whose user is gone or
  // deactivated is deleted, its cookies cleared and its websockets closed.
  // Errors: 401 "Not authorized", or IsAuthorized's and GetCurrentUser's own
  // (a read the store could not serve: 503 or 500, as there).
  // `cookies` receives what the answer must set, whether admitted or not.
  // Made once per request (app/caller.hpp): a second call answers the same,
  // with the same cookies, and reads and writes nothing.
  std::expected<void, AppError> AdmitRequest(const http::Request& r, Cookies& cookies);

  // The owner of a notification websocket opened by the admitted request `r`
  // of `user`: its session, or its token (a token with a role only listens).
  SocketOwner NotificationSocketOwner(const http::Request& r, const domain::User& user);

  // Whether the session or token of a websocket still stands and names the
  // same active user (asked at every ping of the connection).
  bool SocketStillOwned(const SocketOwner& owner);

  // Each read once per request, kept on the request (app/caller.hpp):
  // the request's token (its Authorization header, one leading "Bearer " stripped);
  const store::Result<domain::UserToken>& tokenOf(const http::Request& r);
  // the current user as GetCurrentUser resolves it, before its rule for tokens
  // with a role (for the admission test and the permission check).
  const std::expected<std::optional<domain::User>, AppError>& resolveCurrentUser(const http::Request& r);

  // --- Password hashing ----------------------------------------------------------

  // bcrypt costs about a second of one core. It runs on hashing threads of its
  // own, at a lower scheduling priority than the request threads, and the
  // hashes wait their turn by key (app/password_hashing.hpp): each key has its
  // share of the threads and of the waiting room, which it passes only while no
  // other key waits, and a key past its share is refused at once: 503 "Service
  // Unavailable". A storm of sign-ins neither
  // holds the request threads nor takes their cores, and one address's storm
  // leaves the other addresses their turns.

  // Whether `password` is the one `hash` was made from, hashed under `who`.
  // Error: 503 as above.
  std::expected<bool, AppError> PasswordMatches(std::string_view hash, std::string_view password,
                                                const HashingKey& who);

  // A bcrypt hash of `password` at the stored cost, hashed under `who`.
  // Errors: 503 as above, 500 with the hashing error's text (a password
  // bcrypt refuses).
  std::expected<std::string, AppError> HashNewPassword(std::string_view password, const HashingKey& who);

  // --- Sessions ----------------------------------------------------------------

  // The session length in whole days from the configuration. A text that is not
  // a positive whole number is an error (logged at error level).
  std::expected<std::int64_t, std::string> GetSessionLength();

  // Stores a new session for the session length and adds the VDAUTH cookie.
  // Error: 500 "failed to log in".
  std::expected<void, AppError> SetCookie(Cookies& cookies, const domain::SessionDetails& session);

  // Adds the two deleting cookies (VDCSRF, then VDAUTH).
  static void DeleteAuthCookies(Cookies& cookies);

  // The admission test of a request carrying the session id in its VDAUTH
  // cookie. Errors: 401 "Not authorized" (no readable session), 403 "CSRF token
  // mismatch" (a method other than GET whose X-CSRF-TOKEN header differs from
  // the session's token), 503 "Server busy" or 500 "Internal Server Error"
  // (the session store was busy or failed). Otherwise the session's authorized flag; an
  // authorized, unexpired session is stamped and extended once a day.
  std::expected<bool, AppError> IsAuthorized(std::string_view session_id, Cookies& cookies, const http::Request& r);

  // Moves the recorded expiry to now + L days + 1 hour when it was last set 23
  // hours ago or more, gives the key a fresh life of L days and re-sends both
  // cookies. Whether it wrote anything.
  bool ExtendSessionExpiry(domain::SessionDetails& session, Cookies& cookies, const http::Request& r);

  // Stamps last_activity, keeping the key's remaining life. Whether it wrote.
  bool UpdateLastActivity(domain::SessionDetails& session);

  // --- Sign-in, sign-out, the session list ---------------------------------------

  // E-mail (without regard to letter case), password and, for users with
  // two-factor codes, the code; the hash counts under `who` (the client's
  // address). The attempt takes its hashing place before it reads the user,
  // so a refused attempt reads nothing. An unknown address and a deactivated
  // user cost the same hashing work as a known one. The user is read again
  // after the password step, so that a deactivation meanwhile is refused.
  // Errors: 401 "Enter a valid email or username and/or password.", 401
  // "provide_mfa_token", 401 "invalid token", 500 with the store's text, 503
  // "Service Unavailable" (no hashing place for `who`).
  std::expected<domain::User, AppError> ValidateCredentials(const domain::Credentials& c, const HashingKey& who);

  // Creates the session of the user; `cookies` receives VDCSRF and VDAUTH.
  // Error: 500 "failed to log in" (VDCSRF stays in `cookies`).
  std::expected<void, AppError> LogIn(const http::Request& r, const domain::User& user, Cookies& cookies);

  // Ends the session (and its websockets); `cookies` receives both deleting
  // cookies. Error: 500 with the store's text.
  std::expected<void, AppError> LogOut(std::string_view session_id, Cookies& cookies);

  // The user's sessions as the session list shows them: `key` is the opaque
  // handle of the session (SessionHandle), `csrf` is empty. Error: 500 "Error".
  std::expected<std::vector<domain::SessionDetails>, AppError> GetMySessions(const domain::User& user);

  // Ends the user's session whose handle is `handle`, with its websockets;
  // another user's session or an unknown handle changes nothing. Errors: 500 "Error" (listing), 500 with
  // the store's text (delete).
  std::expected<void, AppError> LogOutSession(std::string_view handle, const domain::User& user);

  // Ends every session of the user and closes all the user's websockets (after
  // a deactivation). Errors as LogOutSession.
  std::expected<void, AppError> DeleteUserSessions(const domain::User& user);

 private:
  const store::Result<domain::SessionDetails>& sessionOf(const http::Request& r, std::string_view id);
  std::expected<void, AppError> admit(const http::Request& r, Cookies& cookies);
  std::expected<std::optional<domain::User>, AppError> readCurrentUser(const http::Request& r);
  void closeSessionSockets(std::string_view session_id);

  store::AuthStore& sessions_;
  store::UserStore& users_;
  store::AdministrationStore& administration_;
  config::ConfigStore& config_;
  const std::shared_ptr<Hub>& hub_;
  std::unique_ptr<PasswordHashing> hashing_;
};

}  // namespace vd::app
