// Clients through their handlers: uniqueness, partner types and their
// removal, the company's own entry, certificate labels and publication.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/clients.hpp"
#include "fixture.hpp"

namespace integration_clients {

namespace clients_test {

// Drives the client handlers in-process: a test builds a client body, posts it through a helper,
// then checks the reply, the client list and the rows behind them. Before each test the fixture
// resets two pieces of shared state that change the handlers' answers, the company's row with its
// roles and the server's federation token. It does not clear client rows, so the tests rely on
// unique names and registration numbers and look clients up by id.
class Clients : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called without roles, this also empties company_role, so a test that wants the company's own
    // entry in a list must call it again with roles.
    setCompany();
    // An empty id leaves the server without a federation identity; a test that publishes a client
    // has to set one first.
    setFederationToken("");
  }
};

TEST_F(Clients, CreateRefusesTakenNamesGlobalIdsAndRegistrationNumbers) {
  vd::domain::Client first = clientBody("Alfa", {2});
  first.Global_ID = "G-" + vd::utils::NewID();
  first = created(first);
  // Zeta takes the company's global id here and Epsilon is accepted with the same one in the last
  // case. That id may be shared by several clients, while an ordinary global id such as Alfa's is
  // refused the second time.
  vd::domain::Client holder = clientBody("Zeta", {2});
  holder.Global_ID = kCompanyGlobalID;
  created(holder);

  // Each refused case clashes on one value and keeps the others fresh or empty, so the message
  // shows which rule fired. The company's VAT number counts as a taken registration number
  // although no client created here holds it.
  struct Case {
    const char* what;
    std::string name, global_id, reg_no;
    int status;
    std::string body;
  } cases[] = {
      {"same name", first.Name, "", "R-" + vd::utils::NewID(), 400, "klients ar šādu nosaukumu jau eksistē\n"},
      {"same global id", uniqueName("Beta"), first.Global_ID, "R-" + vd::utils::NewID(), 400,
       "klients ar globālo ID jau eksistē\n"},
      {"same registration number", uniqueName("Gamma"), "", first.RegistartionNr, 400,
       "klients ar šādu reģistrācijas numuru jau eksistē\n"},
      {"the company's VAT number", uniqueName("Delta"), "", kCompanyVat, 400,
       "klients ar šādu reģistrācijas numuru jau eksistē\n"},
      {"the company's global id", uniqueName("Epsilon"), kCompanyGlobalID, "R-" + vd::utils::NewID(), 200, ""},
  };
  for (const Case& c : cases) {
    vd::domain::Client body;
    body.Name = c.name;
    body.Global_ID = c.global_id;
    body.RegistartionNr = c.reg_no;
    Reply r = createClient(body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.status != 200) {
      EXPECT_EQ(r.body, c.body) << c.what;
      // A refusal must come before the insert. Name and number are matched together because one of
      // them may belong to the client that caused the clash.
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM clients WHERE reg_no = ? AND name = ?", c.reg_no, c.name), 0) << c.what;
    }
  }
}

TEST_F(Clients, ListsByTypeWordWithTheTypesOfEachClient) {
  const Caller viewer = callerWith("view_transporters");
  const vd::domain::Client both = created(clientBody("Pārvadātājs", {2, 4}));
  const vd::domain::Client forestry = created(clientBody("Mežizstrādātājs", {1}));

  Reply list = listClients("type=transporters&source=transporters", viewer);
  ASSERT_EQ(list.status, 200) << list.body;
  // The word transporters selects on type 2, but the entry carries the client's whole set {2, 4},
  // not just the type that was asked for.
  EXPECT_EQ(entryOf(list, both.ID).PartnerType, (std::vector<int>{2, 4}));
  // entryOf gives an empty record for an absent id, so an empty ID means the client is not in the
  // list.
  EXPECT_EQ(entryOf(list, forestry.ID).ID, "");

  // The type word is matched exactly and has no default: an unknown word, a capital letter and a
  // missing type all give 400.
  for (const char* query : {"type=trucks", "type=Transporters", "source=transporters"}) {
    Reply bad = listClients(query, viewer);
    EXPECT_EQ(bad.status, 400) << query;
    EXPECT_EQ(bad.body, "Bad request\n") << query;
  }
}

