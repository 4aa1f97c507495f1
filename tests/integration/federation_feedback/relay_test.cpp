// Feedback across servers end to end: a user of this server (A, in-process)
// accepts a cargo of server B (a second instance of this server); A relays
// the acceptance to B, which applies it and answers the patched feedback.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <utility>

#include "api/feedback_edit.hpp"
#include "domain/feedback.hpp"
#include "support/handlers.hpp"
#include "support/http_client.hpp"
#include "support/peer.hpp"
#include "support/workdir.hpp"

namespace integration_federation_feedback {

namespace federation_feedback_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::testing::PeerServer;

// Builds a pair of servers once for the whole suite and drives acceptances from one to the other.
// Setup creates B's federation, starts B, seeds a cargo into B's database and registers B in this
// server's federations table. The tests then call the relay handler in-process and look at B's
// tables through `onB`. The peer and its rows are static and shared, so the order of the tests
// matters: the refusal test needs B's line still untouched, and the relay test changes that line
// and finally stops B.
class AcceptanceAcrossServers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Env::get();  // the schema
    home_ = new vd::testing::WorkDir();
    // Must run before the peer is queried below, since it makes the access token row whose id this
    // server needs in order to name B.
    auto created = vd::testing::runVerdane(home_->path(), {"federation", "create"});
    ASSERT_EQ(created.exit_status, 0) << created.err;
    peer_ = new PeerServer();
    ASSERT_TRUE(peer_->start(*home_));
    auto& b = *peer_->db();
    seed(b, "company", {{"id", "cB"}, {"name", "Bērzi SIA"}, {"vat_nr", "LV2"}, {"created_at", 1}, {"updated_at", 1}});
    // The two prices differ so that a later check can confirm both with one number, 7 * 10 + 8 =
    // 78.
    seed(b, "routes",
         {{"id", "rB"},
          {"number", "20261201-0001"},
          {"route", "null"},
          {"waypoints", "null"},
          {"rate_id", "rate_id"},
          {"base_price", 7},
          {"price", 8}});
    seed(b, "route_cargo", {{"id", "cargoB"}, {"route_id", "rB"}, {"logyard_id", "lyB"}, {"invoice_nr", "B-1"}});
    seed(b, "route_cargo_feedback",
         {{"id", "fbB"}, {"cargo_id", "cargoB"}, {"tdu_id", ""}, {"created_at", 1}, {"updated_at", 1}});
    // The line is seeded under one id both in B's own table and in the shared one. The accepted
    // amount and price are left to the column defaults, which the refusal test expects to be -1
    // and 0.
    for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
      seed(b, table,
           {{"id", "lineB"},
            {"cargo_id", "cargoB"},
            {"specification_id", "s1"},
            {"attribute_id", "attr"},
            {"amount", 10},
            {"amount_loaded", 10}});
    }
    auto fed = b.single<std::string>("SELECT id FROM federation_access_tokens WHERE deleted_at = 0");
    ASSERT_TRUE(fed) << fed.error().message;
    // Held by pointer, like the other shared objects, so that its lifetime ends in the suite's
    // teardown and not at program exit.
    peer_federation_ = new std::string(*fed);
    // Leaves B as the only federation this server knows, whatever earlier tests registered.
    exec("DELETE FROM federations");
    // Requests name B by the `federation_id` stored here; an id that has no such row is answered
    // with 400.
    seed("federations", {{"id", "fedB"},
                         {"federation_local_id", peer_->serverID()},
                         {"federation_id", *peer_federation_},
                         {"federation_name", "Bērzi"},
                         {"federation_online", 1},
                         {"federation_color", "#c"},
                         {"federation_info", "{}"}});
  }
  static void TearDownTestSuite() {
    // The peer is destroyed before the directory it was started with.
    delete peer_federation_;
    delete peer_;
    delete home_;
  }

  // The acceptance of B's line with the accepted volume and price given (as JSON numbers).
  static std::string acceptance(const std::string& federation_id, const std::string& accepted = "9.5",
                                const std::string& price = "3") {
    // The numbers are pasted in as text, so a value such as 1e300 reaches the parser exactly as a
    // client would send it. The ids must match the rows seeded on B.
    return R"({"federation_id":")" + federation_id +
           R"(","route_id":"rB","route_cargo_id":"cargoB","measuring_ticket_date":5,)"
           R"("route_cargo_assortments":[{"id":"lineB","specification_id":"s1","attribute_id":"attr",)"
           R"("amount":10,"amount_loaded":10,"amount_accepted":)" +
           accepted + R"(,"price":)" + price + "}]}";
  }
  static Reply relay(const Caller& who, const std::string& federation_id) {
    return relayBody(who, acceptance(federation_id));
  }
  // Calls the handler directly with any body, so the valid and the out-of-range acceptances take
  // the same way in.
  static Reply relayBody(const Caller& who, const std::string& body) {
    return call(&vd::api::FeedbackEdit::updateFederationRouteFeedback, "POST",
                "/api/fendo/routes/feedback/shared/update", who, body);
  }
  // Reads one number from B's database. A failed query gives -1, which cannot be mistaken for an
  // expected count.
  static std::int64_t onB(const std::string& sql) {
    auto n = peer_->db()->single<std::int64_t>(sql);
    EXPECT_TRUE(n) << n.error().message;
    return n ? *n : -1;
  }

  // These stay null until setup reaches them, so teardown after an early stop deletes null
  // pointers, which does nothing.
  inline static vd::testing::WorkDir* home_ = nullptr;
  inline static PeerServer* peer_ = nullptr;
  inline static std::string* peer_federation_ = nullptr;
};

