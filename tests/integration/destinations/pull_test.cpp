// The clients of a destination: this server's, the company's entry and the
// partners', pulled from a fake peer registered with the home server.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "domain/clients.hpp"
#include "fixture.hpp"
#include "support/fake_peer.hpp"
#include "support/workdir.hpp"

namespace integration_destinations {

namespace destinations_test {
namespace {

using vd::testing::FakePeer;

// The suite shares one work directory in which the command line has created a federation; each
// test that needs a partner registers its own FakePeer there and scripts the answer to the clients
// request. Listing a destination then makes the server under test pull from that peer, and the
// tests check the reply, the requests the peer saw and the stored rows.
class DestinationClientsPull : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Allocated before the command runs, so the teardown has a valid pointer to delete even when
    // the assertion below fails.
    home_ = new vd::testing::WorkDir();
    auto created = vd::testing::runVerdane(home_->path(), {"federation", "create"});
    ASSERT_EQ(created.exit_status, 0) << created.err;
  }
  static void TearDownTestSuite() { delete home_; }

  void SetUp() override {
    // A fake peer lives only as long as its test, so servers registered by earlier tests are
    // marked deleted; otherwise a listing would also try to reach peers that are gone.
    exec("UPDATE federation_servers SET deleted_at = 1");
    exec("DELETE FROM federations");
    setCompany();
    // Short limits, one second to connect and two for the whole request, keep a peer that does not
    // answer from stalling the suite.
    auto set = Env::get().config().UpdateConfig([](vd::domain::ServerConfig& c) {
      c.ServerSettings.PeerRequestTimeoutSeconds = 2;
      c.ServerSettings.PeerConnectTimeoutSeconds = 1;
    });
    ASSERT_TRUE(set);
  }

  static Reply list(const std::string& id) {
    return call(&Destinations::getDestinationClients, "GET", "/api/fendo/destinations/" + id + "/clients", admin(), "",
                {{"id", id}});
  }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite, so tests may
  // borrow its path but must not free it.
  static vd::testing::WorkDir* home_;
};

vd::testing::WorkDir* DestinationClientsPull::home_ = nullptr;

// Follows one listing from the peer's answer to the merged reply and the stored certificate link,
// then lists again to see the saved timestamp come back as the "since" parameter.
TEST_F(DestinationClientsPull, ListsOwnCompanyAndPartnerClientsAndKeepsTheCursor) {
  FakePeer peer;
  const std::string server = peer.registerWith(home_->path().string(), "peer-token");
  ASSERT_FALSE(server.empty());
  const Destination d = created("Kopīga vieta", false);
  const std::string own = addClient();
  ASSERT_EQ(attach(d.ID, own).status, 200);
  ASSERT_EQ(attach(d.ID, kCompanyID).status, 200);

  // The answer brings one new client, pc1, and repeats this server's own client under the name
  // "dup". The warehouse certificate refers to the link pdc1 in its client_id, not to the client
  // pc1.
  const std::string answer =
      R"({"destinationClients":[{"id":"pdc1","destination_id":")" + d.ID +
      R"(","client_id":"pc1","federation_id":"peerfed","federation_name":"Partneris","warehouse":true}],)"
      R"("clients":[{"id":"pc1","name":"Partnera klients"},{"id":")" +
      own +
      R"(","name":"dup"}],)"
      R"("clientCerts":[],"warehouseClientCerts":[{"id":"wc1","client_id":"pdc1","certificate_id":"cert1",)"
      R"("cert_type_id":"t1"}],"federation_id":"peerfed","federation_name":"Partneris","sync_timestamp":777,)"
      R"("is_incremental":false})";
  const std::string path = "/api/federation/destinations/" + d.ID + "/clients";
  peer.on("GET", path, {200, answer});
  // A mirrored link to a client that is also attached locally, so the same client reaches the
  // listing by more than one route.
  seed("shared_destination_clients", {{"id", "pdc2"},
                                      {"destination_id", d.ID},
                                      {"client_id", own},
                                      {"federation_id", "peerfed"},
                                      {"federation_name", "Partneris"},
                                      {"created_at", 1},
                                      {"updated_at", 1}});

  Reply r = list(d.ID);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto clients = r.as<std::vector<vd::domain::Client>>();
  std::vector<std::string> ids;
  for (const auto& c : clients) ids.push_back(c.ID);
  // Order matters here: the locally attached client, the company's entry, then the partner's
  // client. The own client appears once although a local link, the mirrored link pdc2 and the
  // peer's answer all name it.
  EXPECT_EQ(ids, (std::vector<std::string>{own, kCompanyID, "pc1"}));
  // The company's entry has no row in the clients table; its e-invoice flag and global id must
  // come from the company row written by setCompany.
  for (const auto& c : clients) {
    if (c.ID != kCompanyID) continue;
    EXPECT_TRUE(c.Einvoice);
    EXPECT_EQ(c.Global_ID, "G-1");
  }
  // The first pull has no saved timestamp, so the target is the bare path without a query.
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].target, path);
  EXPECT_EQ(peer.requests()[0].header("Authorization"), "Bearer peer-token");
  // The stored row renames two fields of the answer: client_id "pdc1" becomes
  // destination_client_id and certificate_id "cert1" becomes cert_id.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_destination_certificates WHERE id = 'wc1' AND federation_id = "
                   "'peerfed' AND destination_client_id = 'pdc1' AND cert_id = 'cert1'"),
            1);

  // The peer keeps its request log across calls, so the second listing is entry 1, and it asks
  // only for changes since the 777 of the first answer.
  ASSERT_EQ(list(d.ID).status, 200);
  ASSERT_EQ(peer.requests().size(), 2u);
  EXPECT_EQ(peer.requests()[1].target, path + "?since=777");
}

