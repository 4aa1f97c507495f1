/*
 * Tests how the KPDC token pair is obtained, shown, replaced and renewed, with a fake service as
 * the issuer and the database as the place where the result is checked. The usual path is to store
 * a pair of a chosen age, call a handler or the renewal, and compare storedPairs with the pair the
 * service last issued. At most one pair is stored at a time, and a failed call must leave the
 * stored state as it was. The age of the pair steers the renewal, so tests that need a refresh
 * store it with age kLife. The service address is a shared setting, so useKpdc has to run before
 * the call under test.
 */
#include <atomic>
#include <functional>
#include <thread>

#include "fixture.hpp"
#include "support/one_night.hpp"

namespace integration_kpdc {

namespace kpdc_test {
namespace {

// The fixture begins with no stored pair, since storePair with empty strings leaves the table
// empty, and with one account the service knows. The password holds &, + and =, characters that
// have a meaning of their own in a form body.
class Token : public ::testing::Test {
 protected:
  void SetUp() override {
    useKpdc(kpdc.baseURL());
    storePair("", "");
    kpdc.addAccount("u1", "a&b+c=d");
  }

  Reply create(const std::string& body, const Caller& who) {
    return call(&vd::api::Kpdc::createKpdcToken, "POST", "/api/fendo/kpdc/token/create", who, body);
  }
  Reply validate(const std::string& body, const Caller& who) {
    return call(&vd::api::Kpdc::validateKpdcToken, "POST", "/api/fendo/kpdc/token/validate", who, body);
  }
  Reply get(const Caller& who) { return call(&vd::api::Kpdc::getKpdcToken, "GET", "/api/fendo/kpdc/token/get", who); }

  FakeKpdc kpdc;
  // One caller per permission, so that the permission test can try each of them on each endpoint.
  Caller creator = callerWith("create_kpdc_token");
  Caller updater = callerWith("update_kpdc_token");
  Caller viewer = callerWith("view_kpdc_token");
};

// Create works only while nothing is stored. The tokens themselves are not in the answer, just
// their lifetime and type.
TEST_F(Token, CreateSendsTheFormAndStoresThePairOnce) {
  const std::size_t before = kpdc.requests().size();
  Reply first = create(R"({"email":"u1","password":"a&b+c=d"})", creator);
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, "{\"expires_in\":3600,\"token_type\":\"Bearer\"}\n");

  const auto seen = kpdc.requests();
  ASSERT_EQ(seen.size(), before + 1);
  const PeerRequest& grant = seen.back();
  EXPECT_EQ(grant.method + " " + grant.target, "POST /oauth/token");
  // Here a&b+c=d must become a%26b%2Bc%3Dd: unescaped, the & would end the password field early
  // and the + would be read as a space.
  EXPECT_EQ(grant.body, "username=u1&password=a%26b%2Bc%3Dd&system=web");
  EXPECT_EQ(grant.header("Authorization"), "");
  EXPECT_EQ(grant.header("Content-Type"), "application/x-www-form-urlencoded");

  auto pairs = storedPairs();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(std::pair(pairs[0].token, pairs[0].refresh_token), kpdc.lastIssued());

