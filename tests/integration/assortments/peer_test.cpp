// Deliverable assortments of partners' logyards and the contract pull of
// the warehouse assortments, against a fake peer registered with the home
// server.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "support/fake_peer.hpp"
#include "support/peer_suite.hpp"

namespace integration_assortments {

namespace assortments_test {
namespace {

using vd::testing::FakePeer;

// Adds the home company's data to the peer suite's own preparation, which has to run first.
class PeerAssortments : public vd::testing::PeerSuite {
 protected:
  void SetUp() override {
    PeerSuite::SetUp();
    setCompany();
  }
};

// Asks for a partner's logyard and follows the pull from end to end: the request sent to the peer,
// the storing of its answer, the assortment read from what was stored, and then three answers that
// must fail without leaving rows behind.
TEST_F(PeerAssortments, PartnerLogyardIsAnsweredFromThePulledMirror) {
  FakePeer peer;
  // An empty result means the registration failed. The token given here is the one the server must
  // present as its bearer token below.
  ASSERT_FALSE(peer.registerWith(home().string(), "peer-token").empty());
  // Only the source, the logyard and the attribute are known at home beforehand. The
  // specification, forward and contract exist nowhere but in the peer's answer, so finding them
  // proves the pull.
  const std::string source = addPartnerSource(0), logyard = vd::utils::NewID();
  addLogyardCopy(logyard, source, kPartner, 0);
  const std::string attribute = addPartnerAttribute("P1");
  const std::string spec = vd::utils::NewID(), contract = vd::utils::NewID();
  const std::string destination = vd::utils::NewID(), client = vd::utils::NewID();
  // Kept as text because they are spliced into the JSON below as bare numbers; an hour on either
  // side keeps the contract active throughout the test.
  const std::string from = std::to_string(now() - kHour), to = std::to_string(now() + kHour);

  // In the contract line the field specification_id carries the attribute's id, not that of the
  // specification above; the specification is matched through its own attribute_id. The closing
  // sync_timestamp of 555 has to come back in the next request.
  const std::string answer =
      R"({"specifications":[{"id":")" + spec + R"(","source_id":")" + source + R"(","attribute_id":")" + attribute +
      R"(","federation_id":")" + kPartner +
      R"(","created_at":1,"updated_at":1}],)"
      R"("forwards":[{"id":"f1","logyard_id":")" +
      logyard + R"(","specification_id":")" + spec + R"(","amount":6.5,"federation_id":")" + kPartner +
      R"(","created_at":1,"updated_at":1}],)"
      R"("contracts":[{"id":")" +
      contract + R"(","client_id":")" + client + R"(","date_from":)" + from + R"(,"date_to":)" + to +
      R"(}],"sharedConsumerContractDetails":[{"id":"l1","contract_id":")" + contract + R"(","specification_id":")" +
      attribute + R"(","destination_id":")" + destination +
      R"("}],)"
      R"("allDepartments":[{"id":"dep0","name":"Vecā forma"}],"departments":[{"id":"dep1","name":"Jaunā forma"}],)"
      R"("federation_id":")" +
      kPartner + R"(","federation_name":"Partner SIA","sync_timestamp":555})";
  const std::string path = "/api/federation/assortments/get";
  // Sets what the peer answers on this path; the later calls replace it for the requests after
  // them.
  peer.on("GET", path, {200, answer});

  // The pull takes place within this request, so its reply already shows the peer's data.
  Reply r = deliverable(destination, client, logyard, "?source=routes");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto a = r.as<LogyardAssortment>();
  ASSERT_TRUE(a.Data) << r.body;
  ASSERT_EQ(a.Data->size(), 1u);
  EXPECT_EQ(a.Data->front().SpecificationID, spec);
  // The single forward of 6.5 is the whole volume.
  EXPECT_EQ(a.Forwarded, 6.5);

  ASSERT_EQ(peer.requests().size(), 1u);
  // The first pull has no since parameter, as no earlier sync timestamp is known for this peer.
  const std::string target = path + "?logyardSourceID=" + source + "&logyardID=" + logyard + "&clientID=" + client;
  EXPECT_EQ(peer.requests()[0].target, target);
  EXPECT_EQ(peer.requests()[0].header("Authorization"), "Bearer peer-token");
  // Peers of either form send their departments; both lists are stored.
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM shared_departments WHERE id IN ('dep0', 'dep1') AND federation_id = ?", kPartner),
      2);
  // The contract is stored under the partner's federation id, which marks whose copy it is.
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM shared_consumer_contracts WHERE id = ? AND federation_id = ?", contract, kPartner),
      1);

  // The stored timestamp turns the second pull into one for changes only: the same target with
  // since=555 at its end.
  ASSERT_EQ(deliverable(destination, client, logyard).status, 200);
  ASSERT_EQ(peer.requests().size(), 2u);
  EXPECT_EQ(peer.requests()[1].target, target + "&since=555");

  // A list that cannot be stored ends the storing with its text; the lists
  // after it are not stored.
  peer.on("GET", path,
          {200, R"({"specifications":[{"id":")" + std::string(40, 'x') +
                    R"("}],)"
                    R"("banks":[{"id":"bank-after-failure"}],"federation_id":")" +
                    kPartner + R"("})"});
  // The id of 40 characters is what the table refuses. The answer is a 500 whose text names the
  // list that failed.
  Reply unstored = deliverable(destination, client, logyard);
  EXPECT_EQ(unstored.status, 500);
  EXPECT_EQ(unstored.body, "Failed to update specification data\n");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_banks WHERE id = 'bank-after-failure'"), 0);
  // Nor those before it: the answer is stored whole or not at all.
  peer.on("GET", path,
          {200, R"({"banks":[{"id":"bank-before-failure"}],"allLicenses":[{"id":")" + std::string(40, 'x') +
                    R"("}],"federation_id":")" + kPartner + R"("})"});
  // Here the banks come first and the licenses fail after them, so a bank row left behind would
  // mean that the lists are not stored as one unit.
  Reply late = deliverable(destination, client, logyard);
  EXPECT_EQ(late.status, 500);
  EXPECT_EQ(late.body, "Failed to update license data\n");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_banks WHERE id = 'bank-before-failure'"), 0);

  // Valid JSON, but the list is a string. It fails while being read, before any storing, and so
  // has a text of its own.
  peer.on("GET", path, {200, R"({"federation_id":"partner","specifications":"nav saraksts"})"});
  Reply broken = deliverable(destination, client, logyard);
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, "Failed to parse response data\n");
}

// Checks that the warehouse route pulls contract data too, although no logyard takes part in the
// request.
TEST_F(PeerAssortments, WarehouseAssortmentsPullTheClientsContractData) {
  FakePeer peer;
  ASSERT_FALSE(peer.registerWith(home().string()).empty());
  const std::string destination = addDestination("Noliktava ar partneriem");
  const std::string client = vd::utils::NewID();
  // No answer is set on the peer for this path; the caller still gets 200 and, with no contract
  // for the client, null.
  Reply r = warehouseAttributes(destination, client);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "null\n");
  // One request goes out for the one registered peer. Both logyard parameters are the literal 1,
  // and only the client id says what is wanted.
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].target,
            "/api/federation/assortments/get?logyardSourceID=1&logyardID=1&clientID=" + client);
}

}  // namespace
}  // namespace assortments_test

}  // namespace integration_assortments