// A list of the answer that cannot be stored is left out whole and the
// others are stored; the peer's cursor stays.
TEST_F(DestinationClientsPull, AListThatCannotBeStoredIsLeftOutWhole) {
  FakePeer peer;
  const std::string server = peer.registerWith(home_->path().string());
  ASSERT_FALSE(server.empty());
  const Destination d = created("Daļēja atbilde", false);
  // The link list can be stored, but the client list holds a good row followed by one with an
  // 80-character id. The good row comes first so that a partly written list would leave lc1 behind
  // and be noticed.
  peer.on("GET", "/api/federation/destinations/" + d.ID + "/clients",
          {200, R"({"destinationClients":[{"id":"ldc1","destination_id":")" + d.ID +
                    R"(","client_id":"lc1","federation_id":"peerfed"}],)"
                    R"("clients":[{"id":"lc1","name":"Pirmais"},{"id":")" +
                    std::string(80, 'c') + R"(","name":"Par garu"}],"federation_id":"peerfed","sync_timestamp":999})"});
  ::testing::internal::CaptureStderr();
  // The listing still succeeds; the storage failure shows only in the log. The captured output is
  // collected before the further checks, so it can be printed if they fail.
  EXPECT_EQ(list(d.ID).status, 200);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Failed to update clients:"), std::string::npos) << log;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_destination_clients WHERE id = 'ldc1'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_clients WHERE id = 'lc1'"), 0);
  // The 999 of the answer must not be saved: with the cursor moved on, the next pull would ask
  // only for later changes and the client left out here would not be sent again.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM federation_sync_state WHERE server_id = ?", server), 0);
}

// The answer is valid JSON with a string where a list belongs. Unlike a list that decodes but
// cannot be stored, this fails the whole request with status 500.
TEST_F(DestinationClientsPull, AnAnswerThatDoesNotDecodeFailsTheListing) {
  FakePeer peer;
  ASSERT_FALSE(peer.registerWith(home_->path().string()).empty());
  const Destination d = created("Bojāta atbilde", false);
  peer.on("GET", "/api/federation/destinations/" + d.ID + "/clients",
          {200, R"({"federation_id":"peerfed","destinationClients":"nav saraksts"})"});
  Reply r = list(d.ID);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Failed to parse response data\n");
}

