// The map-data pull from a second instance of this server, run by the peers'
// feedback list: a full answer, then the change set of the next pull; the
// pulled places then show on the map.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/feedback.hpp"
#include "domain/maps.hpp"
#include "fixture.hpp"
#include "support/handlers.hpp"
#include "support/peer.hpp"
#include "support/workdir.hpp"
#include "utils/id.hpp"

namespace integration_map_pull {

namespace map_pull_test {

using namespace vd;
using namespace vd::testing::handlers;

// Server A is the test process and B a started instance with its own database. The first list call
// must bring over B's seeded rows in full, the second just what changed after the stored cursor.
// The last part reads A's map to see that the mirrored logyard appears there.
TEST_F(MapPull, AFullAnswerThenTheChangeSet) {
  vd::testing::PeerServer b;
  {
    const vd::testing::WorkDir registrar;  // runs `federation add` against this server's database
    ASSERT_TRUE(b.start(registrar));
  }
  auto& bdb = *b.db();
  // ASSERT_TRUE leaves the lambda, not the test, so a failed statement is reported and the test
  // runs on.
  auto bexec = [&](const std::string& sql, auto... args) {
    auto r = bdb.exec(sql, args...);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  };
  auto token = Env::get().store().Federation->GetAccessToken();
  ASSERT_TRUE(token && *token);
  const std::string a_id = (*token)->ID;
  // B's own id is read from B's database; rows that A mirrors from B are expected under it, while
  // a_id marks what B holds for A.
  const std::string b_id =
      bdb.single<std::string>("SELECT id FROM federation_access_tokens WHERE deleted_at = 0").value();

  // B's data: a route with a rate, its cargo (two lines) from B's shared
  // logyard to A's destination as B mirrors it and for A's client, feedback
  // and a KPDC answer on that cargo, two timbers, a car and a department.
  // Everything changed long ago.
  const std::string consumer = vd::utils::NewID();
  // Seeded without a database argument, so it goes to A. The list must show the name Pircējs for
  // B's cargo, and B's database is given no client with this id.
  seed("clients", {{"id", consumer}, {"name", "Pircējs"}, {"reg_no", consumer.substr(0, 12)}});
  // The company name is what A should store as federation_name for rows seeded without one, such
  // as route1.
  seed(bdb, "company",
       {{"id", "c0mpany0000000000000000000000002"},
        {"name", "Bērzi SIA"},
        {"vat_nr", "LV2"},
        {"country", "LV"},
        {"created_at", 1},
        {"updated_at", 1}});
  seed(bdb, "rates",
       {{"id", "rate1"}, {"name", "R"}, {"base_price_per_km_empty", 1.5}, {"created_at", 10}, {"updated_at", 10}});
  // The route and waypoints texts are filled on purpose: A's mirror is expected to hold an empty
  // object and an empty list instead, while the price of 2.5 does come over.
  seed(bdb, "routes",
       {{"id", "route1"},
        {"car_id", "car1"},
        {"rate_id", "rate1"},
        {"number", "20260101-0001"},
        {"route", "{\"a\":1}"},
        {"waypoints", "[{}]"},
        {"price_per_km_empty", 2.5},
        {"created_at", 10},
        {"updated_at", 10}});
  // The stamp a_id makes this A's place in B's mirror. Feedback on cargo bound for it is expected
  // at A with connected_federation_id set to a_id.
  seed(bdb, "shared_destinations",
       {{"id", "destA"},
        {"name", "A place"},
        {"working_days", "null"},
        {"location", "{}"},
        {"printables", "null"},
        {"waypoints", "null"},
        {"federation_id", a_id},
        {"federation_name", "A"}});
  seed(bdb, "sources",
       {{"id", "srcB"},
        {"code", "S"},
        {"property", "Kopīgs"},
        {"department_id", "dep1"},
        {"shared", 1},
        {"created_at", 1}});
  seed(bdb, "shared_sources",
       {{"id", "srcB"},
        {"code", "S"},
        {"property", "Kopīgs"},
        {"department_id", "dep1"},
        {"federation_id", b_id},
        {"federation_name", "Bērzi SIA"},
        {"updated_at", 10}});
  seed(bdb, "shared_source_logyards",
       {{"id", "logB"},
        {"name", "Bērzu krautuve"},
        {"location", "{}"},
        {"source_id", "srcB"},
        {"waypoints", "null"},
        {"federation_id", b_id},
        {"federation_name", "Bērzi SIA"},
        {"updated_at", 10}});
  // The cargo is seeded twice under one id, here as B's own row and below as its shared copy,
  // which carries the federation stamp.
  seed(bdb, "route_cargo",
       {{"id", "cargo1"},
        {"route_id", "route1"},
        {"logyard_id", "logB"},
        {"destination_id", "destA"},
        {"consumer_id", consumer},
        {"invoice_nr", "B-1"},
        {"created_at", 10},
        {"updated_at", 10}});
  seed(bdb, "shared_route_cargo",
       {{"id", "cargo1"},
        {"route_id", "route1"},
        {"logyard_id", "logB"},
        {"destination_id", "destA"},
        {"consumer_id", consumer},
        {"invoice_nr", "B-1"},
        {"federation_id", b_id},
        {"federation_name", "Bērzi SIA"},
        {"created_at", 10},
        {"updated_at", 10}});
  seed(bdb, "timber_attributes",
       {{"id", "att1"},
        {"timber_id", "tim1"},
        {"timber_properties", "garš"},
        {"length", 400},
        {"created_at", 10},
        {"updated_at", 10}});
  // Two lines are needed so that one can be deleted later while the other stays.
  for (const char* line : {"line1", "line2"}) {
    seed(bdb, "shared_route_cargo_assortments",
         {{"id", std::string(line)},
          {"cargo_id", "cargo1"},
          {"specification_id", "warehouse"},
          {"attribute_id", "att1"},
          {"amount", 3},
          {"federation_id", b_id},
          {"federation_name", "Bērzi SIA"},
          {"created_at", 10},
          {"updated_at", 10}});
  }
  seed(bdb, "route_cargo_feedback",
       {{"id", "fb1"}, {"cargo_id", "cargo1"}, {"status", 1}, {"created_at", 10}, {"updated_at", 10}});
  seed(bdb, "kpdc_feedback",
       {{"id", "kp1"},
        {"cargo_id", "cargo1"},
        {"amount", 2.5},
        {"papinet_code", "X"},
        {"is_accepted", 1},
        {"created_at", 10},
        {"updated_at", 10}});
  seed(bdb, "timbers",
       {{"id", "tim1"}, {"code", "T1"}, {"papinet_alt_codes", "[\"1101\"]"}, {"created_at", 10}, {"updated_at", 10}});
  // No papinet_alt_codes here, in contrast to tim1, to see what the mirror writes for a missing
  // list.
  seed(bdb, "timbers", {{"id", "tim2"}, {"code", "T2"}, {"created_at", 10}, {"updated_at", 10}});
  seed(bdb, "transporter_cars",
       {{"id", "car1"}, {"client_id", "cl1"}, {"license_plate", "AB-1"}, {"created_at", 10}, {"updated_at", 10}});
  seed(bdb, "departments", {{"id", "dep1"}, {"name", "D"}});

  // The list answers with B's cargo once it has pulled.
  auto listed = [] {
    // The checks in this lambda are EXPECT because ASSERT can't be used in a function that returns
    // a value. On a failed request it gives an empty list, which the callers' comparisons then
    // report.
    const Reply reply = peersFeedback();
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::vector<std::string> cargo;
    if (reply.status == 200) {
      for (const auto& f : reply.as<std::vector<vd::domain::FeedbackRoute>>()) {
        cargo.push_back(f.RouteCargoID + "|" + f.FederationID + "|" + f.ConsumerName + "|" + f.LogyardName);
      }
    }
    return cargo;
  };
  // This time and the one taken after the call enclose the moment of B's answer, which gives the
  // bounds for the cursor below.
  const std::int64_t asked = now();
  // One cargo with two lines must give one entry. The consumer name comes from A's client row, the
  // logyard name from B's mirrored logyard.
  EXPECT_EQ(listed(), std::vector<std::string>{"cargo1|" + b_id + "|Pircējs|Bērzu krautuve"});
  const std::int64_t answered = now();
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(route, '|', waypoints, '|', price_per_km_empty, '|', federation_id, "
                                "'|', federation_name) FROM shared_routes WHERE id = 'route1'"),
            "{}|[]|2.5|" + b_id + "|Bērzi SIA");
  // CONCAT yields NULL as soon as one argument is NULL, so the snapshot is tested with IS NULL,
  // which gives 1, instead of being joined in.
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(kva_ids, certificates, eudr_ids, '|', invoice_snapshot IS NULL, '|', "
                                "connected_federation_id, '|', federation_id) FROM shared_route_cargo_feedback "
                                "WHERE id = 'fb1'"),
            "[][][]|1|" + a_id + "|" + b_id);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_route_cargo_assortments WHERE cargo_id = 'cargo1' AND "
                   "federation_id = ?",
                   b_id),
            2);
  // tim1 comes first by id, then tim2 with the JSON text null. GROUP_CONCAT skips SQL NULLs, so a
  // real NULL in tim2 would leave just the first list.
  EXPECT_EQ(scalar<std::string>("SELECT GROUP_CONCAT(papinet_alt_codes ORDER BY id SEPARATOR ' ') FROM "
                                "shared_timbers WHERE federation_id = ?",
                                b_id),
            "[\"1101\"] null");
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(name, '|', base_price_per_km_empty) FROM shared_rates WHERE id = "
                                "'rate1' AND federation_id = ?",
                                b_id),
            "R|1.5");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_transporter_cars WHERE id = 'car1' AND federation_id = ?", b_id), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_kpdc_feedback WHERE id = 'kp1' AND federation_id = ?", b_id), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_departments WHERE id = 'dep1' AND federation_id = ?", b_id), 1);
  const std::int64_t cursor = scalar(
      "SELECT last_synced_at FROM federation_sync_state WHERE server_id = ? AND endpoint = 'api/federation/map/data'",
      b.serverID());
  // The lower bound leaves one second of slack before the start of the request.
  EXPECT_GE(cursor, asked - 1) << "B's sync_timestamp";
  EXPECT_LE(cursor, answered);

  // B changes a route's price and deletes a line after the cursor, and edits
  // a timber without a new updated_at.
  const std::int64_t later = cursor + 1000;
  // A stamp 1000 past the cursor puts both changes after it without waiting for the clock to move
  // on.
  bexec("UPDATE routes SET price = 77, updated_at = ? WHERE id = 'route1'", later);
  bexec("UPDATE shared_route_cargo_assortments SET deleted_at = ? WHERE id = 'line2'", later);
  // updated_at stays at 10, far before the cursor, so the change set must not contain this edit.
  bexec("UPDATE timbers SET code = 'T1-edited' WHERE id = 'tim1'");
  EXPECT_EQ(listed().size(), 1u);
  EXPECT_EQ(scalar<double>("SELECT price FROM shared_routes WHERE id = 'route1'"), 77);
  // A deletion travels as a changed row: the mirror keeps the line and takes over B's deleted_at.
  EXPECT_EQ(scalar("SELECT deleted_at FROM shared_route_cargo_assortments WHERE id = 'line2'"), later);
  // The old code shows that the second pull asked for changes and did not fetch the full data
  // again.
  EXPECT_EQ(scalar<std::string>("SELECT code FROM shared_timbers WHERE id = 'tim1'"), "T1");

  // B's logyard is on A's map among A's own places.
  const std::string own_source = vd::utils::NewID(), own_logyard = vd::utils::NewID();
  // A place of A's own, to be compared with B's on the same map.
  seed("sources", {{"id", own_source}, {"department_id", "depA"}});
  seed("source_logyards", {{"id", own_logyard},
                           {"name", "Mājas krautuve"},
                           {"location", "{}"},
                           {"source_id", own_source},
                           {"waypoints", "null"}});
  const Reply map = call(&vd::api::Maps::getMapData, "GET", "/api/fendo/map/data/x", admin(), "", {{"id", "x"}});
  ASSERT_EQ(map.status, 200) << map.body;
  std::vector<std::string> logyards;
  // The map may hold other places too, so the loop keeps these two ids and their order.
  for (const auto& l : map.as<vd::domain::MapData>().Logyards) {
    if (l.ID == own_logyard || l.ID == "logB") logyards.push_back(l.ID + "|" + l.FederationID);
  }
  // A's own logyard comes first and has an empty federation id; the mirrored one carries B's.
  EXPECT_EQ(logyards, (std::vector<std::string>{own_logyard + "|", "logB|" + b_id}));
}

