// A partner's copy follows the owner's row: a warehouse client's EUDR codes
// whatever their numbers, a logyard edited after its deletion, and a client
// (the company itself among them) that one answer of the owner still hands
// out live while another would hand it out deleted.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/destinations.hpp"
#include "app/eudr.hpp"
#include "app/warehouses.hpp"
#include "domain/certificates.hpp"
#include "domain/clients.hpp"
#include "domain/destinations.hpp"
#include "domain/sources.hpp"
#include "domain/warehouses.hpp"
#include "fixture.hpp"
#include "platform/json/record.hpp"

namespace integration_federation_catchup {

namespace federation_catchup_test {

namespace {

// A warehouse client of B.
struct Stock {
  std::string warehouse = vd::utils::NewID(), client = vd::utils::NewID();
};

// B's invoice of the pair with an EUDR code; its id.
std::string enterInvoice(const Stock& p, const std::string& number, double amount) {
  return answeredID<vd::domain::IncomingInvoice>(CatchUp::post(
      "/api/fendo/warehouse/invoice/create", R"({"invoice_nr":"N-)" + number + R"(","warehouse_id":")" + p.warehouse +
                                                 R"(","client_id":")" + p.client +
                                                 R"(","attributes":[],"date":5,"seller_id":"S","eudr_nr":")" + number +
                                                 R"(","eudr_amount":)" + std::to_string(amount) + "}"));
}

void makeActive(const Stock& p, const std::string& invoice, bool on) {
  auto r = CatchUp::post("/api/fendo/warehouse/invoice/eudr/update",
                         R"({"warehouse_id":")" + p.warehouse + R"(","client_id":")" + p.client +
                             R"(","warehouse_invoice_id":")" + invoice + R"(","set_active":)" +
                             (on ? "true" : "false") + "}");
  EXPECT_EQ(r.first, 200) << r.second;
}

// B's EUDR balance of the pair, and A's from its copies after a pull of B's
// warehouse invoices.
std::pair<double, double> eudrBalances(const Stock& p) {
  auto owner = CatchUp::get("/api/fendo/destinations/" + p.warehouse + "/clients/" + p.client + "/eudr/balance");
  EXPECT_EQ(owner.first, 200) << owner.second;
  double held = -1;
  EXPECT_TRUE(vd::json::decode(owner.second, held)) << owner.second;
  auto pulled = Env::get().operations<vd::app::Warehouses>().pullWarehouseInvoices(p.warehouse, p.client);
  EXPECT_TRUE(pulled) << pulled.error().message;
  auto copied = Env::get().operations<vd::app::Eudr>().GetWarehouseEudrBalance(p.warehouse, p.client, true);
  EXPECT_TRUE(copied) << copied.error().message;
  return {held, copied.value_or(-1)};
}

// The pair's codes as B holds them and as A copies them.
std::pair<std::string, std::string> codesAsHeld(const Stock& p) {
  auto codes = [&](const std::string& table) {
    return "SELECT COALESCE(GROUP_CONCAT(CONCAT_WS('|', id, eudr_nr, eudr_amount, is_active, deleted_at) ORDER BY id), "
           "'') FROM " +
           table + " WHERE warehouse_id = ? AND client_id = ?";
  };
  return {CatchUp::owner().scalar<std::string>(codes("warehouse_eudr_codes"), p.warehouse, p.client).value_or("?"),
          scalar<std::string>(codes("shared_warehouse_eudr_codes"), p.warehouse, p.client)};
}

// The ids of a list of clients, sorted.
std::vector<std::string> clientIDs(const std::vector<vd::domain::Client>& clients) {
  std::vector<std::string> ids;
  for (const auto& c : clients) ids.push_back(c.ID);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// B's list of the place's clients, and A's read from its copies: their ids.
std::pair<std::vector<std::string>, std::vector<std::string>> placeClientLists(const std::string& place) {
  auto owner_list = CatchUp::get("/api/fendo/destinations/" + place + "/clients");
  EXPECT_EQ(owner_list.first, 200) << owner_list.second;
  std::vector<vd::domain::Client> held;
  EXPECT_TRUE(vd::json::decode(owner_list.second, held)) << owner_list.second;
  auto copied = Env::get().operations<vd::app::Destinations>().WithPartnerDestinationClients(place, {});
  EXPECT_TRUE(copied) << copied.error().message;
  return std::pair(clientIDs(held),
                   clientIDs(copied.value_or(std::nullopt).value_or(std::vector<vd::domain::Client>{})));
}

}  // namespace

