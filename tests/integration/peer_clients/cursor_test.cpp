// The cursor that the answers peers pull by cursor hand out: never past a
// write still in flight (whatever connection registered it), never held by
// an entry whose connection is gone; and the certificates a link new to the
// peer brings.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "domain/federation_map.hpp"
#include "domain/peer_client_exports.hpp"
#include "fixture.hpp"
#include "support/test_env.hpp"
#include "utils/id.hpp"

namespace integration_peer_clients {

namespace peer_clients_test {
namespace {

using vd::domain::FederationAssortmentData;
using vd::domain::FederationDestinationClientsData;
using vd::domain::FederationMapData;
using Ids = std::vector<std::string>;

class AnswerCursor : public ::testing::Test {
 protected:
  void SetUp() override {
    db();
    useCompany();
    useIdentity();
    exec("DELETE FROM sync_writes");
    exec("DELETE FROM destinations WHERE id = 'd-cursor'");
    addDestination("d-cursor", true);
  }
};

// The sync_timestamp of each answer that takes a cursor.
std::int64_t mapDataCursor() {
  const Reply r = mapDataReply(1);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.as<FederationMapData>().SyncTimestamp;
}
std::int64_t assortmentsCursor() {
  const Reply r = peerGet(&vd::api::PeerClientExports::getFederationAssortment,
                          "/api/federation/assortments/get?clientID=K&since=1");
  EXPECT_EQ(r.status, 200) << r.body;
  return r.as<FederationAssortmentData>().SyncTimestamp;
}
std::int64_t destinationClientsCursor() {
  const Reply r = peerGet(&vd::api::PeerClientExports::getFederationDestinationClients,
                          "/api/federation/destinations/d-cursor/clients?since=1", {{"id", "d-cursor"}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.as<FederationDestinationClientsData>().SyncTimestamp;
}

TEST_F(AnswerCursor, AWriteInFlightHoldsItBackAndOneLeftByAConnectionThatIsGoneDoesNot) {
  const struct {
    const char* answer;
    std::function<std::int64_t()> cursor;
  } answers[] = {{"map data", mapDataCursor},
                 {"assortments", assortmentsCursor},
                 {"destination clients", destinationClientsCursor}};
  const std::int64_t now = scalar("SELECT UNIX_TIMESTAMP()");

  // Another process's write, registered 100 s ago on a connection that lives.
  auto other = vd::mysql::Pool::open(vd::testing::dataSource());
  ASSERT_TRUE(other);
  auto writer = (*other)->connection();
  ASSERT_TRUE(writer);
  const std::string holder = "vd.live.test" + vd::utils::NewID();
  ASSERT_EQ(writer->scalar<std::int64_t>("SELECT GET_LOCK(?, 0)", holder).value_or(0), 1);
  ASSERT_TRUE(writer->exec("INSERT INTO sync_writes (holder, stamp) VALUES (?, ?)", holder, now - 100));
  for (const auto& a : answers) EXPECT_EQ(a.cursor(), now - 101) << a.answer;

  // Its connection goes (the process died): its lock is free, its entry no
  // longer counts and is removed.
  const std::int64_t id = writer->scalar<std::int64_t>("SELECT CONNECTION_ID()").value_or(0);
  exec("KILL ?", id);
  for (int i = 0; i < 500 && scalar("SELECT IS_USED_LOCK(?) IS NOT NULL", holder) == 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const auto& a : answers) EXPECT_GE(a.cursor(), now - 1) << a.answer;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_writes"), 0);
}

// A link changed after the peer's cursor (a client attached, or the place
// shared again) brings every certificate of its client and its own, however
// old: the peer's cursor says nothing of them yet.
TEST_F(AnswerCursor, ALinkNewToThePeerBringsItsOlderCertificates) {
  for (const char* table :
       {"shared_destination_clients", "shared_clients", "client_certificates", "destination_certificates"}) {
    exec("DELETE FROM " + std::string(table));
  }
  for (const auto& [link, client, changed] : {std::tuple{"l-old", "C-old", 1}, std::tuple{"l-new", "C-new", 5000}}) {
    seed("shared_destination_clients", {{"id", std::string(link)},
                                        {"destination_id", "d-cursor"},
                                        {"client_id", std::string(client)},
                                        {"federation_id", std::string(kOwn)},
                                        {"federation_name", "X"},
                                        {"created_at", changed},
                                        {"updated_at", changed}});
    seed("shared_clients", {{"id", std::string(client)},
                            {"name", "Klients"},
                            {"federation_id", std::string(kOwn)},
                            {"federation_name", "X"},
                            {"created_at", 1},
                            {"updated_at", 1}});
    seed("client_certificates", {{"id", "cc-" + std::string(client)},
                                 {"client_id", std::string(client)},
                                 {"cert_type_id", "type1"},
                                 {"cert_number", "N"},
                                 {"valid_from", 1},
                                 {"valid_to", 2},
                                 {"printable", 1},
                                 {"created_at", 1},
                                 {"updated_at", 1}});
    seed("destination_certificates", {{"id", "dc-" + std::string(link)},
                                      {"destination_client_id", std::string(link)},
                                      {"cert_id", "cc-" + std::string(client)},
                                      {"cert_type_id", "type1"},
                                      {"created_at", 1},
                                      {"updated_at", 1}});
  }
  const Reply r = peerGet(&vd::api::PeerClientExports::getFederationDestinationClients,
                          "/api/federation/destinations/d-cursor/clients?since=3000", {{"id", "d-cursor"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const auto d = r.as<FederationDestinationClientsData>();
  EXPECT_EQ(idsOf(d.ClientCerts), Ids{"cc-C-new"});
  EXPECT_EQ(idsOf(d.WarehouseClientCerts), Ids{"dc-l-new"});
}

}  // namespace
}  // namespace peer_clients_test

}  // namespace integration_peer_clients