// A peer whose map data passes its row bound: one request of the peers'
// feedback list takes its answers one after another until it has them all.
TEST_F(MapPull, APeerFarBehindIsPulledAnswerByAnswerWithinItsBound) {
  vd::testing::PeerServer b;
  {
    const vd::testing::WorkDir registrar;
    // B may put three rows into an answer, while fourteen are seeded below, so one answer can't
    // hold them.
    ASSERT_TRUE(b.start(registrar, {{"MaxPeerExportRows", "3"}}));
  }
  auto& bdb = *b.db();
  const std::string b_id =
      bdb.single<std::string>("SELECT id FROM federation_access_tokens WHERE deleted_at = 0").value();
  seed(bdb, "company", {{"id", "c0mpany0000000000000000000000003"}, {"name", "Egles SIA"}, {"vat_nr", "LV3"}});
  // Ten timbers of ten seconds, and four cargo rows of one second among them.
  for (int i = 0; i < 10; ++i) {
    // The timbers get the stamps 100 to 109. fb-t5 falls on 105, the second of the four cargo
    // rows, which makes five rows in that second against a bound of three. A cursor counted in
    // seconds can't split them, so the pull also needs the place within the second.
    seed(bdb, "timbers", {{"id", "fb-t" + std::to_string(i)}, {"code", "T"}, {"updated_at", 100 + i}});
  }
  for (int i = 0; i < 4; ++i) {
    seed(bdb, "shared_route_cargo",
         {{"id", "fb-c" + std::to_string(i)},
          {"route_id", "r"},
          {"federation_id", b_id},
          {"federation_name", "Egles SIA"},
          {"updated_at", 105}});
  }

  const std::int64_t asked = now();
  // One call has to be enough; a pull that stopped after its first answer would fail the counts
  // that follow.
  ASSERT_EQ(peersFeedback().status, 200);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_timbers WHERE federation_id = ? AND id LIKE 'fb-t%'", b_id), 10);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_route_cargo WHERE federation_id = ? AND id LIKE 'fb-c%'", b_id), 4);
  // The seeded stamps end at 109, so a cursor near the present means that the pull got past the
  // cut answers to a final one.
  EXPECT_GE(cursor(b.serverID()), asked - 1) << "the cursor of B's last answer, which stopped nowhere";
}