// Goes through three kinds of id, an own destination, an unknown one and a partner's, and then
// checks how own and pulled warehouses are combined in the list of warehouse ids.
TEST_F(DestinationClientsPull, WarehouseClientsOfOwnAndPartnerPlaces) {
  FakePeer peer;
  ASSERT_FALSE(peer.registerWith(home_->path().string()).empty());
  auto warehouses = [](const std::string& id) {
    return call(&Destinations::getWarehouseClientList, "GET", "/api/fendo/warehouse-clients/" + id, admin(), "",
                {{"id", id}});
  };
  const Destination own = created("Sava noliktava", false);
  // An own destination without warehouse clients answers 200 with a JSON null, not an empty list,
  // while an unknown id is refused with 400.
  Reply none = warehouses(own.ID);
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(none.body, "null\n");
  EXPECT_EQ(warehouses("nekur").status, 400);
  // Neither lookup above may contact the partner; only an id known from the mirror leads to a
  // pull.
  EXPECT_TRUE(peer.requests().empty());

  // The mirrored row is what marks "peerwh" as a partner's place. Its list and object columns hold
  // JSON text, hence the quoted "null" and "{}".
  seed("shared_destinations", {{"id", "peerwh"},
                               {"name", "P"},
                               {"working_days", "null"},
                               {"location", "{}"},
                               {"printables", "null"},
                               {"waypoints", "null"},
                               {"federation_id", "peerfed"},
                               {"federation_name", "Partneris"},
                               {"created_at", 1},
                               {"updated_at", 1}});
  // This answer has no client list at all, and the warehouse link in it must still be stored and
  // returned.
  peer.on("GET", "/api/federation/destinations/peerwh/clients",
          {200, R"({"destinationClients":[{"id":"whc1","destination_id":"peerwh","client_id":"c9",)"
                R"("federation_id":"peerfed","federation_name":"Partneris","warehouse":true}],)"
                R"("federation_id":"peerfed","federation_name":"Partneris","sync_timestamp":0})"});
  Reply partner = warehouses("peerwh");
  ASSERT_EQ(partner.status, 200) << partner.body;
  const auto rows = partner.as<std::vector<vd::domain::DestinationClient>>();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ID, "whc1");
  EXPECT_EQ(rows[0].FederationName, "Partneris");

  // The ids: own first, each once; the partner's place after the pull above.
  const std::string client = addClient();
  ASSERT_EQ(attach(own.ID, client).status, 200);
  ASSERT_EQ(
      configure(R"({"destination_id":")" + own.ID + R"(","client_id":")" + client + R"(","warehouse":true})").status,
      200);
  // A mirrored warehouse link that points at the own destination, so its id would come up twice if
  // the two sources were simply joined.
  seed("shared_destination_clients", {{"id", "copy"},
                                      {"destination_id", own.ID},
                                      {"client_id", client},
                                      {"federation_id", "x"},
                                      {"federation_name", "X"},
                                      {"warehouse", 1},
                                      {"created_at", 1},
                                      {"updated_at", 1}});
  Reply ids = call(&Destinations::getWarehouseDestinationIDs, "GET", "/api/fendo/destinations/warehouse-ids", admin());
  ASSERT_EQ(ids.status, 200);
  EXPECT_EQ(ids.content_type, "application/json");
  const auto list = ids.as<std::vector<std::string>>();
  // Counted one by one rather than compared as a whole list, because SetUp does not clear the
  // destination tables and other tests may have left warehouses behind.
  EXPECT_EQ(std::count(list.begin(), list.end(), own.ID), 1);
  EXPECT_EQ(std::count(list.begin(), list.end(), std::string("peerwh")), 1);
  // Compares positions from the start of the list. A missing id would give the end position, which
  // is why the counts are checked first.
  EXPECT_LT(std::find(list.begin(), list.end(), own.ID) - list.begin(),
            std::find(list.begin(), list.end(), std::string("peerwh")) - list.begin());
}

// A partner's place this server learnt withdrawn at 800 (its copy deleted):
// an answer of its clients made before that (a pull that crossed the
// unsharing) stores nothing, one made after it (the place shared again)
// stores its links.
TEST_F(DestinationClientsPull, AnAnswerMadeBeforeItsPlacesWithdrawalStoresNothing) {
  FakePeer peer;
  ASSERT_FALSE(peer.registerWith(home_->path().string()).empty());
  // The made value is sent as the answer's sync_timestamp and compared with the deletion at 800:
  // 777 is earlier, so no link is stored, and 900 is later, so one is.
  const struct {
    std::int64_t made;
    std::int64_t links;
  } cases[] = {{777, 0}, {900, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.made);
    // Each case gets its own place id, "gone777" and "gone900", so the link count of one cannot
    // include the other's rows.
    const std::string place = "gone" + std::to_string(c.made);
    seed("shared_destinations", {{"id", place},
                                 {"working_days", "null"},
                                 {"location", "{}"},
                                 {"printables", "null"},
                                 {"waypoints", "null"},
                                 {"federation_id", "peerfed"},
                                 {"created_at", 1},
                                 {"updated_at", 800},
                                 {"deleted_at", 800}});
    peer.on("GET", "/api/federation/destinations/" + place + "/clients",
            {200, R"({"destinationClients":[{"id":"l)" + place + R"(","destination_id":")" + place +
                      R"(","client_id":"c1","federation_id":"peerfed"}],"clients":[{"id":"c1","name":"K"}],)"
                      R"("federation_id":"peerfed","federation_name":"Partneris","sync_timestamp":)" +
                      std::to_string(c.made) + "}"});
    // Listing a withdrawn place answers 200 in both cases; only the stored rows tell them apart.
    ASSERT_EQ(list(place).status, 200);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_destination_clients WHERE destination_id = ?", place), c.links);
  }
}

// No peer is registered here and SetUp has retired the earlier ones, so nothing is merged in and
// the empty result is written as null.
TEST_F(DestinationClientsPull, NoClientsAnywhereIsNull) {
  const Destination d = created("Tukša vieta", false);
  Reply r = list(d.ID);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "null\n");
}

}  // namespace
}  // namespace destinations_test

}  // namespace integration_destinations