TEST_F(Clients, ThePermissionFollowsTheSourcePageAndBodiesAreDecodedFirst) {
  const Caller customers = callerWith("create_customers view_customers");
  EXPECT_EQ(createClient(clientBody("Pircējs", {4}), customers, "customers").status, 200);
  Reply refused = createClient(clientBody("Pircējs", {4}), customers);  // no source: create_products
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "jums nav piešķirta pieeja šim resursam\n");

  // Both requests ask for consumers; only the source differs, and with it the answer goes from 200
  // to 403. The type word plays no part in choosing the permission.
  EXPECT_EQ(listClients("type=consumers&source=customers", customers).status, 200);
  EXPECT_EQ(listClients("type=consumers&source=transporters", customers).status, 403);

  // A caller without permissions still gets 400, since the body is decoded before the permission
  // check.
  Reply garbled =
      call(&vd::api::Clients::createClient, "POST", "/api/fendo/clients/create", callerWith(""), "{not json");
  EXPECT_EQ(garbled.status, 400);
  EXPECT_EQ(garbled.body, "Bad request\n");
}

// Every live row naming the client blocks the removal of any of its types.
TEST_F(Clients, DeleteIsRefusedWhileAnyLiveRowNamesTheClient) {
  struct Use {
    const char* table;
    std::vector<SeedColumn> also;  // besides the id, the client and deleted_at
  } uses[] = {
      {"destination_clients", {{"destination_id", "d"}}},
      {"source_loggers", {{"source_id", "s"}}},
      {"consumer_contracts", {}},
      {"transporter_cars", {}},
      {"transporter_contracts", {}},
      {"client_certificates", {}},
      {"employees", {{"user_id", "u"}}},
      {"forestry_machinery", {}},
  };
  // This permission goes with source=transporters in the path, though the type being removed is 4,
  // so the request gets past the permission check and reaches the guard.
  const Caller deleter = callerWith("delete_transporters");
  for (const Use& use : uses) {
    // A fresh client for each table keeps a blocking row in one table from explaining the refusal
    // seen for the next.
    const vd::domain::Client c = created(clientBody("Lietots", {2, 4}));
    // A deleted row does not count.
    seed(use.table, {{"id", vd::utils::NewID()}, {"client_id", c.ID}, {"deleted_at", 5}}, use.also);
    seed(use.table, {{"id", vd::utils::NewID()}, {"client_id", c.ID}}, use.also);
    Reply r =
        call(&vd::api::Clients::deleteClient, "POST", "/api/fendo/clients/4/delete/" + c.ID + "?source=transporters",
             deleter, "", {{"type", "4"}, {"id", c.ID}});
    EXPECT_EQ(r.status, 400) << use.table;
    EXPECT_EQ(r.body, "klients tiek izmantots citur un to nevar izdzēst\n") << use.table;
    // Only type 4 was to be removed; two live rows mean that the refusal left both types in place.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM partner_type WHERE client_id = ? AND deleted_at = 0", c.ID), 2) << use.table;
  }
}

TEST_F(Clients, DeleteTakesOnlyTheNamedTypeAndATypeNotHeldChangesNothing) {
  const vd::domain::Client c = created(clientBody("Dzēšamais", {2, 4}));
  auto remove = [&](const std::string& type) {
    return call(&vd::api::Clients::deleteClient, "POST", "/api/fendo/clients/" + type + "/delete/" + c.ID, admin(), "",
                {{"type", type}, {"id", c.ID}});
  };
  // Joining the live types in a fixed order turns the set into one string, such as 2,4, that can
  // be compared whatever order the rows were inserted in.
  const std::string live_types =
      "SELECT GROUP_CONCAT(type ORDER BY type) FROM partner_type WHERE client_id = ? "
      "AND deleted_at = 0";

  // Removing a type the client does not hold succeeds with an empty body, so repeating a delete
  // does no harm.
  Reply not_held = remove("3");
  EXPECT_EQ(not_held.status, 200);
  EXPECT_EQ(not_held.body, "");
  EXPECT_EQ(scalar<std::string>(live_types, c.ID), "2,4");

  EXPECT_EQ(remove("2").status, 200);
  EXPECT_EQ(scalar<std::string>(live_types, c.ID), "4");
  // Losing type 2 takes the client out of the transporters list only. It stays a client and is
  // still listed as a consumer, now with {4}.
  EXPECT_EQ(entryOf(listClients("type=transporters"), c.ID).ID, "");
  EXPECT_EQ(entryOf(listClients("type=consumers"), c.ID).PartnerType, (std::vector<int>{4}));
}