// A peer one of whose seconds holds more rows than one answer of its may
// carry, while this server takes answers of at most as much: one request's
// pull takes that second in parts and stores every row.
TEST_F(MapPull, ASecondLongerThanAnAnswerIsPulledInParts) {
  vd::testing::PeerServer b;
  {
    const vd::testing::WorkDir registrar;
    ASSERT_TRUE(b.start(registrar, {{"MaxPeerExportSizeMB", "1"}}));
  }
  // Sets this server's limit on the size of a peer's answer; nullopt takes the setting away again.
  auto limit = [](std::optional<std::int64_t> mb) {
    auto set = Env::get().config().UpdateConfig(
        [&](vd::domain::ServerConfig& c) { c.ServerSettings.MaxPeerAnswerSizeMB = mb; });
    ASSERT_TRUE(set) << set.error();
  };
  // A accepts no more than B is set to send, so B can't get by with a larger answer for the long
  // second.
  limit(1);
  auto& bdb = *b.db();
  const std::string b_id =
      bdb.single<std::string>("SELECT id FROM federation_access_tokens WHERE deleted_at = 0").value();
  seed(bdb, "company", {{"id", "c0mpany0000000000000000000000004"}, {"name", "Osis SIA"}, {"vat_nr", "LV4"}});
  // Sixty feedback rows of about 30 KB changed in one second, and a timber after it.
  const std::string snapshot = R"({"department":{"name":"D","invoice_footer":")" + std::string(30'000, 'f') + R"("}})";
  // Sixty snapshots of 30,000 characters make about 1.8 million, well over one megabyte, and they
  // share the stamp 1000. The second therefore can't fit into one answer.
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    seed(bdb, "route_cargo", {{"id", "sp-c" + n}, {"route_id", "r"}});
    seed(bdb, "route_cargo_feedback",
         {{"id", "sp-f" + n}, {"cargo_id", "sp-c" + n}, {"invoice_snapshot", snapshot}, {"updated_at", 1000}});
  }
  // Stamped one second later, so it arrives only if the pull moves on after finishing the long
  // second.
  seed(bdb, "timbers", {{"id", "sp-t"}, {"code", "T"}, {"updated_at", 1001}});

  const std::int64_t asked = now();
  const Reply reply = peersFeedback();
  // The limit is lifted before the first ASSERT. A failing one would leave the test at once, and
  // the setting would stay in the shared Env for the tests after it.
  limit(std::nullopt);
  ASSERT_EQ(reply.status, 200) << reply.body;
  // Sixty distinct ids show that no row was lost where one part ended and the next began.
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM shared_route_cargo_feedback WHERE federation_id = ? AND id LIKE 'sp-f%'", b_id), 60);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_timbers WHERE federation_id = ? AND id = 'sp-t'", b_id), 1);
  EXPECT_GE(cursor(b.serverID()), asked - 1);
  // An empty place means that the last answer stopped nowhere within a second, so the next pull
  // starts from the cursor alone.
  EXPECT_EQ(scalar<std::string>("SELECT resume FROM federation_sync_state WHERE server_id = ? AND endpoint = ?",
                                b.serverID(), std::string(kEndpoint)),
            "");
}

}  // namespace map_pull_test

}  // namespace integration_map_pull
