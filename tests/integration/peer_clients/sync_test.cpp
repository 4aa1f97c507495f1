// The licence and permit sync against a fake peer registered with the home
// server: who may run it, what is asked of the peer, what is stored, and
// the cursor kept apart from the assortment screens'.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "support/fake_peer.hpp"
#include "support/peer_suite.hpp"

namespace integration_peer_clients {

namespace peer_clients_test {
namespace {

using vd::testing::FakePeer;

// Each test scripts a fake peer's answer for the assortments path, calls the export handler
// in-process and then checks two sides: the requests the peer recorded, and the rows left in the
// shared source and sync state tables. The fixture supplies two mirrored logyards, one belonging
// to a partner federation and one to this server, and a helper that posts a sync for either. Order
// matters inside the long test, because later steps rely on the cursor saved by the first
// successful sync.
constexpr const char* kAssortmentsPath = "/api/federation/assortments/get";

class LicensePermitSync : public vd::testing::PeerSuite {
 protected:
  // The base set-up runs first because the seeding below needs the server's store. Both tables are
  // emptied since a leftover cursor would add a since parameter to the first request, and a
  // leftover logyard could clash with the seeded ids.
  void SetUp() override {
    PeerSuite::SetUp();
    useCompany();
    exec("DELETE FROM shared_source_logyards");
    exec("DELETE FROM federation_sync_state");
    // A partner's logyard, and a copy of one of this server's own.
    seed("shared_source_logyards", {{"id", "PL"},
                                    {"name", "copy"},
                                    {"location", "{}"},
                                    {"source_id", "PS"},
                                    {"waypoints", "null"},
                                    {"federation_id", std::string(kPartner)},
                                    {"federation_name", "Partner SIA"},
                                    {"created_at", 1},
                                    {"updated_at", 1}});
    // Differs from PL where it counts: the federation id is this server's own, so a sync of OL has
    // no peer to turn to.
    seed("shared_source_logyards", {{"id", "OL"},
                                    {"name", "copy"},
                                    {"location", "{}"},
                                    {"source_id", "OS"},
                                    {"waypoints", "null"},
                                    {"federation_id", ownID()},
                                    {"federation_name", "Mēs"},
                                    {"created_at", 1},
                                    {"updated_at", 1}});
  }

  // Reads the id from this server's own access token. The result is checked at both levels, the
  // call and the value inside it, before it is dereferenced; on failure the test is marked failed
  // and an empty string comes back, as a fatal assertion cannot be used in a function that returns
  // a value.
  static std::string ownID() {
    auto token = vd::testing::handlers::Env::get().store().Federation->GetAccessToken();
    EXPECT_TRUE(token && *token);
    return token && *token ? (*token)->ID : std::string();
  }

  // Posts the sync directly to the handler, so the client is given twice: in the URL text and in
  // the path values. The logyard is pasted into the JSON body unescaped and must hold no quotes or
  // backslashes. A query must bring its own leading question mark.
  static Reply syncLogyard(const std::string& logyard, const std::string& client = "K", const std::string& query = "",
                           const Caller& who = admin()) {
    return call(&vd::api::PeerClientExports::syncLogyardLicensesAndPermits, "POST",
                "/api/fendo/destinations/x/clients/" + client + "/licenses-permits/sync" + query, who,
                R"({"logyard":")" + logyard + R"("})", {{"id", "x"}, {"client", client}});
  }
};

TEST_F(LicensePermitSync, PartnerLogyardsPermitsAndLicencesAreStoredUnderTheirOwnCursor) {
  FakePeer peer;
  // The token given here is the one expected back as the bearer token of the sync's request.
  ASSERT_FALSE(peer.registerWith(home().string(), "peer-token").empty());
  const std::string answer =
      R"({"allPermits":[{"id":"per-p","source_id":"PS","permit_nr":"P-9","created_at":1,"updated_at":1}],)"
      R"("allLicenses":[{"id":"lic-p","source_id":"PS","license_nr":"L-9","cadastres":[],"created_at":1,)"
      R"("updated_at":1}],"banks":"the sync reads no other list","federation_id":")" +
      std::string(kPartner) + R"(","federation_name":"Partner SIA","sync_timestamp":777,"is_incremental":false})";
  peer.on("GET", kAssortmentsPath, {200, answer});

  // An own logyard's copy or an unknown logyard asks no peer.
  for (const char* logyard : {"OL", "unknown"}) {
    Reply own = syncLogyard(logyard);
    EXPECT_EQ(own.status, 200) << logyard << ": " << own.body;
    EXPECT_EQ(own.body, "") << logyard;
  }
  // Checked before the first real sync, so that the request counts below start from zero.
  EXPECT_TRUE(peer.requests().empty());