TEST_F(Clients, UpdateSetsThePartnerTypesAndKeepsUniqueness) {
  vd::domain::Client c = created(clientBody("Maināmais", {1, 3}));
  const vd::domain::Client other = created(clientBody("Cits", {1}));

  // Starting from {1, 3}, this drops type 1, keeps 3 and adds 2, so a single update covers
  // retiring, keeping and adding a type.
  c.PartnerType = std::vector<int>{3, 2};
  c.City = "Cēsis";
  Reply r = updateClient(c);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.as<vd::domain::Client>().PartnerType, (std::vector<int>{3, 2}));  // as sent
  EXPECT_EQ(entryOf(listClients("type=transporters"), c.ID).City, "Cēsis");
  EXPECT_EQ(entryOf(listClients("type=forestry"), c.ID).ID, "");

  c.PartnerType = std::vector<int>{1};  // the retired row comes back
  ASSERT_EQ(updateClient(c).status, 200);
  // Types 1 and 3 from creation and 2 from the first update make three rows. A new row for the
  // returning type 1 would make four.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM partner_type WHERE client_id = ?", c.ID), 3);
  EXPECT_EQ(
      scalar<std::string>("SELECT GROUP_CONCAT(type) FROM partner_type WHERE client_id = ? AND deleted_at = 0", c.ID),
      "1");

  // The clash is with another client's name. The client's own unchanged name passed in the updates
  // above, so its own row does not count against it.
  vd::domain::Client clash = c;
  clash.Name = other.Name;
  Reply refused = updateClient(clash);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "klients ar šādu nosaukumu jau eksistē\n");

  // The name is free, so it is the unknown id that stops the update. An update must not turn into
  // an insert, which the count of zero confirms.
  vd::domain::Client unknown = c;
  unknown.ID = vd::utils::NewID();
  unknown.Name = uniqueName("Nezināms");
  Reply missing = updateClient(unknown);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "Failed to retrieve client\n");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM clients WHERE name = ?", unknown.Name), 0);
}

