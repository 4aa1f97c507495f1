#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <chrono>
#include <ctime>
#include <semaphore>
#include <thread>
#include <string>
#include <string_view>
#include <utility>

#include "app/app.hpp"
#include "app/session_names.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "shared/mfa/mfa.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "utils/id.hpp"
#include "utils/password_hash.hpp"
#include "utils/useragent.hpp"
#include "utils/token.hpp"

namespace vd::app {

namespace detail_auth {

constexpr std::string_view kAuthCookie = "VDAUTH";
constexpr std::string_view kCsrfCookie = "VDCSRF";
constexpr std::string_view kCsrfHeader = "X-CSRF-TOKEN";
constexpr std::string_view kBadCredentials = "Enter a valid email or username and/or password.";
constexpr std::string_view kProvideMfaToken = "provide_mfa_token";
constexpr std::string_view kInvalidToken = "invalid token";
constexpr std::string_view kFailedToLogIn = "failed to log in";
constexpr std::string_view kNotAuthorized = "Not authorized";
constexpr std::string_view kNotFound = "Not found";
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
  tm.tm_mday += static_cast<int>(days);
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
    U8_NEXT(p, i, length, c);
    if (c < 0) {
      out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    char buf[U8_MAX_LENGTH];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, u_tolower(c));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The host part of "ip:port" or "[v6]:port".
std::string clientAddress(std::string_view remote) {
  if (remote.starts_with('[')) {
    auto close = remote.find(']');
    if (close != std::string_view::npos) return std::string(remote.substr(1, close - 1));
  }
  auto colon = remote.rfind(':');
  return std::string(colon == std::string_view::npos ? remote : remote.substr(0, colon));
}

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
  const std::string quoted = "strconv.Atoi: parsing \"" + std::string(text) + "\": ";
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::unexpected(quoted + "invalid syntax");
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::unexpected(quoted + "value out of range");
  return negative ? -v : v;
}

// bcrypt takes about a second of one core. However many sign-ins arrive at
// once, at most all cores but one run it, so other requests keep a core.
class PasswordCheckGate {
 public:
  PasswordCheckGate() : slots_(slotCount()) {}
  bool check(std::string_view hash, std::string_view password) {
    slots_.acquire();
    const bool ok = utils::CheckPassword(hash, password);
    slots_.release();
    return ok;
  }

 private:
  static std::ptrdiff_t slotCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? std::min<std::ptrdiff_t>(cores - 1, 4096) : 1;
  }
  std::counting_semaphore<4096> slots_;
};

bool checkPassword(std::string_view hash, std::string_view password) {
  static PasswordCheckGate gate;
  return gate.check(hash, password);
}

}  // namespace detail_auth

// --- Session names and handles ---------------------------------------------------

