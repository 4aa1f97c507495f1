// The KPDC look-ups relayed for the front end, called in-process against the
// fake KPDC service.

#include <chrono>
#include <optional>
#include <set>

#include "domain/config.hpp"
#include "fixture.hpp"
#include "support/gzip.hpp"

namespace integration_kpdc {

namespace kpdc_test {
namespace {

using vd::testing::PeerAnswer;

// Every permission that a look-up may want.
const std::vector<std::string> kLookUpPermissions = {"view_transporters", "view_sources",   "view_forestry",
                                                     "view_customers",    "view_suppliers", "view_destination",
                                                     "view_products"};

// Joins the permissions with spaces into the one string that callerWith takes. An empty argument
// matches none of them, so allBut("") gives the full list.
std::string allBut(const std::string& permission) {
  std::string out;
  for (const std::string& p : kLookUpPermissions)
    if (p != permission) out += (out.empty() ? "" : " ") + p;
  return out;
}

// The handler reads its ids from path_values, not from the target, so a case may hold an id that
// the target does not show.
struct LookUp {
  vd::testing::handlers::Handler handler;
  std::string target;
  std::vector<std::pair<std::string, std::string>> path_values;
};

const LookUp kClients{&vd::api::Kpdc::getKpdcClients, "/api/fendo/kpdc/clients", {}};
// A query given here becomes part of the target, so a case uses either this argument or the query
// of ask, not both.
LookUp clientDetails(const std::string& query = "") {
  return {&vd::api::Kpdc::getKpdcClientDetails, "/api/fendo/kpdc/client/G-1" + query, {{"id", "G-1"}}};
}

// Points the application at a fresh fake with a token it knows. The settings live in the shared
// environment and outlast a test, so the time limit is reset before and after each one.
class Relay : public ::testing::Test {
 protected:
  void SetUp() override {
    useKpdc(kpdc.baseURL());
    storePair(kpdc.token(), "r");
    relayTimeout(std::nullopt);
  }
  void TearDown() override { relayTimeout(std::nullopt); }

  // No value removes the setting, which brings back the default limit.
  static void relayTimeout(std::optional<std::int64_t> seconds) {
    auto set = Env::get().config().UpdateConfig(
        [&](vd::domain::ServerConfig& c) { c.ServerSettings.KpdcRelayTimeoutSeconds = seconds; });
    ASSERT_TRUE(set) << set.error();
  }

  Reply ask(const LookUp& l, const Caller& who, const std::string& query = "") {
    return call(l.handler, "GET", l.target + query, who, "", l.path_values);
  }

