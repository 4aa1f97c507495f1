// What a partner holds of an owner's place follows the place's sharing: its
// client links, the clients published through it, their certificates and the
// links' certificates. A partner caught up through every switch holds, after
// each one, what a partner pulling from scratch holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/destinations.hpp"
#include "app/map_pull.hpp"
#include "config/config.hpp"
#include "domain/certificates.hpp"
#include "domain/clients.hpp"
#include "domain/destinations.hpp"
#include "fixture.hpp"
#include "platform/json/record.hpp"
#include "store/redisstore/redisstore.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "support/app.hpp"
#include "support/migration.hpp"
#include "support/test_env.hpp"

namespace integration_federation_catchup {

namespace federation_catchup_test {

namespace {

// A partner of B: its application and its database.
struct Partner {
  vd::app::App& app;
  vd::mysql::Pool& db;
};

// A second partner of B, run in this process over a database of its own
// (made and migrated by a server started on it), with B its only peer.
class SecondPartner {
 public:
  ::testing::AssertionResult start() {
    if (auto started = server_.start(home_); !started) return started;
    // Registered with A by its start: A pulls from B alone.
    exec("UPDATE federation_servers SET deleted_at = 1 WHERE id = ?", server_.serverID());
    const PeerServer& b = CatchUp::ownerServer();
    auto added = vd::testing::runVerdane(server_.dir().path(),
                                         {"federation", "add", "--server", b.address(), "--token", b.token()});
    if (added.exit_status != 0) return ::testing::AssertionFailure() << "federation add: " << added.err;
    vd::store::Store store;
    store.db = server_.db();
    vd::sqlstore::FillRepositories(store);
    store.redis = vd::store::NewRedisClient(vd::testing::redisAddress(), vd::testing::redisPassword());
    store.Auth = vd::redisstore::NewRedisRepository(store.redis);
    vd::domain::ServerConfig cfg;
    cfg.ServerSettings.PeerRequestTimeoutSeconds = 10;
    cfg.ServerSettings.PeerConnectTimeoutSeconds = 1;
    app_ = vd::testing::makeApp(std::move(store),
                                std::make_unique<vd::config::ConfigStore>(server_.dir() / "config/unused.json", cfg));
    return ::testing::AssertionSuccess();
  }

  Partner partner() { return {*app_, *server_.db()}; }

  // Forgets B's copies of places, links, clients and certificates, and every
  // cursor: the next pulls are a partner's first.
  void clear() {
    for (const char* table : {"shared_destinations", "shared_destination_clients", "shared_destination_certificates",
                              "shared_clients", "shared_client_certificates"}) {
      ASSERT_TRUE(
          server_.db()->exec(std::string("DELETE FROM ") + table + " WHERE federation_id = ?", CatchUp::ownerID()));
    }
    ASSERT_TRUE(server_.db()->exec("DELETE FROM federation_sync_state"));
  }

