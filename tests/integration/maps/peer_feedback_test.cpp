// The peers' feedback on cargo delivered to this server's destinations, from
// the mirror tables.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "domain/clients.hpp"
#include "domain/feedback.hpp"
#include "fixture.hpp"
#include "store/sqlstore/peer_feedback.hpp"
#include "support/batches.hpp"
#include "support/streamed.hpp"

namespace integration_maps {

namespace maps_test {

// Fills the peer mirror tables with routes, cargo and feedback and checks what
// getSharedConnectedRoutesFeedback answers from them. addPeerCargo writes one complete entry and
// returns its cargo id, by which the tests recognise it. Entries stay behind after a test, so one
// that checks an exact list either clears the feedback table first or asks for a date range of its
// own, such as 5001 to 5300. The long lists are also read piece by piece through callStreamed, and
// two tests change rows in the middle of such a read to see how the entries not yet sent come out.
constexpr const char* kHome = "homefed0000000000000000000000001";
constexpr const char* kPartner = "partner000000000000000000000001";
constexpr const char* kThird = "thirdfe000000000000000000000001";

std::string freshID() { return vd::utils::NewID(); }

// An own attribute that mirror cargo lines name.
const std::string& attribute() {
  // The lambda runs once, on the first call, so the rows with the fixed ids pcar and prate are
  // inserted a single time however many cargo lines ask for the attribute.
  static const std::string id = [] {
    const std::string timber = freshID(), a = freshID();
    seed("timbers", {{"id", timber},
                     {"code", "P"},
                     {"description", "Priede"},
                     {"group_id", 3},
                     {"papinet_code", "PAP"},
                     {"papinet_name", "n"},
                     {"papinet_alt_codes", "[]"},
                     {"created_at", 1},
                     {"updated_at", 1}});
    seed("timber_attributes", {{"id", a},
                               {"timber_id", timber},
                               {"timber_properties", "ievadīt garumu"},
                               {"length", 400},
                               {"min_diameter", 14},
                               {"max_diameter", 60},
                               {"code", "ac"},
                               {"created_at", 1},
                               {"updated_at", 1}});
    seed("shared_transporter_cars",
         {{"id", "pcar"}, {"client_id", "pc"}, {"license_plate", "PP-9"}, {"crane", 1}, {"federation_id", kPartner}});
    seed("shared_rates", {{"id", "prate"}, {"name", "Tarifs"}, {"federation_id", kPartner}});
    return a;
  }();
  return id;
}

// The defaults describe live feedback from the partner, connected to this server, with status 0.
// Tests override fields with designated initializers, which must follow the order of declaration
// here, so moving a field can break those calls.
struct PeerCargo {
  std::string federation = kPartner;
  std::string connected = kHome;
  int status = 0;
  std::int64_t date = 100;
  std::string logyard_id;  // "warehouse" for warehouse cargo
  std::string warehouse_id;
  std::int64_t deleted_at = 0;
};

// A peer's route, cargo with one line and feedback in the mirror; returns the cargo id.
std::string addPeerCargo(const PeerCargo& c) {
  // The line and the feedback point to the cargo, and the cargo to the route; all four rows carry
  // the same federation id.
  const std::string route = freshID(), cargo = freshID();
  seed("shared_routes", {{"id", route},
                         {"car_id", "pcar"},
                         {"rate_id", "prate"},
                         {"number", "x"},
                         {"route", "null"},
                         {"waypoints", "null"},
                         {"transporter_id", "tr1"},
                         {"driver_id", "dr1"},
                         {"federation_id", c.federation}});
  seed("shared_route_cargo", {{"id", cargo},
                              {"route_id", route},
                              {"logyard_id", c.logyard_id},
                              {"warehouse_id", c.warehouse_id},
                              {"destination_id", "dest"},
                              {"consumer_id", "consumer"},
                              {"invoice_nr", "INV-1"},
                              {"date", c.date},
                              {"federation_id", c.federation}});
  seed("shared_route_cargo_assortments", {{"id", freshID()},
                                          {"cargo_id", cargo},
                                          {"specification_id", "warehouse"},
                                          {"attribute_id", attribute()},
                                          {"amount", 5},
                                          {"federation_id", c.federation}});
  // deleted_at goes into the feedback row alone; route, cargo and line stay live. The fixed 77 and
  // 88 are the values the tests expect back as CreatedAt and MeasuringTicketDate.
  seed("shared_route_cargo_feedback", {{"id", freshID()},
                                       {"cargo_id", cargo},
                                       {"status", c.status},
                                       {"federation_id", c.federation},
                                       {"federation_name", "Partneris SIA"},
                                       {"connected_federation_id", c.connected},
                                       {"created_at", 77},
                                       {"measuring_ticket_date", 88},
                                       {"deleted_at", c.deleted_at}});
  return cargo;
}

Reply peersFeedback(const Caller& who, const std::string& query = "") {
  return call(&Maps::getSharedConnectedRoutesFeedback, "GET", "/api/fendo/routes/feedback/federation/get" + query, who);
}

class PeersFeedback : public ::testing::Test {
 protected:
  // Runs once before the tests. It leaves kHome as the single identity and adds the rows with
  // fixed ids that cargo refers to: the consumer, the peer's logyard plog and the own warehouse
  // ownwh, whose names the answer must show.
  static void SetUpTestSuite() {
    exec("DELETE FROM federation_access_tokens");
    seed("federation_access_tokens", {{"id", kHome}, {"token", "secret"}, {"created_at", 1}, {"updated_at", 1}});
    seed("clients", {{"id", "consumer"}, {"name", "Pircējs"}, {"reg_no", "R1"}});
    seed("shared_source_logyards", {{"id", "plog"},
                                    {"name", "Partnera krautuve"},
                                    {"location", "{}"},
                                    {"source_id", "s"},
                                    {"waypoints", "null"},
                                    {"federation_id", kPartner}});
    seed("destinations", {{"id", "ownwh"},
                          {"name", "Noliktava"},
                          {"working_days", "[]"},
                          {"location", "{}"},
                          {"printables", "{}"},
                          {"waypoints", "null"}});
  }
  const Caller viewer = callerWith("view_route_cargo_feedback");
};

TEST_F(PeersFeedback, ListsLiveMirrorFeedbackConnectedToThisServerNewestFirst) {
  // The exact list is compared below, so feedback left by other tests has to go first. An empty
  // list is answered as null, not as [].
  exec("DELETE FROM shared_route_cargo_feedback");
  EXPECT_EQ(peersFeedback(viewer).body, "null\n");

  const std::string older = addPeerCargo({.date = 100, .logyard_id = "plog"});
  const std::string newer = addPeerCargo({.date = 200, .logyard_id = "warehouse", .warehouse_id = "ownwh"});
  addPeerCargo({.connected = kThird, .logyard_id = "plog"});  // delivered to a third server
  addPeerCargo({.federation = kHome, .logyard_id = "plog"});  // this server's own row
  addPeerCargo({.logyard_id = "plog", .deleted_at = 5});      // deleted
  // Status 2 is accepted feedback: absent from the undated list, present once a valid date range
  // covers 150.
  const std::string accepted = addPeerCargo({.status = 2, .date = 150, .logyard_id = "plog"});

  auto reply = peersFeedback(viewer);
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto list = reply.as<std::vector<vd::domain::FeedbackRoute>>();
  // Of the six entries two remain: the third server's, the own, the deleted and the accepted one
  // drop out. Date 200 comes before 100.
  ASSERT_EQ(list.size(), 2u) << reply.body;
  EXPECT_EQ(list[0].RouteCargoID, newer);
  EXPECT_EQ(list[1].RouteCargoID, older);
  const auto& e = list[0];
  EXPECT_EQ(e.FederationID, kPartner);
  EXPECT_EQ(e.FederationName, "Partneris SIA");
  EXPECT_EQ(e.MeasuringTicketDate, 88);
  EXPECT_EQ(e.CreatedAt, 77);
  EXPECT_EQ(e.ConsumerName, "Pircējs");
  EXPECT_EQ(e.LogyardName, "Noliktava");  // a warehouse's name for warehouse cargo
  EXPECT_EQ(list[1].LogyardName, "Partnera krautuve");
  EXPECT_EQ(e.TransporterID, "tr1");
  EXPECT_EQ(e.DriverID, "dr1");
  EXPECT_EQ(e.InvoiceNR, "INV-1");
  ASSERT_TRUE(e.RouteCargoAssortments);
  EXPECT_EQ(e.RouteCargoAssortments->size(), 1u);

  // Dates count only as a pair of numbers of at least 1; then accepted feedback is listed too.
  struct Case {
    std::string query;
    std::vector<std::string> cargo;
  };
  // With 120 to 300, the dates 200 and 150 match and 100 does not. The other queries have a
  // missing bound, a zero or a non-number, so they fall back to the undated list, which shows 100
  // and hides the accepted entry.
  const Case cases[] = {
      {"?date_from=120&date_to=300", {newer, accepted}},
      {"?date_from=1", {newer, older}},
      {"?date_from=0&date_to=300", {newer, older}},
      {"?date_from=x&date_to=300", {newer, older}},
  };
  for (const Case& c : cases) {
    auto dated = peersFeedback(viewer, c.query);
    ASSERT_EQ(dated.status, 200) << c.query << ": " << dated.body;
    std::vector<std::string> ids;
    for (const auto& f : dated.as<std::vector<vd::domain::FeedbackRoute>>()) ids.push_back(f.RouteCargoID);
    EXPECT_EQ(ids, c.cargo) << c.query;
  }
  EXPECT_EQ(peersFeedback(callerWith("view_routes")).status, 403);
}

TEST_F(PeersFeedback, WithoutIdentityTheListIsNull) {
  // This entry would be listed if the server had an identity, so the null comes from the missing
  // identity and not from an empty table.
  addPeerCargo({.logyard_id = "plog"});
  exec("UPDATE federation_access_tokens SET deleted_at = 1");
  auto reply = peersFeedback(viewer);
  // Restored before the checks, because the later tests of the suite need the identity.
  exec("UPDATE federation_access_tokens SET deleted_at = 0");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "null\n");
}

// A long list is handed on a batch at a time and goes out as it is read, in
// the bytes of the whole answer.
TEST_F(PeersFeedback, ALongListGoesOutAsItIsRead) {
  for (int date = 5001; date <= 5300; ++date) addPeerCargo({.date = date, .logyard_id = "plog"});
  vd::domain::Client company;
  company.ID = "c0";
  auto read = vd::sqlstore::peer_feedback::GetSharedConnectedRoutesFeedback(db(), kHome, company, 5001, 5300);
  ASSERT_TRUE(read) << read.error().message;
  const auto got = vd::testing::takeBatches(**read, 50);
  ASSERT_FALSE(got.error) << got.error->message;
  // 300 entries taken 50 at a time make six full batches. The parentheses build six elements of
  // 50; braces would make a list of the two values 6 and 50.
  EXPECT_EQ(got.sizes, (std::vector<std::size_t>(6, 50)));
  std::vector<std::int64_t> dates;
  for (const auto& f : got.rows) dates.push_back(f.Date);
  ASSERT_EQ(dates.size(), 300u);
  // The order must hold across batch borders: 5300 opens the first batch and 5001 closes the last.
  EXPECT_EQ(dates.front(), 5300);
  EXPECT_EQ(dates.back(), 5001);

  const std::string query = "?date_from=5001&date_to=5300";
  const Reply whole = peersFeedback(viewer, query);
  ASSERT_EQ(whole.status, 200) << whole.body;
  // 64 << 10 is 65536 bytes; the body must be larger, so that the demand for at least two pieces
  // below is made of a long answer.
  ASSERT_GT(whole.body.size(), std::size_t{64 << 10});
  const Streamed streamed = callStreamed(&Maps::getSharedConnectedRoutesFeedback,
                                         "/api/fendo/routes/feedback/federation/get" + query, viewer);
  EXPECT_GE(streamed.pieces, 2);
  EXPECT_EQ(streamed.body, whole.body);
}

TEST_F(PeersFeedback, CreationTimeOfAPeersFeedback) {
  const std::string cargo = addPeerCargo({.logyard_id = "plog"});
  const std::string gone = addPeerCargo({.logyard_id = "plog", .deleted_at = 3});
  auto& routes = *Env::get().store().Routes;
  // A deleted row and an unknown cargo id both give 0 without an error; the live row gives its
  // stored 77.
  for (auto [id, want] : {std::pair{cargo, 77}, std::pair{gone, 0}, std::pair{std::string("none"), 0}}) {
    auto created = routes.GetSharedRouteFeedbackCreatedAt(id);
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(*created, want) << id;
  }
}

// The peers' list of a range as a reader takes it, `between` running
// before each piece after the first; the entries by cargo id.
std::map<std::string, vd::domain::FeedbackRoute> readPeersPaused(const Caller& who, int from, int to,
                                                                 const std::function<void()>& between) {
  const std::string target =
      "/api/fendo/routes/feedback/federation/get?date_from=" + std::to_string(from) + "&date_to=" + std::to_string(to);
  // The callback acts on piece 0 alone, so the change falls inside the read, with the rest of the
  // list still to come.
  const Streamed got = callStreamed(&Maps::getSharedConnectedRoutesFeedback, target, who, {}, [&](int piece) {
    if (piece == 0) between();
  });
  EXPECT_EQ(got.status, 200);
  // With a single piece there would be no pause inside the list, and the tests built on this would
  // prove nothing.
  EXPECT_GE(got.pieces, 2);
  EXPECT_FALSE(got.aborted);
  std::map<std::string, vd::domain::FeedbackRoute> out;
  for (auto& e : Reply{got.status, got.body}.as<std::vector<vd::domain::FeedbackRoute>>()) {
    out.emplace(e.RouteCargoID, std::move(e));
  }
  return out;
}

// The peer accepts a cargo of the first piece and two of the last, its
// acceptance stored as a pull stores it (the lines, then the feedback row),
// while the reader pauses after the first piece: each entry's status and
// accepted volumes are of one state, those of the first piece both of
// before, the later ones both of after.
TEST_F(PeersFeedback, EntriesAcceptedByThePeerWhileTheReaderPausesComeWhole) {
  // Keyed by date to pick entries by their place in the answer: newest first puts 6300 at the
  // start and 6001 and 6002 at the end.
  std::map<int, std::string> cargo;
  for (int date = 6001; date <= 6300; ++date)
    cargo.emplace(date, addPeerCargo({.status = 1, .date = date, .logyard_id = "plog"}));
  const std::string first = cargo.at(6300), last = cargo.at(6001), before_last = cargo.at(6002);
  const auto entries = readPeersPaused(viewer, 6001, 6300, [&] {
    for (const auto& id : {first, last, before_last}) {
      exec(
          "UPDATE shared_route_cargo_assortments SET amount_accepted = 4.5, updated_at = 9 WHERE cargo_id = ? AND "
          "federation_id = ?",
          id, kPartner);
      exec("UPDATE shared_route_cargo_feedback SET status = 2, updated_at = 9 WHERE cargo_id = ? AND federation_id = ?",
           id, kPartner);
    }
  });
  ASSERT_EQ(entries.size(), 300u);
  for (const auto& [id, e] : entries) {
    ASSERT_TRUE(e.RouteCargoAssortments);
    ASSERT_EQ(e.RouteCargoAssortments->size(), 1u) << id;
    // Compares two truths: an entry must have 4.5 accepted exactly when its status is 2, so new
    // lines with an old status, or the reverse, fail. 4.5 has an exact binary form, which makes ==
    // reliable here.
    EXPECT_EQ(e.RouteCargoAssortments->front().AmountAccepted == 4.5, e.Status == 2) << id << " status " << e.Status;
  }
  EXPECT_EQ(entries.at(first).Status, 1);  // made before the acceptance
  // The last entries were not yet written during the pause, so they must show what the database
  // holds after it, not what it held when the read began.
  EXPECT_EQ(entries.at(last).Status, 2);
  EXPECT_EQ(entries.at(before_last).Status, 2);
}

// Entries whose route, cargo or feedback row leaves the mirror between two
// pieces are left out, each named in the log by the line of what went.
TEST_F(PeersFeedback, EntriesGoneBetweenTwoPiecesAreLeftOutWithTheirLines) {
  std::map<int, std::string> cargo;
  for (int date = 7001; date <= 7300; ++date) cargo.emplace(date, addPeerCargo({.date = date, .logyard_id = "plog"}));
  struct Case {
    int date;  // among the last entries
    const char* gone;
    std::string line;
  };
  // Each statement takes the cargo id as its one parameter. Deleting the cargo row and deleting
  // the feedback row give the same log line; a deleted route has its own.
  const Case cases[] = {
      {7001,
       "UPDATE shared_routes SET deleted_at = 7 WHERE id = (SELECT route_id FROM shared_route_cargo WHERE id = ?)",
       "No route found for cargoID: "},
      {7002, "UPDATE shared_route_cargo SET deleted_at = 7 WHERE id = ?", "No route cargo found for cargoID: "},
      {7003, "UPDATE shared_route_cargo_feedback SET deleted_at = 7 WHERE cargo_id = ?",
       "No route cargo found for cargoID: "},
  };
  ::testing::internal::CaptureStderr();
  // All three deletions happen in the same pause, and stderr is captured around the whole read
  // because the lines are logged while it goes on.
  const auto entries = readPeersPaused(viewer, 7001, 7300, [&] {
    for (const Case& c : cases) exec(c.gone, cargo.at(c.date));
  });
  const std::string log = ::testing::internal::GetCapturedStderr();
  // 300 - 3 = 297: apart from the three, no entry may be lost, so a gap must not end the list
  // early.
  EXPECT_EQ(entries.size(), 300u - std::size(cases));
  for (const Case& c : cases) {
    const std::string& id = cargo.at(c.date);
    EXPECT_FALSE(entries.contains(id)) << c.gone;
    EXPECT_NE(log.find(c.line + id), std::string::npos) << c.gone;
  }
}

}  // namespace maps_test

}  // namespace integration_maps
