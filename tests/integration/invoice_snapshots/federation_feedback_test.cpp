// Feedback across servers: the relay of an acceptance to the peer that owns
// the cargo, and the owner's side applying a peer's acceptance.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "support/fake_peer.hpp"

namespace integration_invoice_snapshots {

namespace invoice_snapshots_test {

namespace detail_federation_feedback_test {

// The fixture's peer "peerfed" (local server id "srv1") answering at `address`.
void peerAt(const std::string& address) {
  // The table is emptied first, so a test can call this again to move the peer to another address.
  exec("DELETE FROM federation_servers");
  auto added = vd::sqlstore::NewFederationRepository(Env::get().store().db)->CreateServer(address, "tok");
  ASSERT_TRUE(added) << added.error().message;
  // CreateServer gives the row an id of its own, while the fixture knows the peer as "srv1", so
  // the id is changed afterwards.
  exec("UPDATE federation_servers SET id = 'srv1' WHERE id = ?", added->ID);
}

// Only the federation varies; the cargo and its single line stay fixed, so the checks can name
// them.
Reply relay(const Caller& who, const std::string& federation_id) {
  return call(&FeedbackEdit::updateFederationRouteFeedback, "POST", "/api/fendo/routes/feedback/shared/update", who,
              R"({"federation_id":")" + federation_id +
                  R"(","route_cargo_id":"peer-cargo","route_cargo_assortments":[{"id":"l1","amount_accepted":4}]})");
}

// The caller is given no named permission, so what these requests are refused for is the cargo and
// not the user's rights.
Reply patch(const std::string& body) {
  return call(&FeedbackEdit::updateRouteFeedbackFromConnectedFederation, "POST", "/api/federation/feedback/patch",
              callerWith(""), body);
}

}  // namespace detail_federation_feedback_test

using namespace detail_federation_feedback_test;

TEST(FeedbackRelay, ForwardsToTheOwnerOnlyWithTheAcceptancePermission) {
  world();
  // The peer must be running before peerAt stores its address, since the relay connects to the
  // stored one.
  vd::testing::FakePeer peer;
  peerAt(peer.address());
  const std::string path = "/api/federation/feedback/patch";
  const Caller acceptor = callerWith("update_route_cargo_feedback");
  // The id, status and closing time occur nowhere in the request, so finding them in the answer
  // shows that it is the peer's.
  const std::string owners = R"({"id":"fb1","route_cargo_id":"peer-cargo","status":2,"closed_at":9})";

  peer.on("POST", path, {.body = owners});
  auto relayed = relay(acceptor, "peerfed");
  ASSERT_EQ(relayed.status, 200) << relayed.body;
  vd::domain::FeedbackRoute answer = relayed.as<vd::domain::FeedbackRoute>();
  EXPECT_EQ(answer.ID, "fb1");
  EXPECT_EQ(answer.Status, 2);
  ASSERT_EQ(peer.requests().size(), 1u);
  vd::domain::FeedbackRoute sent;
  // The sent body is decoded instead of compared as text, so the order of its fields does not
  // matter.
  ASSERT_TRUE(vd::json::decode(peer.requests()[0].body, sent)) << peer.requests()[0].body;
  EXPECT_EQ(sent.RouteCargoID, "peer-cargo");
  EXPECT_EQ(sent.FederationID, "peerfed");
  // The list may be absent, so this is asserted before the first line is read.
  ASSERT_TRUE(sent.RouteCargoAssortments);
  EXPECT_EQ(sent.RouteCargoAssortments->at(0).AmountAccepted, 4);

  // Refusals that send nothing.
  auto forbidden = relay(callerWith("view_routes"), "peerfed");
  EXPECT_EQ(forbidden.status, 403);
  auto unknown = relay(acceptor, "nobody");
  EXPECT_EQ(unknown.status, 400);
  // The text of the failed lookup of the federation reaches the caller as it is.
  EXPECT_EQ(unknown.body, "sql: no rows in result set\n");
  // The count is still the 1 of the first relay, so neither refusal reached the peer.
  EXPECT_EQ(peer.requests().size(), 1u);

  // A peer's 400 is passed on with its text. A 200 with an empty body or one that is not JSON
  // becomes a 500, since there is no record to answer with.
  struct Case {
    vd::testing::PeerAnswer answer;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {{.status = 400, .body = "Bad request\n"}, 400, "Bad request\n"},
      {{.status = 200, .body = ""}, 500, "No response data\n"},
      {{.status = 200, .body = "<html>"}, 500, "Failed to parse response data\n"},
  };
  for (const Case& c : cases) {
    // Each turn replaces the answer set before for the same path.
    peer.on("POST", path, c.answer);
    auto reply = relay(acceptor, "peerfed");
    EXPECT_EQ(reply.status, c.status) << c.answer.body;
    EXPECT_EQ(reply.body, c.body) << c.answer.body;
  }

  // The connection fails here, and the caller sees the same text as when the peer refuses.
  peerAt("http://127.0.0.1:1/");  // nobody listens
  EXPECT_EQ(relay(acceptor, "peerfed").body, "Bad request\n");
}

