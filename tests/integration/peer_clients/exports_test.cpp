// The peer answers about a logyard's and a warehouse's clients: the
// assortments data (full, change set, no source), the contract test at the
// build's second, a destination's clients and a warehouse client's invoices.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "domain/peer_client_exports.hpp"
#include "fixture.hpp"

namespace integration_peer_clients {

namespace peer_clients_test {
namespace {

using vd::domain::FederationAssortmentData;
using vd::domain::FederationDestinationClientsData;
using vd::domain::WarehouseAssortmentAnswer;
using vd::domain::WarehouseInvoicesAnswer;
using Ids = std::vector<std::string>;

class PeerClientExports : public ::testing::Test {
 protected:
  void SetUp() override {
    db();
    useCompany();
    useIdentity();
    for (const char* table :
         {"shared_source_specifications", "shared_source_forwards", "shared_source_harvests",
          "shared_consumer_contracts", "shared_consumer_contracts_details", "departments", "banks", "company_forms",
          "company_certificates", "certificate_types", "source_permits", "source_licenses", "source_certificates",
          "source_eudr_codes", "destinations", "shared_destination_clients", "shared_clients", "client_certificates",
          "destination_certificates", "warehouse_invoices", "warehouse_eudr_codes", "warehouse_forwards"}) {
      exec("DELETE FROM " + std::string(table));
    }
  }
};

void addSpecification(const std::string& id, const std::string& source, const std::string& federation,
                      std::int64_t updated_at = 1000) {
  exec("INSERT INTO shared_source_specifications VALUES (?, ?, 'attr', '', ?, 'X', 1000, ?, 0)", id, source,
       federation, updated_at);
}
void addContract(const std::string& id, const std::string& client, std::int64_t from, std::int64_t to,
                 const std::string& federation = kOwn, std::int64_t deleted_at = 0) {
  exec("INSERT INTO shared_consumer_contracts VALUES (?, ?, 'L-1', ?, ?, ?, 'X', 1000, 1000, ?)", id, client, from, to,
       federation, deleted_at);
  exec("INSERT INTO shared_consumer_contracts_details VALUES (?, ?, 'attr', 'dest', 10, 20, ?, 'X', 1000, 1000, 0)",
       "line-" + id, id, federation);
}

TEST_F(PeerClientExports, AssortmentsAnswerFullChangeSetAndNoSource) {
  const std::int64_t t = now();
  addSpecification("spec1", "S", kOwn);
  addSpecification("spec2", "S", kOwn, 5000);
  addSpecification("spec3", "S2", kOwn);
  addSpecification("spec-partner", "S", kPartner);
  exec("INSERT INTO shared_source_forwards VALUES ('fw1', 'L', 'spec1', 5, 'u', ?, 'X', 1000, 1000, 0)", kOwn);
  exec("INSERT INTO shared_source_forwards VALUES ('fw2', 'L2', 'spec3', 5, 'u', ?, 'X', 1000, 1000, 0)", kOwn);
  exec("INSERT INTO shared_source_harvests VALUES ('h1', 'S', 'spec1', 5, 'u', ?, 'X', 1000, 1000, 0)", kOwn);
  exec("INSERT INTO shared_source_harvests VALUES ('h-partner', 'S', 'spec1', 5, 'u', ?, 'X', 1000, 1000, 0)",
       kPartner);
  addContract("c-now", "K", t - 3600, t + 3600);
  addContract("c-ended", "K", t - 3 * 86400, t - 86400);
  addContract("c-future", "K", t + 86400, t + 3 * 86400);
  addContract("c-deleted", "K", t - 3 * 86400, t - 86400, kOwn, 1000);
  addContract("c-other-client", "K2", t - 3600, t + 3600);
  addContract("c-partner", "K", t - 3600, t + 3600, kPartner);
  exec("INSERT INTO departments VALUES ('dep1', '', 'Birojs', '', '', '', '', 1000, 1000, 0)");
  exec("INSERT INTO banks VALUES ('bank1', 'Banka', 'B1', 1000, 1000, 0)");
  exec("INSERT INTO company_forms VALUES ('form1', 'SIA', 1000, 1000, 0)");
  exec("INSERT INTO company_certificates VALUES ('cert1', 'type1', 'N-1', 1, 2, 1000, 1000, 0)");
  exec("INSERT INTO certificate_types VALUES ('type1', 'FSC', 'F', 1000, 1000, 0)");
  exec("INSERT INTO source_permits VALUES ('per1', 'S', 'P-1', 'A', 'B', 'C', 'D', 1, 2, '', 1000, 1000, 0)");
  exec("INSERT INTO source_permits VALUES ('per2', 'S2', 'P-2', 'A', 'B', 'C', 'D', 1, 2, '', 1000, 1000, 0)");
  exec("INSERT INTO source_licenses VALUES ('lic1', 'S', 'L-1', '', '', '[]', 1, 2, '', 1000, 1000, 0)");
  exec("INSERT INTO source_certificates VALUES ('sc1', 'S', 'cert1', 1000, 1000, 0)");
  exec("INSERT INTO source_eudr_codes VALUES ('eu1', 'S', 'EU-1', 3, 1000, 1000, 0)");
  exec("INSERT INTO source_eudr_codes VALUES ('eu1-again', 'S', ' eu-1 ', 4, 1000, 1000, 0)");
  exec("INSERT INTO source_eudr_codes VALUES ('eu2', 'S', 'EU-2', 5, 1000, 1000, 0)");

  struct Case {
    std::string name, query;
    bool incremental;
    Ids specifications, forwards, harvests, departments, banks, permits, licenses, source_certificates, eudr;
  } cases[] = {
      {"full", "?logyardSourceID=S&logyardID=L&clientID=K", false, {"spec1", "spec2"}, {"fw1"}, {"h1"},
       {"dep1", kCompanyID}, {"bank1"}, {"per1"}, {"lic1"}, {"sc1"}, {"eu1", "eu2"}},
      {"change set", "?logyardSourceID=S&logyardID=L&clientID=K&since=3000", true, {"spec2"}, {}, {}, {kCompanyID}, {},
       {}, {}, {}, {}},
      {"no source or logyard", "?logyardSourceID=&logyardID=&clientID=K", false, {"spec1", "spec2", "spec3"},
       {"fw1", "fw2"}, {}, {"dep1", kCompanyID}, {"bank1"}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    Reply r = peerGet(&vd::api::PeerClientExports::getFederationAssortment, "/api/federation/assortments/get" + c.query);
    ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
    const std::vector<std::string> keys = keysOf(r.body);
    EXPECT_EQ(keys.size(), 18u) << c.name;
    EXPECT_EQ(keys, sorted(keys)) << c.name;
    const auto a = r.as<FederationAssortmentData>();
    EXPECT_EQ(a.IsIncremental, c.incremental) << c.name;
    EXPECT_EQ(a.FederationID, kOwn) << c.name;
    EXPECT_EQ(a.FederationName, kCompanyName) << c.name;
    EXPECT_EQ(idsOf(a.Specifications), c.specifications) << c.name;
    EXPECT_EQ(idsOf(a.Forwards), c.forwards) << c.name;
    EXPECT_EQ(idsOf(a.Harvests), c.harvests) << c.name;
    for (const auto& s : a.Specifications) EXPECT_EQ(s.FederationID, kOwn) << c.name;
    // Every contract of the client under this server's id, whatever the
    // cursor; the lines of the one in force only.
    EXPECT_EQ(idsOf(a.Contracts), (Ids{"c-deleted", "c-ended", "c-future", "c-now"})) << c.name;
    EXPECT_EQ(idsOf(a.SharedConsumerContractDetails), Ids{"line-c-now"}) << c.name;
    ASSERT_FALSE(a.Departments.empty()) << c.name;
    EXPECT_EQ(a.Departments.back().ID, kCompanyID) << c.name;
    EXPECT_EQ(a.Departments.back().FederationID, kOwn) << c.name;
    EXPECT_EQ(idsOf(a.Departments), sorted(c.departments)) << c.name;
    EXPECT_EQ(idsOf(a.Banks), c.banks) << c.name;
    EXPECT_EQ(idsOf(a.Forms), c.banks.empty() ? Ids{} : Ids{"form1"}) << c.name;
    EXPECT_EQ(idsOf(a.Certificates), c.banks.empty() ? Ids{} : Ids{"cert1"}) << c.name;
    EXPECT_EQ(idsOf(a.CertificateTypes), c.banks.empty() ? Ids{} : Ids{"type1"}) << c.name;
    EXPECT_EQ(idsOf(a.AllPermits), c.permits) << c.name;
    EXPECT_EQ(idsOf(a.AllLicenses), c.licenses) << c.name;
    EXPECT_EQ(idsOf(a.AllSourceCertificates), c.source_certificates) << c.name;
    EXPECT_EQ(idsOf(a.EudrCodes), c.eudr) << c.name;
  }

  Reply bad = peerGet(&vd::api::PeerClientExports::getFederationAssortment, "/api/federation/assortments/get?clientID=K&since=x");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Invalid 'since' parameter\n");
}

TEST_F(PeerClientExports, ContractsInForceStrictlyBetweenTheirDatesAtTheBuildsClock) {
  const std::int64_t t = 2000000000;
  addContract("from-before-to-after", "K", t - 1, t + 1);
  addContract("ends-this-second", "K", t - 10, t);
  addContract("begins-this-second", "K", t, t + 10);
  auto built = vd::testing::handlers::Env::get().app().peer_client_exports.BuildFederationAssortmentData("", "", "K", 0,
                                                                                     [t] { return t; });
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(idsOf(built->Contracts).size(), 3u);
  EXPECT_EQ(idsOf(built->SharedConsumerContractDetails), Ids{"line-from-before-to-after"});
  // The cursor lies a second before the build began.
  EXPECT_EQ(built->SyncTimestamp, t - 1);
}

TEST_F(PeerClientExports, DestinationClientsOfASharedDestinationOnly) {
  addDestination("d-private", false);
  addDestination("d-shared", true);
  exec("INSERT INTO shared_destination_clients VALUES ('link1', 'd-shared', 'C1', ?, 'X', '', '', 1, 0, 1, 1, 0)",
       kOwn);
  exec("INSERT INTO shared_destination_clients VALUES ('link2', 'd-shared', 'C2', ?, 'X', '', '', 0, 0, 1, 1, 5)",
       kOwn);
  exec("INSERT INTO shared_destination_clients VALUES ('link3', 'd-other', 'C3', ?, 'X', '', '', 0, 0, 1, 1, 0)",
       kOwn);
  for (const char* client : {"C1", "C2", "C3"}) {
    exec("INSERT INTO shared_clients VALUES (?, '', '', 'Klients', '', '', '', '', '', '', '', '', '', '', '', 0, '', "
         "?, 'X', 1, 1, 0)",
         std::string(client), std::string(kOwn));
    exec("INSERT INTO client_certificates VALUES (?, ?, 'type1', 'N', 1, 2, 1, 1, 1, 0)", "cc-" + std::string(client),
         std::string(client));
  }
  exec("INSERT INTO destination_certificates VALUES ('dcert1', 'link1', 'cert1', 'type1', 1, 1, 0)");
  exec("INSERT INTO destination_certificates VALUES ('dcert3', 'link3', 'cert1', 'type1', 1, 1, 0)");

  Reply unshared = peerGet(&vd::api::PeerClientExports::getFederationDestinationClients, "/api/federation/destinations/d-private/clients",
                           {{"id", "d-private"}});
  EXPECT_EQ(unshared.status, 200);
  EXPECT_EQ(unshared.body, "{}\n");
  EXPECT_EQ(peerGet(&vd::api::PeerClientExports::getFederationDestinationClients, "/api/federation/destinations/none/clients",
                    {{"id", "none"}})
                .status,
            400);

  exec("UPDATE client_certificates SET updated_at = 5000 WHERE id = 'cc-C2'");

  // The links and their clients whatever the cursor; the certificates by it.
  struct Case {
    std::string query;
    bool incremental;
    Ids client_certs, warehouse_certs;
  } cases[] = {
      {"", false, {"cc-C1", "cc-C2"}, {"dcert1"}},
      {"?since=3000", true, {"cc-C2"}, {}},
  };
  for (const auto& c : cases) {
    Reply r = peerGet(&vd::api::PeerClientExports::getFederationDestinationClients,
                      "/api/federation/destinations/d-shared/clients" + c.query, {{"id", "d-shared"}});
    ASSERT_EQ(r.status, 200) << c.query << ": " << r.body;
    EXPECT_EQ(keysOf(r.body), (Ids{"clientCerts", "clients", "destinationClients", "federation_id",
                                   "federation_name", "is_incremental", "sync_timestamp", "warehouseClientCerts"}));
    const auto d = r.as<FederationDestinationClientsData>();
    EXPECT_EQ(idsOf(d.DestinationClients), (Ids{"link1", "link2"})) << c.query;
    EXPECT_EQ(idsOf(d.Clients), (Ids{"C1", "C2"})) << c.query;
    EXPECT_EQ(idsOf(d.ClientCerts), c.client_certs) << c.query;
    EXPECT_EQ(idsOf(d.WarehouseClientCerts), c.warehouse_certs) << c.query;
    EXPECT_EQ(d.IsIncremental, c.incremental) << c.query;
    EXPECT_EQ(d.FederationID, kOwn) << c.query;
    EXPECT_GT(d.SyncTimestamp, 0) << c.query;
  }
}

TEST_F(PeerClientExports, WarehouseInvoicesWithOneLiveCodePerNumber) {
  exec("INSERT INTO warehouse_invoices VALUES ('inv1', 'W', 'C', 'N-1', 1, 10, '', 100, 100, 0)");
  exec("INSERT INTO warehouse_invoices VALUES ('inv2', 'W', 'C', 'N-2', 1, 10, '', 200, 200, 0)");
  exec("INSERT INTO warehouse_eudr_codes VALUES ('a1', 'W', 'C', 'inv1', 'A-1', 1, 1, 100, 100, 0)");
  exec("INSERT INTO warehouse_eudr_codes VALUES ('a2', 'W', 'C', 'inv1', 'A-2', 2, 0, 100, 100, 0)");
  // The same number twice: the older row deleted, the newer one live.
  exec("INSERT INTO warehouse_eudr_codes VALUES ('b0', 'W', 'C', 'inv2', 'b-7', 3, 1, 50, 50, 60)");
  exec("INSERT INTO warehouse_eudr_codes VALUES ('b1', 'W', 'C', 'inv2', ' B-7 ', 3, 1, 200, 200, 0)");
  exec("INSERT INTO warehouse_eudr_codes VALUES ('x1', 'W', 'other', 'inv9', 'X-1', 3, 1, 200, 200, 0)");
  exec("INSERT INTO warehouse_forwards VALUES ('f1', 'W', 'C', 'inv1', 'attr', '2.5', '3', '', 'u', '', 1, 1, 0)");
  exec("INSERT INTO warehouse_forwards VALUES ('f2', 'W', 'C', 'inv1', 'attr', '1', '3', '', 'u', '', 1, 1, 0)");

  Reply r = peerGet(&vd::api::PeerClientExports::getFederationWarehouseInvoices, "/api/federation/warehouse/W/client/C/warehouse-invoices/get",
                    {{"id", "W"}, {"cid", "C"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(keysOf(r.body), (Ids{"eudr", "federation_id", "federation_name", "incomingInvoice"}));
  const auto a = r.as<WarehouseInvoicesAnswer>();
  EXPECT_EQ(idsOf(a.IncomingInvoices), (Ids{"inv1", "inv1", "inv2"}));
  EXPECT_EQ(idsOf(a.EudrCodes), (Ids{"a1", "a2", "b1"}));
  for (const auto& e : a.EudrCodes) EXPECT_TRUE(e.EudrIsActive.has_value()) << e.ID;
  EXPECT_EQ(a.FederationID, kOwn);
  EXPECT_EQ(a.FederationName, kCompanyName);

  Reply lines = peerGet(&vd::api::PeerClientExports::getFederationWarehouseAssortment, "/api/federation/warehouse-assortment/invoice/inv1",
                        {{"id", "inv1"}});
  ASSERT_EQ(lines.status, 200) << lines.body;
  EXPECT_EQ(keysOf(lines.body), Ids{"attribute"});
  const auto l = lines.as<WarehouseAssortmentAnswer>();
  EXPECT_EQ(idsOf(l.Attributes), (Ids{"f1", "f2"}));
  for (const auto& line : l.Attributes) {
    EXPECT_EQ(line.FederationID, kCompanyID);
    EXPECT_EQ(line.FederationName, kCompanyName);
  }
}

}  // namespace
}  // namespace peer_clients_test

}  // namespace integration_peer_clients
