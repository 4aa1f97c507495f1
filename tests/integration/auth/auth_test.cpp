// Sign-in, sessions in Redis, the session gate, sign-out and the session
// list, driven over HTTP against a running server.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/session_names.hpp"
#include "domain/user.hpp"
#include "integration/auth/auth_fixture.hpp"
#include "platform/json/record.hpp"
#include "platform/mysql/pool.hpp"
#include "platform/redis/client.hpp"
#include "shared/mfa/mfa.hpp"
#include "support/http_client.hpp"
#include "support/test_env.hpp"
#include "support/workdir.hpp"
#include "unit/platform/http/test_server.hpp"
#include "utils/password_hash.hpp"

namespace integration_auth {

using vd::testing::HttpClient;
using vd::testing::HttpResponse;

namespace auth_test {

constexpr std::int64_t kDay = 86400;
// One text for a wrong password, an unknown address and a deactivated user, so the answer does not
// tell which of them applied.
const std::string kBadCredentials = "Enter a valid email or username and/or password.\n";
// The string names Safari as well as Chrome, and the stored session must still say Chrome and
// Windows.
const std::string kChromeOnWindows =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";
const std::string kFirefoxOnUbuntu = "Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0";

// Shares one server among all tests of the suite, which saves a start for each. The tests stay
// apart by inserting their own users and by using clients that each keep their own cookies.
class Sessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new Server(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  HttpClient client() { return server_->client(); }
  static Server* server_;
};
Server* Sessions::server_ = nullptr;

// The record under the session id, decoded.
vd::domain::SessionDetails storedSession(const std::string& id) {
  // Two layers: the outer one tells whether Redis answered, the inner one whether the key exists.
  // Both are checked before the text is read.
  auto text = redis().get(id);
  EXPECT_TRUE(text && *text) << "no session " << id;
  vd::domain::SessionDetails s;
  if (text && *text) {
    EXPECT_TRUE(vd::json::decode(**text, s).has_value());
  }
  return s;
}

// Rewrites the record keeping its time to live (as if time had passed).
void rewriteSession(const vd::domain::SessionDetails& s) {
  // The access token is itself the Redis key. A plain SET would drop the key's time to live, and
  // the tests on expiry depend on it.
  ASSERT_TRUE(redis().setKeepTTL(s.AccessToken, *vd::json::encode(s)).has_value());
}

// Follows one sign-in through all it leaves behind: the user in the answer, the two cookies, and
// the Redis record that ties them together.
TEST_F(Sessions, SignInAnswersTheUserSetsBothCookiesAndStoresTheSession) {
  const TestUser u = insertUser({.email = "admin@example.lv", .role = "system_admin"});
  auto c = client();
  // Taken before the request, as the lower bound for the creation time in the record.
  const std::int64_t before = now();
  // Field names and address are sent in capitals and must still match the user stored in lower
  // case; the password is sent unchanged.
  auto r = c.post("/api/auth/login", R"({"EMAIL":"ADMIN@EXAMPLE.LV","PASSWORD":")" + u.password + "\"}",
                  {{"User-Agent", kChromeOnWindows}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"id\":\"" + u.id +
                        "\",\"email\":\"admin@example.lv\",\"role\":\"system_admin\",\"username\":\"" + u.username +
                        "\",\"name\":\"Ada\",\"lastname\":\"Admin\",\"quota\":\"Unlimited\",\"photo\":\"\","
                        "\"timezone\":{\"automaticTimezone\":\"Europe/Helsinki\",\"manualTimezone\":\"\","
                        "\"useAutomaticTimezone\":\"true\"},\"mfaActive\":false,\"deactivated_at\":0}\n");

  // Sign-in sends the CSRF cookie first and the session cookie second. The daily renewal sends
  // them the other way round, so checks by index differ between the tests.
  const auto cookies = r.headerValues("Set-Cookie");
  ASSERT_EQ(cookies.size(), 2u);
  std::smatch csrf, auth;
  const std::string date = "[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT";
  // The CSRF cookie has no HttpOnly, since a page's script has to read it to send it back in the
  // X-CSRF-TOKEN header. The session cookie below does have it.
  ASSERT_TRUE(
      std::regex_match(cookies[0], csrf, std::regex("VDCSRF=([0-9a-f]{32}); Path=/; Expires=(" + date + "); Secure")))
      << cookies[0];
  ASSERT_TRUE(std::regex_match(
      cookies[1], auth,
      std::regex("VDAUTH=([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}); Path=/; Expires=(" +
                 date + "); HttpOnly; Secure")))
      << cookies[1];

  // The record's JSON keys in their order, its contents and a life of 30 days.
  auto text = redis().get(auth[1].str());
  ASSERT_TRUE(text && *text);
  std::smatch rec;
  // regex_match has to cover the whole text, so an added, missing or moved key fails. The three
  // groups hold the creation, last activity and expiry times.
  ASSERT_TRUE(std::regex_match(
      **text, rec,
      std::regex("\\{\"key\":\"" + auth[1].str() + "\",\"user_id\":\"" + u.id +
                 "\",\"ip\":\"127.0.0.1\",\"device_id\":\"Windows\",\"authorized\":true,"
                 "\"browser\":\"Chrome\",\"csrf\":\"" +
                 csrf[1].str() + "\",\"created\":(\\d+),\"last_activity\":(\\d+),\"expires\":(\\d+)\\}")))
      << **text;
  const std::int64_t created = std::stoll(rec[1]);
  EXPECT_GE(created, before);
  // At sign-in the last activity equals the creation time.
  EXPECT_EQ(rec[2].str(), rec[1].str());
  // Thirty calendar days may include a clock change, which makes them an hour longer or shorter
  // than 2592000 seconds; hence the tolerance of 3600.
  EXPECT_NEAR(std::stoll(rec[3]) - created, 30 * kDay, 3600);  // 30 calendar days
  auto ttl = redis().ttl(auth[1].str());
  ASSERT_TRUE(ttl);
  // The key was set moments ago, so up to a minute may have run off its 2592000 seconds, but it
  // can never exceed them.
  EXPECT_GT(*ttl, 30 * kDay - 60);
  EXPECT_LE(*ttl, 30 * kDay);
}

// Runs sign-ins that differ in address, password, code or body form, and checks the exact refusal
// and that no refusal sets a cookie.
TEST_F(Sessions, SignInRefusals) {
  const TestUser plain = insertUser({});
  const TestUser mixed = insertUser({.email = "Mixed.Case@Example.LV"});
  // The capital here is not ASCII, so folding only the letters A to Z would not match it with the
  // address sent in the other case.
  const TestUser accented = insertUser({.email = "Ādams.Case@Example.LV"});
  const TestUser off = insertUser({.deactivated_at = 1700000000});
  const TestUser coded = insertUser({.mfa = true});
  const std::string right_code = *vd::mfa::GenerateCode(coded.mfa_secret, now());
  // Swaps to a second constant in the rare case that the right code happens to be the first one.
  const std::string wrong_code = right_code == "123456" ? "654321" : "123456";

  // The token field is always sent; left empty, it stands for a sign-in without a code.
  auto body = [](const std::string& email, const std::string& password, const std::string& token = "") {
    return R"({"email":")" + email + R"(","password":")" + password + R"(","token":")" + token + "\"}";
  };
  // The password is checked before the code: a user with codes on and a wrong password gets the
  // general refusal, and provide_mfa_token appears only once the password was right. A code has to
  // have the right length, though blanks around it are ignored.
  struct Case {
    std::string name, body;
    int status;
    std::string answer;  // "" for a signed-in user
  } cases[] = {
      {"right password", body(plain.email, plain.password), 200, ""},
      {"stored address in mixed case", body("mixed.case@example.lv", mixed.password), 200, ""},
      {"non-ASCII capital in either address", body("āDAMS.CASE@EXAMPLE.LV", accented.password), 200, ""},
      {"wrong password", body(plain.email, "nope"), 401, kBadCredentials},
      {"unknown address", body("nobody@example.lv", plain.password), 401, kBadCredentials},
      {"no address at all", "{}", 401, kBadCredentials},
      {"deactivated user", body(off.email, off.password), 401, kBadCredentials},
      {"codes on, no code", body(coded.email, coded.password), 401, "provide_mfa_token\n"},
      {"codes on, wrong password", body(coded.email, "nope"), 401, kBadCredentials},
      {"codes on, five digits", body(coded.email, coded.password, "12345"), 401, "invalid token\n"},
      {"codes on, wrong code", body(coded.email, coded.password, wrong_code), 401, "invalid token\n"},
      {"codes on, right code in blanks", body(coded.email, coded.password, " " + right_code + " "), 200, ""},
      {"not JSON", "{\"email\":", 400, "Error signing in\n"},
      {"wrong kind", R"({"email":5})", 400, "Error signing in\n"},
  };
  for (const auto& k : cases) {
    // A new client for each case, so that the cookie of an earlier success cannot show up in a
    // later one.
    auto c = client();
    auto r = c.post("/api/auth/login", k.body);
    EXPECT_EQ(r.status, k.status) << k.name;
    if (k.status == 200) {
      EXPECT_FALSE(c.cookie("VDAUTH").empty()) << k.name;
    } else {
      EXPECT_EQ(r.body, k.answer) << k.name;
      EXPECT_FALSE(r.hasHeader("Set-Cookie")) << k.name;
    }
  }
}

// Shows that the cookie alone is enough for GET, that POST also needs the exact CSRF token, and
// that an Authorization header is judged by itself even beside a valid cookie.
TEST_F(Sessions, GateAdmitsGetWithCookieAndChecksCsrfOnEveryOtherMethod) {
  const TestUser u = insertUser({});
  auto c = client();
  ASSERT_EQ(signIn(c, u).status, 200);
  const std::string csrf = c.cookie("VDCSRF");
  std::string upper = csrf;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A token made of digits only would be unchanged in capitals, and the case-changed request below
  // would then prove nothing.
  ASSERT_NE(upper, csrf);

  auto session = c.get("/api/auth/session");
  EXPECT_EQ(session.status, 200);
  EXPECT_NE(session.body.find("\"id\":\"" + u.id + "\""), std::string::npos) << session.body;

  // No session has this handle, and ending it still answers 200 with an empty body. So the status
  // shows the gate's decision and nothing is ended by the calls.
  const std::string post_target = "/api/users/sessions/nosuch/log-out";
  struct Case {
    std::string name, method, target;
    vd::testing::HeaderList headers;
    int status;
    std::string body;
  } cases[] = {
      {"POST without header", "POST", post_target, {}, 403, "CSRF token mismatch\n"},
      {"POST with case-changed token", "POST", post_target, {{"X-CSRF-TOKEN", upper}}, 403, "CSRF token mismatch\n"},
      {"POST with the token", "POST", post_target, {{"X-CSRF-TOKEN", csrf}}, 200, ""},
      {"Basic authorization next to the cookie",
       "GET",
       "/api/auth/session",
       {{"Authorization", "Basic abc"}},
       401,
       "Not authorized\n"},
      {"unknown bearer next to the cookie",
       "GET",
       "/api/auth/session",
       {{"Authorization", "Bearer nosuch"}},
       401,
       "Not authorized\n"},
  };
  for (const auto& k : cases) {
    // The client adds its session cookie to each of these requests, so the two 401 cases are
    // refused although the cookie is good.
    auto r = c.request(k.method, k.target, "", k.headers);
    EXPECT_EQ(r.status, k.status) << k.name;
    EXPECT_EQ(r.body, k.body) << k.name;
  }

  HttpClient stranger = client();
  // A well-formed session id that has no record in Redis.
  stranger.cookies()["VDAUTH"] = "00000000-0000-4000-8000-000000000000";
  auto unknown = stranger.get("/api/auth/session");
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(unknown.body, "Not authorized\n");
  EXPECT_EQ(client().get("/api/auth/session").status, 401);  // no cookie at all
}

// Turns off the authorized flag in a live record and checks that the gate refuses it without
// touching the record.
TEST_F(Sessions, SessionWithAuthorizedFalseIsRefusedAndNotExtended) {
  const TestUser u = insertUser({});
  auto c = client();
  ASSERT_EQ(signIn(c, u).status, 200);
  auto s = storedSession(c.cookie("VDAUTH"));
  s.Authorized = false;
  // A session is due for extension once 30 days less 23 hours remain, which is 29 days and 1 hour.
  // With 29 days left this one is past that point, so an extension would show.
  s.Expires = now() + 29 * kDay;  // would be extended if it were admitted
  rewriteSession(s);
  auto r = c.get("/api/auth/session");
  EXPECT_EQ(r.status, 401);
  EXPECT_FALSE(r.hasHeader("Set-Cookie"));
  auto after = storedSession(s.AccessToken);
  // An unchanged expiry and activity time prove that the refusal came before any writing.
  EXPECT_EQ(after.Expires, s.Expires);
  EXPECT_EQ(after.LastActivity, s.LastActivity);
}

// Tests both sides of the 23-hour limit by moving the stored expiry back rather than by waiting.
TEST_F(Sessions, ExpiryMovesOnceADayAndActivityKeepsTheKeysLife) {
  const TestUser u = insertUser({});
  auto c = client();
  ASSERT_EQ(signIn(c, u).status, 200);
  const std::string id = c.cookie("VDAUTH");

  // 22 h 59 min after sign-in: only last_activity changes, the key's life stays.
  auto s = storedSession(id);
  // 23 * 3600 - 60 is 82740 seconds, so one minute is missing until the extension is due. That
  // minute also covers the time the next steps take.
  s.Expires = now() + 30 * kDay - (23 * 3600 - 60);
  // A value far in the past, so that any new stamp can be told from it.
  s.LastActivity = 1;
  rewriteSession(s);
  // Shortens the key's life to 1000 seconds; a request that renewed it would bring it back to
  // about 30 days.
  ASSERT_TRUE(redis().command({"EXPIRE", id, "1000"}).has_value());
  auto quiet = c.get("/api/auth/session");
  EXPECT_EQ(quiet.status, 200);
  EXPECT_FALSE(quiet.hasHeader("Set-Cookie"));
  auto stamped = storedSession(id);
  EXPECT_EQ(stamped.Expires, s.Expires);
  EXPECT_GE(stamped.LastActivity, now() - 60);
  // Redis answers -1 for a key without expiry and -2 for a missing key, so -3 marks a failed call
  // apart from both.
  const std::int64_t ttl = redis().ttl(id).value_or(-3);
  EXPECT_GT(ttl, 0);     // still expiring,
  EXPECT_LE(ttl, 1000);  // and not lengthened

  // 23 hours after sign-in: expiry = now + 30 days + 1 hour, a fresh key life, both cookies again.
  s = storedSession(id);
  // Exactly at the limit. Time passing before the request only brings the expiry closer, so no
  // margin is needed on this side.
  s.Expires = now() + 30 * kDay - 23 * 3600;
  rewriteSession(s);
  // With the clock read again after the request, this brackets the new expiry: 2592000 + 3600
  // seconds after the moment the server handled it.
  const std::int64_t at = now();
  auto extended = c.get("/api/auth/session");
  EXPECT_EQ(extended.status, 200);
  const auto cookies = extended.headerValues("Set-Cookie");
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_TRUE(cookies[0].starts_with("VDAUTH=" + id + "; Path=/; Expires=")) << cookies[0];
  EXPECT_TRUE(cookies[0].ends_with("; HttpOnly; Secure")) << cookies[0];
  EXPECT_TRUE(cookies[1].starts_with("VDCSRF=" + s.CSRF + "; Path=/; Expires=")) << cookies[1];
  EXPECT_TRUE(cookies[1].ends_with("GMT; Secure")) << cookies[1];
  auto moved = storedSession(id);
  EXPECT_GE(moved.Expires, at + 30 * kDay + 3600);
  EXPECT_LE(moved.Expires, now() + 30 * kDay + 3600);
  EXPECT_GE(moved.LastActivity, at);
  // The key itself lives 30 days from now again, no longer the 1000 seconds set above.
  EXPECT_GT(*redis().ttl(id), 30 * kDay - 60);
  // The renewal keeps the CSRF token, so a page already open can go on using the one it holds.
  EXPECT_EQ(moved.CSRF, s.CSRF);
}

// A body for a route behind the session or federation gate comes only once
// the gate admitted its caller: without a valid session or token the gate's
// own refusal answers at once, before any byte of the body, and the
// connection closes. An admitted body's answer brings the cookies of the
// gate's one reading of the session.
TEST_F(Sessions, ABodyComesOnlyOnceTheGateAdmittedItsCaller) {
  const TestUser u = insertUser({});
  auto c = client();
  ASSERT_EQ(signIn(c, u).status, 200);
  const std::string id = c.cookie("VDAUTH");
  // Only the session cookie is sent, by hand and without an X-CSRF-TOKEN header, which is what the
  // 403 case needs.
  const std::string session = "Cookie: VDAUTH=" + id + "\r\n";
  struct Case {
    std::string name, target, headers;
    int status;
    std::string body;
  } cases[] = {
      {"no session", "/api/fendo/departments/create", "", 401, "Not authorized\n"},
      {"an unknown session", "/api/users/sessions/nosuch/log-out",
       "Cookie: VDAUTH=00000000-0000-4000-8000-000000000000\r\n", 401, "Not authorized\n"},
      {"a session without its CSRF token", "/api/users/sessions/nosuch/log-out", session, 403, "CSRF token mismatch\n"},
      {"an unknown token", "/api/fendo/departments/create", "Authorization: Bearer nosuch\r\n", 401,
       "Not authorized\n"},
      {"a peer's route without its token", "/api/federation/departments/create", "", 401, "Not authorized\n"},
  };
  for (const auto& k : cases) {
    // A raw socket can announce a body of 1048576 bytes and never send one. An answer that arrives
    // anyway shows that the gate did not wait for it.
    unit_platform_http::RawSocket sock(c.port());
    // A server that did wait for the body would end in this timeout and a failed check, not in a
    // test that hangs.
    sock.setTimeout(std::chrono::seconds(5));
    sock.send("POST " + k.target + " HTTP/1.1\r\nHost: x\r\n" + k.headers +
              "Content-Type: application/json\r\nContent-Length: 1048576\r\n\r\n");
    const std::string answer = sock.readUntil(k.body);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(k.status) + " ")) << k.name << ": " << answer;
    // The refusal must follow the headers directly and be the last thing received.
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + k.body)) << k.name << ": " << answer;
    EXPECT_TRUE(sock.closedByPeer()) << k.name;
  }

  // A session due for its daily extension posts a body: the answer carries
  // both renewed cookies.
  auto s = storedSession(id);
  // 29 days and 1 hour remain, which is the point at which the extension is due.
  s.Expires = now() + 30 * kDay - 23 * 3600;
  rewriteSession(s);
  auto written = c.post("/api/users/sessions/nosuch/log-out", "{}", {{"X-CSRF-TOKEN", c.cookie("VDCSRF")}});
  EXPECT_EQ(written.status, 200) << written.body;
  const auto cookies = written.headerValues("Set-Cookie");
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_TRUE(cookies[0].starts_with("VDAUTH=" + id + "; Path=/; Expires=")) << cookies[0];
  EXPECT_TRUE(cookies[1].starts_with("VDCSRF=" + s.CSRF + "; Path=/; Expires=")) << cookies[1];
  // The new expiry is 30 days and 1 hour ahead, so comparing with 30 days leaves an hour for the
  // time between the two readings.
  EXPECT_GE(storedSession(id).Expires, now() + 30 * kDay);
}