TEST_F(Clients, CertificateLabelsAndTheCompanysOwnEntry) {
  // The role makes the company itself a transporter, which puts an entry for it into that list.
  setCompany({"transporters"});
  const std::string fsc = vd::utils::NewID();
  seed("certificate_types", {{"id", fsc}, {"name", "FSC"}, {"code", "F"}, {"created_at", 1}, {"updated_at", 1}});
  const vd::domain::Client c = created(clientBody("Sertificēts", {2}));
  auto certificate = [&](std::int64_t valid_to, std::int64_t deleted_at) {
    seed("client_certificates", {{"id", vd::utils::NewID()},
                                 {"client_id", c.ID},
                                 {"cert_type_id", fsc},
                                 {"cert_number", "N"},
                                 {"valid_to", valid_to},
                                 {"printable", 1},
                                 {"created_at", 1},
                                 {"updated_at", 1},
                                 {"deleted_at", deleted_at}});
  };
  certificate(1924986600, 0);  // 22:30 UTC on 31 December 2030
  certificate(1000, 0);        // expired
  certificate(1924986600, 9);  // deleted
  // 1924984799 is 21:59:59 UTC on 31 December 2030, or 23:59:59 in Latvia at UTC+2. It is the last
  // second still labelled with that day.
  seed("company_certificates", {{"id", vd::utils::NewID()},
                                {"cert_type_id", fsc},
                                {"cert_number", "C1"},
                                {"valid_to", 1924984799},
                                {"created_at", 1},
                                {"updated_at", 1}});

  Reply list = listClients("type=transporters");
  ASSERT_EQ(list.status, 200) << list.body;
  // In Latvia the valid certificate ends at 00:30 on 1 January 2031, so the label shows the local
  // date, not the UTC one. The expired and the deleted certificates add no label.
  EXPECT_EQ(entryOf(list, c.ID).CertTypesNames, (std::vector<std::string>{"FSC (01.01.2031)"}));

  auto entries = list.as<std::vector<vd::domain::Client>>();
  ASSERT_FALSE(entries.empty());
  // The company's entry is expected after the clients, at the end of the list.
  const vd::domain::Client& company = entries.back();
  EXPECT_EQ(company.ID, kCompanyID);
  EXPECT_EQ(company.CompanyType, "transporters");
  EXPECT_EQ(company.RegistartionNr, kCompanyVat);
  EXPECT_EQ(company.Global_ID, kCompanyGlobalID);
  // The role word transporters becomes partner type 2, and the VAT number fills the registration
  // number, so the company reads like any other client here.
  EXPECT_EQ(company.PartnerType, (std::vector<int>{2}));
  EXPECT_EQ(company.CertTypesNames, (std::vector<std::string>{"FSC (31.12.2030)"}));
  EXPECT_EQ(entryOf(listClients("type=suppliers"), kCompanyID).ID, "");

  Reply by_id = call(&vd::api::Clients::getClientByID, "GET", std::string("/api/fendo/clients/") + kCompanyID + "/get",
                     admin(), "", {{"id", kCompanyID}});
  ASSERT_EQ(by_id.status, 200) << by_id.body;
  // Read by id, the company comes back without the partner types, registration number and global
  // id that the list gives it. The raw text is compared so that null is told apart from an empty
  // list.
  EXPECT_NE(by_id.body.find(R"("partner_type":null,"company_type":"","name":"Meža SIA","vat":"LV40000000001")"),
            std::string::npos)
      << by_id.body;
  EXPECT_NE(by_id.body.find(R"("reg_no":"","e_invoice":false,"global_id":"","shared":false)"), std::string::npos)
      << by_id.body;

  Reply unknown = call(&vd::api::Clients::getClientByID, "GET", "/api/fendo/clients/x/get", admin(), "", {{"id", "x"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "Bad request\n");
}

TEST_F(Clients, ASharedClientIsPublishedWhileItIsATransporterOrConsumer) {
  vd::domain::Client body = clientBody("Publicēts", {2});
  body.Shared = true;
  // The server has no federation token at this point, so there is no identity to publish under.
  // The whole creation is refused and no unshared client is left behind.
  Reply no_identity = createClient(body);
  EXPECT_EQ(no_identity.status, 400);
  EXPECT_EQ(no_identity.body, "Bad request\n");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM clients WHERE name = ?", body.Name), 0);

  const std::string federation = vd::utils::NewID();
  setFederationToken(federation);
  const vd::domain::Client c = created(body);
  // One string holds the number of rows, both federation stamps, a 1 if the row is live, and the
  // creation time.
  const std::string published =
      "SELECT CONCAT(COUNT(*), ' ', MAX(federation_id), ' ', MAX(federation_name), ' ', MAX(deleted_at = 0), ' ', "
      "MAX(created_at)) FROM shared_clients WHERE id = ?";
  EXPECT_EQ(scalar<std::string>(published, c.ID),
            "1 " + federation + " " + kCompanyName + " 1 " + std::to_string(c.CreatedAt));

  struct Step {
    std::vector<int> types;
    bool shared;
    bool live;
  } steps[] = {
      {{1}, true, false},    // neither transporter nor consumer: retracted
      {{1, 4}, true, true},  // a consumer again
      {{4}, false, false},   // no longer shared
  };
  vd::domain::Client changed = c;
  // The body now sends a creation time of zero, so the check in the loop shows that the published
  // row keeps its first created_at whatever the update carries.
  changed.CreatedAt = 0;
  for (const Step& s : steps) {
    changed.PartnerType = s.types;
    changed.Shared = s.shared;
    ASSERT_EQ(updateClient(changed).status, 200);
    // Retracting and publishing again switch deleted_at on the same row; the count must stay at
    // one through all three steps.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_clients WHERE id = ?", c.ID), 1);
    EXPECT_EQ(scalar("SELECT deleted_at = 0 FROM shared_clients WHERE id = ?", c.ID), s.live ? 1 : 0);
    EXPECT_EQ(scalar("SELECT created_at FROM shared_clients WHERE id = ?", c.ID), c.CreatedAt);  // kept
  }
}

TEST_F(Clients, ReadByIdFallsBackToTheSharedRows) {
  auto& clients = *Env::get().store().Clients;
  const vd::domain::Client own = created(clientBody("Savējais", {2}));
  const std::string peers = vd::utils::NewID();
  seed("shared_clients",
       {{"id", peers}, {"name", "Partnera klients"}, {"federation_id", "f9"}, {"federation_name", "Partneris"}});

  // The own row is found first and has no federation id. The next id exists only in shared_clients
  // and comes back with its partner's name, and an id in neither table ends as no rows.
  auto a = clients.GetClientByIDWithSharedFallback(own.ID);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->Name, own.Name);
  EXPECT_EQ(a->FederationID, "");
  auto b = clients.GetClientByIDWithSharedFallback(peers);
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b->Name, "Partnera klients");
  EXPECT_EQ(b->FederationName, "Partneris");
  auto none = clients.GetClientByIDWithSharedFallback("nobody");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().isNoRows());
}

}  // namespace clients_test

}  // namespace integration_clients