// The clerk deletes a code's invoice and enters the number again, then makes
// a third code of it the active one: at each step A's balance is B's, caught
// up or pulling from scratch, and A copies every code, numberless ones and
// two live ones of one number included.
TEST_F(CatchUp, AWarehouseClientsEudrBalanceAtAPartnerIsTheOwners) {
  const Stock p;
  std::string first, second;
  struct Step {
    const char* what;
    std::function<void()> write;
    double balance;
  } steps[] = {
      {"a code entered and made active",
       [&] {
         first = enterInvoice(p, "E1", 10);
         makeActive(p, first, true);
       },
       10},
      {"its invoice deleted, the number entered again and made active",
       [&] {
         EXPECT_EQ(CatchUp::post("/api/fendo/warehouse/invoice/" + first + "/delete", "").first, 200);
         second = enterInvoice(p, "E1", 20);
         makeActive(p, second, true);
       },
       20},
      {"a third code of the number made the active one",
       [&] {
         const std::string third = enterInvoice(p, "E1", 5);
         makeActive(p, second, false);
         makeActive(p, third, true);
       },
       5},
      {"a second live code of the number, spelt otherwise, and one without a number",
       [&] {
         enterInvoice(p, " e1", 7);
         ASSERT_TRUE(seed(CatchUp::owner(), "warehouse_eudr_codes",
                          {{"id", vd::utils::NewID()},
                           {"warehouse_id", p.warehouse},
                           {"client_id", p.client},
                           {"warehouse_invoice_id", first},
                           {"eudr_nr", ""},
                           {"eudr_amount", 3.0},
                           {"created_at", 100},
                           {"updated_at", 100}}));
       },
       5},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.write();
    EXPECT_EQ(eudrBalances(p), std::pair(s.balance, s.balance)) << "caught up";
    const auto [held, copied] = codesAsHeld(p);
    EXPECT_EQ(copied, held);
  }
  exec("DELETE FROM shared_warehouse_eudr_codes WHERE warehouse_id = ?", p.warehouse);
  EXPECT_EQ(eudrBalances(p), std::pair(5.0, 5.0)) << "from scratch";
  const auto [held, copied] = codesAsHeld(p);
  EXPECT_EQ(copied, held);
}

// A dispatcher saves the form of a logyard that a colleague deleted
// meanwhile: the edit is stored, and the logyard stays deleted at the owner
// and in every partner's copy, whether its copy was withdrawn with it or the
// source was shared after the deletion (no copy yet).
TEST_F(CatchUp, AnEditOfADeletedLogyardLeavesThePartnersCopyDeleted) {
  for (const bool shared_at_deletion : {true, false}) {
    SCOPED_TRACE(shared_at_deletion ? "copy withdrawn with the logyard" : "source shared after the deletion");
    const std::string source = vd::utils::NewID();
    ASSERT_TRUE(seed(owner(), "sources",
                     {{"id", source},
                      {"code", "S" + source.substr(0, 6)},
                      {"property", "Kalni"},
                      {"department_id", "dep1"},
                      {"shared", shared_at_deletion},
                      {"created_at", 100},
                      {"updated_at", 100}}));
    auto made = post("/api/fendo/sources/" + source + "/logyards/create",
                     R"({"source_id":")" + source + R"(","name":"Krautuve","location":{"lat":56.9,"lng":24.1}})");
    ASSERT_EQ(made.first, 200) << made.second;
    vd::domain::SourceLogyard form;
    ASSERT_TRUE(vd::json::decode(made.second, form)) << made.second;
    caughtUp(pull);
    EXPECT_EQ(copyOf("shared_source_logyards", form.ID), shared_at_deletion ? 1 : -1);

    ASSERT_EQ(post("/api/fendo/sources/" + source + "/logyards/" + form.ID + "/delete", "").first, 200);
    ASSERT_TRUE(owner().exec("UPDATE sources SET shared = 1 WHERE id = ?", source));
    ASSERT_EQ(pull(), "");
    form.DriverNotes = "Ceļš slēgts";
    auto saved =
        post("/api/fendo/sources/" + source + "/logyards/" + form.ID + "/update", vd::json::encode(form).value());
    EXPECT_EQ(saved.first, 200) << saved.second;
    EXPECT_EQ(owner()
                  .scalar<std::string>("SELECT CONCAT(driver_notes, '|', deleted_at > 0) FROM source_logyards "
                                       "WHERE id = ?",
                                       form.ID)
                  .value_or(""),
              "Ceļš slēgts|1");
    ASSERT_EQ(pull(), "");
    EXPECT_EQ(copyOf("shared_source_logyards", form.ID), shared_at_deletion ? 0 : -1);
  }
}