// Signs out and then uses the old session id again, to show that the session ended on the server
// and not only in the browser.
TEST_F(Sessions, SignOutDeletesTheSessionAndBothCookies) {
  const TestUser u = insertUser({});
  auto c = client();
  ASSERT_EQ(signIn(c, u).status, 200);
  const std::string id = c.cookie("VDAUTH");
  const std::string csrf = c.cookie("VDCSRF");

  auto r = c.post("/api/auth/logout", "", {{"X-CSRF-TOKEN", csrf}});
  // 303 makes the browser follow with a GET of the start page, whatever method was used here.
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/");
  // An empty value with an expiry in 1970 makes the browser drop the cookie. The comparison fixes
  // the order and the attributes of both.
  EXPECT_EQ(r.headerValues("Set-Cookie"),
            (std::vector<std::string>{"VDCSRF=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly",
                                      "VDAUTH=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly"}));
  auto gone = redis().get(id);
  // The call must have succeeded before an absent value can mean that the key is gone.
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());

  // The id is put into a new client because the sign-out told the first one to drop its cookies.
  HttpClient old = client();
  old.cookies()["VDAUTH"] = id;
  auto refused = old.get("/api/auth/session");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, "Not authorized\n");
}

// Changes the user behind a live session and expects the next request to refuse it, clear both
// cookies and delete the record.
TEST_F(Sessions, SessionOfAVanishedOrDeactivatedUserIsEndedWithItsCookies) {
  struct Case {
    std::string name, statement;
  } cases[] = {
      {"user row removed", "DELETE FROM users WHERE id = ?"},
      // Deactivated without its sessions being ended (as a sign-in racing the
      // deactivation leaves one behind).
      {"user deactivated", "UPDATE users SET deactivated_at = 1700000000 WHERE id = ?"},
  };
  for (const Case& k : cases) {
    const TestUser u = insertUser({});
    auto c = client();
    ASSERT_EQ(signIn(c, u).status, 200);
    const std::string id = c.cookie("VDAUTH");
    // Written straight to the table, so the server has no occasion to end the session itself and
    // the record is still there for the next request.
    ASSERT_TRUE(db()->exec(k.statement, u.id).has_value());

    auto r = c.get("/api/auth/session");
    EXPECT_EQ(r.status, 401) << k.name;
    EXPECT_EQ(r.body, "Not authorized\n") << k.name;
    const auto cookies = r.headerValues("Set-Cookie");
    ASSERT_EQ(cookies.size(), 2u) << k.name;
    EXPECT_TRUE(cookies[0].starts_with("VDCSRF=; ")) << cookies[0];
    EXPECT_TRUE(cookies[1].starts_with("VDAUTH=; ")) << cookies[1];
    auto gone = redis().get(id);
    ASSERT_TRUE(gone);
    // The record is deleted as part of the refusal, so the id cannot be used again later.
    EXPECT_FALSE(gone->has_value()) << k.name;
  }
}

