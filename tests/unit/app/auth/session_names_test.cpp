// The names a session stores for the browser's system and browser, from the
// system's uap-core rules, and the session list's handle.

#include <gtest/gtest.h>

#include <string>

#include "app/session_names.hpp"
#include "utils/useragent.hpp"

namespace unit_app_auth {

// Each row runs the whole path: the user agent is parsed into two families, and each family is
// mapped to the name a session stores. Several kinds share a name: the row naming Ubuntu gives
// Linux, and Safari on the iPhone and on the Mac are both Safari. Versions are dropped.
TEST(SessionNames, FamiliesOfRealUserAgentsMapToTheStoredNames) {
  struct Case {
    std::string user_agent, os, browser;
  } cases[] = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36",
       "Windows", "Chrome"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 "
       "Safari/605.1.15",
       "Mac OS", "Safari"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/17.1 Mobile/15E148 Safari/604.1",
       "iOS", "Safari"},
      {"Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", "Linux", "Firefox"},
      {"Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile "
       "Safari/537.36",
       "Android", "Chrome"},
      {"Mozilla/5.0 (Windows NT 6.1; Trident/7.0; rv:11.0) like Gecko", "Windows", "Internet Explorer"},
      {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36",
       "Chrome OS", "Chrome"},
      // Outside the tables: stored as the empty text.
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36 Edg/120.0.0.0",
       "Windows", ""},
      // Nothing the rules can place.
      {"", "Unknown", "Unknown"},
  };
  // System and browser are mapped independently, so one can be empty while the other is known. The
  // family is printed with a failure to tell a change in the parsing rules from a gap in the name
  // tables.
  for (const auto& k : cases) {
    const auto f = vd::utils::ParseUserAgent(k.user_agent);
    EXPECT_EQ(vd::app::SessionOsName(f.os), k.os) << k.user_agent << " (" << f.os << ")";
    EXPECT_EQ(vd::app::SessionBrowserName(f.browser), k.browser) << k.user_agent << " (" << f.browser << ")";
  }
}

// The handle depends on the session id alone: the value expected here is the plain SHA-256 of
// "abc", so a salted or keyed digest would fail.
TEST(SessionNames, HandleIsTheSha256HexOfTheSessionId) {
  EXPECT_EQ(vd::app::SessionHandle("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(vd::app::SessionHandle("abd"), vd::app::SessionHandle("abc"));
}

}  // namespace unit_app_auth
