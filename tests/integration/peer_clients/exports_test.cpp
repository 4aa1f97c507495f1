// The peer answers about a logyard's and a warehouse's clients: the
// assortments data (full, change set, no source), the contract test at the
// build's second, a destination's clients and a warehouse client's invoices.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/peer_client_exports.hpp"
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

// The tests compare complete lists of ids, so a row left behind by another test would break them.
// That is why the tables are emptied before each test, and a test that seeds a further table
// should have it added to the list.
class PeerClientExports : public ::testing::Test {
 protected:
  // Cleaning happens before a test and not after it, so the rows of a failed test can still be
  // looked at until the next one starts.
  void SetUp() override {
    db();
    useCompany();
    useIdentity();
    for (const char* table : {"shared_source_specifications",
                              "shared_source_forwards",
                              "shared_source_harvests",
                              "shared_consumer_contracts",
                              "shared_consumer_contracts_details",
                              "departments",
                              "banks",
                              "company_forms",
                              "company_certificates",
                              "certificate_types",
                              "source_permits",
                              "source_licenses",
                              "source_certificates",
                              "source_eudr_codes",
                              "destinations",
                              "shared_destination_clients",
                              "shared_clients",
                              "client_certificates",
                              "destination_certificates",
                              "warehouse_invoices",
                              "warehouse_eudr_codes",
                              "warehouse_forwards"}) {
      // A table name cannot be bound as a statement parameter, so it is joined into the text; the
      // names come from the fixed list above.
      exec("DELETE FROM " + std::string(table));
    }
  }
};

// The default stamp of 1000 lies before the cursor of 3000 used below. A row that should appear in
// a change set has to be given a later one, such as 5000.
void addSpecification(const std::string& id, const std::string& source, const std::string& federation,
                      std::int64_t updated_at = 1000) {
  seed("shared_source_specifications", {{"id", id},
                                        {"source_id", source},
                                        {"attributes_id", "attr"},
                                        {"federation_id", federation},
                                        {"federation_name", "X"},
                                        {"created_at", 1000},
                                        {"updated_at", updated_at}});
}
// Seeds a contract together with one line, whose id is "line-" and the contract's id. A test can
// thus tell from the line ids which contracts had their lines sent. The deletion stamp goes on the
// contract alone; the line itself is never marked as deleted.
void addContract(const std::string& id, const std::string& client, std::int64_t from, std::int64_t to,
                 const std::string& federation = kOwn, std::int64_t deleted_at = 0) {
  seed("shared_consumer_contracts", {{"id", id},
                                     {"client_id", client},
                                     {"contract_nr", "L-1"},
                                     {"date_from", from},
                                     {"date_to", to},
                                     {"federation_id", federation},
                                     {"federation_name", "X"},
                                     {"created_at", 1000},
                                     {"updated_at", 1000},
                                     {"deleted_at", deleted_at}});
  seed("shared_consumer_contracts_details", {{"id", "line-" + id},
                                             {"contract_id", id},
                                             {"specification_id", "attr"},
                                             {"destination_id", "dest"},
                                             {"amount", 10},
                                             {"price", 20},
                                             {"federation_id", federation},
                                             {"federation_name", "X"},
                                             {"created_at", 1000},
                                             {"updated_at", 1000}});
}