// Lets a deactivation overlap a sign-in of the same user. Either order of the two is allowed, but
// neither may leave a session that works.
TEST_F(Sessions, ADeactivationDuringTheSignInLeavesNoUsableSession) {
  // A password slow enough to deactivate the user while it is checked.
  const TestUser u = insertUser({});
  ASSERT_TRUE(
      db()->exec("UPDATE users SET password = ? WHERE id = ?", vd::utils::HashPassword(u.password, 13).value(), u.id));
  const TestUser boss = insertUser({.role = "system_admin"});
  auto admin = client();
  // The administrator signs in beforehand, so that only the deactivation itself runs during the
  // slow sign-in.
  ASSERT_EQ(signIn(admin, boss).status, 200);

  auto late = client();
  HttpResponse signed_in;
  // The thread writes signed_in and uses the client late, so neither may be touched here before
  // the join.
  std::thread sign_in([&] { signed_in = signIn(late, u); });
  // Gives the sign-in a head start, so that its password check is under way when the deactivation
  // arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto off = admin.post("/api/users/deactivate-user/" + u.id, "", {{"X-CSRF-TOKEN", admin.cookie("VDCSRF")}});
  // The join has to come before the ASSERT: a failed ASSERT returns from the test, and destroying
  // a thread that was not joined ends the whole process.
  sign_in.join();
  ASSERT_EQ(off.status, 200) << off.body;

  // Refused at once, or (had the sign-in got past its last look at the user)
  // its cookie is refused the first time it is used.
  if (signed_in.status == 200) {
    EXPECT_EQ(late.get("/api/auth/session").status, 401);
  } else {
    EXPECT_EQ(signed_in.status, 401);
    EXPECT_EQ(signed_in.body, kBadCredentials);
  }
  // A request that would change data must be refused as well, whether the sign-in left a cookie or
  // none.
  EXPECT_EQ(late.post("/api/users/update-name", R"({"ID":")" + u.id + R"(","Name":"N","Lastname":"L"})",
                      {{"X-CSRF-TOKEN", late.cookie("VDCSRF")}})
                .status,
            401);
  // Holds for both outcomes: a refused sign-in leaves no record, and one that got through loses
  // its record when the gate refuses it.
  EXPECT_EQ(sessionCountOf(u.id), 0u);
}

