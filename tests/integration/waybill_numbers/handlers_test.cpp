// POST generate-invoice-number: the local issue from the stored cargo's
// origin, and the number asked of the peer that owns the origin.

#include <gtest/gtest.h>

#include <string>

#include "domain/waybill_numbers.hpp"
#include "fixture.hpp"
#include "platform/json/record.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "support/fake_peer.hpp"

namespace integration_waybill_numbers {

namespace waybill_numbers_test {

using vd::testing::FakePeer;
using vd::testing::PeerAnswer;

// Exercises the number handler from the request to the rows it leaves behind. The stored cargo's
// origin decides the path: an own origin draws from the local series, a peer's origin sends one
// request to that peer and stores the number it returns. After each call the tests read the reply,
// the cargo, its mirror row and either the counter or the request the peer received. Series and
// peer must be set up before the call.
inline Reply generate(const std::string& body, const Caller& who) {
  return call(&WaybillNumbers::generateInvoiceNumber, "POST", "/api/fendo/generate-invoice-number", who, body);
}

// The key is written "cargoid" here and "CargoID" in a later test. Both are understood, so the
// case of the key does not matter.
inline std::string cargoBody(const std::string& cargo, const std::string& logyard = "") {
  return R"({"cargoid":")" + cargo + R"(","LogyardID":")" + logyard + R"("})";
}

TEST(GenerateInvoiceNumber, LocalIssueOnceFromTheCargosOwnOrigin) {
  world();
  const Caller who = callerWith("update_routes");
  // The two counters start far apart, so a number drawn from the wrong department is seen at once.
  series("dA", "0001", "1000");
  series("dB", "0500", "1000");
  // The default origin is lA, which leads through sA to dA.
  const std::string cargo = addCargo(addRoute());

  // The body names another department's logyard; the cargo's own origin counts.
  auto first = generate(cargoBody(cargo, "lB"), who);
  ASSERT_EQ(first.status, 200) << first.body;
  // The counter is advanced first and the new value is issued: 0001 becomes 0002. The reply is a
  // bare JSON string.
  EXPECT_EQ(first.body, "\"ABC - 0002\"\n");
  EXPECT_EQ(numberOf(cargo), "ABC - 0002");
  EXPECT_EQ(numberOf(cargo, "shared_route_cargo"), "ABC - 0002");
  EXPECT_EQ(counter("dB"), "0500");

  // A cargo gets a number once. The second request is refused before the series moves, so no
  // number is lost.
  auto second = generate(cargoBody(cargo), who);
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(second.body, "Neizdevās piešķirt pavadzīmes numuru\n");
  EXPECT_EQ(counter("dA"), "0002");

  // The cargo is unnumbered and the series has room, which leaves the closed route as the only
  // reason to refuse.
  const std::string closed = addCargo(addRoute(5));
  auto refused = generate(cargoBody(closed), who);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "Route is closed\n");
  EXPECT_EQ(counter("dA"), "0002");