// The seed mixes rows that belong in the answer with rows that miss it by one property: another
// source, logyard, client or federation, or an old stamp. The same data is then asked for in three
// ways, and each case lists exactly what must come back.
TEST_F(PeerClientExports, AssortmentsAnswerFullChangeSetAndNoSource) {
  // The contract dates below are offsets from this moment of an hour or more, so the seconds the
  // test takes cannot move a contract into or out of force.
  const std::int64_t t = now();
  addSpecification("spec1", "S", kOwn);
  // The one specification stamped after 3000, and so the one the change set returns.
  addSpecification("spec2", "S", kOwn, 5000);
  // It hangs on source "S2", so it appears just when no source is named.
  addSpecification("spec3", "S2", kOwn);
  // It matches source "S" but carries the partner's federation id, so none of the cases may return
  // it.
  addSpecification("spec-partner", "S", kPartner);
  seed("shared_source_forwards", {{"id", "fw1"},
                                  {"logyard_id", "L"},
                                  {"specification_id", "spec1"},
                                  {"amount", 5},
                                  {"created_by", "u"},
                                  {"federation_id", kOwn},
                                  {"federation_name", "X"},
                                  {"created_at", 1000},
                                  {"updated_at", 1000}});
  // Its logyard and its specification's source both differ from those asked for in the first two
  // cases. It therefore shows up just in the case that names neither.
  seed("shared_source_forwards", {{"id", "fw2"},
                                  {"logyard_id", "L2"},
                                  {"specification_id", "spec3"},
                                  {"amount", 5},
                                  {"created_by", "u"},
                                  {"federation_id", kOwn},
                                  {"federation_name", "X"},
                                  {"created_at", 1000},
                                  {"updated_at", 1000}});
  // The harvest is returned in the full answer alone. Without a source the list is empty, although
  // the forwards then come for all logyards.
  seed("shared_source_harvests", {{"id", "h1"},
                                  {"source_id", "S"},
                                  {"specification_id", "spec1"},
                                  {"amount", 5},
                                  {"created_by", "u"},
                                  {"federation_id", kOwn},
                                  {"federation_name", "X"},
                                  {"created_at", 1000},
                                  {"updated_at", 1000}});
  // A twin of "h1" under the partner's federation id; it must stay out even when its source is
  // asked for.
  seed("shared_source_harvests", {{"id", "h-partner"},
                                  {"source_id", "S"},
                                  {"specification_id", "spec1"},
                                  {"amount", 5},
                                  {"created_by", "u"},
                                  {"federation_id", kPartner},
                                  {"federation_name", "X"},
                                  {"created_at", 1000},
                                  {"updated_at", 1000}});
  // In force from an hour ago until an hour from now, which makes it the one contract of client
  // "K" under this server's id whose line is sent.
  addContract("c-now", "K", t - 3600, t + 3600);
  addContract("c-ended", "K", t - 3 * 86400, t - 86400);
  addContract("c-future", "K", t + 86400, t + 3 * 86400);
  // Deleted, and its dates are over too. It is still listed among the contracts, so a peer can
  // learn of the deletion, but its line is not.
  addContract("c-deleted", "K", t - 3 * 86400, t - 86400, kOwn, 1000);
  addContract("c-other-client", "K2", t - 3600, t + 3600);
  // In force and for the right client, but under the partner's federation id, so neither the
  // contract nor its line may appear.
  addContract("c-partner", "K", t - 3600, t + 3600, kPartner);
  // The company's own tables from here to the certificate types are stamped 1000: they come with a
  // full answer, with or without a source, and drop out of the change set.
  seed("departments", {{"id", "dep1"}, {"name", "Birojs"}, {"created_at", 1000}, {"updated_at", 1000}});
  seed("banks", {{"id", "bank1"}, {"name", "Banka"}, {"code", "B1"}, {"created_at", 1000}, {"updated_at", 1000}});
  seed("company_forms", {{"id", "form1"}, {"name", "SIA"}, {"created_at", 1000}, {"updated_at", 1000}});
  seed("company_certificates", {{"id", "cert1"},
                                {"cert_type_id", "type1"},
                                {"cert_number", "N-1"},
                                {"valid_from", 1},
                                {"valid_to", 2},
                                {"created_at", 1000},
                                {"updated_at", 1000}});
  seed("certificate_types",
       {{"id", "type1"}, {"name", "FSC"}, {"code", "F"}, {"created_at", 1000}, {"updated_at", 1000}});
  seed("source_permits", {{"id", "per1"},
                          {"source_id", "S"},
                          {"permit_nr", "P-1"},
                          {"county", "A"},
                          {"parish", "B"},
                          {"cadastre_nr", "C"},
                          {"property", "D"},
                          {"date_from", 1},
                          {"date_to", 2},
                          {"created_at", 1000},
                          {"updated_at", 1000}});
  // The permit of the other source is expected in none of the cases. When no source is named the
  // permits are left out altogether, not returned for all sources.
  seed("source_permits", {{"id", "per2"},
                          {"source_id", "S2"},
                          {"permit_nr", "P-2"},
                          {"county", "A"},
                          {"parish", "B"},
                          {"cadastre_nr", "C"},
                          {"property", "D"},
                          {"date_from", 1},
                          {"date_to", 2},
                          {"created_at", 1000},
                          {"updated_at", 1000}});
  seed("source_licenses", {{"id", "lic1"},
                           {"source_id", "S"},
                           {"license_nr", "L-1"},
                           {"cadastres", "[]"},
                           {"date_from", 1},
                           {"date_to", 2},
                           {"created_at", 1000},
                           {"updated_at", 1000}});
  seed("source_certificates",
       {{"id", "sc1"}, {"source_id", "S"}, {"cert_id", "cert1"}, {"created_at", 1000}, {"updated_at", 1000}});
  seed("source_eudr_codes", {{"id", "eu1"},
                             {"source_id", "S"},
                             {"eudr_nr", "EU-1"},
                             {"eudr_amount", 3},
                             {"created_at", 1000},
                             {"updated_at", 1000}});
  // Once trimmed and compared without case, this is the same number as "EU-1". Both rows are
  // expected in the full answer, so the export does not merge duplicates.
  seed("source_eudr_codes", {{"id", "eu1-again"},
                             {"source_id", "S"},
                             {"eudr_nr", " eu-1 "},
                             {"eudr_amount", 4},
                             {"created_at", 1000},
                             {"updated_at", 1000}});
  seed("source_eudr_codes", {{"id", "eu2"},
                             {"source_id", "S"},
                             {"eudr_nr", "EU-2"},
                             {"eudr_amount", 5},
                             {"created_at", 1000},
                             {"updated_at", 1000}});

  // Forms, certificates and certificate types have no column here, because they come and go
  // together with the banks; the loop derives them from that list.
  struct Case {
    std::string name, query;
    bool incremental;
    Ids specifications, forwards, harvests, departments, banks, permits, licenses, source_certificates, eudr;
  } cases[] = {
      {"full",
       "?logyardSourceID=S&logyardID=L&clientID=K",
       false,
       {"spec1", "spec2"},
       {"fw1"},
       {"h1"},
       {"dep1", kCompanyID},
       {"bank1"},
       {"per1"},
       {"lic1"},
       {"sc1"},
       {"eu1", "eu1-again", "eu2"}},
      {"change set",
       "?logyardSourceID=S&logyardID=L&clientID=K&since=3000",
       true,
       {"spec2"},
       {},
       {},
       {kCompanyID},
       {},
       {},
       {},
       {},
       {}},
      {"no source or logyard",
       "?logyardSourceID=&logyardID=&clientID=K",
       false,
       {"spec1", "spec2", "spec3"},
       {"fw1", "fw2"},
       {},
       {"dep1", kCompanyID},
       {"bank1"},
       {},
       {},
       {},
       {}},
  };
  for (const auto& c : cases) {
    Reply r =
        peerGet(&vd::api::PeerClientExports::getFederationAssortment, "/api/federation/assortments/get" + c.query);
    ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
    // The keys are taken from the raw body, since their number and order are lost once it is
    // parsed into the struct.
    const std::vector<std::string> keys = keysOf(r.body);
    // The count is the same in all three cases, so a list that is empty in the change set still
    // has its key in the answer.
    EXPECT_EQ(keys.size(), 18u) << c.name;
    EXPECT_EQ(keys, sorted(keys)) << c.name;
    const auto a = r.as<FederationAssortmentData>();
    EXPECT_EQ(a.IsIncremental, c.incremental) << c.name;
    EXPECT_EQ(a.FederationID, kOwn) << c.name;
    EXPECT_EQ(a.FederationName, kCompanyName) << c.name;
    EXPECT_EQ(idsOf(a.Specifications), c.specifications) << c.name;
    EXPECT_EQ(idsOf(a.Forwards), c.forwards) << c.name;
    EXPECT_EQ(idsOf(a.Harvests), c.harvests) << c.name;
    // The ids alone would not show whose rows these are, so the federation of each specification
    // is checked as well.
    for (const auto& s : a.Specifications) EXPECT_EQ(s.FederationID, kOwn) << c.name;
    // Every contract of the client under this server's id, whatever the
    // cursor; the lines of the one in force only.
    EXPECT_EQ(idsOf(a.Contracts), (Ids{"c-deleted", "c-ended", "c-future", "c-now"})) << c.name;
    // Of the four contracts listed, three are over or not yet begun, and their lines are held
    // back.
    EXPECT_EQ(idsOf(a.SharedConsumerContractDetails), Ids{"line-c-now"}) << c.name;
    // Calling back() on an empty vector is undefined behaviour, so the test has to stop here if
    // the list is empty.
    ASSERT_FALSE(a.Departments.empty()) << c.name;
    // The company itself is the last entry of the departments, under its own id. It is there in
    // the change set too, where "dep1" is left out for its old stamp.
    EXPECT_EQ(a.Departments.back().ID, kCompanyID) << c.name;
    EXPECT_EQ(a.Departments.back().FederationID, kOwn) << c.name;
    // Where the company's id sorts relative to "dep1" depends on its value, so the expected list
    // is sorted instead of being written in a fixed order.
    EXPECT_EQ(idsOf(a.Departments), sorted(c.departments)) << c.name;
    EXPECT_EQ(idsOf(a.Banks), c.banks) << c.name;
    // An empty bank list marks the change set, for which these three lists must be empty as well;
    // otherwise each holds its single row.
    EXPECT_EQ(idsOf(a.Forms), c.banks.empty() ? Ids{} : Ids{"form1"}) << c.name;
    EXPECT_EQ(idsOf(a.Certificates), c.banks.empty() ? Ids{} : Ids{"cert1"}) << c.name;
    EXPECT_EQ(idsOf(a.CertificateTypes), c.banks.empty() ? Ids{} : Ids{"type1"}) << c.name;
    EXPECT_EQ(idsOf(a.AllPermits), c.permits) << c.name;
    EXPECT_EQ(idsOf(a.AllLicenses), c.licenses) << c.name;
    EXPECT_EQ(idsOf(a.AllSourceCertificates), c.source_certificates) << c.name;
    EXPECT_EQ(idsOf(a.EudrCodes), c.eudr) << c.name;
  }

  // A cursor that is not a number is refused with 400. It is not taken as zero, which would have
  // turned the request into a full answer.
  Reply bad = peerGet(&vd::api::PeerClientExports::getFederationAssortment,
                      "/api/federation/assortments/get?clientID=K&since=x");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Invalid 'since' parameter\n");
}