  Reply second = create(R"({"Email":"u1","Password":"a&b+c=d"})", creator);
  EXPECT_EQ(second.status, 500);
  EXPECT_EQ(second.body, "Internal Server Error\n");
  // The refused second create has not added a row beside the first.
  EXPECT_EQ(storedPairs().size(), 1u);
}

TEST_F(Token, RefusedCredentialsStoreNothing) {
  // Both handlers are called directly, so the made-up path does not choose between them. The
  // answer is 500 rather than 403, which shows that the caller passed the permission check and the
  // failure came later.
  for (auto endpoint : {&vd::api::Kpdc::createKpdcToken, &vd::api::Kpdc::validateKpdcToken}) {
    Reply refused = call(endpoint, "POST", "/api/fendo/kpdc/token/x", admin(), R"({"email":"u1","password":"wrong"})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "Internal Server Error\n");
    EXPECT_TRUE(storedPairs().empty());
  }
}

TEST_F(Token, ValidateReplacesThePairOrStoresTheFirst) {
  for (const bool stored_before : {false, true}) {
    // The first round begins with an empty table, the second with a pair three days old, so that
    // an unchanged creation time would be noticed below.
    storePair(stored_before ? "old-access" : "", stored_before ? "old-refresh" : "", 3 * kDay);
    const auto old = storedPairs();
    Reply replaced = validate(R"({"email":"u1","password":"a&b+c=d"})", updater);
    EXPECT_EQ(replaced.status, 200) << replaced.body;
    EXPECT_EQ(replaced.body, "{\"expires_in\":3600,\"token_type\":\"Bearer\"}\n");
    auto pairs = storedPairs();
    ASSERT_EQ(pairs.size(), 1u) << stored_before;
    EXPECT_EQ(std::pair(pairs[0].token, pairs[0].refresh_token), kpdc.lastIssued());
    // Two seconds leave room for the call itself; the old pair's three days would fail here.
    EXPECT_LE(now() - pairs[0].created_at, 2);
    // Only the second round has an old row to compare with; old is empty in the first. A new id
    // shows that the row was replaced, not edited in place.
    if (stored_before) {
      EXPECT_NE(pairs[0].id, old[0].id);
    }
  }
}

// The mask shows one star per character up to 20, then "..." if there is more: 20 characters give
// 20 stars, 21 give 20 stars and the dots, and the 13 of unknown-token give 13 stars. The HTTP
// status separates a token the service refused (400) from a service that could not be reached
// (500), while the status field says Invalid for both.
TEST_F(Token, TheStatusShowsTheMaskedTokenAndTheServicesVerdict) {
  FakeKpdc twenty("abcdefghij0123456789");
  FakeKpdc twenty_one("abcdefghij0123456789X");
  struct Case {
    std::string what;
    // The setups run one by one in the loop, not when the table is built, because each overwrites
    // the same service address and stored pair. They capture the two fake services by reference,
    // so those are declared before the table.
    std::function<void()> setup;
    int status;
    std::string body;
  };
  const std::string stars(20, '*');
  const Case cases[] = {
      {"a 20-character token the service calls valid",
       [&] {
         useKpdc(twenty.baseURL());
         storePair(twenty.token(), "r");
       },
       200, R"({"token":")" + stars + R"(","status":"Valid"})"},
      {"a 21-character token",
       [&] {
         useKpdc(twenty_one.baseURL());
         storePair(twenty_one.token(), "r");
       },
       200, R"({"token":")" + stars + R"(...","status":"Valid"})"},
      {"a token the service refuses (401)",
       [&] {
         useKpdc(twenty.baseURL());
         storePair("unknown-token", "r");
       },
       400, R"({"token":"*************","status":"Invalid"})"},
      {"an unreachable service",
       [&] {
         // A free port has no listener, so the connection fails at once instead of waiting for a
         // time limit.
         useKpdc("http://127.0.0.1:" + std::to_string(vd::testing::freePort()));
         storePair(twenty.token(), "r");
       },
       500, R"({"token":")" + stars + R"(","status":"Invalid"})"},
  };
  for (const Case& c : cases) {
    c.setup();
    Reply shown = get(viewer);
    EXPECT_EQ(shown.status, c.status) << c.what;
    EXPECT_EQ(shown.body, c.body + "\n") << c.what;
  }
  // With nothing stored there is no token to mask, and the answer is plain text instead of the
  // JSON above.
  storePair("", "");
  Reply none = get(viewer);
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, "Bad request\n");
}

TEST_F(Token, EachEndpointWantsItsOwnPermission) {
  struct Case {
    vd::testing::handlers::Handler handler;
    // A reference, not a copy, because the loop tells the allowed caller by its address.
    const Caller& allowed;
  };
  const Case cases[] = {{&vd::api::Kpdc::createKpdcToken, creator},
                        {&vd::api::Kpdc::validateKpdcToken, updater},
                        {&vd::api::Kpdc::getKpdcToken, viewer}};
  for (const Case& c : cases) {
    for (const Caller* who : {&creator, &updater, &viewer}) {
      storePair("", "");
      Reply r = call(c.handler, "POST", "/api/fendo/kpdc/token/x", *who, R"({"email":"u1","password":"a&b+c=d"})");
      if (who == &c.allowed) {
        // For the permitted caller it is enough that the answer is not 403. The status handler,
        // for one, finds no pair here and answers 400.
        EXPECT_NE(r.status, 403) << r.body;
      } else {
        EXPECT_EQ(r.status, 403) << r.body;
        EXPECT_EQ(r.body, "jums nav piešķirta pieeja šim resursam\n");
      }
    }
  }
}

// Follows the secrets through create, status and renewal, with both output streams captured over
// the whole sequence.
TEST_F(Token, NeitherPasswordNorTokenIsLoggedOrAnswered) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  Reply created = create(R"({"email":"u1","password":"a&b+c=d"})", creator);
  // Has to be read before the renewal, which makes the service issue another pair and moves
  // lastIssued on.
  const auto first = kpdc.lastIssued();
  Reply status = get(viewer);
  // Ageing the row by the full lifetime forces a refresh, so that a second pair exists to search
  // for.
  exec("UPDATE kpdc_access_token SET created_at = ?", now() - kLife);
  auto renewed = Env::get().operations<vd::app::Kpdc>().AutoRefreshKpdcToken();
  const auto second = kpdc.lastIssued();
  std::string output = ::testing::internal::GetCapturedStderr();
  output += ::testing::internal::GetCapturedStdout();