  FakeKpdc kpdc;
};

TEST_F(Relay, ThePermissionFollowsTheHandlerAndTheFirstSourceValue) {
  struct Case {
    LookUp look_up;
    std::string query;
    std::string permission;
  };
  const LookUp supply{&vd::api::Kpdc::getKpdcSupplyAddresses, "/api/fendo/kpdc/supply-addresses/7", {{"id", "7"}}};
  const LookUp units{&vd::api::Kpdc::getKpdcClientTransports, "/api/fendo/kpdc/transports/units/7", {{"id", "7"}}};
  const LookUp sortiments{
      &vd::api::Kpdc::getKpdcSortiments, "/api/fendo/kpdc/classifiers/sortiments/X", {{"classifier", "X"}}};
  // Only the client list knows all the sources. Client details treat "sources" and "destination"
  // like no source at all, and the other look-ups ignore the value. An unknown word, also one in
  // another case such as "Forestry", falls back to view_transporters, and of a repeated source the
  // first counts.
  const Case cases[] = {
      {kClients, "", "view_transporters"},
      {kClients, "?source=transporters", "view_transporters"},
      {kClients, "?source=Forestry", "view_transporters"},
      {kClients, "?source=sources", "view_sources"},
      {kClients, "?source=sources&source=forestry", "view_sources"},
      {kClients, "?source=forestry", "view_forestry"},
      {kClients, "?source=customers", "view_customers"},
      {kClients, "?source=suppliers", "view_suppliers"},
      {kClients, "?source=destination", "view_destination"},
      {clientDetails(), "", "view_transporters"},
      {clientDetails(), "?source=sources", "view_transporters"},
      {clientDetails(), "?source=destination", "view_transporters"},
      {clientDetails(), "?source=forestry", "view_forestry"},
      {clientDetails(), "?source=customers", "view_customers"},
      {clientDetails(), "?source=suppliers", "view_suppliers"},
      {supply, "?source=sources", "view_destination"},
      {units, "", "view_products"},
      {sortiments, "", "view_products"},
  };
  for (const Case& c : cases) {
    const std::string what = c.look_up.target + c.query;
    const std::size_t before = kpdc.requests().size();
    // The caller has every look-up permission except the expected one, so a handler that accepted
    // a different one would answer 200 here.
    Reply refused = ask(c.look_up, callerWith(allBut(c.permission)), c.query);
    EXPECT_EQ(refused.status, 403) << what;
    EXPECT_EQ(refused.body, "jums nav piešķirta pieeja šim resursam\n") << what;
    // The refusal has to come before the service is asked, so the fake's request count must not
    // move.
    EXPECT_EQ(kpdc.requests().size(), before) << what << ": a refused look-up reached the service";

    // Now the expected permission is the only one, which shows that it is enough by itself, and
    // the look-up costs exactly one request.
    Reply allowed = ask(c.look_up, callerWith(c.permission), c.query);
    EXPECT_EQ(allowed.status, 200) << what << ": " << allowed.body;
    EXPECT_EQ(kpdc.requests().size(), before + 1) << what;
  }
}

TEST_F(Relay, EachLookUpAsksItsOwnPathWithOnlyTheStoredToken) {
  struct Case {
    LookUp look_up;
    std::string kpdc_target;
  };
  // The caller's query is dropped whole, including its own "token". An id stays one path segment:
  // "a?b%c#d" becomes a%3Fb%25c%23d, the slash in "../validate-token" becomes %2F, and a lone ".."
  // becomes %2E%2E, as it would otherwise climb to another path. The sortiments path has a fixed
  // date before the classifier.
  const Case cases[] = {
      {{&vd::api::Kpdc::getKpdcClients, "/api/fendo/kpdc/clients?source=sources&page=2&token=x", {}},
       "/api/openapi/token/organizations/"},
      {{&vd::api::Kpdc::getKpdcClientDetails, "/api/fendo/kpdc/client/x?source=sources", {{"id", "a?b%c#d"}}},
       "/api/openapi/token/organization_by_global/a%3Fb%25c%23d"},
      {{&vd::api::Kpdc::getKpdcClientDetails, "/api/fendo/kpdc/client/x", {{"id", "../validate-token"}}},
       "/api/openapi/token/organization_by_global/..%2Fvalidate-token"},
      {{&vd::api::Kpdc::getKpdcClientDetails, "/api/fendo/kpdc/client/x", {{"id", ".."}}},
       "/api/openapi/token/organization_by_global/%2E%2E"},
      {{&vd::api::Kpdc::getKpdcSupplyAddresses, "/api/fendo/kpdc/supply-addresses/17?x=1", {{"id", "17"}}},
       "/api/openapi/token/organization_supply_addresses/17"},
      {{&vd::api::Kpdc::getKpdcClientTransports, "/api/fendo/kpdc/transports/units/17", {{"id", "17"}}},
       "/api/openapi/token/transports/units/17"},
      {{&vd::api::Kpdc::getKpdcSortiments, "/api/fendo/kpdc/classifiers/sortiments/x", {{"classifier", "X 1"}}},
       "/api/openapi/classifiers/sortiments/2099-01-01/X%201"},
  };
  // Holds every look-up permission, since the handlers here want different ones.
  const Caller who = callerWith(allBut(""));
  for (const Case& c : cases) {
    const std::size_t before = kpdc.requests().size();
    // A body is sent along on purpose; the checks below want it, and its content type, gone from
    // the request to the service.
    Reply relayed = call(c.look_up.handler, "GET", c.look_up.target, who, "{\"ignored\":true}", c.look_up.path_values);
    EXPECT_EQ(relayed.status, 200) << c.kpdc_target << ": " << relayed.body;
    const auto seen = kpdc.requests();
    // Ends the test when no request arrived, because the checks below would otherwise read an
    // older request or none.
    ASSERT_EQ(seen.size(), before + 1) << c.kpdc_target;
    const PeerRequest& sent = seen.back();
    EXPECT_EQ(sent.method + " " + sent.target, "GET " + c.kpdc_target);
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + kpdc.token());
    EXPECT_EQ(sent.header("Content-Type"), "") << c.kpdc_target;
    EXPECT_EQ(sent.body, "") << c.kpdc_target;
  }
}

TEST_F(Relay, TheServicesAnswerIsRelayedWhateverItsStatus) {
  // A port that was free a moment ago, so a connection to it should be refused.
  const std::string closed = "http://127.0.0.1:" + std::to_string(vd::testing::freePort());
  // The defaults describe the plain case: an empty base_url means the fake's own address and
  // "none" means no address at all. "the fake's" is a marker that is replaced by the real token
  // below.
  struct Case {
    std::string what;
    PeerAnswer service;
    int status;
    std::string body;
    std::string content_type = "application/json";
    std::string base_url = "";
    std::string stored_token = "the fake's";
  };
  // A complete answer is passed on with status 200, even if the service said 401, 404 or 500, so
  // the front end has to look at the body. Only a failure to get a complete answer gives 500: the
  // cut-short body promises 100 bytes and delivers 8. Without a stored token the answer is 400.
  const Case cases[] = {
      {"a list", {200, R"({"data":[{"id":7}]})"}, 200, R"({"data":[{"id":7}]})"},
      {"an expired token", {401, R"({"error":"expired"})"}, 200, R"({"error":"expired"})"},
      {"a server error that is not JSON", {500, "oops"}, 200, "oops"},
      {"an empty not-found answer", {404, ""}, 200, ""},
      {"a token the service does not know",
       {200, "{}"},
       200,
       R"({"message":"Unauthenticated."})",
       "application/json",
       "",
       "unknown-token"},
      {"a body cut short",
       {200, "{\"data\":", false, {{"Content-Length", "100"}}, {}, true},
       500,
       "Internal Server Error\n",
       "text/plain; charset=utf-8"},
      {"no stored token", {200, "{}"}, 400, "Bad request\n", "text/plain; charset=utf-8", "", ""},
      {"an unreachable service", {200, "{}"}, 500, "Internal Server Error\n", "text/plain; charset=utf-8", closed},
      {"no service address", {200, "{}"}, 500, "Internal Server Error\n", "text/plain; charset=utf-8", "none"},
  };
  const Caller who = callerWith("view_transporters");
  for (const Case& c : cases) {
    useKpdc(c.base_url.empty() ? kpdc.baseURL() : c.base_url == "none" ? "" : c.base_url);
    // With both values empty storePair leaves the table empty, which is the case of no stored
    // token.
    storePair(c.stored_token == "the fake's" ? kpdc.token() : c.stored_token, c.stored_token.empty() ? "" : "r");
    kpdc.setLookupAnswer(c.service);
    const std::size_t before = kpdc.requests().size();
    Reply relayed = ask(kClients, who);
    EXPECT_EQ(relayed.status, c.status) << c.what;
    EXPECT_EQ(relayed.body, c.body) << c.what;
    EXPECT_EQ(relayed.content_type, c.content_type) << c.what;
    // Without a token there is nothing to ask with, so the service must not see a request.
    if (c.stored_token.empty()) {
      EXPECT_EQ(kpdc.requests().size(), before) << c.what;
    }
  }
}

TEST_F(Relay, ASlowServiceIsCutOffAtTheTimeLimit) {
  relayTimeout(1);
  const Caller who = callerWith("view_transporters");
  struct Case {
    std::chrono::milliseconds delay;
    int status;
  };
  // With a limit of one second, an answer after 200 ms gets through and one after 4 s does not.
  for (const Case c : {Case{std::chrono::milliseconds(200), 200}, Case{std::chrono::seconds(4), 500}}) {
    kpdc.setLookupAnswer({200, "{}", false, {}, c.delay});
    const auto start = std::chrono::steady_clock::now();
    Reply relayed = ask(kClients, who);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(relayed.status, c.status) << c.delay.count();
    // 2.5 seconds leaves room for a slow machine above the one-second limit, yet is less than the
    // 4 s delay, so waiting for the late answer would fail.
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << c.delay.count();
  }
  // From here on the service gives no answer at all, so only the time limit can end the call.
  kpdc.hang();
  const auto start = std::chrono::steady_clock::now();
  Reply hung = ask(kClients, who);
  EXPECT_EQ(hung.status, 500);
  EXPECT_EQ(hung.body, "Internal Server Error\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

// The service's answers are taken up to MaxServiceAnswerSizeMB, counted
// after decompression.
TEST_F(Relay, AnAnswerOverTheSizeLimitFails) {
  const Caller who = callerWith("view_transporters");
  // Two MiB of zeros shrink to a small fraction of that in gzip, so the size sent and the size
  // after decompression lie on different sides of the 1 MB limit set below.
  kpdc.setLookupAnswer({200, vd::testing::gzipZeros(2 << 20), false, {{"Content-Encoding", "gzip"}}});
  Reply within = ask(kClients, who);
  EXPECT_EQ(within.status, 200);
  // The relayed body is the decompressed one, 2097152 bytes, and passes while no limit is set by
  // the test.
  EXPECT_EQ(within.body.size(), std::size_t{2} << 20);
  // Under a limit of 1 MB the same answer fails, which it would not if the compressed bytes were
  // counted.
  serviceAnswerLimit(1);
  Reply over = ask(kClients, who);
  EXPECT_EQ(over.status, 500);
  EXPECT_EQ(over.body, "Internal Server Error\n");
  // TearDown resets only the time limit, so this setting has to be cleared here or it would stay
  // for later tests.
  serviceAnswerLimit(std::nullopt);
}

TEST_F(Relay, TheTimeLimitComesFromTheSettings) {
  struct Case {
    std::optional<std::int64_t> setting;
    std::chrono::seconds total;
    std::chrono::seconds connect;
  };
  using std::chrono::seconds;
  // Unset, zero and negative settings all give the default of 30 seconds. The connect limit is 5
  // seconds but not more than the total: a setting of 3 gives 3 and 3, and 90 gives 90 and 5.
  const Case cases[] = {
      {std::nullopt, seconds(30), seconds(5)}, {0, seconds(30), seconds(5)},
      {-4, seconds(30), seconds(5)},           {3, seconds(3), seconds(3)},
      {90, seconds(90), seconds(5)},
  };
  for (const Case& c : cases) {
    relayTimeout(c.setting);
    const auto limits = Env::get().operations<vd::app::Kpdc>().KpdcRelayLimits();
    // The -99 only labels the unset case in a failure message; it is not among the settings tried.
    EXPECT_EQ(limits.total, c.total) << c.setting.value_or(-99);
    EXPECT_EQ(limits.connect, c.connect) << c.setting.value_or(-99);
  }
}

}  // namespace
}  // namespace kpdc_test

}  // namespace integration_kpdc