  // Broken JSON and an unknown cargo are both bad requests, while a caller without update_routes
  // is turned away with 403.
  EXPECT_EQ(generate("{", who).status, 400);
  EXPECT_EQ(generate(cargoBody("no-such-cargo"), who).body, "Bad request\n");
  EXPECT_EQ(generate(cargoBody(cargo), callerWith("view_routes")).status, 403);
}

TEST(GenerateInvoiceNumber, PeerIssuesForItsOwnOrigin) {
  world();
  const Caller who = callerWith("update_routes");
  FakePeer peer;
  onlyPeer(peer.address());
  const std::string path = "/api/federation/invoice-number";

  // One answer of the peer, with the status and body the caller should get for it and the number
  // the cargo should hold afterwards.
  struct Case {
    PeerAnswer answer;
    int status;
    const char* body;
    const char* stored;
  };
  // Only a decodable 200 numbers the cargo. An empty or unreadable body becomes a 500, and a
  // refusal by the peer becomes a plain "Bad request": its own text is not passed on.
  const Case cases[] = {
      {{.status = 200, .body = R"({"invoice":"XYZ - 0003"})"}, 200, "\"XYZ - 0003\"\n", "XYZ - 0003"},
      {{.status = 200, .body = ""}, 500, "No response data\n", "not-set"},
      {{.status = 200, .body = "not json"}, 500, "Failed to parse response data\n", "not-set"},
      {{.status = 400, .body = "Neizdevās piešķirt pavadzīmes numuru\n"}, 400, "Bad request\n", "not-set"},
  };
  for (const Case& c : cases) {
    peer.on("POST", path, c.answer);
    // Each case needs a new cargo, since the one numbered in the first case could not be numbered
    // again.
    const std::string cargo = addCargo(addRoute(), {.logyard_id = "lPeer"});
    // The fake keeps the requests of earlier cases, so the check is on the growth by one. It also
    // shows that a failed answer is not followed by a second attempt.
    const std::size_t before = peer.requests().size();
    auto reply = generate(cargoBody(cargo, "lA"), who);
    EXPECT_EQ(reply.status, c.status) << c.answer.body;
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(numberOf(cargo), c.stored);
    EXPECT_EQ(numberOf(cargo, "shared_route_cargo"), c.stored);
    ASSERT_EQ(peer.requests().size(), before + 1);
    const auto sent = peer.requests().back();
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
    vd::domain::InvoiceNumberRequest request;
    ASSERT_TRUE(vd::json::decode(sent.body, request)) << sent.body;
    EXPECT_EQ(request.CargoID, cargo);
    // The body named lA, an own logyard, yet the peer is asked about lPeer, the logyard stored
    // with the cargo.
    EXPECT_EQ(request.LogyardID, "lPeer");
    EXPECT_EQ(request.WarehouseID, "");
    EXPECT_EQ(request.ClientID, "");
    EXPECT_EQ(request.ServerID, "peerfed");
  }
}

// The request to the peer carries the body's texts; the origin the ownership
// was tested on is the stored cargo's, so a warehouse client named by the
// cargo wins over the body's.
TEST(GenerateInvoiceNumber, ThePeerIsAskedWithTheBodysTexts) {
  world();
  const Caller who = callerWith("update_routes");
  FakePeer peer;
  onlyPeer(peer.address());
  peer.on("POST", "/api/federation/invoice-number", {.status = 200, .body = R"({"invoice":"XYZ - 0004"})"});
  // The logyard is emptied on purpose; left at its default lA, the cargo would have an own origin.
  const Origin warehouse{.logyard_id = "", .warehouse_id = "whPeer", .warehouse_client_id = "cl"};
  struct Case {
    const char* what;
    Origin origin;
    const char* client;  // the body's ClientID
    // The first cargo stores no warehouse client, so the body's K1 goes out. The other two store
    // "cl", which is sent even when the body says K2.
    const char* sent;    // the client_id the peer receives
  } cases[] = {
      {"peer's logyard", {.logyard_id = "lPeer"}, "K1", "K1"},
      {"peer's warehouse", warehouse, "cl", "cl"},
      {"peer's warehouse, another client named", warehouse, "K2", "cl"},
  };
  for (const Case& c : cases) {
    const std::string cargo = addCargo(addRoute(), c.origin);
    const std::string body = R"({"CargoID":")" + cargo + R"(","LogyardID":")" + c.origin.logyard_id +
                             R"(","WarehouseID":")" + c.origin.warehouse_id + R"(","ClientID":")" + c.client + R"("})";
    auto reply = generate(body, who);
    ASSERT_EQ(reply.status, 200) << c.what << ": " << reply.body;
    vd::domain::InvoiceNumberRequest request;
    // The latest request is the one just caused, as the cases run one after another.
    ASSERT_TRUE(vd::json::decode(peer.requests().back().body, request)) << c.what;
    EXPECT_EQ(request.CargoID, cargo) << c.what;
    EXPECT_EQ(request.LogyardID, c.origin.logyard_id) << c.what;
    EXPECT_EQ(request.WarehouseID, c.origin.warehouse_id) << c.what;
    EXPECT_EQ(request.ClientID, c.sent) << c.what;
    EXPECT_EQ(request.ServerID, "peerfed") << c.what;
    // The peer gives the same number three times and it is stored each time as received.
    EXPECT_EQ(numberOf(cargo), "XYZ - 0004") << c.what;
  }
}

}  // namespace waybill_numbers_test

}  // namespace integration_waybill_numbers
