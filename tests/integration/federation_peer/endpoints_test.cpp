// The peer endpoints through the server process: admission by the
// federation token, the test and details answers, and the map data's cursor.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fixture.hpp"
#include "integration/departments/home.hpp"

namespace integration_federation_peer {

namespace federation_peer_test {

// One server process, held in home_, serves the whole suite, while SetUp runs again before each
// test. The tests reach the server only through send and compare status and body as a peer would
// receive them.
class PeerEndpoints : public ::testing::Test {
 protected:
  // GoogleTest calls this before it creates a fixture object, so home_ has to be static.
  static void SetUpTestSuite() {
    home_ = new integration_departments::departments_test::Home();
    ASSERT_TRUE(home_->start());
  }
  static void TearDownTestSuite() { delete home_; }

  void SetUp() override {
    db();
    useCompany();
    useIdentity();
  }

  // The body is always empty, also for POST, and the headers go out as given, so a test can leave
  // Authorization out or malform it.
  static vd::testing::HttpResponse send(const std::string& method, const std::string& target,
                                        const vd::testing::HeaderList& headers) {
    auto c = home_->client();
    return c.request(method, target, "", headers);
  }
  static vd::testing::HeaderList bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

  static integration_departments::departments_test::Home* home_;
};

integration_departments::departments_test::Home* PeerEndpoints::home_ = nullptr;

TEST_F(PeerEndpoints, OnlyThisServersLiveTokenIsAdmitted) {
  struct Route {
    std::string method, target;
  } routes[] = {{"POST", "/api/federation/test"},
                {"GET", "/api/federation/federation-details"},
                {"GET", "/api/federation/map/data"}};
  std::string changed = kToken;
  // Swapping one character for a different one keeps the length, so only the content can cause the
  // refusal: 'a' becomes 'b', and anything else, such as 'f', becomes 'a'. kToken must be longer
  // than 20 characters.
  changed[20] = changed[20] == 'a' ? 'b' : 'a';
  struct Refused {
    std::string what;
    vd::testing::HeaderList headers;
  } refused[] = {{"no header", {}},
                 {"nothing after Bearer", {{"Authorization", "Bearer "}}},
                 {"one character changed", bearer(changed)},
                 {"the token without Bearer", {{"Authorization", kToken}}}};
  for (const auto& route : routes) {
    for (const auto& r : refused) {
      auto got = send(route.method, route.target, r.headers);
      EXPECT_EQ(got.status, 401) << route.target << ": " << r.what;
      EXPECT_EQ(got.body, "Not authorized\n") << route.target << ": " << r.what;
    }
    // The valid token follows the refusals on the same route, which shows that the 401s came from
    // the header and not from a broken route.
    auto admitted = send(route.method, route.target, bearer(kToken));
    EXPECT_EQ(admitted.status, 200) << route.target << ": " << admitted.body;
  }
  auto test = send("POST", "/api/federation/test", bearer(kToken));
  EXPECT_EQ(test.body, "");

  // With no WHERE clause this revokes every token, so it must stay after the checks that need an
  // admitted one. The server has just accepted kToken, so an admission remembered from then would
  // fail the loop below.
  exec("UPDATE federation_access_tokens SET revoked = 1");
  for (const auto& route : routes) {
    auto got = send(route.method, route.target, bearer(kToken));
    EXPECT_EQ(got.status, 401) << route.target << " after revoking";
  }
}

TEST_F(PeerEndpoints, DetailsAreTheCompanyRecordWithTheFederationID) {
  auto got = send("GET", "/api/federation/federation-details", bearer(kToken));
  ASSERT_EQ(got.status, 200) << got.body;
  // The comparison is byte for byte: key order, empty strings for unset fields and the final
  // newline all count. The newline sits in an ordinary literal because a raw one would hold a
  // backslash and an n.
  EXPECT_EQ(got.body,
            R"({"id":"c0mpany0000000000000000000000001","name":"Alfa Mežs","vat_nr":"LV40003000001",)"
            R"("line1":"Meža iela 1","line2":"k-2","city":"Rīga","zip_code":"LV-1010","state":"","country":"LV",)"
            R"("bank_id":"","account":"","e_invoice":true,"global_id":"GA","phone":"","email":"",)"
            R"("federation_id":"0feda000000000000000000000000001","created_at":1700000000,"updated_at":1700000001})"
            "\n");
}

TEST_F(PeerEndpoints, MapDataReadsTheSinceCursor) {
  // For a 400 case the incremental field is not read.
  struct Case {
    std::string query;
    int status;
    bool incremental;
  } cases[] = {
      {"", 200, false},
      {"?since=", 200, false},
      {"?since=0", 200, false},
      {"?since=-5", 200, false},
      {"?since=%2B9000000000", 200, true},         // "+9000000000"
      {"?since=9000000000&since=abc", 200, true},  // the first value counts
      {"?since=abc", 400, false},
      {"?since=1.5", 400, false},
      {"?since=%201", 400, false},
      {"?since=--1", 400, false},
      {"?since=-", 400, false},
      {"?since=9223372036854775808", 400, false},  // one past the largest
  };
  for (const auto& c : cases) {
    auto got = send("GET", "/api/federation/map/data" + c.query, bearer(kToken));
    EXPECT_EQ(got.status, c.status) << c.query << ": " << got.body.substr(0, 200);
    // A refusal is plain text, so the loop moves on before the JSON parsing.
    if (c.status != 200) {
      EXPECT_EQ(got.body, "Invalid 'since' parameter\n") << c.query;
      continue;
    }
    auto parsed = vd::json::parse(got.body);
    // The ASSERT lines end the test before a missing value could be dereferenced below.
    ASSERT_TRUE(parsed) << c.query;
    ASSERT_TRUE(parsed->find("is_incremental")) << c.query;
    EXPECT_EQ(*parsed->find("is_incremental"), vd::json::Value(c.incremental)) << c.query;
    EXPECT_TRUE(got.body.ends_with("}\n")) << c.query;
  }
}

// The cursor handed out lies one second before the build began, so a row
// written in that second comes again with the next change set.
TEST_F(PeerEndpoints, SyncTimestampIsTheStartOfTheBuildLessOneSecond) {
  auto seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  for (int i = 0; i < 3; ++i) {
    const std::int64_t t0 = seconds();
    // The since value lies far in the future, so a server that echoed it as the new cursor would
    // break the upper bound below.
    auto got = send("GET", "/api/federation/map/data?since=9000000000", bearer(kToken));
    const std::int64_t t1 = seconds();
    ASSERT_EQ(got.status, 200) << got.body;
    auto parsed = vd::json::parse(got.body);
    ASSERT_TRUE(parsed && parsed->find("sync_timestamp") && parsed->find("sync_timestamp")->asInt());
    const std::int64_t ts = *parsed->find("sync_timestamp")->asInt();
    // The build starts between t0 and t1, so both bounds move back by one second. With t0 = 100
    // and t1 = 101 the cursor may be 99 or 100; with both at 100 only 99 passes, and an unreduced
    // 100 fails.
    EXPECT_GE(ts, t0 - 1);
    EXPECT_LE(ts, t1 - 1);
  }
}

}  // namespace federation_peer_test

}  // namespace integration_federation_peer