TEST_F(Sessions, PasswordHashingIsQueuedAndAnUnknownAddressCostsAKnownOnesWork) {
  // A storm of wrong-password sign-ins from two client addresses at once (an
  // address alone may borrow the whole waiting room; beside another it is held
  // to its share): those the hashing queue has no room for are answered 503,
  // the others in turn. An unknown address goes through the same queue (it is
  // hashed against a dummy), so a storm of unknown addresses fills it just the
  // same.
  const TestUser slow = insertUser({});
  // Cost 12 makes each check slow enough for the requests to pile up in the queue.
  ASSERT_TRUE(db()->exec("UPDATE users SET password = ? WHERE id = ?",
                         vd::utils::HashPassword(slow.password, 12).value(), slow.id));
  struct Answer {
    int status = 0;
    std::string body;
  };
  // Sends 40 sign-ins at once, 20 from each client address, and counts the refusals. The callback
  // names the email of each request, so the same storm serves known and unknown addresses.
  auto storm = [&](const std::function<std::string(std::size_t)>& email_of) {
    // Sized in advance, so that each thread writes only its own element and no lock is needed.
    std::vector<Answer> answers(40);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      // The index is captured by value, as the loop goes on changing it while the threads run.
      threads.emplace_back([&, i] {
        auto c = client();
        c.bindFrom(i % 2 == 0 ? "127.0.0.5" : "127.0.0.6");
        auto r = c.post("/api/auth/login", R"({"email":")" + email_of(i) + R"(","password":"wrong"})");
        answers[i] = {r.status, r.body};
      });
    }
    // The answers are read only after all threads have ended.
    for (auto& t : threads) t.join();
    std::size_t refused = 0;
    for (const Answer& a : answers) {
      if (a.status == 503) {
        ++refused;
        EXPECT_EQ(a.body, "Service Unavailable\n");
      } else {
        EXPECT_EQ(a.status, 401) << a.body;
      }
    }
    // Both bounds matter: no refusal would mean that the queue has no limit, and 40 refusals that
    // it served nobody.
    EXPECT_GT(refused, 0u);
    EXPECT_LT(refused, answers.size());
  };
  storm([&](std::size_t) { return slow.email; });
  // The slow user's id in the address keeps these from matching a real user, and the index makes
  // each one different.
  storm([&](std::size_t i) { return "nobody-" + std::to_string(i) + "-" + slow.id + "@example.lv"; });
}