  // Checked only after both captures have been collected, since a failed ASSERT leaves the test
  // and would otherwise leave the streams captured.
  ASSERT_TRUE(renewed) << renewed.error();
  for (const std::string& secret : {std::string("a&b+c=d"), first.first, first.second, second.first, second.second}) {
    // An empty string is found at position 0 of any text, so an empty secret would make the search
    // below meaningless.
    ASSERT_FALSE(secret.empty());
    for (const std::string& text : {output, created.body, status.body}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
  }
}

// Eight threads write at the same moment. With AddKpdcToken exactly one may succeed, as a pair
// must not exist yet; with UpdateKpdcToken all eight succeed, each replacing what it finds. In
// both cases a single row remains.
TEST_F(Token, WritesAtOnceLeaveOnePair) {
  auto& store = *Env::get().store().Administration;
  for (const bool replace : {false, true}) {
    storePair("", "");
    std::atomic<int> stored{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
      writers.emplace_back([&, i] {
        const std::string token = "t" + std::to_string(i);
        if (replace ? store.UpdateKpdcToken(token, "r") : store.AddKpdcToken(token, "r")) ++stored;
      });
    }
    // The counter and the table are final only once all writers have been joined.
    for (auto& w : writers) w.join();
    EXPECT_EQ(stored, replace ? 8 : 1) << replace;
    EXPECT_EQ(storedPairs().size(), 1u) << replace;
  }
}

// ---- The nightly renewal

class Renewal : public Token {};

// A pair with less than a day left is refreshed without asking the service about it. One with more
// time left is validated first and refreshed only if the service refuses it.
TEST_F(Renewal, RenewsOrOnlyValidatesByTheTimeLeft) {
  struct Case {
    std::string what;
    std::int64_t age;
    bool refused_by_service;
    bool refreshed;
  };
  // The ages sit close to the limit of kLife - kDay. One second past it leaves a day less one
  // second, which means a refresh. Two seconds before it leaves a day and two seconds, which means
  // validation only; the two seconds keep the case on its side of the limit while the test runs.
  const Case cases[] = {
      {"a pair stored seven days ago", kLife, false, true},
      {"less than a day left", kLife - kDay + 1, false, true},
      {"a day and a little left, valid", kLife - kDay - 2, false, false},
      {"two days old and valid", 2 * kDay, false, false},
      {"two days old, refused by the service", 2 * kDay, true, true},
  };
  for (const Case& c : cases) {
    // A new service for each case starts with an empty request log, so the paths can be compared
    // from index 0.
    FakeKpdc fresh;
    useKpdc(fresh.baseURL());
    storePair(fresh.token(), fresh.refreshToken(), c.age);
    // Only the access token is revoked; the refresh token still works, so the renewal can recover
    // by itself.
    if (c.refused_by_service) fresh.revoke(fresh.token());
    const auto before = storedPairs();

    auto renewed = Env::get().operations<vd::app::Kpdc>().AutoRefreshKpdcToken();
    ASSERT_TRUE(renewed) << c.what << ": " << renewed.error();

    const auto after = storedPairs();
    ASSERT_EQ(after.size(), 1u) << c.what;
    std::vector<std::string> expected;
    // The expected calls follow from the age: the pair refused at two days gives the validation
    // and then the grant, in that order, while the one stored seven days ago gives the grant
    // alone.
    if (c.age < kLife - kDay) expected.push_back("GET /api/openapi/validate-token");
    if (c.refreshed) {
      expected.push_back("POST /oauth/token");
      EXPECT_EQ(std::pair(after[0].token, after[0].refresh_token), fresh.lastIssued()) << c.what;
      EXPECT_NE(after[0].id, before[0].id) << c.what;
    } else {
      EXPECT_EQ(after[0].id, before[0].id) << c.what;
    }
    EXPECT_EQ(pathsSince(fresh, 0), expected) << c.what;
  }
}

// The error text is compared in full, including the prefix that names the step that failed.
TEST_F(Renewal, FailuresKeepTheStoredPair) {
  struct Case {
    std::string what;
    std::string access, refresh;
    std::string error;
  };
  const Case cases[] = {
      {"no stored pair", "", "", "failed to get tokens from DB: sql: no rows in result set"},
      {"no refresh token", "a", "", "no refresh token available"},
      {"a refresh token the service refuses", "a", "stale",
       "failed to refresh token: token refresh failed with status 401: {\"error\":\"invalid_grant\"}"},
  };
  for (const Case& c : cases) {
    if (c.access.empty()) {
      storePair("", "");
    } else {
      // The pair is stored with a placeholder refresh token, which the SQL statement then
      // replaces; that is how an access token comes to stand beside an empty refresh token.
      storePair(c.access, "x", kLife);
      exec("UPDATE kpdc_access_token SET refresh_token = ?", c.refresh);
    }
    const auto before = storedPairs();
    auto renewed = Env::get().operations<vd::app::Kpdc>().AutoRefreshKpdcToken();
    ASSERT_FALSE(renewed) << c.what;
    EXPECT_EQ(renewed.error(), c.error) << c.what;
    const auto after = storedPairs();
    // The first case has no row before or after, so the sizes are compared before any id is read.
    ASSERT_EQ(after.size(), before.size()) << c.what;
    if (!after.empty()) {
      EXPECT_EQ(after[0].id, before[0].id) << c.what;
    }
  }
}

// A refresh reply that does not read, or that refuses, fails the renewal with
// its body as received but for every token it holds: the values of members
// whose name ends in "token" in any letter case and at any depth, one cut
// short by the end of the body included, wherever the reply repeats them,
// and the refresh token that was sent. The nightly job logs that error.
TEST_F(Renewal, AFailedRenewalShowsTheReplyWithEveryTokenMasked) {
  const std::string kParse = "failed to refresh token: failed to parse response: ";
  const std::string kRefused = "failed to refresh token: token refresh failed with status ";
  // A case with status 0 uses cut and lets the service issue a real pair; any other status makes
  // the service answer with that status and body. An error that begins with ", body: " is only the
  // tail of the message, because the parser's own wording before it is not pinned down.
  struct Case {
    std::string what;
    std::size_t cut;   // the service's own pair in a reply cut short by this many bytes, or
    int status;        // this status and body
    std::string body;  //
    std::vector<std::string> secrets;
    std::string error;  // what the renewal fails with
  };
  // The closing brace is left out because the refresh token member follows it in the expected
  // texts.
  const std::string own_pair = R"({"token_type":"Bearer","expires_in":3600,"access_token":"[token]")";
  // Cutting 1 byte drops the closing brace. Cutting 4 drops the brace, the quote and the last two
  // characters of kpdc-refresh-1, so the remaining kpdc-refresh must be masked although its string
  // never ends. In the escaped case the token is searched for in both its escaped and its plain
  // form, and the message also repeats the refresh token that was sent. In the refusal, token_type
  // and the null refresh_token stay as they are.
  const Case cases[] = {
      {"a reply cut short after naming a new pair",
       1,
       0,
       "",
       {"kpdc-access-1", "kpdc-refresh-1"},
       kParse + "unexpected end of JSON input, body: " + own_pair + R"(,"refresh_token":"[token]")"},
      {"a reply cut short inside the new refresh token",
       4,
       0,
       "",
       {"kpdc-access-1", "kpdc-refresh"},
       kParse + "unexpected end of JSON input, body: " + own_pair + R"(,"refresh_token":"[token])"},
      {"names in other letter cases, a member of the wrong kind",
       0,
       200,
       R"({"Access_Token":"acc-SECRET-1","REFRESH_TOKEN":"ref-SECRET-1","expires_in":"soon"})",
       {"acc-SECRET-1", "ref-SECRET-1"},
       R"(, body: {"Access_Token":"[token]","REFRESH_TOKEN":"[token]","expires_in":"soon"})"},
      {"a list of pairs",
       0,
       200,
       R"([{"access_token":"acc-SECRET-2","refresh_token":"ref-SECRET-2"}])",
       {"acc-SECRET-2", "ref-SECRET-2"},
       R"(, body: [{"access_token":"[token]","refresh_token":"[token]"}])"},
      {"repeated, spaced, escaped and cut short",
       0,
       200,
       R"({"access_token" : "acc-\"SECRET-3", "message":"new pair acc-\"SECRET-3 / ref-SECRET-3 for )"
       R"(kpdc-test-access-token-5f1c-refresh", "refresh_token":"ref-SECRET-3", "expires_in":)",
       {"acc-\\\"SECRET-3", "acc-\"SECRET-3", "ref-SECRET-3", "kpdc-test-access-token-5f1c-refresh"},
       R"(, body: {"access_token" : "[token]", "message":"new pair [token] / [token] for [token]", )"
       R"("refresh_token":"[token]", "expires_in":)"},
      {"a refusal holding tokens deeper down",
       0,
       401,
       R"({"error":"invalid_grant","data":{"accessToken":"acc-SECRET-4","id_token":"id-SECRET-4",)"
       R"("token_type":"Bearer","refresh_token":null}})",
       {"acc-SECRET-4", "id-SECRET-4"},
       kRefused + R"(401: {"error":"invalid_grant","data":{"accessToken":"[token]","id_token":"[token]",)"
                  R"("token_type":"Bearer","refresh_token":null}})"},
      {"a form-encoded reply",
       0,
       200,
       "access_token=acc-SECRET-5&refresh_token=ref-SECRET-5&token_type=Bearer",
       {"acc-SECRET-5", "ref-SECRET-5"},
       ", body: access_token=[token]&refresh_token=[token]&token_type=Bearer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeKpdc fresh;
    if (c.status == 0) {
      fresh.cutTokenReplies(c.cut);
    } else {
      fresh.failWith(c.status, c.body);
    }
    useKpdc(fresh.baseURL());
    // At this age the renewal goes straight to the refresh grant, so the prepared reply is the
    // answer to that request and not to a validation.
    storePair(fresh.token(), fresh.refreshToken(), kLife);
    const auto before = storedPairs();

    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    auto renewed = Env::get().operations<vd::app::Kpdc>().AutoRefreshKpdcToken();
    std::string output = ::testing::internal::GetCapturedStderr();
    output += ::testing::internal::GetCapturedStdout();

    ASSERT_FALSE(renewed);
    // For these cases both ends of the message are checked and the middle is left open; the others
    // must match completely.
    if (c.error.starts_with(", body: ")) {
      EXPECT_TRUE(renewed.error().starts_with(kParse)) << renewed.error();
      EXPECT_TRUE(renewed.error().ends_with(c.error)) << renewed.error();
    } else {
      EXPECT_EQ(renewed.error(), c.error);
    }
    for (const std::string& secret : c.secrets) {
      EXPECT_EQ(renewed.error().find(secret), std::string::npos) << secret;
      EXPECT_EQ(output.find(secret), std::string::npos) << secret;
    }
    // The service did issue a new pair before its reply was cut, yet the checks below want the old
    // row untouched: a pair that cannot be read whole is not stored.
    if (c.status == 0) {
      EXPECT_EQ(fresh.lastIssued().first, "kpdc-access-1");
    }
    const auto after = storedPairs();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].id, before[0].id);
  }
}