// A client of a shared place that no longer is a transporter: the map data
// would hand its copy out deleted, the place's clients hand it out live; A
// keeps one copy for both. Its list of the place's clients read from that
// copy (its pulls all taken, or B unreachable) is B's.
TEST_F(CatchUp, AClientOfASharedPlaceNoLongerATransporterStaysInThePartnersListOfThePlace) {
  const std::string name = "Pircejs " + vd::utils::NewID().substr(0, 8);
  const std::string client = answeredID<vd::domain::Client>(
      post("/api/fendo/clients/create?source=transporters", clientBody("", name, "[2,4]")));
  const std::string place =
      answeredID<vd::domain::Destination>(post("/api/fendo/destinations/create", R"({"name":"Osta","shared":true})"));
  ASSERT_EQ(post("/api/fendo/destinations/" + place + "/clients/add", R"({"Client":")" + client + R"("})").first, 200);

  caughtUp(pull);
  ASSERT_TRUE(Env::get().operations<vd::app::Destinations>().pullDestinationClients(place));
  EXPECT_EQ(placeClientLists(place), std::pair(std::vector{client}, std::vector{client}));

  ASSERT_EQ(post("/api/fendo/clients/" + client + "/update?source=transporters", clientBody(client, name, "[4]")).first,
            200);
  ASSERT_EQ(pull(), "");
  EXPECT_EQ(placeClientLists(place), std::pair(std::vector{client}, std::vector{client}));
  EXPECT_EQ(copyOf("shared_clients", client), 1);
}

// A client of B's shared place loses the transporter type, so the map data
// leaves its copy live (the place's clients hand it out). Then the place is
// unshared, and shared again: A's copy, caught up, is at each step what a
// partner pulling from scratch holds (deleted, then live again).
TEST_F(CatchUp, AClientNoLongerATransporterFollowsItsPlacesSharingAtACaughtUpPartner) {
  const std::string name = "Vedejs " + vd::utils::NewID().substr(0, 8);
  const std::string client = answeredID<vd::domain::Client>(
      post("/api/fendo/clients/create?source=transporters", clientBody("", name, "[2,4]")));
  const std::string place =
      answeredID<vd::domain::Destination>(post("/api/fendo/destinations/create", R"({"name":"Mola","shared":true})"));
  ASSERT_EQ(post("/api/fendo/destinations/" + place + "/clients/add", R"({"Client":")" + client + R"("})").first, 200);
  auto& destinations = Env::get().operations<vd::app::Destinations>();
  auto pullBoth = [&](bool shared) {
    ASSERT_EQ(pull(), "");
    if (shared) {
      ASSERT_TRUE(destinations.pullDestinationClients(place));
    }
  };
  ASSERT_EQ(post("/api/fendo/clients/" + client + "/update?source=transporters", clientBody(client, name, "[4]")).first,
            200);
  pullBoth(true);
  ASSERT_EQ(copyOf("shared_clients", client), 1);

  const struct {
    bool shared;
    std::int64_t copy;
  } steps[] = {{false, 0}, {true, 1}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.shared ? "shared again" : "unshared");
    caughtUp(pull);  // the cursor past every write so far
    ASSERT_EQ(post("/api/fendo/destinations/" + place + "/update",
                   R"({"id":")" + place + R"(","name":"Mola","shared":)" + (step.shared ? "true" : "false") +
                       R"(,"created_at":100})")
                  .first,
              200);
    pullBoth(step.shared);
    EXPECT_EQ(copyOf("shared_clients", client), step.copy) << "caught up";
    exec("DELETE FROM shared_clients WHERE id = ?", client);
    exec("DELETE FROM federation_sync_state WHERE endpoint LIKE '%map/data%'");
    pullBoth(step.shared);
    EXPECT_EQ(copyOf("shared_clients", client), step.copy) << "from scratch";
  }
}

