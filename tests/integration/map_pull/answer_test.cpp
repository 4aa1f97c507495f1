// One peer answer of the map-data pull is stored whole or not at all: a
// reader of the mirror sees the state before the answer or after all of it,
// and a list that fails leaves out its own rows (a mirror list) or the
// answer's (any other).

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "domain/clients.hpp"
#include "domain/federation_map.hpp"
#include "fixture.hpp"
#include "platform/text/format.hpp"
#include "store/sqlstore/peer_feedback.hpp"
#include "support/batches.hpp"
#include "support/fake_peer.hpp"
#include "support/handlers.hpp"
#include "utils/id.hpp"

namespace integration_map_pull {

namespace map_pull_test {

using vd::testing::FakePeer;

// An own attribute that the mirror's cargo lines name.
const std::string& lineAttribute() {
  static const std::string id = [] {
    const std::string timber = vd::utils::NewID(), a = vd::utils::NewID();
    seed("timbers", {{"id", timber},
                     {"code", "P"},
                     {"description", "Priede"},
                     {"group_id", 3},
                     {"papinet_code", "PAP"},
                     {"papinet_name", "n"},
                     {"papinet_alt_codes", "[]"}});
    seed("timber_attributes",
         {{"id", a}, {"timber_id", timber}, {"timber_properties", "ievadīt garumu"}, {"length", 400}, {"code", "ac"}});
    return a;
  }();
  return id;
}

// The rows of one of the peer's cargo as this server mirrors them: its
// logyard, route, cargo, line, feedback and a source type of the peer.
struct PeerCargo {
  std::int64_t date;
  std::string logyard = vd::utils::NewID(), route = vd::utils::NewID(), cargo = vd::utils::NewID(),
              line = vd::utils::NewID(), feedback = vd::utils::NewID(), type = vd::utils::NewID();
};

// The cargo before the peer's acceptance.
void mirrorBefore(const PeerCargo& c, const std::string& own) {
  seed("shared_source_logyards", {{"id", c.logyard},
                                  {"name", "Vecā krautuve"},
                                  {"location", "{}"},
                                  {"source_id", "s"},
                                  {"waypoints", "null"},
                                  {"federation_id", "fedP"}});
  seed("shared_routes", {{"id", c.route},
                         {"number", "x"},
                         {"route", "null"},
                         {"waypoints", "null"},
                         {"transporter_id", "tr1"},
                         {"driver_id", "dr1"},
                         {"federation_id", "fedP"}});
  seed("shared_route_cargo", {{"id", c.cargo},
                              {"route_id", c.route},
                              {"logyard_id", c.logyard},
                              {"destination_id", "dest"},
                              {"consumer_id", "c0"},
                              {"invoice_nr", "INV-1"},
                              {"date", c.date},
                              {"federation_id", "fedP"}});
  seed("shared_route_cargo_assortments", {{"id", c.line},
                                          {"cargo_id", c.cargo},
                                          {"specification_id", "warehouse"},
                                          {"attribute_id", lineAttribute()},
                                          {"amount", 5},
                                          {"federation_id", "fedP"}});
  seed("shared_route_cargo_feedback", {{"id", c.feedback},
                                       {"cargo_id", c.cargo},
                                       {"status", 1},
                                       {"federation_id", "fedP"},
                                       {"federation_name", "Peer"},
                                       {"connected_federation_id", own},
                                       {"created_at", 77}});
  seed("shared_source_types", {{"id", c.type}, {"name", "Vecs veids"}, {"federation_id", "fedP"}});
}

// The peer's answer after it accepted the cargo: every row changed.
vd::domain::FederationMapData accepted(const PeerCargo& c, const std::string& own, std::int64_t sync_timestamp) {
  vd::domain::FederationMapData m;
  m.FederationID = "fedP";
  m.FederationName = "Peer";
  m.SyncTimestamp = sync_timestamp;
  m.Logyards.push_back({.ID = c.logyard, .Name = "Jaunā krautuve", .SourceID = "s"});
  m.Cargo.push_back({.ID = c.cargo,
                     .RouteID = c.route,
                     .LogyardID = c.logyard,
                     .DestinationID = "dest",
                     .ConsumerID = "c0",
                     .InvoiceNR = "INV-2",
                     .Date = c.date});
  m.RouteCargoAssortments.push_back({.ID = c.line,
                                     .RouteCargoID = c.cargo,
                                     .SpecificationID = "warehouse",
                                     .AttributeID = lineAttribute(),
                                     .Amount = 5,
                                     .AmountAccepted = 4.5});
  vd::domain::FeedbackRoute& f = m.RouteFeedbacks.emplace_back();
  f.ID = c.feedback;
  f.RouteCargoID = c.cargo;
  f.Status = 2;
  f.ConnectedFederationID = own;
  f.CreatedAt = 77;
  vd::domain::Route& r = m.Routes.emplace_back();
  r.ID = c.route;
  r.Number = "x";
  r.TransporterID = "tr2";
  r.DriverID = "dr1";
  m.SourceTypes.push_back({.ID = c.type, .Name = "Jauns veids"});
  return m;
}

// What the peers' feedback list shows of the cargo: the names, the status and
// the accepted volume of its entry, read as the list reads a piece.
std::string listed(const PeerCargo& c, const std::string& own) {
  vd::domain::Client company;
  company.ID = "c0";
  company.Name = "Mājas";
  auto rows = vd::sqlstore::peer_feedback::GetSharedConnectedRoutesFeedback(db(), own, company, c.date, c.date);
  if (!rows) return "list failed: " + rows.error().message;
  const auto got = vd::testing::takeBatches(**rows, 50);
  if (got.error) return "piece failed: " + got.error->message;
  if (got.rows.size() != 1) return std::to_string(got.rows.size()) + " entries";
  const auto& e = got.rows.front();
  const double amount = e.RouteCargoAssortments && e.RouteCargoAssortments->size() == 1
                            ? e.RouteCargoAssortments->front().AmountAccepted
                            : -2;
  return e.LogyardName + " " + e.InvoiceNR + " " + vd::text::format("%v", amount) + " status " +
         std::to_string(e.Status) + " " + e.TransporterID;
}

// The pull stopped on a row that one of the answer's later lists writes
// (another transaction holds its lock): a reader meanwhile sees none of the
// answer, not even the lists stored before that one; after the pull, all of it.
TEST_F(MapPull, AReaderWhileAnAnswerIsStoredSeesNoneOfItThenAllOfIt) {
  const std::string own = ownID();
  ASSERT_FALSE(own.empty());
  struct Case {
    const char* name;
    std::string table;  // whose row of the cargo another transaction holds
    std::string PeerCargo::*row;
  };
  const Case cases[] = {
      {"between the lines and the feedback", "shared_route_cargo_feedback", &PeerCargo::feedback},
      {"between the feedback and the route", "shared_routes", &PeerCargo::route},
      {"before the last list", "shared_source_types", &PeerCargo::type},
  };
  const std::string before = "Vecā krautuve INV-1 -1 status 1 tr1", after = "Jaunā krautuve INV-2 4.5 status 2 tr2";
  FakePeer peer;
  const std::string id = peer.registerWith(home().string());
  std::int64_t date = 91000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PeerCargo cargo{.date = ++date};
    mirrorBefore(cargo, own);
    ASSERT_EQ(listed(cargo, own), before);
    peer.on("GET", "/api/federation/map/data", {200, encoded(accepted(cargo, own, date))});

    auto locker = db().begin();
    ASSERT_TRUE(
        locker.exec("SELECT id FROM " + c.table + " WHERE id = ? AND federation_id = 'fedP' FOR UPDATE", cargo.*c.row));
    auto pulled = std::async(std::launch::async, [] { return pull(); });
    const bool waits = statementRunning("UPDATE " + c.table + " ");
    const std::string meanwhile = listed(cargo, own);
    ASSERT_TRUE(locker.rollback());
    const auto failure = pulled.get();
    ASSERT_TRUE(waits) << "the pull never wrote " << c.table;
    EXPECT_EQ(meanwhile, before);
    EXPECT_FALSE(failure) << failure->error;
    EXPECT_EQ(listed(cargo, own), after);
    EXPECT_EQ(scalar<std::string>("SELECT name FROM shared_source_types WHERE id = ?", cargo.type), "Jauns veids");
    EXPECT_EQ(cursor(id), date);
  }
}

// A pull that the server rolls back to break a deadlock (here with a writer
// that holds the feedback row and then waits for the cargo row the pull has
// written) stores its answer again from the start, and whole.
TEST_F(MapPull, AnAnswerRolledBackByADeadlockIsStoredAgain) {
  const std::string own = ownID();
  ASSERT_FALSE(own.empty());
  FakePeer peer;
  const std::string id = peer.registerWith(home().string());
  const PeerCargo cargo{.date = 92001};
  mirrorBefore(cargo, own);
  peer.on("GET", "/api/federation/map/data", {200, encoded(accepted(cargo, own, 92001))});

  auto writer = db().begin();
  ASSERT_TRUE(writer.exec("SELECT id FROM shared_route_cargo_feedback WHERE id = ? FOR UPDATE", cargo.feedback));
  // Rows enough that the server picks the pull, which has written two, to roll back.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(writer.exec("INSERT INTO shared_source_types (id, name, federation_id) VALUES (?, 'w', 'fedW')",
                            vd::utils::NewID()));
  }
  auto pulled = std::async(std::launch::async, [] { return pull(); });
  ASSERT_TRUE(statementRunning("UPDATE shared_route_cargo_feedback "));
  auto crossed = writer.exec("UPDATE shared_route_cargo SET invoice_nr = 'W' WHERE id = ?", cargo.cargo);
  ASSERT_TRUE(writer.rollback());
  const auto failure = pulled.get();
  ASSERT_TRUE(crossed) << "the writer was rolled back instead: " << crossed.error().message;
  EXPECT_FALSE(failure) << failure->error;
  EXPECT_EQ(listed(cargo, own), "Jaunā krautuve INV-2 4.5 status 2 tr2");
  EXPECT_EQ(cursor(id), 92001);
}