 private:
  vd::testing::WorkDir home_;
  PeerServer server_;
  vd::testing::AppPtr app_;
};

// The partner pulls B's map data and the clients of each place, in either order.
void pullAll(const Partner& p, const std::vector<std::string>& places, bool map_data_last) {
  auto& destinations = vd::testing::operations<vd::app::Destinations>(p.app);
  auto pullPlaces = [&] {
    for (const std::string& place : places) {
      auto pulled = destinations.pullDestinationClients(place);
      ASSERT_TRUE(pulled) << pulled.error().message;
    }
  };
  if (map_data_last) pullPlaces();
  auto failure = vd::testing::operations<vd::app::MapPull>(p.app).PullFederationMapData(vd::app::MapPullLog::Map);
  ASSERT_FALSE(failure) << failure->list << ": " << failure->error;
  if (!map_data_last) pullPlaces();
}

// What a partner shows of B's place, by the names given to B's ids (ids
// without a name are left out): its list of the place's clients, and the
// live copies of the place's links (by their clients), of B's clients, of
// their certificates (client:number) and of the links' certificates.
std::string shown(const Partner& p, const std::string& place, const std::map<std::string, std::string>& names) {
  auto named = [&](const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const std::string& id : ids) {
      const std::string client = id.substr(0, id.find(':'));
      if (auto n = names.find(client); n != names.end()) out.push_back(n->second + id.substr(client.size()));
    }
    std::ranges::sort(out);
    std::string text;
    for (const std::string& s : out) text += " " + s;
    return text;
  };
  auto rows = [&](const std::string& sql, const auto&... args) {
    auto r = p.db.query<std::string>(sql, args...);
    EXPECT_TRUE(r) << sql << ": " << r.error().message;
    return r.value_or(std::vector<std::string>{});
  };
  const std::string& b = CatchUp::ownerID();
  auto listed = vd::testing::operations<vd::app::Destinations>(p.app).WithPartnerDestinationClients(place, {});
  EXPECT_TRUE(listed) << listed.error().message;
  std::vector<std::string> list;
  for (const auto& c : listed.value_or(std::nullopt).value_or(std::vector<vd::domain::Client>{})) list.push_back(c.ID);
  return "list:" + named(list) + "; links:" +
         named(rows("SELECT client_id FROM shared_destination_clients WHERE destination_id = ? AND federation_id = ? "
                    "AND deleted_at = 0",
                    place, b)) +
         "; clients:" + named(rows("SELECT id FROM shared_clients WHERE federation_id = ? AND deleted_at = 0", b)) +
         "; certificates:" +
         named(rows("SELECT CONCAT(client_id, ':', cert_number) FROM shared_client_certificates "
                    "WHERE federation_id = ? AND deleted_at = 0",
                    b)) +
         "; link certificates:" +
         named(rows("SELECT CONCAT(l.client_id, ':', c.cert_id) FROM shared_destination_certificates c "
                    "JOIN shared_destination_clients l ON l.id = c.destination_client_id AND l.federation_id = "
                    "c.federation_id WHERE l.destination_id = ? AND c.federation_id = ? AND c.deleted_at = 0",
                    place, b));
}

std::string placeBody(const std::string& id, const std::string& name, bool shared) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","shared":)" + (shared ? "true" : "false") +
         R"(,"created_at":100})";
}

}  // namespace