// Numbers that no read can carry are refused at both ends with the answer of
// this server's own acceptance: the relay sends nothing, and the owner, asked
// directly by a peer, stores nothing on its own line.
TEST_F(AcceptanceAcrossServers, NumbersBeyondTheirBoundsAreRefusedAtBothEnds) {
  const Caller acceptor = callerWith("update_route_cargo_feedback");
  vd::testing::HttpClient owner("127.0.0.1", static_cast<std::uint16_t>(peer_->port()));
  // Each number is out of range alone and then both together, so a check on only one of the fields
  // would be noticed.
  const std::pair<const char*, const char*> cases[] = {{"1e300", "3"}, {"9.5", "1e300"}, {"1e300", "1e300"}};
  for (const auto& [accepted, price] : cases) {
    SCOPED_TRACE(std::string(accepted) + " at " + price);
    const std::string body = acceptance(*peer_federation_, accepted, price);
    ::testing::internal::CaptureStderr();
    const Reply relayed = relayBody(acceptor, body);
    // Ends the capture before the request to B, so the text holds only what this server logged
    // while refusing the relay.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(relayed.status, 400);
    EXPECT_EQ(relayed.body, "Bad request\n");
    // The status and body alone do not prove a refusal: a relay to a stopped peer gives the same
    // 400 "Bad request". The logged reason tells the two apart.
    EXPECT_NE(log.find("a number of the request is not finite or beyond its bound"), std::string::npos) << log;

    // The same body goes straight to B with its token, because the relay's own check would
    // otherwise keep B's from being reached.
    const auto patched =
        owner.post("/api/federation/feedback/patch", body,
                   {{"Authorization", "Bearer " + peer_->token()}, {"Content-Type", "application/json"}});
    EXPECT_EQ(patched.status, 400);
    EXPECT_EQ(patched.body, "Bad request\n");
  }
  // After all three cases the line must still hold its defaults. One accepted value that slipped
  // through would make the count 1.
  EXPECT_EQ(onB("SELECT COUNT(*) FROM route_cargo_assortments WHERE amount_accepted <> -1 OR price <> 0"), 0);
  EXPECT_EQ(onB("SELECT COUNT(*) FROM route_cargo_feedback WHERE status = 2"), 0);
}

TEST_F(AcceptanceAcrossServers, RelayedToTheOwnerWhichAppliesIt) {
  // A caller without the feedback permission is turned away with 403, and the count that follows
  // shows that nothing reached B.
  auto forbidden = relay(callerWith("view_routes"), *peer_federation_);
  EXPECT_EQ(forbidden.status, 403);
  EXPECT_EQ(onB("SELECT COUNT(*) FROM route_cargo_assortments WHERE amount_accepted = 9.5"), 0);

  auto unknown = relay(callerWith("update_route_cargo_feedback"), "no-such-federation");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "sql: no rows in result set\n");

  const Caller acceptor = callerWith("update_route_cargo_feedback");
  auto relayed = relay(acceptor, *peer_federation_);
  ASSERT_EQ(relayed.status, 200) << relayed.body;
  auto answer = relayed.as<vd::domain::FeedbackRoute>();
  // Status 2 in the answer is compared with B's own row further down, so the reply and the stored
  // state must agree.
  EXPECT_EQ(answer.Status, 2);
  EXPECT_EQ(answer.RouteCargoID, "cargoB");
  // 9.5 and 3 are the default numbers of `acceptance`, read back from B's own line.
  EXPECT_EQ(onB("SELECT COUNT(*) FROM route_cargo_assortments WHERE id = 'lineB' AND amount_accepted = 9.5 "
                "AND price = 3"),
            1);
  EXPECT_EQ(onB("SELECT COUNT(*) FROM route_cargo_feedback WHERE cargo_id = 'cargoB' AND status = 2 "
                "AND closed_at > 0"),
            1);
  // An invoice-only route keeps its amounts.
  EXPECT_EQ(onB("SELECT base_price * 10 + price FROM routes WHERE id = 'rB'"), 78);

  // Stopping B has to come last, because every step above needs it running; a test added after
  // this one would find no peer.
  peer_->process().signal(SIGTERM);
  // Waits until the process is gone, otherwise it might still answer the request below.
  peer_->process().wait();
  auto down = relay(acceptor, *peer_federation_);
  EXPECT_EQ(down.status, 400);
  EXPECT_EQ(down.body, "Bad request\n");
}

}  // namespace federation_feedback_test

}  // namespace integration_federation_feedback