std::string_view SessionOsName(std::string_view f) {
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

std::string_view SessionBrowserName(std::string_view f) {
  if (f == utils::kOtherFamily) return "Unknown";
  if (f == "Chrome" || f == "Chrome Mobile" || f == "Chrome Mobile iOS" || f == "Chrome Mobile WebView") return "Chrome";
  if (f == "IE" || f == "IE Mobile") return "Internet Explorer";
  if (f == "Safari" || f == "Mobile Safari" || f == "Mobile Safari UI/WKWebView") return "Safari";
  if (f == "Firefox" || f == "Firefox Mobile" || f == "Firefox iOS" || f == "Firefox Beta") return "Firefox";
  if (f == "Android") return "Android";
  if (f == "Opera" || f == "Opera Mobile" || f == "Opera Mini") return "Opera";
  if (f == "BlackBerry WebKit" || f == "BlackBerry") return "BlackBerry";
  return "";
}

std::string SessionHandle(std::string_view session_id) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(session_id.data(), session_id.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

// --- The current user ----------------------------------------------------------

std::expected<std::optional<domain::User>, AppError> App::GetCurrentUser(const http::Request& r) {
  using namespace detail_auth;
  const std::string_view authorization = r.header("Authorization");
  if (!authorization.empty()) {
    auto token = Store.Administration->ValidToken(authorization);
    if (!token) return std::unexpected(AppError{std::string(kNotAuthorized), 401});
    auto user = Store.User->FindUserByID(token->UserID);
    if (!user) {
      vdlog::Error("%s", user.error().message);
      return std::unexpected(AppError{std::string(kNotFound), 404});
    }
    // A token acts for its owner only while the owner exists and is active.
    if (!*user || (*user)->DeactivatedAt != 0) return std::unexpected(AppError{std::string(kNotAuthorized), 401});
    return std::move(*user);
  }
  auto id = Store.Auth->GetUser(r.cookie(kAuthCookie));
  if (!id) return std::unexpected(AppError{std::string(kNotFound), 404});
  if (id->empty()) return std::optional<domain::User>{};
  auto user = Store.User->FindUserByID(*id);
  if (!user) {
    vdlog::Error("%s", user.error().message);
    return std::unexpected(AppError{std::string(kNotFound), 404});
  }
  return std::move(*user);
}

// --- Sessions ----------------------------------------------------------------------

std::expected<std::int64_t, std::string> App::GetSessionLength() {
  const std::string text = Config()->ServerSettings.SessionLengthInDays.value_or("");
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

std::expected<void, AppError> App::SetCookie(http::ResponseWriter& w, const domain::SessionDetails& session) {
  using namespace detail_auth;
  auto days = GetSessionLength();
  if (!days) return std::unexpected(AppError{std::string(kFailedToLogIn), 500});
  if (auto stored = Store.Auth->Set(session.AccessToken, *days, session); !stored) {
    vdlog::Error("%s", stored.error().message);
    return std::unexpected(AppError{std::string(kFailedToLogIn), 500});
  }
  w.setCookie(sessionCookie(kAuthCookie, session.AccessToken, addCalendarDays(nowSeconds(), *days), true));
  return {};
}

void App::DeleteAuthCookies(http::ResponseWriter& w) {
  w.setCookie(detail_auth::deletingCookie(detail_auth::kCsrfCookie));
  w.setCookie(detail_auth::deletingCookie(detail_auth::kAuthCookie));
}

std::expected<bool, AppError> App::IsAuthorized(std::string_view session_id, http::ResponseWriter& w,
                                                const http::Request& r) {
  using namespace detail_auth;
  auto session = Store.Auth->Get(session_id);
  if (!session) {
    vdlog::Error("%s", session.error().message);
    return std::unexpected(AppError{std::string(kNotAuthorized), 401});
  }
  if (r.method() != "GET" && !utils::SecretsEqual(r.header(kCsrfHeader), session->CSRF)) {
    vdlog::Warn("CSRF token mismatch");
    return std::unexpected(AppError{"CSRF token mismatch", 403});
  }
  if (session->IsAuthorized() && !session->IsExpired(nowSeconds())) {
    ExtendSessionExpiry(*session, w, r);
    UpdateLastActivity(*session);
  }
  return session->IsAuthorized();
}

bool App::ExtendSessionExpiry(domain::SessionDetails& session, http::ResponseWriter& w, const http::Request& r) {
  using namespace detail_auth;
  const std::int64_t now = nowSeconds();
  if (session.IsExpired(now)) return false;
  auto days = GetSessionLength();
  if (!days) return false;
  const std::int64_t gap = now + *days * kDay - session.Expires;
  if (gap + kHour < kDay) return false;

  session.Expires = now + *days * kDay + kHour;
  (void)Store.Auth->UpdateSession(session, *days);

  const std::int64_t cookie_expiry = addCalendarDays(now, *days);
  if (auto auth = r.cookie(kAuthCookie)) {
    w.setCookie(sessionCookie(kAuthCookie, *auth, cookie_expiry, true));
    vdlog::Info("Extending session length for user: %s", session.UserID);
  } else {
    vdlog::Error("%s", store::kNoCookieText);
  }
  if (auto csrf = r.cookie(kCsrfCookie)) {
    w.setCookie(sessionCookie(kCsrfCookie, *csrf, cookie_expiry, false));
  } else {
    vdlog::Error("%s", store::kNoCookieText);
  }
  return true;
}

bool App::UpdateLastActivity(domain::SessionDetails& session) {
  const std::int64_t now = detail_auth::nowSeconds();
  if (session.IsExpired(now)) return false;
  session.LastActivity = now;
  if (auto r = Store.Auth->UpdateLastActivity(session); !r) {
    vdlog::Error("%s", r.error().message);
    return false;
  }
  return true;
}

// --- Sign-in, sign-out, the session list ----------------------------------------------

std::expected<domain::User, AppError> App::ValidateCredentials(const domain::Credentials& c) {
  using namespace detail_auth;
  const std::string email = lowerText(c.Email);
  auto found = Store.User->FindByEmail(email);
  if (!found) {
    vdlog::Error("%s", found.error().message);
    return std::unexpected(AppError{found.error().message, 500});
  }
  domain::User& user = *found;
  if (user.ID.empty() || user.DeactivatedAt != 0) return std::unexpected(AppError{std::string(kBadCredentials), 401});
  // Stored addresses may be mixed case; any other difference is a row that
  // the lookup's collation matched to a different address.
  if (lowerText(user.Email) != email) return std::unexpected(AppError{std::string(kBadCredentials), 500});
  if (!checkPassword(user.Password, c.Password))
    return std::unexpected(AppError{std::string(kBadCredentials), 401});
  if (!user.MfaActive) return std::move(user);
  if (c.Token.empty()) return std::unexpected(AppError{std::string(kProvideMfaToken), 401});
  if (auto ok = mfa::ValidateToken(user.MfaSecret, c.Token); !ok) {
    vdlog::Error("%s", ok.error().message);
    return std::unexpected(AppError{std::string(kInvalidToken), 401});
  }
  return std::move(user);
}

std::expected<void, AppError> App::LogIn(http::ResponseWriter& w, const http::Request& r, const domain::User& user) {
  using namespace detail_auth;
  const utils::UserAgentFamilies families = utils::ParseUserAgent(r.header("User-Agent"));
  auto days = GetSessionLength();
  if (!days) return std::unexpected(AppError{std::string(kFailedToLogIn), 500});

  const std::int64_t now = nowSeconds();
  const std::int64_t expires = addCalendarDays(now, *days);
  domain::SessionDetails s;
  s.AccessToken = utils::NewUUID();
  s.UserID = user.ID;
  s.IP = clientAddress(r.remoteAddr());
  s.DeviceID = std::string(SessionOsName(families.os));
  s.Authorized = true;
  s.Browser = std::string(SessionBrowserName(families.browser));
  s.CSRF = utils::NewID();
  s.Created = s.LastActivity = now;
  s.Expires = expires;

  w.setCookie(sessionCookie(kCsrfCookie, s.CSRF, expires, false));
  if (auto set = SetCookie(w, s); !set) {
    vdlog::Warn("failed to set cookie");
    return set;
  }
  return {};
}

std::expected<void, AppError> App::LogOut(std::string_view session_id, http::ResponseWriter& w) {
  if (auto r = Store.Auth->Delete(session_id); !r) {
    vdlog::Error("%s", r.error().message);
    return std::unexpected(AppError{r.error().message, 500});
  }
  DeleteAuthCookies(w);
  return {};
}

std::expected<std::vector<domain::SessionDetails>, AppError> App::GetMySessions(const domain::User& user) {
  auto sessions = Store.Auth->GetMySessions(user.ID);
  if (!sessions) {
    vdlog::Error("%s", sessions.error().message);
    return std::unexpected(AppError{"Error", 500});
  }
  for (auto& s : *sessions) {
    s.AccessToken = SessionHandle(s.AccessToken);
    s.CSRF.clear();
  }
  return std::move(*sessions);
}

std::expected<void, AppError> App::LogOutSession(std::string_view handle, const domain::User& user) {
  auto sessions = Store.Auth->GetMySessions(user.ID);
  if (!sessions) {
    vdlog::Error("%s", sessions.error().message);
    return std::unexpected(AppError{"Error", 500});
  }
  for (const auto& s : *sessions) {
    if (SessionHandle(s.AccessToken) != handle) continue;
    if (auto r = Store.Auth->Delete(s.AccessToken); !r) {
      vdlog::Error("%s", r.error().message);
      return std::unexpected(AppError{r.error().message, 500});
    }
  }
  return {};
}

std::expected<void, AppError> App::DeleteUserSessions(const domain::User& user) {
  auto sessions = Store.Auth->GetMySessions(user.ID);
  if (!sessions) {
    vdlog::Error("%s", sessions.error().message);
    return std::unexpected(AppError{"Error", 500});
  }
  for (const auto& s : *sessions) {
    if (auto r = Store.Auth->Delete(s.AccessToken); !r) {
      vdlog::Error("%s", r.error().message);
      return std::unexpected(AppError{r.error().message, 500});
    }
  }
  return {};
}

}  // namespace vd::app