// The dates meet the clock to the second here, which a test on the real time could not arrange
// reliably. The clock is therefore a fixed value handed to the build.
TEST_F(PeerClientExports, ContractsInForceStrictlyBetweenTheirDatesAtTheBuildsClock) {
  const std::int64_t t = 2000000000;
  // From t - 1 to t + 1, the narrowest span in whole seconds that has t strictly inside it.
  addContract("from-before-to-after", "K", t - 1, t + 1);
  // Its end equals the clock, and that no longer counts as in force.
  addContract("ends-this-second", "K", t - 10, t);
  // Its beginning equals the clock, and that does not count yet.
  addContract("begins-this-second", "K", t, t + 10);
  // The call goes to the operation directly and not through the handler, because the operation
  // takes the clock as its last argument.
  auto built = vd::testing::handlers::Env::get().operations<vd::app::PeerClientExports>().BuildFederationAssortmentData(
      "", "", "K", 0, [t] { return t; });
  ASSERT_TRUE(built) << built.error().message;
  // All three contracts are listed although two are not in force: the dates decide about the lines
  // and not about the contracts.
  EXPECT_EQ(idsOf(built->Contracts).size(), 3u);
  EXPECT_EQ(idsOf(built->SharedConsumerContractDetails), Ids{"line-from-before-to-after"});
  // The cursor lies a second before the build began.
  EXPECT_EQ(built->SyncTimestamp, t - 1);
}

