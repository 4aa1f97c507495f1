// Destination clients: attaching, detaching, the warehouse configuration,
// the certificates and the department check.

#include <gtest/gtest.h>

#include "app/short_names.hpp"
#include "domain/clients.hpp"
#include "fixture.hpp"

namespace integration_destinations {

namespace destinations_test {
namespace {

// Attaching again makes a new link row instead of reviving the detached one, so certificates hung
// on the old row do not return. The place is created shared, so that the copy of the link can be
// checked too.
TEST(DestinationClients, AttachDetachAndAttachAgain) {
  federated();
  const Destination d = created("Klientu", true);
  const std::string client = addClient();
  ASSERT_EQ(attach(d.ID, client).status, 200);
  EXPECT_EQ(attach(d.ID, client).status, 400);
  // One link row exists at this point, so no deleted_at filter is needed. The later query needs
  // it, because the detached row stays in the table.
  const auto first = scalar<std::string>("SELECT id FROM destination_clients WHERE destination_id = ?", d.ID);
  // The shared copy carries the same id as the link it was made from.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_destination_clients WHERE id = ?", first), 1);
  // Ties a certificate to the first link row, to see whether the second link picks it up.
  seed("destination_certificates", {{"id", "dc1"},
                                    {"destination_client_id", first},
                                    {"cert_id", "cert"},
                                    {"cert_type_id", "type"},
                                    {"created_at", 1},
                                    {"updated_at", 1}});

  Reply detached = detach(d.ID, client);
  EXPECT_EQ(detached.status, 200);
  EXPECT_EQ(detached.body, "");
  ASSERT_EQ(attach(d.ID, client).status, 200);
  const auto second =
      scalar<std::string>("SELECT id FROM destination_clients WHERE destination_id = ? AND deleted_at = 0", d.ID);
  EXPECT_NE(second, first);
  Reply row = destinationClient(d.ID, client, "local");
  ASSERT_EQ(row.status, 200) << row.body;
  EXPECT_EQ(row.content_type, "application/json");
  // With no certificates the key is left out of the answer altogether, not sent as null or as an
  // empty list.
  EXPECT_EQ(row.body.find("certificates"), std::string::npos) << row.body;
}

// The client is new, so a single link row under its id would show that the refused request had
// written something.
TEST(DestinationClients, AttachingToAnUnknownPlaceStoresNothing) {
  federated();
  const std::string client = addClient();
  EXPECT_EQ(attach("nosuchplace", client).status, 400);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM destination_clients WHERE client_id = ?", client), 0);
}

// The company can be attached under its own id without an addClient call. The answer is a client
// entry with the company's id and name.
TEST(DestinationClients, AttachingTheCompanyAnswersItsOwnEntry) {
  federated();
  const Destination d = created("Uzņēmums", false);
  Reply r = attach(d.ID, kCompanyID);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto c = r.as<vd::domain::Client>();
  EXPECT_EQ(c.ID, kCompanyID);
  EXPECT_EQ(c.Name, kCompanyName);
  EXPECT_FALSE(c.Einvoice);
  EXPECT_EQ(c.Global_ID, "");
  // The place was created unshared, so the link gets no shared copy.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_destination_clients WHERE destination_id = ?", d.ID), 0);
}

// Each request replaces the whole list of the link. Certificates missing from the list are marked
// deleted but keep their rows, and one that returns is revived in its old row.
TEST(DestinationClients, ReplacingCertificatesRevivesARemovedOneInItsOldRow) {
  federated();
  const Destination d = created("Sertifikāti", false);
  const std::string client = addClient();
  ASSERT_EQ(attach(d.ID, client).status, 200);
  // Certificates belong to the link between client and place, so the requests name the link's id,
  // not that of the client or the place.
  const auto dc = scalar<std::string>("SELECT id FROM destination_clients WHERE destination_id = ?", d.ID);
  // Wraps the certificate objects, separated by commas, into a full request for this link.
  auto set = [&](const std::string& list) {
    return certificates(R"({"certNumbers":[)" + list + R"(],"destinationClientID":")" + dc + R"("})");
  };
  Reply r = set(R"({"id":"A","cert_type_id":"T"},{"id":"B","cert_type_id":"T"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "Destination certificates updated successfully");
  // Joins id and creation time into one value, so that a single comparison later shows whether A
  // came back in the same row with its first creation time.
  const auto a = scalar<std::string>(
      "SELECT CONCAT(id, '|', created_at) FROM destination_certificates WHERE cert_id = 'A' AND destination_client_id "
      "= ?",
      dc);
  // Leaving A out removes it, so B is the one live row.
  ASSERT_EQ(set(R"({"id":"B","cert_type_id":"T"})").status, 200);
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM destination_certificates WHERE destination_client_id = ? AND deleted_at = 0", dc),
      1);
  ASSERT_EQ(set(R"({"id":"A","cert_type_id":"T"})").status, 200);
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(id, '|', created_at) FROM destination_certificates "
                                "WHERE cert_id = 'A' AND destination_client_id = ? AND deleted_at = 0",
                                dc),
            a);
  // After three requests there are still just two rows: A was reused, and B is marked deleted but
  // not erased.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM destination_certificates WHERE destination_client_id = ?", dc), 2);
  Reply row = destinationClient(d.ID, client, "local");
  // Only the live certificate is listed. The request calls the type cert_type_id, while the answer
  // calls it type_id.
  EXPECT_NE(row.body.find(R"("certificates":[{"id":"A","type_id":"T"}])"), std::string::npos) << row.body;
  EXPECT_EQ(certificates("{").status, 400);
}

// A user may hold the viewing permission and still be refused: once the link is a warehouse, its
// department must be one of the user's own.
TEST(DestinationClients, WarehouseConfigurationAndTheDepartmentCheck) {
  federated();
  const Destination d = created("Noliktava", false);
  const std::string client = addClient();
  // Configuring a link that does not exist is no error: the answer is 200 with a JSON null.
  Reply none = configure(R"({"destination_id":"nothing","client_id":"none","warehouse":true})");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "null\n");

