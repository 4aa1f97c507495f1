/*
 * Decides who a request acts for and whether it may go on, and runs sign-in, sign-out and the
 * upkeep of sessions. A request is resolved either through the token in its Authorization header
 * or through the session its VDAUTH cookie names, and then to a user row, where a deactivated user
 * counts as none. What was read is kept in the request's Caller, so admission, the current user
 * and the role check share one reading. Password work waits for a PasswordHashing turn counted per
 * user or address. LogIn checks no password itself, so ValidateCredentials has to come before it.
 */
#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/access_rules.hpp"
#include "app/auth.hpp"
#include "app/caller.hpp"
#include "app/hub.hpp"
#include "app/password_hashing.hpp"
#include "app/session_names.hpp"
#include "config/config.hpp"
#include "platform/http/address.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "shared/mfa/mfa.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/auth_store.hpp"
#include "store/user_store.hpp"
#include "utils/id.hpp"
#include "utils/password_hash.hpp"
#include "utils/token.hpp"
#include "utils/useragent.hpp"

namespace vd::app {

namespace detail_auth {

constexpr std::string_view kAuthCookie = "VDAUTH";
constexpr std::string_view kCsrfCookie = "VDCSRF";
constexpr std::string_view kCsrfHeader = "X-CSRF-TOKEN";
constexpr std::string_view kBadCredentials = "Enter a valid email or username and/or password.";
// Answered with 401 once the password has matched but no MFA token was given, so a client can tell
// this case from wrong credentials.
constexpr std::string_view kProvideMfaToken = "provide_mfa_token";
constexpr std::string_view kInvalidToken = "invalid token";
constexpr std::string_view kFailedToLogIn = "failed to log in";
constexpr std::string_view kNotAuthorized = "Not authorized";
constexpr std::string_view kNotFound = "Not found";
// A fixed 24 hours, for the renewal arithmetic in ExtendSessionExpiry. Cookie expiries follow the
// calendar through addCalendarDays and fall back to this length when the conversion fails.
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kHour = 3600;

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// `days` calendar days after `now` in local time (a day across a change of
// daylight-saving time is 23 or 25 hours long).
std::int64_t addCalendarDays(std::int64_t now, std::int64_t days) {
  std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return now + days * kDay;
  // The day may run past the month's end, because mktime normalises it: 30 January plus 7 gives
  // day 37, which becomes 6 February.
  tm.tm_mday += static_cast<int>(days);
  // Makes mktime work out whether daylight-saving time applies on the new date. Keeping today's
  // flag would move the result by an hour across a change.
  tm.tm_isdst = -1;
  std::time_t later = std::mktime(&tm);
  if (later == static_cast<std::time_t>(-1)) return now + days * kDay;
  return static_cast<std::int64_t>(later);
}

// Lower-cases each code point (so "Ā" as well as "A"); bytes that are not
// UTF-8 are kept as they are.
std::string lowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // Moves i past one code point, or past an ill-formed sequence, for which c becomes negative;
    // the branch below then copies those bytes unchanged.
    U8_NEXT(p, i, length, c);
    if (c < 0) {
      out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    // The lower-case form is encoded anew because its length can differ: U+023A takes two bytes
    // and its lower case U+2C65 takes three.
    char buf[U8_MAX_LENGTH];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, u_tolower(c));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// `http_only` is false for the CSRF cookie, since page script must be able to read that value to
// send it back in the X-CSRF-TOKEN header. The session cookie passes true.
http::Cookie sessionCookie(std::string_view name, std::string_view value, std::int64_t expires, bool http_only) {
  http::Cookie c;
  c.name = std::string(name);
  c.value = std::string(value);
  c.path = "/";
  c.expires = expires;
  c.secure = true;
  c.http_only = http_only;
  return c;
}

// Name and path must equal those given by sessionCookie, because a browser replaces a stored
// cookie only where they match.
http::Cookie deletingCookie(std::string_view name) {
  http::Cookie c;
  c.name = std::string(name);
  c.path = "/";
  c.expires = 0;
  c.http_only = true;
  return c;
}

// Whole decimal number as the configuration writes it (an optional sign,
// digits only), with the parser's error texts.
std::expected<std::int64_t, std::string> parseWholeNumber(std::string_view text) {
  // Common start of both error texts; \"12x\" for instance ends as: strconv.Atoi: parsing "12x":
  // invalid syntax.
  const std::string quoted = "strconv.Atoi: parsing \"" + std::string(text) + "\": ";
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // The sign is removed first because from_chars takes no plus sign. It would take a minus, so
  // this digit check is what refuses a second sign, as in "--5"; an empty text or a lone sign is
  // refused here too.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::unexpected(quoted + "invalid syntax");
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::unexpected(quoted + "value out of range");
  // v was read from digits alone and is never negative here, so the negation cannot overflow.
  return negative ? -v : v;
}

// A bcrypt hash (cost 14) of a random password nobody knows: checking a
// password against it costs what checking against a stored hash costs.
constexpr std::string_view kDummyHash = "$2a$14$2Iw0E7QYW2WOqdFP1lrR7OZGDithqEdNz114NOS/UK9Aiq7wc1526";

constexpr std::string_view kBusy = "Service Unavailable";

// Whether `password` is the one `hash` was made from, checked in `place`'s turn.
std::expected<bool, AppError> checkPassword(PasswordHashing::Place& place, std::string_view hash,
                                            std::string_view password) {
  bool matches = false;
  // A false from run means that the check got no turn. It becomes a 503 error and stays distinct
  // from a wrong password, which is a successful result holding false.
  if (!place.run([&] { matches = utils::CheckPassword(hash, password); })) {
    return std::unexpected(AppError{std::string(kBusy), 503});
  }
  return matches;
}

// Decides where a token with a role needs no granted permission; GetCurrentUser refuses it for the
// other methods.
bool readsOnly(const http::Request& r) { return r.method() == "GET" || r.method() == "HEAD"; }

// A failed read of the caller: the failure of the store as it is (logged),
// else `refusal`.
AppError unread(const store::Error& e, AppError refusal) {
  if (e.failure() != failure::Kind::none) vdlog::Error("%s", e.message);
  return FromStore(e, std::move(refusal));
}

}  // namespace detail_auth

// --- Session names and handles ---------------------------------------------------

std::string_view SessionOsName(std::string_view f) {
  // Compares whole family names, so the order of the tests does not matter. "Unknown" is kept for
  // the parser's catch-all family, while a family missing from this list gives an empty name.
  if (f == utils::kOtherFamily) return "Unknown";
  if (f == "Windows Phone") return "Windows Phone";
  if (f == "Windows") return "Windows";
  if (f == "Mac OS X" || f == "Mac OS") return "Mac OS";
  if (f == "iOS") return "iOS";
  if (f == "Android") return "Android";
  if (f == "BlackBerry OS" || f == "BlackBerry Tablet OS") return "BlackBerry";
  if (f == "Chrome OS") return "Chrome OS";
  if (f == "Kindle") return "Kindle";
  if (f == "webOS") return "webOS";
  // The rules name many Linux distributions on their own.
  if (f == "Linux" || f == "Ubuntu" || f == "Debian" || f == "Fedora" || f == "Red Hat" || f == "SUSE" ||
      f == "openSUSE" || f == "Mint" || f == "Arch Linux" || f == "Gentoo" || f == "CentOS" || f == "Slackware" ||
      f == "Mandriva" || f == "Kubuntu" || f == "Xubuntu" || f == "Lubuntu")
    return "Linux";
  return "";
}

// Folds the mobile and embedded variants into one name, so "Chrome Mobile iOS" and "Chrome" both
// read "Chrome". As with the systems, an unlisted family gives an empty name.
std::string_view SessionBrowserName(std::string_view f) {
  if (f == utils::kOtherFamily) return "Unknown";
  if (f == "Chrome" || f == "Chrome Mobile" || f == "Chrome Mobile iOS" || f == "Chrome Mobile WebView")
    return "Chrome";
  if (f == "IE" || f == "IE Mobile") return "Internet Explorer";
  if (f == "Safari" || f == "Mobile Safari" || f == "Mobile Safari UI/WKWebView") return "Safari";
  if (f == "Firefox" || f == "Firefox Mobile" || f == "Firefox iOS" || f == "Firefox Beta") return "Firefox";
  if (f == "Android") return "Android";
  if (f == "Opera" || f == "Opera Mobile" || f == "Opera Mini") return "Opera";
  if (f == "BlackBerry WebKit" || f == "BlackBerry") return "BlackBerry";
  return "";
}

// Names a session by the SHA-256 of its id, as 64 hex digits. GetMySessions gives this out in
// place of the id, and LogOutSession computes it again to find the session, so both must use the
// same form. The result is empty if the digest fails.
std::string SessionHandle(std::string_view session_id) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(session_id.data(), session_id.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xa7 gives "a7".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

// --- Password hashing --------------------------------------------------------------

Auth::Auth(store::AuthStore& sessions, store::UserStore& users, store::AdministrationStore& administration,
           config::ConfigStore& config, const std::shared_ptr<Hub>& hub)
    : sessions_(sessions),
      users_(users),
      administration_(administration),
      config_(config),
      hub_(hub),
      hashing_(std::make_unique<PasswordHashing>(PasswordHashing::ForCores(std::thread::hardware_concurrency()))) {}

// Defined here because destroying the unique_ptr needs the complete PasswordHashing type, which
// this file includes.
Auth::~Auth() = default;

// --- Password hashing ------------------------------------------------------------

HashingKey HashingKey::Address(std::string_view client_addr) {
  // The prefixes "address " and "user " keep the two kinds of key apart, even if a user id should
  // read like an address.
  return HashingKey("address " + http::addressShare(client_addr));
}

HashingKey HashingKey::User(std::string_view user_id) { return HashingKey("user " + std::string(user_id)); }

// Uses the user already resolved for the request and does not resolve one itself. The three tests
// ask whether a resolution took place, whether it succeeded and whether it found somebody; if one
// fails, the work is counted against the client's address.
HashingKey HashingKey::Of(const http::Request& r) {
  const auto& user = callerOf(r).user;
  if (user && *user && **user) return User((**user)->ID);
  return Address(r.clientAddr());
}

// Takes a place for `who` before any hashing. Both a refused place and a refused turn give 503, so
// a caller must not read an error as a wrong password.
std::expected<bool, AppError> Auth::PasswordMatches(std::string_view hash, std::string_view password,
                                                    const HashingKey& who) {
  auto place = hashing_->enter(who.text());
  if (!place) return std::unexpected(AppError{std::string(detail_auth::kBusy), 503});
  return detail_auth::checkPassword(*place, hash, password);
}

std::expected<std::string, AppError> Auth::HashNewPassword(std::string_view password, const HashingKey& who) {
  // Holds a starting value that the lambda overwrites. If run returns false the 503 below is
  // answered instead, so this text does not reach the caller.
  std::expected<std::string, std::string> hash = std::unexpected(std::string("not hashed"));
  if (!hashing_->run(who.text(), [&] { hash = utils::HashPassword(password); })) {
    return std::unexpected(AppError{std::string(detail_auth::kBusy), 503});
  }
  if (!hash) return std::unexpected(AppError{hash.error(), 500});
  return std::move(*hash);
}

// --- The current user ----------------------------------------------------------

Caller& callerOf(const http::Request& r) {
  // The request's context is an untyped pointer, and the cast below is valid only while nothing
  // else stores another type in it. The shared_ptr made from a Caller still destroys it as one.
  std::shared_ptr<void>& slot = r.context();
  if (!slot) slot = std::make_shared<Caller>();
  return *static_cast<Caller*>(slot.get());
}

// Keeps a failed reading as well as a good one, so the store is asked once per request. The
// reference points into the request's Caller.
const store::Result<domain::UserToken>& Auth::tokenOf(const http::Request& r) {
  Caller& c = callerOf(r);
  if (!c.token) c.token = administration_.ValidToken(r.header("Authorization"));
  return *c.token;
}

// The session `id`, read once per request.
const store::Result<domain::SessionDetails>& Auth::sessionOf(const http::Request& r, std::string_view id) {
  Caller& c = callerOf(r);
  // The reading is kept together with its id. Asking for a different id overwrites it, and a
  // reference returned earlier then shows the new session.
  if (!c.session || c.session_id != id) {
    c.session_id = std::string(id);
    c.session = sessions_.Get(id);
  }
  return *c.session;
}

// Has three outcomes: a user, an empty optional when the session or its user is gone or
// deactivated, and an error. The header wins over the cookie. A token without an active owner is a
// 401 error, whereas a session without one gives the empty optional, which admit takes as the sign
// to end that session.
std::expected<std::optional<domain::User>, AppError> Auth::readCurrentUser(const http::Request& r) {
  using namespace detail_auth;
  if (!r.header("Authorization").empty()) {
    const auto& token = tokenOf(r);
    if (!token) return std::unexpected(unread(token.error(), AppError{std::string(kNotAuthorized), 401}));
    auto user = users_.FindUserByID(token->UserID);
    if (!user) {
      vdlog::Error("%s", user.error().message);
      return std::unexpected(FromStore(user.error(), AppError{std::string(kNotFound), 404}));
    }
    // A token acts for its owner only while the owner exists and is active.
    if (!*user || (*user)->DeactivatedAt != 0) return std::unexpected(AppError{std::string(kNotAuthorized), 401});
    return std::move(*user);
  }
  auto cookie = r.cookie(kAuthCookie);
  if (!cookie) return std::unexpected(AppError{std::string(kNotFound), 404});
  const auto& session = sessionOf(r, *cookie);
  if (!session) {
    // A session that is gone is no user; one the store could not read is its failure.
    if (session.error().failure() == failure::Kind::none) return std::optional<domain::User>{};
    return std::unexpected(unread(session.error(), AppError{std::string(kNotFound), 404}));
  }
  auto user = users_.FindUserByID(session->UserID);
  if (!user) {
    vdlog::Error("%s", user.error().message);
    return std::unexpected(FromStore(user.error(), AppError{std::string(kNotFound), 404}));
  }
  // A deactivated user's session is treated as one whose user is gone.
  if (*user && (*user)->DeactivatedAt != 0) return std::optional<domain::User>{};
  return std::move(*user);
}

// Does nothing without a hub or with an empty id.
void Auth::closeSessionSockets(std::string_view session_id) {
  if (hub_ && !session_id.empty()) hub_->CloseSession(std::string(session_id));
}

// Stores errors and empty results too, so admit, GetCurrentUser and HashingKey::Of see one and the
// same answer during a request.
const std::expected<std::optional<domain::User>, AppError>& Auth::resolveCurrentUser(const http::Request& r) {
  Caller& c = callerOf(r);
  if (!c.user) c.user = readCurrentUser(r);
  return *c.user;
}

// A token that cannot be read counts as having no role, so false alone does not show that the
// request is valid.
bool Auth::IsRoleTokenRequest(const http::Request& r) {
  if (r.header("Authorization").empty()) return false;
  const auto& token = tokenOf(r);
  return token && !token->Role.empty();
}

// Whatever grants a permission must set `granted` in the Caller before this is called for a
// change. The 403 is not stored with the resolved user, so a call made after the grant succeeds.
std::expected<std::optional<domain::User>, AppError> Auth::GetCurrentUser(const http::Request& r) {
  const auto& user = resolveCurrentUser(r);
  // A token with a role reads as its user; a change needs a granted permission.
  if (user && *user && !detail_auth::readsOnly(r) && !callerOf(r).granted && IsRoleTokenRequest(r)) {
    return std::unexpected(AppError{std::string(kPermissionDenied), 403});
  }
  return user;
}

// The judgement is made once and its cookies are kept beside it. A repeated call appends the same
// cookies to its own list without checking or extending the session again.
std::expected<void, AppError> Auth::AdmitRequest(const http::Request& r, Cookies& cookies) {
  Caller& c = callerOf(r);
  if (!c.admission) c.admission = admit(r, c.admission_cookies);
  cookies.insert(cookies.end(), c.admission_cookies.begin(), c.admission_cookies.end());
  return *c.admission;
}

std::expected<void, AppError> Auth::admit(const http::Request& r, Cookies& cookies) {
  using namespace detail_auth;
  const AppError not_authorized{std::string(kNotAuthorized), 401};
  // A bearer token is judged alone: no cookie, no CSRF header, no session.
  if (r.header("Authorization").starts_with("Bearer ")) {
    const auto& user = resolveCurrentUser(r);
    // A token or user that could not be read is that failure (5xx), not a refusal.
    if (!user && user.error().status >= 500) return std::unexpected(user.error());
    if (!user || !*user) return std::unexpected(not_authorized);
    return {};
  }
  auto session_id = r.cookie(kAuthCookie);
  if (!session_id) return std::unexpected(not_authorized);
  // Runs before the user is resolved, because it checks the CSRF token and may append renewal
  // cookies. A mismatch is a 403 and leaves the session's websockets open; only a 401 closes them.
  auto authorized = IsAuthorized(*session_id, cookies, r);
  if (!authorized) {
    // A session that cannot be read has ended: so have its websockets.
    if (authorized.error().status == 401) closeSessionSockets(*session_id);
    return std::unexpected(authorized.error());
  }
  // The session was read but is not marked authorized.
  if (!*authorized) return std::unexpected(not_authorized);
  const auto& user = resolveCurrentUser(r);
  if (!user) return std::unexpected(user.error());
  if (!*user) {
    // The session's user is gone or deactivated: end the session.
    if (auto d = sessions_.Delete(*session_id); !d) vdlog::Error("%s", d.error().message);
    // Appended after any renewal cookies from IsAuthorized, so the deletions stand later in the
    // list. A store failure just above is only logged and does not change the refusal.
    DeleteAuthCookies(cookies);
    closeSessionSockets(*session_id);
    return std::unexpected(not_authorized);
  }
  return {};
}

// Records the token or the session id the socket was opened with, so that SocketStillOwned can
// check it again later without the request. A token with a role may only listen.
SocketOwner Auth::NotificationSocketOwner(const http::Request& r, const domain::User& user) {
  SocketOwner owner;
  owner.user_id = user.ID;
  if (!r.header("Authorization").empty()) {
    if (const auto& token = tokenOf(r)) {
      owner.token = token->Token;
      owner.listen_only = !token->Role.empty();
    }
  } else {
    owner.session_id = r.cookie(detail_auth::kAuthCookie).value_or("");
  }
  return owner;
}

// Reads the stores directly, since no request and so no Caller exists here, and a stored answer
// would miss a later sign-out or deactivation. A failed read also counts as no longer owned.
bool Auth::SocketStillOwned(const SocketOwner& owner) {
  std::string user_id;
  if (!owner.token.empty()) {
    auto token = administration_.ValidToken(owner.token);
    if (!token) return false;
    user_id = token->UserID;
  } else {
    auto session = sessions_.Get(owner.session_id);
    if (!session || !session->IsAuthorized()) return false;
    user_id = session->UserID;
  }
  auto user = users_.FindUserByID(user_id);
  // The id is compared as well, so a token or session that now leads to a different user does not
  // keep the socket.
  return user && *user && (*user)->ID == owner.user_id && (*user)->DeactivatedAt == 0;
}

// --- Sessions ----------------------------------------------------------------------

std::expected<std::int64_t, std::string> Auth::GetSessionLength() {
  // A missing setting becomes an empty text, which the parser refuses. There is no default length:
  // without a valid one, sign-in fails and sessions are not extended.
  const std::string text = config_.Get()->ServerSettings.SessionLengthInDays.value_or("");
  auto days = detail_auth::parseWholeNumber(text);
  if (!days) {
    vdlog::Error("%s", days.error());
    return std::unexpected(days.error());
  }
  // A length of 0 or less would keep sessions in the store for ever while
  // their cookies expire at once.
  if (*days <= 0) {
    std::string err = "session length must be a positive number of days, not \"" + text + "\"";
    vdlog::Error("%s", err);
    return std::unexpected(std::move(err));
  }
  return *days;
}

std::expected<void, AppError> Auth::SetCookie(Cookies& cookies, const domain::SessionDetails& session) {
  using namespace detail_auth;
  auto days = GetSessionLength();
  if (!days) return std::unexpected(AppError{std::string(kFailedToLogIn), 500});
  // Stored before the cookie is appended, so a failure leaves no session cookie for an id the
  // store does not hold. The key is the same access token that the cookie carries.
  if (auto stored = sessions_.Set(session.AccessToken, *days, session); !stored) {
    vdlog::Error("%s", stored.error().message);
    return std::unexpected(AppError{std::string(kFailedToLogIn), 500});
  }
  cookies.push_back(sessionCookie(kAuthCookie, session.AccessToken, addCalendarDays(nowSeconds(), *days), true));
  return {};
}

void Auth::DeleteAuthCookies(Cookies& cookies) {
  cookies.push_back(detail_auth::deletingCookie(detail_auth::kCsrfCookie));
  cookies.push_back(detail_auth::deletingCookie(detail_auth::kAuthCookie));
}

std::expected<bool, AppError> Auth::IsAuthorized(std::string_view session_id, Cookies& cookies,
                                                 const http::Request& r) {
  using namespace detail_auth;
  // This is a copy of the request's stored reading. The new expiry and activity time set below
  // change the copy and go to the store, while the Caller keeps the values first read.
  auto session = sessionOf(r, session_id);
  if (!session) {
    vdlog::Error("%s", session.error().message);
    return std::unexpected(FromStore(session.error(), AppError{std::string(kNotAuthorized), 401}));
  }
  // Stands before the renewal, so a request refused for its CSRF token neither extends the session
  // nor counts as activity.
  if (r.method() != "GET" && !utils::SecretsEqual(r.header(kCsrfHeader), session->CSRF)) {
    vdlog::Warn("CSRF token mismatch");
    return std::unexpected(AppError{"CSRF token mismatch", 403});
  }
  if (session->IsAuthorized() && !session->IsExpired(nowSeconds())) {
    ExtendSessionExpiry(*session, cookies, r);
    UpdateLastActivity(*session);
  }
  return session->IsAuthorized();
}

bool Auth::ExtendSessionExpiry(domain::SessionDetails& session, Cookies& cookies, const http::Request& r) {
  using namespace detail_auth;
  const std::int64_t now = nowSeconds();
  if (session.IsExpired(now)) return false;
  auto days = GetSessionLength();
  if (!days) return false;
  // How far the stored expiry lies behind a full length counted from now. With 7 days, one hour
  // after a renewal it is 0, and 0 + 3600 is below 86400, so nothing is written. After 24 hours it
  // is 82800, the sum reaches 86400 and the session is renewed. This spares a store write on most
  // requests of a busy session.
  const std::int64_t gap = now + *days * kDay - session.Expires;
  if (gap + kHour < kDay) return false;

  // The added hour pairs with kHour in the test above and makes the renewal interval a full day.
  // It also covers a clock change: 7 calendar days across the autumn change last 169 hours,
  // exactly 7 × 24 + 1, so the stored session does not end before its cookie.
  session.Expires = now + *days * kDay + kHour;
  (void)sessions_.UpdateSession(session, *days);

  const std::int64_t cookie_expiry = addCalendarDays(now, *days);
  // The cookies are sent again with the values the request brought and the new expiry. A missing
  // one is only logged; the stored session stays extended.
  if (auto auth = r.cookie(kAuthCookie)) {
    cookies.push_back(sessionCookie(kAuthCookie, *auth, cookie_expiry, true));
    vdlog::Info("Extending session length for user: %s", session.UserID);
  } else {
    vdlog::Error("%s", store::kNoCookieText);
  }
  if (auto csrf = r.cookie(kCsrfCookie)) {
    cookies.push_back(sessionCookie(kCsrfCookie, *csrf, cookie_expiry, false));
  } else {
    vdlog::Error("%s", store::kNoCookieText);
  }
  return true;
}

// IsAuthorized ignores the result, so a failed write of the activity time does not refuse the
// request.
bool Auth::UpdateLastActivity(domain::SessionDetails& session) {
  const std::int64_t now = detail_auth::nowSeconds();
  if (session.IsExpired(now)) return false;
  session.LastActivity = now;
  if (auto r = sessions_.UpdateLastActivity(session); !r) {
    vdlog::Error("%s", r.error().message);
    return false;
  }
  return true;
}

// --- Sign-in, sign-out, the session list ----------------------------------------------

std::expected<domain::User, AppError> Auth::ValidateCredentials(const domain::Credentials& c, const HashingKey& who) {
  using namespace detail_auth;
  const AppError bad_credentials{std::string(kBadCredentials), 401};
  // The hashing place first: an attempt past its address's share reads nothing.
  auto place = hashing_->enter(who.text());
  if (!place) return std::unexpected(AppError{std::string(kBusy), 503});
  // Lower-cased for the lookup and again for the comparison further down, which lower-cases the
  // stored address too.
  const std::string email = lowerText(c.Email);
  auto found = users_.FindByEmail(email);
  if (!found) {
    vdlog::Error("%s", found.error().message);
    return std::unexpected(AppError{found.error().message, 500});
  }
  domain::User& user = *found;
  // Every address costs one hash, so the answer's time tells no address apart.
  const bool active = !user.ID.empty() && user.DeactivatedAt == 0;
  // For an unknown or deactivated user the outcome of the dummy check is discarded; it is run for
  // its cost alone.
  auto matches = detail_auth::checkPassword(*place, active ? std::string_view(user.Password) : kDummyHash, c.Password);
  if (!matches) return std::unexpected(matches.error());
  // Has to stay behind the hash: returning earlier would make unknown addresses answer faster than
  // known ones.
  if (!active) return std::unexpected(bad_credentials);
  // Stored addresses may be mixed case; any other difference is a row that
  // the lookup matched to a different address.
  if (lowerText(user.Email) != email) return std::unexpected(AppError{std::string(kBadCredentials), 500});
  if (!*matches) return std::unexpected(bad_credentials);

  // The hash took a while: a deactivation meanwhile refuses the sign-in.
  auto again = users_.FindUserByID(user.ID);
  if (!again) {
    vdlog::Error("%s", again.error().message);
    return std::unexpected(AppError{again.error().message, 500});
  }
  if (!*again || (*again)->DeactivatedAt != 0) return std::unexpected(bad_credentials);
  // Continues with the row just read, so the MFA settings tested below and the user handed to the
  // caller are the current ones.
  user = std::move(**again);

  if (!user.MfaActive) return std::move(user);
  // Reached only after the password has matched, so a wrong password does not reveal that the
  // account uses MFA.
  if (c.Token.empty()) return std::unexpected(AppError{std::string(kProvideMfaToken), 401});
  if (auto ok = mfa::ValidateToken(user.MfaSecret, c.Token); !ok) {
    vdlog::Error("%s", ok.error().message);
    return std::unexpected(AppError{std::string(kInvalidToken), 401});
  }
  return std::move(user);
}

std::expected<void, AppError> Auth::LogIn(const http::Request& r, const domain::User& user, Cookies& cookies) {
  using namespace detail_auth;
  const utils::UserAgentFamilies families = utils::ParseUserAgent(r.header("User-Agent"));
  auto days = GetSessionLength();
  if (!days) return std::unexpected(AppError{std::string(kFailedToLogIn), 500});

  const std::int64_t now = nowSeconds();
  // One expiry serves the stored session and the CSRF cookie. It lacks the extra hour of a
  // renewal, so the first extension is due after about 23 hours, later ones after 24.
  const std::int64_t expires = addCalendarDays(now, *days);
  domain::SessionDetails s;
  s.AccessToken = utils::NewUUID();
  s.UserID = user.ID;
  s.IP = http::hostOf(r.remoteAddr());
  s.DeviceID = std::string(SessionOsName(families.os));
  s.Authorized = true;
  s.Browser = std::string(SessionBrowserName(families.browser));
  // The same value goes into the stored session and the readable cookie; IsAuthorized later
  // compares the header with the stored one.
  s.CSRF = utils::NewID();
  s.Created = s.LastActivity = now;
  s.Expires = expires;

  cookies.push_back(sessionCookie(kCsrfCookie, s.CSRF, expires, false));
  if (auto set = SetCookie(cookies, s); !set) {
    vdlog::Warn("failed to set cookie");
    return set;
  }
  return {};
}

// The sockets close first, even if the deletion then fails. The cookies are removed only after the
// store has deleted the session, so after a failure the browser still holds them and can sign out
// again.
std::expected<void, AppError> Auth::LogOut(std::string_view session_id, Cookies& cookies) {
  closeSessionSockets(session_id);
  if (auto r = sessions_.Delete(session_id); !r) {
    vdlog::Error("%s", r.error().message);
    return std::unexpected(AppError{r.error().message, 500});
  }
  DeleteAuthCookies(cookies);
  return {};
}

std::expected<std::vector<domain::SessionDetails>, AppError> Auth::GetMySessions(const domain::User& user) {
  auto sessions = sessions_.GetMySessions(user.ID);
  if (!sessions) {
    vdlog::Error("%s", sessions.error().message);
    return std::unexpected(AppError{"Error", 500});
  }
  for (auto& s : *sessions) {
    // The id would let its holder act as the session, so it is replaced by the handle, and the
    // CSRF value is cleared before the list leaves.
    s.AccessToken = SessionHandle(s.AccessToken);
    s.CSRF.clear();
  }
  return std::move(*sessions);
}

// Searches only the sessions of `user`, so a handle of somebody else's session matches nothing. A
// handle without a match is still a success, as the session is gone either way.
std::expected<void, AppError> Auth::LogOutSession(std::string_view handle, const domain::User& user) {
  auto sessions = sessions_.GetMySessions(user.ID);
  if (!sessions) {
    vdlog::Error("%s", sessions.error().message);
    return std::unexpected(AppError{"Error", 500});
  }
  for (const auto& s : *sessions) {
    if (SessionHandle(s.AccessToken) != handle) continue;
    closeSessionSockets(s.AccessToken);
    if (auto r = sessions_.Delete(s.AccessToken); !r) {
      vdlog::Error("%s", r.error().message);
      return std::unexpected(AppError{r.error().message, 500});
    }
  }
  return {};
}

std::expected<void, AppError> Auth::DeleteUserSessions(const domain::User& user) {
  // Every connection of the user goes, those of API tokens included.
  if (hub_) hub_->CloseUser(user.ID);
  auto sessions = sessions_.GetMySessions(user.ID);
  if (!sessions) {
    vdlog::Error("%s", sessions.error().message);
    return std::unexpected(AppError{"Error", 500});
  }
  for (const auto& s : *sessions) {
    // The first failed deletion ends the loop with a 500; sessions deleted before it stay deleted,
    // and a repeated call works on those that remain.
    if (auto r = sessions_.Delete(s.AccessToken); !r) {
      vdlog::Error("%s", r.error().message);
      return std::unexpected(AppError{r.error().message, 500});
    }
  }
  return {};
}

}  // namespace vd::app