// B's place holds a consumer (K), a transporter (T), B's company itself (C),
// a warehouse client with certificates on its link (W), a client of a second
// shared place too (M) and a client detached from it (D), each client with a
// certificate. The place is unshared, a certificate of each kind and the
// place's name changed meanwhile, then shared again and unshared again; last,
// A holds what the place carried live, as a partner caught up before this
// build does, and B runs the migration that hands the withdrawal out again.
// After each step A, caught up, shows what a partner pulling from scratch
// shows: while unshared, only the transporter and the company (handed out by
// the map data) and the client of the other place with its certificate.
TEST_F(CatchUp, AnUnsharedPlacesLinksClientsAndCertificatesLeaveACaughtUpPartnerAsAFreshOneHoldsThem) {
  SecondPartner fresh;
  ASSERT_TRUE(fresh.start());
  ASSERT_EQ(post("/api/fendo/roles/company/update", R"({"Roles":["transporters","consumers"]})").first, 200);
  const std::string run = vd::utils::NewID().substr(0, 8);
  std::map<std::string, std::string> names{{kOwnerCompany, "C"}};
  std::map<std::string, std::string> ids;  // by name
  const std::string type = answeredID<vd::domain::CertificateType>(
      post("/api/fendo/certificates/create", R"({"name":"PEFC )" + run + R"(","code":"PEFC"})"));
  std::map<std::string, vd::domain::Certificate> certificates;  // by the client's name
  for (const auto& [name, types] : std::vector<std::pair<std::string, std::string>>{
           {"K", "[4]"}, {"T", "[2]"}, {"W", "[4]"}, {"M", "[4]"}, {"D", "[4]"}}) {
    const std::string id = answeredID<vd::domain::Client>(
        post("/api/fendo/clients/create?source=transporters", clientBody("", name + " " + run, types)));
    ids[name] = id;
    names[id] = name;
    auto made = post("/api/fendo/clients/" + id + "/certificates/create",
                     R"({"cert_type_id":")" + type + R"(","cert_number":"N1","valid_from":100,"valid_to":4102444800})");
    ASSERT_EQ(made.first, 200) << made.second;
    ASSERT_TRUE(vd::json::decode(made.second, certificates[name])) << made.second;
  }
  const std::string place =
      answeredID<vd::domain::Destination>(post("/api/fendo/destinations/create", placeBody("", "Osta " + run, true)));
  const std::string other =
      answeredID<vd::domain::Destination>(post("/api/fendo/destinations/create", placeBody("", "Mols " + run, true)));
  auto attach = [&](const std::string& at, const std::string& client) {
    ASSERT_EQ(post("/api/fendo/destinations/" + at + "/clients/add", R"({"Client":")" + client + R"("})").first, 200);
  };
  for (const char* name : {"K", "T", "W", "M", "D"}) attach(place, ids[name]);
  attach(place, kOwnerCompany);
  attach(other, ids["M"]);
  ASSERT_EQ(post("/api/fendo/destinations/" + place + "/clients/" + ids["D"] + "/delete", "").first, 200);
  ASSERT_EQ(post("/api/fendo/warehouse-configuration/update",
                 R"({"destination_id":")" + place + R"(","client_id":")" + ids["W"] + R"(","warehouse":true})")
                .first,
            200);
  const std::string link =
      owner()
          .scalar<std::string>(
              "SELECT id FROM destination_clients WHERE destination_id = ? AND client_id = ? AND deleted_at = 0", place,
              ids["W"])
          .value_or("");
  auto linkCertificate = [&](const std::string& cert) {
    ASSERT_EQ(post("/api/fendo/destination-certificates/update", R"({"certNumbers":[{"id":")" + cert +
                                                                     R"(","cert_type_id":")" + type +
                                                                     R"("}],"destinationClientID":")" + link + R"("})")
                  .first,
              200);
  };
  linkCertificate("cert-a");
  auto share = [&](bool shared, const std::string& name = "Osta") {
    ASSERT_EQ(post("/api/fendo/destinations/" + place + "/update", placeBody(place, name + " " + run, shared)).first,
              200);
  };
  const std::string& b = ownerID();

  const std::string all =
      "list: C K M T W; links: C K M T W; clients: C D K M T W; certificates: D:N1 K:N1 M:N1 T:N1 W:N1; "
      "link certificates: W:cert-a";
  const std::string withdrawn = "list:; links:; clients: C M T; certificates: M:N1; link certificates:";
  const struct Step {
    const char* what;
    std::function<void()> write;
    std::string expected;
  } steps[] = {
      {"shared", [] {}, all},
      {"unshared", [&] { share(false); }, withdrawn},
      {"a client's certificate, the link's and the place's name changed while unshared",
       [&] {
         vd::domain::Certificate c = certificates["K"];
         c.CertNumber = "N2";
         ASSERT_EQ(
             post("/api/fendo/clients/" + ids["K"] + "/certificates/" + c.ID + "/update", vd::json::encode(c).value())
                 .first,
             200);
         linkCertificate("cert-b");
         share(false, "Osta II");  // its deleted copy handed out again
       },
       withdrawn},
      {"shared again, as an earlier build shares it (its links keep their stamps)",
       [&] {
         share(true);
         ASSERT_TRUE(
             owner().exec("UPDATE shared_destination_clients SET updated_at = created_at "
                          "WHERE destination_id = ?",
                          place));
       },
       "list: C K M T W; links: C K M T W; clients: C D K M T W; certificates: D:N1 K:N2 M:N1 T:N1 W:N1; "
       "link certificates: W:cert-b"},
      {"unshared again", [&] { share(false); }, withdrawn},
      {"a partner caught up before this build (what the place carried live), then the migration",
       [&] {
         exec(
             "UPDATE shared_destination_clients SET deleted_at = 0 WHERE destination_id = ? AND federation_id = ? "
             "AND client_id <> ?",
             place, b, ids["D"]);
         exec(
             "UPDATE shared_destination_certificates SET deleted_at = 0 WHERE federation_id = ? AND cert_id = 'cert-b'",
             b);
         for (const char* name : {"K", "T", "W", "D"}) {
           exec("UPDATE shared_client_certificates SET deleted_at = 0 WHERE client_id = ? AND federation_id = ?",
                ids[name], b);
           exec("UPDATE shared_clients SET deleted_at = 0 WHERE id = ? AND federation_id = ?", ids[name], b);
         }
         ASSERT_TRUE(vd::testing::runMigration(vd::testing::serverDataSource() + ownerServer().databaseName(),
                                               "3880_withdrawn_places_restamped.up.sql"));
       },
       withdrawn},
  };
  const Partner caught_up{Env::get().app(), vd::testing::handlers::db()};
  bool map_data_last = false;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // A's cursors past every row written so far.
    pastSecond(ownerNow());
    pullAll(caught_up, {place, other}, false);
    step.write();
    pullAll(caught_up, {place, other}, map_data_last);
    map_data_last = !map_data_last;
    fresh.clear();
    pullAll(fresh.partner(), {place, other}, false);
    EXPECT_EQ(shown(fresh.partner(), place, names), step.expected) << "from scratch";
    EXPECT_EQ(shown(caught_up, place, names), step.expected) << "caught up";
  }
}

}  // namespace federation_catchup_test

}  // namespace integration_federation_catchup
