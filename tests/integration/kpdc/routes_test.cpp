// The relayed look-ups and the peer matrix look-up through the running
// server, which finds the KPDC service in config/services.json.

#include "fixture.hpp"
#include "support/kpdc_server.hpp"

namespace integration_kpdc {

namespace kpdc_test {
namespace {

using vd::testing::HeaderList;
using vd::testing::KpdcMatrix;
using vd::testing::KpdcServer;

HeaderList bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

TEST(KpdcRoutes, TheRelayReachesTheServiceThroughTheRouter) {
  auto& server = KpdcServer::get();
  // The stored access token is the one the fake service hands out, and the check on the
  // Authorization header further down expects it to be sent on in place of the viewer's own token.
  storePair(server.kpdc.token(), "r");
  // The look-up answers 401 on purpose: the caller must still get 200 with the service's JSON
  // body, so the service's status is not passed on.
  server.kpdc.setLookupAnswer({401, R"({"error":"expired"})"});
  const Caller viewer = callerWith("view_transporters");

  HeaderList headers = bearer(viewer.token);
  headers.emplace_back("X-Forward-Me", "no");
  headers.emplace_back("Cookie", "a=b");
  // Decoded, the id is a?b%c#d. The three characters must reach the service escaped again, because
  // a bare ? would start a query and a bare # a fragment. The query string here is not forwarded:
  // the target checked below ends with the id.
  auto relayed = server.client().get("/api/fendo/kpdc/client/a%3Fb%25c%23d?source=sources&page=3", headers);
  EXPECT_EQ(relayed.status, 200) << relayed.body;
  EXPECT_EQ(relayed.header("Content-Type"), "application/json");
  EXPECT_EQ(relayed.body, R"({"error":"expired"})");

  // The server and its fake service are shared through get(), so the log may hold earlier
  // requests; the last entry is the one just relayed.
  const PeerRequest sent = server.kpdc.requests().back();
  EXPECT_EQ(sent.method + " " + sent.target, "GET /api/openapi/token/organization_by_global/a%3Fb%25c%23d");
  EXPECT_EQ(sent.header("Authorization"), "Bearer " + server.kpdc.token());
  EXPECT_EQ(sent.header("X-Forward-Me"), "");
  EXPECT_EQ(sent.header("Cookie"), "");

  // Every relay row is bound to its handler.
  const Caller nobody = callerWith("");
  // A caller without the permission gets 403 from each row, which tells a bound route from an
  // unknown path without needing an answer from the service. X%201 also takes an escaped space
  // through the router.
  for (const char* target :
       {"/api/fendo/kpdc/clients", "/api/fendo/kpdc/client/1", "/api/fendo/kpdc/supply-addresses/1",
        "/api/fendo/kpdc/transports/units/1", "/api/fendo/kpdc/classifiers/sortiments/X%201"}) {
    auto refused = server.client().get(target, bearer(nobody.token));
    EXPECT_EQ(refused.status, 403) << target << ": " << refused.body;
  }
}

// Two credentials are in play: the peer's bearer token, checked against federation_access_tokens,
// and this server's own stored KPDC pair for the look-up.
TEST(KpdcRoutes, APeerGetsTheMatrixLookedUpWithThisServersKpdcAccess) {
  auto& server = KpdcServer::get();
  storePair(server.kpdc.token(), "r");
  // Emptying the table first leaves peer-secret as the sole accepted token, whatever other tests
  // seeded.
  exec("DELETE FROM federation_access_tokens");
  seed("federation_access_tokens",
       {{"id", vd::utils::NewID()}, {"token", "peer-secret"}, {"created_at", 1}, {"updated_at", 1}});
  // The matrix is built to cover the request below: it became active an hour ago (-3600 seconds),
  // delivers to address 23, and writes its receiving company with quotes, "88", which must still
  // match the plain 88 of the request.
  KpdcMatrix covering;
  covering.identificator = "M-77";
  covering.from = "17";
  covering.to = "\"88\"";
  covering.assortments = R"(["1111","2222"])";
  covering.active_from = vd::testing::kpdcTimeFromNow(-3600);
  covering.delivery = R"([{"id":23}])";
  server.kpdc.setMatrices("private_matrix", {covering});

  auto ask = [&](const std::string& body, const std::string& token = "peer-secret") {
    return server.client().post("/api/federation/matrix", body, bearer(token));
  };
  // A request body without its closing brace.
  auto request = [](const std::string& type, int supply_address) {
    // The first group matches through 1111 although 9999 is not in the matrix, and the second
    // through 2222, so one known code per group is enough.
    return R"({"from_company_id":"17","to_company_id":"88","matrix_type":")" + type +
           R"(","assortment_ids":[["9999","1111"],["2222"]],"supply_address":)" + std::to_string(supply_address);
  };
  const std::string covered = request("private_matrix", 23);
  const std::string noMatch = "no matching matrix found for the given criteria";
  struct Case {
    std::string what;
    std::string body;
    int status;
    std::string answer;
    std::string content_type = "application/json";
  };
  // A look-up that finds nothing is still a 200, with the explanation in the matrix field where
  // the identifier would be. Input that cannot be used gives 400 in plain text.
  const Case cases[] = {
      {"covered", covered + "}", 200,
       R"({"matrix":"M-77"})"
       "\n"},
      {"name and synced_at change nothing", covered + R"(,"name":"x","synced_at":"2001-01-01"})", 200,
       R"({"matrix":"M-77"})"
       "\n"},
      {"another supply address", request("private_matrix", 24) + "}", 200, R"({"matrix":")" + noMatch + "\"}\n"},
      {"another matrix type", request("public_matrix", 23) + "}", 200, R"({"matrix":")" + noMatch + "\"}\n"},
      {"no code groups",
       R"({"from_company_id":"17","to_company_id":"88","matrix_type":"private_matrix",)"
       R"("assortment_ids":[],"supply_address":23})",
       400, "assortmentIDs cannot be empty\n", "text/plain; charset=utf-8"},
      {"not JSON", "matrix please", 400, "Bad request\n", "text/plain; charset=utf-8"},
      {"a code group of the wrong kind", R"({"assortment_ids":["1111"]})", 400, "Bad request\n",
       "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    auto answer = ask(c.body);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.body, c.answer) << c.what;
    EXPECT_EQ(answer.header("Content-Type"), c.content_type) << c.what;
  }

  // A wrong token and a missing one are refused alike, although the body is one that matched
  // above.
  EXPECT_EQ(ask(covered + "}", "wrong-secret").status, 401);
  EXPECT_EQ(server.client().post("/api/federation/matrix", covered + "}").status, 401);

  // The failure setting stays on the shared fake service until answerFromTables clears it, so it
  // is cleared before the answer is checked. The service's 500 reaches the peer as a 400 that
  // quotes its status and body.
  server.kpdc.failWith(500, "oops");
  auto failed = ask(covered + "}");
  server.kpdc.answerFromTables();
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body, "API returned error status: 500, response: oops\n");
}

}  // namespace
}  // namespace kpdc_test

}  // namespace integration_kpdc