  Reply first = syncLogyard("PL");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, "");
  ASSERT_EQ(peer.requests().size(), 1u);
  // Written without the leading slash because the same text is also part of the cursor's key,
  // while the request target adds the slash. PS is the mirror row's source_id and PL its id.
  const std::string endpoint = "api/federation/assortments/get?logyardSourceID=PS&logyardID=PL&clientID=K";
  EXPECT_EQ(peer.requests()[0].target, "/" + endpoint);
  EXPECT_EQ(peer.requests()[0].header("Authorization"), "Bearer peer-token");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_source_permits WHERE id = 'per-p' AND federation_id = ? "
                   "AND federation_name = 'Partner SIA'",
                   std::string(kPartner)),
            1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_source_licenses WHERE id = 'lic-p' AND federation_id = ?",
                   std::string(kPartner)),
            1);
  // The screens' cursor of the same text stays untouched.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM federation_sync_state WHERE endpoint = ?", endpoint), 0);

  // The first answer carried sync_timestamp 777, so the second request is the same target with
  // since=777 appended.
  ASSERT_EQ(syncLogyard("PL").status, 200);
  ASSERT_EQ(peer.requests().size(), 2u);
  EXPECT_EQ(peer.requests()[1].target, "/" + endpoint + "&since=777");

  // Here allPermits is a string instead of a list, which fails the whole sync with a 500 and a
  // fixed message that gives no detail.
  peer.on("GET", kAssortmentsPath,
          {200, R"({"allPermits":"not a list","federation_id":")" + std::string(kPartner) + R"("})"});
  Reply broken = syncLogyard("PL");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, "Failed to sync licenses/permits\n");

  // A permit that cannot be stored: no licence after it, the cursor stays.
  peer.on("GET", kAssortmentsPath,
          {200, R"({"allPermits":[{"id":")" + std::string(40, 'p') +
                    R"("}],"allLicenses":[{"id":"lic-after"}],)"
                    R"("federation_id":")" +
                    std::string(kPartner) + R"(","sync_timestamp":888})"});
  EXPECT_EQ(syncLogyard("PL").status, 500);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_source_licenses WHERE id = 'lic-after'"), 0);
  // The stored key is the endpoint behind a "licenses-permits:" prefix, which keeps it apart from
  // the unprefixed key. It still reads 777 and not the failed answer's 888, so the next sync asks
  // for the same span again.
  EXPECT_EQ(
      scalar("SELECT last_synced_at FROM federation_sync_state WHERE endpoint = ?", "licenses-permits:" + endpoint),
      777);
  // A licence that cannot be stored takes the permits of its answer with it.
  peer.on("GET", kAssortmentsPath,
          {200, R"({"allPermits":[{"id":"per-before"}],"allLicenses":[{"id":")" + std::string(40, 'l') +
                    R"("}],"federation_id":")" + std::string(kPartner) + R"(","sync_timestamp":888})"});
  EXPECT_EQ(syncLogyard("PL").status, 500);
  // Permits are stored ahead of licences, so a count of zero means the permit was undone and not
  // merely never reached.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_source_permits WHERE id = 'per-before'"), 0);

  // A partner logyard whose mirror row cannot be read.
  exec("UPDATE shared_source_logyards SET waypoints = 'not json' WHERE id = 'PL'");
  // Comes last because it leaves PL's row damaged. An unreadable row gives a 404, unlike an
  // unknown logyard, which gives a 200 with an empty body.
  Reply unreadable = syncLogyard("PL");
  EXPECT_EQ(unreadable.status, 404);
  EXPECT_EQ(unreadable.body, "Logyard not found\n");
}

// The warehouse has no mirror row to take ids from, so both the source and the logyard are sent as
// 1. The client comes from the raw path value, not from the K in the URL: in "K&x=1 2" the
// ampersand becomes %26, the equals sign %3D and the space a plus, which stops the client from
// adding parameters of its own.
TEST_F(LicensePermitSync, WarehouseSyncAsksForNoSourceWithTheClientEscaped) {
  FakePeer peer;
  ASSERT_FALSE(peer.registerWith(home().string()).empty());
  // The answer names only its federation; with both lists absent the sync still succeeds.
  peer.on("GET", kAssortmentsPath, {200, R"({"federation_id":")" + std::string(kPartner) + R"("})"});
  const std::string client = "K&x=1 2";
  Reply r = call(&vd::api::PeerClientExports::syncWarehouseLicensesAndPermits, "POST",
                 "/api/fendo/destinations/x/clients/K/warehouse/licenses-permits/sync", admin(), "",
                 {{"id", "x"}, {"client", client}});
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].target,
            std::string(kAssortmentsPath) + "?logyardSourceID=1&logyardID=1&clientID=K%26x%3D1+2");
}

// Each source is tried with the permission it needs and with one that suffices elsewhere, so
// permissions are shown not to add up across sources. The unknown logyard lets a permitted caller
// reach 200 without a peer, which leaves the status to depend on the permission alone.
TEST_F(LicensePermitSync, PermissionChosenBySource) {
  struct Case {
    std::string query, permission;
    int status;
  } cases[] = {
      {"?source=route-feedback", "view_route_cargo_feedback", 200},
      {"?source=route-feedback", "view_destination_clients", 403},
      {"?source=copy-route", "view_routes", 200},
      {"?source=copy-route", "view_destination_clients", 403},
      {"", "view_destination_clients", 200},
      {"", "view_routes", 403},
  };
  for (const auto& c : cases) {
    Reply r = syncLogyard("unknown", "K", c.query, callerWith(c.permission));
    EXPECT_EQ(r.status, c.status) << c.query << " with " << c.permission << ": " << r.body;
  }
  // The warehouse sync is called without a source here, and view_routes is refused just as in the
  // last case above.
  EXPECT_EQ(call(&vd::api::PeerClientExports::syncWarehouseLicensesAndPermits, "POST",
                 "/api/fendo/destinations/x/clients/K/warehouse/"
                 "licenses-permits/sync",
                 callerWith("view_routes"), "", {{"id", "x"}, {"client", "K"}})
                .status,
            403);
}

}  // namespace
}  // namespace peer_clients_test

}  // namespace integration_peer_clients