// Three links are seeded: a live one, a deleted one and one on another destination. The first two
// must come back and the third must not, together with its client and certificates.
TEST_F(PeerClientExports, DestinationClientsOfASharedDestinationOnly) {
  addDestination("d-private", false);
  addDestination("d-shared", true);
  seed("shared_destination_clients", {{"id", "link1"},
                                      {"destination_id", "d-shared"},
                                      {"client_id", "C1"},
                                      {"federation_id", kOwn},
                                      {"federation_name", "X"},
                                      {"warehouse", 1},
                                      {"created_at", 1},
                                      {"updated_at", 1}});
  // Deleted but still expected in the answers, with its client and that client's certificate, so
  // the peer can see that the link is gone.
  seed("shared_destination_clients", {{"id", "link2"},
                                      {"destination_id", "d-shared"},
                                      {"client_id", "C2"},
                                      {"federation_id", kOwn},
                                      {"federation_name", "X"},
                                      {"created_at", 1},
                                      {"updated_at", 1},
                                      {"deleted_at", 5}});
  // It belongs to a destination that is never asked for. Its client "C3" and certificate "dcert3"
  // are there to show that the rows are picked through the links.
  seed("shared_destination_clients", {{"id", "link3"},
                                      {"destination_id", "d-other"},
                                      {"client_id", "C3"},
                                      {"federation_id", kOwn},
                                      {"federation_name", "X"},
                                      {"created_at", 1},
                                      {"updated_at", 1}});
  // Each client gets the same kind of rows, the one of the foreign link included, so that the link
  // is what sets them apart.
  for (const char* client : {"C1", "C2", "C3"}) {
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
  }
  // Tied to the link and not to the client: destination_client_id holds the id of the row in
  // shared_destination_clients.
  seed("destination_certificates", {{"id", "dcert1"},
                                    {"destination_client_id", "link1"},
                                    {"cert_id", "cert1"},
                                    {"cert_type_id", "type1"},
                                    {"created_at", 1},
                                    {"updated_at", 1}});
  seed("destination_certificates", {{"id", "dcert3"},
                                    {"destination_client_id", "link3"},
                                    {"cert_id", "cert1"},
                                    {"cert_type_id", "type1"},
                                    {"created_at", 1},
                                    {"updated_at", 1}});

  // A destination that exists but is not shared answers 200 with an empty object, while an unknown
  // id is refused with 400. A caller can therefore tell the two apart.
  Reply unshared = peerGet(&vd::api::PeerClientExports::getFederationDestinationClients,
                           "/api/federation/destinations/d-private/clients", {{"id", "d-private"}});
  EXPECT_EQ(unshared.status, 200);
  EXPECT_EQ(unshared.body, "{}\n");
  EXPECT_EQ(peerGet(&vd::api::PeerClientExports::getFederationDestinationClients,
                    "/api/federation/destinations/none/clients", {{"id", "none"}})
                .status,
            400);

  // The loop above stamped all certificates 1, so this has to come after it. It lifts one of them
  // over the cursor of 3000, and that is the client certificate the second case returns.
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
    // Both cases have the same eight keys, so the empty list of warehouse certificates in the
    // change set is still written out.
    EXPECT_EQ(keysOf(r.body), (Ids{"clientCerts", "clients", "destinationClients", "federation_id", "federation_name",
                                   "is_incremental", "sync_timestamp", "warehouseClientCerts"}));
    const auto d = r.as<FederationDestinationClientsData>();
    // Both links are stamped 1, long before the cursor of 3000, and are still expected in the
    // second case.
    EXPECT_EQ(idsOf(d.DestinationClients), (Ids{"link1", "link2"})) << c.query;
    EXPECT_EQ(idsOf(d.Clients), (Ids{"C1", "C2"})) << c.query;
    EXPECT_EQ(idsOf(d.ClientCerts), c.client_certs) << c.query;
    // The certificate "dcert1" is stamped 1, so it comes with the full answer and is left out for
    // a cursor of 3000.
    EXPECT_EQ(idsOf(d.WarehouseClientCerts), c.warehouse_certs) << c.query;
    EXPECT_EQ(d.IsIncremental, c.incremental) << c.query;
    EXPECT_EQ(d.FederationID, kOwn) << c.query;
    // This answer is built on the real clock, so the exact value is unknown and just its presence
    // is checked.
    EXPECT_GT(d.SyncTimestamp, 0) << c.query;
  }
}