  ASSERT_EQ(attach(d.ID, client).status, 200);
  seed("departments", {{"id", "depA"}, {"name", "A"}, {"created_at", 1}, {"updated_at", 1}});
  seed("departments", {{"id", "depB"}, {"name", "B"}, {"created_at", 1}, {"updated_at", 1}});
  // This caller has the permission to view but belongs to depB, while the link is given to depA
  // below.
  Caller user = callerWith("view_destination_clients");
  seed("department_users", {{"id", vd::utils::NewID()},
                            {"department_id", "depB"},
                            {"user_id", user.user_id},
                            {"created_at", 1},
                            {"updated_at", 1}});

  // Not a warehouse row yet: anyone may read it.
  ASSERT_EQ(configure(R"({"destination_id":")" + d.ID + R"(","client_id":")" + client +
                      R"(","department_id":"depA","notes":"n","warehouse":false})")
                .status,
            200);
  EXPECT_EQ(destinationClient(d.ID, client, "local", user).status, 200);
  // The department was depA in the write before as well. This one turns the warehouse flag on, and
  // the same user's read goes from 200 to 403.
  ASSERT_EQ(configure(R"({"destination_id":")" + d.ID + R"(","client_id":")" + client +
                      R"(","department_id":"depA","notes":"n","warehouse":true,"count_incoming_wood":true})")
                .status,
            200);
  Reply refused = destinationClient(d.ID, client, "local", user);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "lietotājam nav piekļuves tiesību šai struktūrvienībai\n");
  EXPECT_EQ(destinationClient(d.ID, client, "local").status, 200);  // system_admin

  // A partner's copy with the same department and the warehouse flag set. Read with the source
  // "federation", it is not held to the department check, so the user refused above gets 200.
  seed("shared_destination_clients", {{"id", "sdc"},
                                      {"destination_id", d.ID + "-p"},
                                      {"client_id", client},
                                      {"federation_id", "partner"},
                                      {"federation_name", "P"},
                                      {"department_id", "depA"},
                                      {"warehouse", 1},
                                      {"created_at", 1},
                                      {"updated_at", 1}});
  EXPECT_EQ(destinationClient(d.ID + "-p", client, "federation", user).status, 200);
}

TEST(DestinationClients, ContractsOfAClientAtAPlaceAreAListAndWarehouseWritesCheckThePermissionFirst) {
  federated();
  // Neither id names a stored row, and the answer is an empty JSON list, not null and not an
  // error.
  Reply contracts =
      call(&Destinations::getDestinationsClientContracts, "GET", "/api/fendo/destinations/d/client/c/contracts",
           admin(), "", {{"id", "nowhere"}, {"cid", "nobody"}});
  EXPECT_EQ(contracts.status, 200);
  EXPECT_EQ(contracts.body, "[]\n");
  // The body is broken JSON in both calls. Without the needed permission the answer is 403, so the
  // permission is checked before the body is parsed; the default caller gets as far as the parser
  // and receives 400.
  EXPECT_EQ(configure("{", callerWith("view_destination")).status, 403);
  EXPECT_EQ(configure("{").status, 400);
}

// Legal forms are dropped and the initials of the remaining words taken, five at most: "SIA Alfa
// Beta" gives "AB". A single remaining word gives its first three letters, so "Alfa SIA" becomes
// "ALF". If no word remains, the full name is used, as "sia un" gives "SIA". In "SIA, Ēdoli" the
// comma keeps "SIA," from counting as a legal form, which gives "SĒ"; letters are taken as
// characters, not bytes.
TEST(ShortNames, AreMadeFromTheSignificantWords) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"SIA Alfa Beta", "AB"},
      {"Alfa SIA", "ALF"},
      {"A/S", "A/S"},
      {"Alfa Beta Gamma Delta Epsilon Zeta", "ABGDE"},
      {"sia un", "SIA"},
      {"", ""},
      {"  ", ""},
      {"SIA, Ēdoli", "SĒ"},
      {"ozols", "OZO"},
  };
  for (const auto& c : cases) EXPECT_EQ(vd::app::GenerateFederationShortName(c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace destinations_test

}  // namespace integration_destinations