// A mirror list that fails is left out whole, the other lists are stored and
// the cursor stays; any other list's failure leaves nothing of the answer and
// ends the pull. Each failure writes its line.
TEST_F(MapPull, AFailedListLeavesOutItsRowsOrTheWholeAnswer) {
  const std::string too_long(80, 'x');
  struct Case {
    const char* name;
    void (*spoil)(vd::domain::FederationMapData&, const std::string& bad_id);
    std::optional<std::string> failed_list;  // the list that ends the pull, if any
    std::string line;
    bool answer_stored;  // the answer's other lists
  };
  const Case cases[] = {
      {"a destination (a mirror list)",
       [](vd::domain::FederationMapData& m, const std::string& bad) {
         m.Destinations.push_back({.ID = vd::utils::NewID(), .Name = "stored first"});
         m.Destinations.push_back({.ID = bad, .Name = "too long an id"});
       },
       std::nullopt, "cursor kept: federation_id=fedP", true},
      {"a department",
       [](vd::domain::FederationMapData& m, const std::string& bad) {
         m.Departments.push_back({.ID = bad, .Name = "D"});
       },
       "departments", "Failed to update department data (UpdateFederationDepartments): ", false},
      {"a source type (the last list)",
       [](vd::domain::FederationMapData& m, const std::string& bad) {
         m.SourceTypes.push_back({.ID = bad, .Name = "T"});
       },
       "source_types", "Failed to update source type data: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer;
    const std::string id = peer.registerWith(home().string());
    vd::domain::FederationMapData m;
    m.FederationID = "fedP";
    m.FederationName = "Peer";
    m.SyncTimestamp = 600;
    m.Timbers.push_back({.ID = vd::utils::NewID(), .Code = "T"});
    m.Routes.emplace_back().ID = vd::utils::NewID();
    c.spoil(m, too_long);
    peer.on("GET", "/api/federation/map/data", {200, encoded(m)});

    ::testing::internal::CaptureStderr();
    const auto failure = pull();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failure ? std::optional(failure->list) : std::nullopt, c.failed_list);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    const int stored = c.answer_stored ? 1 : 0;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_timbers WHERE id = ?", m.Timbers[0].ID), stored);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_routes WHERE id = ?", m.Routes[0].ID), stored);
    if (!m.Destinations.empty()) {
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_destinations WHERE id = ?", m.Destinations[0].ID), 0)
          << "the failed list's rows go with it";
    }
    EXPECT_EQ(cursor(id), 0);
    exec("UPDATE federation_servers SET deleted_at = 1 WHERE id = ?", id);
  }
}

}  // namespace map_pull_test

}  // namespace integration_map_pull