// Two invoices of one client, with codes and forwards of several shapes, are read through two
// endpoints: first the invoices with the codes, then the lines of one invoice.
TEST_F(PeerClientExports, WarehouseInvoicesWithEveryCodeOfTheClient) {
  seed("warehouse_invoices", {{"id", "inv1"},
                              {"warehouse_id", "W"},
                              {"client_id", "C"},
                              {"invoice_nr", "N-1"},
                              {"date", 10},
                              {"created_at", 100},
                              {"updated_at", 100}});
  seed("warehouse_invoices", {{"id", "inv2"},
                              {"warehouse_id", "W"},
                              {"client_id", "C"},
                              {"invoice_nr", "N-2"},
                              {"date", 10},
                              {"created_at", 200},
                              {"updated_at", 200}});
  seed("warehouse_eudr_codes", {{"id", "a1"},
                                {"warehouse_id", "W"},
                                {"client_id", "C"},
                                {"warehouse_invoice_id", "inv1"},
                                {"eudr_nr", "A-1"},
                                {"eudr_amount", 1},
                                {"is_active", 1},
                                {"created_at", 100},
                                {"updated_at", 100}});
  // This code leaves is_active out of the seed, so the check further down that each code carries a
  // value covers the column's default as well.
  seed("warehouse_eudr_codes", {{"id", "a2"},
                                {"warehouse_id", "W"},
                                {"client_id", "C"},
                                {"warehouse_invoice_id", "inv1"},
                                {"eudr_nr", "A-2"},
                                {"eudr_amount", 2},
                                {"created_at", 100},
                                {"updated_at", 100}});
  // The same number twice: the older row deleted, the newer one live; both
  // go out, and so does a code without a number.
  seed("warehouse_eudr_codes", {{"id", "b0"},
                                {"warehouse_id", "W"},
                                {"client_id", "C"},
                                {"warehouse_invoice_id", "inv2"},
                                {"eudr_nr", "b-7"},
                                {"eudr_amount", 3},
                                {"is_active", 1},
                                {"created_at", 50},
                                {"updated_at", 50},
                                {"deleted_at", 60}});
  // Trimmed and without regard to case it equals the "b-7" of the row before. Both ids are
  // expected, so the number is not used to drop either of them.
  seed("warehouse_eudr_codes", {{"id", "b1"},
                                {"warehouse_id", "W"},
                                {"client_id", "C"},
                                {"warehouse_invoice_id", "inv2"},
                                {"eudr_nr", " B-7 "},
                                {"eudr_amount", 3},
                                {"is_active", 1},
                                {"created_at", 200},
                                {"updated_at", 200}});
  // Its invoice "inv3" is not seeded. The code is still expected, so the codes are picked by
  // client and do not depend on an invoice that exists.
  seed("warehouse_eudr_codes", {{"id", "n0"},
                                {"warehouse_id", "W"},
                                {"client_id", "C"},
                                {"warehouse_invoice_id", "inv3"},
                                {"eudr_nr", " "},
                                {"eudr_amount", 1},
                                {"created_at", 300},
                                {"updated_at", 300}});
  // It differs from the expected codes in its client, and must be left out although the warehouse
  // is the same.
  seed("warehouse_eudr_codes", {{"id", "x1"},
                                {"warehouse_id", "W"},
                                {"client_id", "other"},
                                {"warehouse_invoice_id", "inv9"},
                                {"eudr_nr", "X-1"},
                                {"eudr_amount", 3},
                                {"is_active", 1},
                                {"created_at", 200},
                                {"updated_at", 200}});
  seed("warehouse_forwards", {{"id", "f1"},
                              {"warehouse_id", "W"},
                              {"client_id", "C"},
                              {"warehouse_invoice_id", "inv1"},
                              {"attribute_id", "attr"},
                              {"amount", "2.5"},
                              {"price", "3"},
                              {"created_by", "u"},
                              {"created_at", 1},
                              {"updated_at", 1}});
  // Same invoice, attribute and price as "f1". The two must stay separate lines and not be added
  // up to 3.5.
  seed("warehouse_forwards", {{"id", "f2"},
                              {"warehouse_id", "W"},
                              {"client_id", "C"},
                              {"warehouse_invoice_id", "inv1"},
                              {"attribute_id", "attr"},
                              {"amount", "1"},
                              {"price", "3"},
                              {"created_by", "u"},
                              {"created_at", 1},
                              {"updated_at", 1}});

  // The handler is called directly, so the path parameters are passed beside the URL: id is the
  // warehouse and cid the client.
  Reply r = peerGet(&vd::api::PeerClientExports::getFederationWarehouseInvoices,
                    "/api/federation/warehouse/W/client/C/warehouse-invoices/get", {{"id", "W"}, {"cid", "C"}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The list of invoices goes out under the singular key "incomingInvoice", although the field is
  // named IncomingInvoices.
  EXPECT_EQ(keysOf(r.body), (Ids{"eudr", "federation_id", "federation_name", "incomingInvoice"}));
  const auto a = r.as<WarehouseInvoicesAnswer>();
  // The list holds rows and not distinct invoices: "inv1" comes twice and "inv2" once. In the seed
  // "inv1" has two live codes and two forwards, while "inv2" has one live code and no forward.
  // Whoever reads this answer has to expect the same id more than once.
  EXPECT_EQ(idsOf(a.IncomingInvoices), (Ids{"inv1", "inv1", "inv2"}));
  // All five codes of the client are here: the deleted one, the one without a number and the one
  // without its invoice included. The other client's "x1" is not.
  EXPECT_EQ(idsOf(a.EudrCodes), (Ids{"a1", "a2", "b0", "b1", "n0"}));
  for (const auto& e : a.EudrCodes) EXPECT_TRUE(e.EudrIsActive.has_value()) << e.ID;
  EXPECT_EQ(a.FederationID, kOwn);
  EXPECT_EQ(a.FederationName, kCompanyName);

  // The second endpoint needs the invoice id alone; neither warehouse nor client is part of the
  // request.
  Reply lines = peerGet(&vd::api::PeerClientExports::getFederationWarehouseAssortment,
                        "/api/federation/warehouse-assortment/invoice/inv1", {{"id", "inv1"}});
  ASSERT_EQ(lines.status, 200) << lines.body;
  EXPECT_EQ(keysOf(lines.body), Ids{"attribute"});
  const auto l = lines.as<WarehouseAssortmentAnswer>();
  EXPECT_EQ(idsOf(l.Attributes), (Ids{"f1", "f2"}));
  // The lines carry the company's id as their federation id, whereas the invoices answer above
  // carries this server's federation id. The two constants must not be swapped here.
  for (const auto& line : l.Attributes) {
    EXPECT_EQ(line.FederationID, kCompanyID);
    EXPECT_EQ(line.FederationName, kCompanyName);
  }
}

}  // namespace
}  // namespace peer_clients_test

}  // namespace integration_peer_clients