TEST(FeedbackFromPeer, OnlyOwnCargoAndTheClosedRouteRule) {
  world();
  // A peer's cargo mirrored here: its lines must stay as they are.
  seed("shared_route_cargo", {{"id", "mirrored"},
                              {"route_id", "peer-route"},
                              {"logyard_id", "peerly"},
                              {"federation_id", "peerfed"},
                              {"invoice_nr", "P-1"}});
  // The line's id and specification match those sent below, so the ownership of the cargo is what
  // is left to cause the refusal.
  seed("shared_route_cargo_assortments", {{"id", "ml1"},
                                          {"cargo_id", "mirrored"},
                                          {"specification_id", "s1"},
                                          {"attribute_id", "attr"},
                                          {"amount", 5},
                                          {"amount_loaded", 5},
                                          {"federation_id", "peerfed"}});
  // A mirrored cargo and an unknown one are refused with the same answer.
  for (const char* cargo : {"mirrored", "no-such-cargo"}) {
    auto refused = patch(R"({"route_cargo_id":")" + std::string(cargo) +
                         R"(","route_cargo_assortments":[{"id":"ml1","specification_id":"s1","amount_accepted":3}]})");
    EXPECT_EQ(refused.status, 400) << cargo;
    EXPECT_EQ(refused.body, "Bad request\n") << cargo;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_route_cargo_assortments WHERE id = 'ml1' AND amount_accepted = 3"), 0);

  // A closing time other than 0 makes the route closed.
  const std::string route = addRoute({.closed_at = 50});
  // The values 7 and 8 are markers: the last check reads them back as 7 * 10 + 8 = 78, so a change
  // to one of them shows.
  exec("UPDATE routes SET base_price = 7, price = 8 WHERE id = ?", route);
  const std::string cargo = addCargo(route);
  addFeedback(cargo);
  seed("route_cargo_assortments", {{"id", "cl1"},
                                   {"cargo_id", cargo},
                                   {"specification_id", "s1"},
                                   {"attribute_id", "attr"},
                                   {"amount", 10},
                                   {"amount_loaded", 10}});
  // The accepted 8 differs from the 10 planned and loaded, so the stored value can only come from
  // this body.
  auto accepted = patch(R"({"route_id":")" + route + R"(","route_cargo_id":")" + cargo +
                        R"(","route_cargo_assortments":[{"id":"cl1","specification_id":"s1","amount_accepted":8,)"
                        R"("price":2}]})");
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ(accepted.content_type, "application/json");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_assortments WHERE id = 'cl1' AND amount_accepted = 8 "
                   "AND price = 2"),
            1);
  // On a closed route the line takes the accepted amount and price, but the feedback's status
  // stays 0 and the route keeps its prices.
  EXPECT_EQ(scalar("SELECT status FROM route_cargo_feedback WHERE cargo_id = ?", cargo), 0);
  EXPECT_EQ(scalar("SELECT base_price * 10 + price FROM routes WHERE id = ?", route), 78);
}

}  // namespace invoice_snapshots_test

}  // namespace integration_invoice_snapshots