// Lists one user's sessions while another user is signed in too, then tries to end sessions by a
// foreign handle, a raw session id and an own handle.
TEST_F(Sessions, SessionListShowsHandlesNotSecretsAndEndsOnlyOwnSessions) {
  const TestUser u = insertUser({});
  const TestUser other = insertUser({});
  auto first = client();
  auto second = client();
  auto foreign = client();
  ASSERT_EQ(signIn(first, u, kChromeOnWindows).status, 200);
  ASSERT_EQ(signIn(second, u, kFirefoxOnUbuntu).status, 200);
  ASSERT_EQ(signIn(foreign, other).status, 200);
  // Keys that hold no session do not upset the listing: text that is no
  // session, and a key that reads as nothing (as one that vanished after the
  // scan does).
  const std::string junk = vd::testing::redisKeyPrefix() + "junk";
  ASSERT_TRUE(redis().set(junk, "not a session", std::chrono::seconds(600)).has_value());
  const std::string no_text = vd::testing::redisKeyPrefix() + "list";
  // A Redis list cannot be read with GET. The expiry of 600 seconds removes the key even if a
  // failed ASSERT leaves the test before the deletion at its end.
  ASSERT_TRUE(redis().command({"RPUSH", no_text, "x"}).has_value());
  ASSERT_TRUE(redis().command({"EXPIRE", no_text, "600"}).has_value());

  auto r = first.get("/api/users/sessions");
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<vd::domain::SessionDetails> listed;
  ASSERT_TRUE(vd::json::decode(r.body, listed).has_value()) << r.body;
  // Two entries: the other user's session and both odd keys are left out.
  ASSERT_EQ(listed.size(), 2u) << r.body;
  std::map<std::string, vd::domain::SessionDetails> by_handle;
  for (const auto& s : listed) {
    EXPECT_EQ(s.UserID, u.id);
    EXPECT_EQ(s.CSRF, "");
    // The field that holds the session id in Redis carries a handle of 64 hex digits here, so the
    // list gives away nothing that could serve as a cookie.
    EXPECT_TRUE(std::regex_match(s.AccessToken, std::regex("[0-9a-f]{64}"))) << s.AccessToken;
    by_handle[s.AccessToken] = s;
  }
  EXPECT_EQ(r.body.find(first.cookie("VDAUTH")), std::string::npos);
  EXPECT_EQ(r.body.find(first.cookie("VDCSRF")), std::string::npos);
  // The handle is computed from the session id, so the test can find the entry of the second
  // client.
  const std::string second_handle = vd::app::SessionHandle(second.cookie("VDAUTH"));
  ASSERT_TRUE(by_handle.count(second_handle));
  EXPECT_EQ(by_handle[second_handle].DeviceID, "Linux");
  EXPECT_EQ(by_handle[second_handle].Browser, "Firefox");

  // Another user's handle ends nothing; an own handle ends that session only.
  const std::string csrf = first.cookie("VDCSRF");
  const std::string foreign_handle = vd::app::SessionHandle(foreign.cookie("VDAUTH"));
  // The answer is 200 even when nothing was ended, so only the next request of the session
  // concerned shows what happened.
  EXPECT_EQ(first.post("/api/users/sessions/" + foreign_handle + "/log-out", "", {{"X-CSRF-TOKEN", csrf}}).status, 200);
  EXPECT_EQ(foreign.get("/api/auth/session").status, 200);
  // The raw session id is not a handle.
  EXPECT_EQ(
      first.post("/api/users/sessions/" + second.cookie("VDAUTH") + "/log-out", "", {{"X-CSRF-TOKEN", csrf}}).status,
      200);
  EXPECT_EQ(second.get("/api/auth/session").status, 200);
  // The first client ends the second one's session: an own handle works from any session of the
  // same user.
  auto ended = first.post("/api/users/sessions/" + second_handle + "/log-out", "", {{"X-CSRF-TOKEN", csrf}});
  EXPECT_EQ(ended.status, 200);
  EXPECT_EQ(ended.body, "");
  EXPECT_EQ(second.get("/api/auth/session").status, 401);
  EXPECT_EQ(first.get("/api/auth/session").status, 200);
  (void)redis().del(junk);
  (void)redis().del(no_text);
}