using vd::testing::OneNight;

// Goes through the nightly job runner with a simulated clock instead of calling the renewal
// directly, so it also covers that the job is scheduled.
TEST_F(Renewal, TheDailyJobRenewsWithTheRefreshGrant) {
  // The reply's refresh token: a new one, none, or the one that was sent.
  enum class Answered { New, Omitted, Repeated };
  for (const Answered reply : {Answered::New, Answered::Omitted, Answered::Repeated}) {
    SCOPED_TRACE(static_cast<int>(reply));
    FakeKpdc fresh;
    if (reply == Answered::Omitted) fresh.omitRefreshToken();
    if (reply == Answered::Repeated) fresh.repeatRefreshToken();
    useKpdc(fresh.baseURL());
    storePair(fresh.token(), fresh.refreshToken(), kLife);

    OneNight clock;
    vd::testing::runNightlyJobs(Env::get().app(), clock);

    const auto seen = fresh.requests();
    // A single request means that the expired pair was refreshed without a validation and that the
    // job ran once in the night.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method + " " + seen[0].target, "POST /oauth/token");
    EXPECT_EQ(seen[0].header("User-Agent"), "YourApp/1.0");
    EXPECT_EQ(seen[0].header("Authorization"), "");
    // The fake's refreshToken still names the token that was sent, even after it issued another,
    // so it can be compared here for all three replies.
    EXPECT_EQ(vd::testing::formPairs(seen[0].body),
              (std::vector<std::pair<std::string, std::string>>{
                  {"grant_type", "refresh_token"}, {"refresh_token", fresh.refreshToken()}, {"system", "web"}}));

    const auto after = storedPairs();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].token, fresh.lastIssued().first);
    // If the reply omits the refresh token, the one that was sent is stored again with the new
    // access token; without that, the next renewal would have nothing to present.
    EXPECT_EQ(after[0].refresh_token, reply == Answered::New ? fresh.lastIssued().second : fresh.refreshToken());
    // The creation time starts anew in all three cases, even when the refresh token stays the
    // same, because the time left is counted from it.
    EXPECT_LE(now() - after[0].created_at, 2);
  }
}

}  // namespace
}  // namespace kpdc_test

}  // namespace integration_kpdc