// A client of B's shared place, not shared itself, holds a certificate that A
// never got (B's answer names no certificates of a client without a copy).
// Then the client is shared: A, caught up, holds the certificate as a partner
// pulling from scratch does.
TEST_F(CatchUp, AClientSharedAtLastBringsItsEarlierCertificatesToACaughtUpPartner) {
  const std::string name = "Ozols " + vd::utils::NewID().substr(0, 8);
  std::string body = clientBody("", name, "[2]");
  body.replace(body.find(R"("shared":true)"), 13, R"("shared":false)");
  const std::string client =
      answeredID<vd::domain::Client>(post("/api/fendo/clients/create?source=transporters", body));
  const std::string place =
      answeredID<vd::domain::Destination>(post("/api/fendo/destinations/create", R"({"name":"Egle","shared":true})"));
  ASSERT_EQ(post("/api/fendo/destinations/" + place + "/clients/add", R"({"Client":")" + client + R"("})").first, 200);
  const std::string type = answeredID<vd::domain::CertificateType>(
      post("/api/fendo/certificates/create", R"({"name":"PEFC )" + client.substr(0, 6) + R"(","code":"PEFC"})"));
  const std::string cert = answeredID<vd::domain::Certificate>(
      post("/api/fendo/clients/" + client + "/certificates/create",
           R"({"cert_type_id":")" + type + R"(","cert_number":"P-)" + client.substr(0, 8) +
               R"(","valid_from":100,"valid_to":4102444800,"printable":true})"));
  auto pullPlace = [&]() -> std::string {
    auto pulled = Env::get().operations<vd::app::Destinations>().pullDestinationClients(place);
    return pulled ? std::string() : pulled.error().message;
  };
  ASSERT_EQ(pull(), "");
  caughtUp(pullPlace);
  ASSERT_EQ(copyOf("shared_client_certificates", cert), -1) << "no copy of the client, none of its certificate";

  std::string shared = clientBody(client, name, "[2]");
  ASSERT_EQ(post("/api/fendo/clients/" + client + "/update?source=transporters", shared).first, 200);
  ASSERT_EQ(pullPlace(), "");
  EXPECT_EQ(copyOf("shared_clients", client), 1);
  EXPECT_EQ(copyOf("shared_client_certificates", cert), 1) << "caught up";
  exec("DELETE FROM shared_client_certificates WHERE id = ?", cert);
  exec("DELETE FROM federation_sync_state WHERE endpoint LIKE ?", "%" + place + "%");
  ASSERT_EQ(pullPlace(), "");
  EXPECT_EQ(copyOf("shared_client_certificates", cert), 1) << "from scratch";
}

// B's company, a client of a shared place, plays `transporters` but no longer
// `consumers` (its published row retracted), then neither role. A keeps one
// copy of it for the map data's transporters and the place's clients: after
// both pulls, in either order, that copy is live exactly while B lists the
// company among its transporters, and A's list of the place's clients read
// from its copies is then B's.
TEST_F(CatchUp, TheCompanyAsATransporterAndAClientOfASharedPlaceHasOneCopyAtAPartner) {
  ASSERT_EQ(post("/api/fendo/roles/company/update", R"({"Roles":["transporters","consumers"]})").first, 200);
  const std::string place =
      answeredID<vd::domain::Destination>(post("/api/fendo/destinations/create", R"({"name":"Krasts","shared":true})"));
  ASSERT_EQ(
      post("/api/fendo/destinations/" + place + "/clients/add", R"({"Client":")" + std::string(kOwnerCompany) + R"("})")
          .first,
      200);
  auto& destinations = Env::get().operations<vd::app::Destinations>();
  const std::vector<std::string> company{kOwnerCompany};

  struct Case {
    const char* what;
    const char* roles;
    bool map_data_last;
    bool transporter;
  } cases[] = {
      {"a transporter only, the place's clients pulled last", R"(["transporters"])", false, true},
      {"a transporter only, the map data pulled last", R"(["transporters"])", true, true},
      {"neither role, the place's clients pulled last", "[]", false, false},
      {"neither role, the map data pulled last", "[]", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(post("/api/fendo/roles/company/update", std::string(R"({"Roles":)") + c.roles + "}").first, 200);
    auto pullPlace = [&] { ASSERT_TRUE(destinations.pullDestinationClients(place)); };
    if (c.map_data_last) pullPlace();
    ASSERT_EQ(pull(), "");
    if (!c.map_data_last) pullPlace();

    auto transporters = get("/api/fendo/clients/get?type=transporters&source=transporters");
    ASSERT_EQ(transporters.first, 200) << transporters.second;
    std::vector<vd::domain::Client> listed;
    ASSERT_TRUE(vd::json::decode(transporters.second, listed)) << transporters.second;
    EXPECT_EQ(std::ranges::count(clientIDs(listed), kOwnerCompany), c.transporter ? 1 : 0);
    EXPECT_EQ(copyOf("shared_clients", kOwnerCompany), c.transporter ? 1 : 0);
    // Published to partners in neither role, the company is B's client of
    // the place alone.
    if (c.transporter) {
      EXPECT_EQ(placeClientLists(place), std::pair(company, company));
    }
  }
}

}  // namespace federation_catchup_test

}  // namespace integration_federation_catchup