// Sends API tokens in place of a cookie and checks that both the token and its owner must be in
// force.
TEST_F(Sessions, BearerTokensActForLiveActiveOwnersOnly) {
  const TestUser owner = insertUser({});
  const TestUser off = insertUser({.deactivated_at = 1700000000});
  const TestUser gone = insertUser({});
  const std::string live = insertToken(owner.id);
  const std::string revoked = insertToken(owner.id, true);
  const std::string of_deactivated = insertToken(off.id);
  const std::string of_deleted = insertToken(gone.id);
  // The token was inserted first and the owner is removed afterwards, so the token names a user
  // who no longer exists.
  ASSERT_TRUE(db()->exec("DELETE FROM users WHERE id = ?", gone.id).has_value());

  // A POST with a live token needs no CSRF header, because a browser does not add a bearer token
  // by itself as it does a cookie. The token must match in letter case and follow the word Bearer,
  // and it cannot sign out, as there is no session to end.
  struct Case {
    std::string name, method, target, authorization;
    int status;
  } cases[] = {
      {"live token", "GET", "/api/auth/session", "Bearer " + live, 200},
      {"live token, POST without CSRF header", "POST", "/api/users/sessions/x/log-out", "Bearer " + live, 200},
      {"own session list of a token request", "GET", "/api/users/sessions", "Bearer " + live, 200},
      {"token in other letter case", "GET", "/api/auth/session", "Bearer " + upperCase(live), 401},
      {"without the Bearer prefix and without cookie", "GET", "/api/auth/session", live, 401},
      {"revoked token", "GET", "/api/auth/session", "Bearer " + revoked, 401},
      {"owner deactivated", "GET", "/api/auth/session", "Bearer " + of_deactivated, 401},
      {"owner deleted", "GET", "/api/auth/session", "Bearer " + of_deleted, 401},
      {"sign-out needs a session cookie", "POST", "/api/auth/logout", "Bearer " + live, 401},
  };
  for (const auto& k : cases) {
    // A new client for each case has no cookie that could admit the request in the token's place.
    auto r = client().request(k.method, k.target, "", {{"Authorization", k.authorization}});
    EXPECT_EQ(r.status, k.status) << k.name << ": " << r.body;
    if (k.status == 401) {
      EXPECT_EQ(r.body, "Not authorized\n") << k.name;
    }
  }
  auto who = client().get("/api/auth/session", {{"Authorization", "Bearer " + live}});
  EXPECT_NE(who.body.find("\"id\":\"" + owner.id + "\""), std::string::npos) << who.body;
  // The list is empty because the owner never signed in: acting with a token creates no session.
  EXPECT_EQ(client().get("/api/users/sessions", {{"Authorization", "Bearer " + live}}).body, "[]\n");
}

// Sets session lengths that are not positive whole numbers and expects each to stop the sign-in,
// rather than to be replaced by a default.
TEST(SessionLength, NotAPositiveWholeNumberRefusesSignInAndStoresNothing) {
  const TestUser u = insertUser({});
  for (const std::string length : {"abc", "0", "-3"}) {
    // Each value needs a server of its own, as the configuration is written before the process
    // starts. The inner quotes are part of the text written.
    Server server({{"ServerSettings", {{"SessionLengthInDays", "\"" + length + "\""}}}});
    auto c = server.client();
    const std::size_t before = sessionCountOf(u.id);
    // The credentials are right, so the 500 can only come from the session length.
    auto r = signIn(c, u);
    EXPECT_EQ(r.status, 500) << length;
    EXPECT_EQ(r.body, "failed to log in\n") << length;
    // The count is compared with the one before, so a record written ahead of the failure would
    // show.
    EXPECT_EQ(sessionCountOf(u.id), before) << length;
  }
}

}  // namespace auth_test

}  // namespace integration_auth
