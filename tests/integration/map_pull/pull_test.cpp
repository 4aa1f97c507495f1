// The map-data pull against a fake peer, through the peers' feedback list
// where it answers: what each kind of answer stores, what ends the pull and
// the list's answer then, and when the peer's cursor moves.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "domain/federation_map.hpp"
#include "fixture.hpp"
#include "platform/json/record.hpp"
#include "support/fake_peer.hpp"
#include "support/handlers.hpp"
#include "utils/id.hpp"

namespace integration_map_pull {

namespace map_pull_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::app::MapPullFailure;
using vd::app::MapPullLog;
using vd::testing::FakePeer;
using vd::testing::PeerAnswer;

// A peer answer with one timber and one department under federation "fedP".
vd::domain::FederationMapData answer(const std::string& timber_id, const std::string& department_id,
                                     std::int64_t sync_timestamp) {
  // HasMore and Resume keep their defaults, so this answer ends the pull unless a test sets them.
  // The rows get no federation id of their own; the one on the answer is the only stamp they come
  // with.
  vd::domain::FederationMapData m;
  m.FederationID = "fedP";
  m.FederationName = "Peer";
  m.SyncTimestamp = sync_timestamp;
  m.Timbers.push_back({.ID = timber_id, .Code = "T"});
  m.Departments.push_back({.ID = department_id, .Name = "D"});
  return m;
}

// Runs one peer per case through the feedback list and checks four things: the list's status and
// body, the log, whether the timber was stored, and the cursor. The cursor stays at 0 in all six
// cases, including those where the list answers 200.
TEST_F(MapPull, EachKindOfAnswerStoresAndMovesTheCursorAsItMay) {
  struct Case {
    std::string name;
    std::string body;  // "" = the clean answer with the case's timber and department
    // An empty id is replaced by a fresh one in the loop; a filled one is sent as it stands, which
    // lets a case provoke a failing store.
    std::string department_id;
    std::string federation_id = "fedP";
    std::int64_t sync_timestamp = 500;
    int status = 200;    // of the peers' feedback list, which pulls first
    std::string answer;  // its body on failure
    bool timber_stored = true;
  };
  // The first two send a raw body, so the built answer and its timber never leave the test. An
  // 80-character department id fails the request with 500. A sync_timestamp of 0 still stores the
  // rows but gives no cursor to move to. An answer under this server's id, or under none, is
  // passed over without failing the list.
  const std::vector<Case> cases = {
      {"not JSON", "{not json", "", "fedP", 500, 500, "Failed to parse response data\n", false},
      {"routes as an object", R"({"federation_id":"fedP","sync_timestamp":5,"routes":{}})", "", "fedP", 500, 500,
       "Failed to parse response data\n", false},
      // Nothing of an answer whose list fails is stored.
      {"departments that cannot be stored", "", std::string(80, 'd'), "fedP", 500, 500,
       "Failed to update department data\n", false},
      {"no cursor in the answer", "", "", "fedP", 0, 200, "", true},
      {"this server's own id", "", "", ownID(), 500, 200, "", false},
      {"no federation id", "", "", "", 500, 200, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer;
    const std::string id = peer.registerWith(home().string());
    const std::string timber = vd::utils::NewID();
    // The timber id is new in each round, so the count further down can't pick up a row from an
    // earlier case.
    auto m = answer(timber, c.department_id.empty() ? vd::utils::NewID() : c.department_id, c.sync_timestamp);
    m.FederationID = c.federation_id;
    peer.on("GET", "/api/federation/map/data", {200, c.body.empty() ? encoded(m) : c.body});

    ::testing::internal::CaptureStderr();
    // The list runs the pull inside this call, so stderr is captured around it to get hold of the
    // pull's log lines.
    const Reply reply = peersFeedback();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status != 200) {
      EXPECT_EQ(reply.body, c.answer);
    }
    // The reply carries just the fixed sentence, ending in a newline. The log has the same words
    // followed by a colon and the cause, and that colon is what tells the two apart here.
    if (c.answer.starts_with("Failed to parse")) {
      EXPECT_NE(log.find("Failed to parse response data: "), std::string::npos) << "the cause is logged: " << log;
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_timbers WHERE id = ?", timber), c.timber_stored ? 1 : 0);
    // The helper gives 0 both when no sync row exists and when the row holds 0, so either state
    // passes.
    EXPECT_EQ(cursor(id), 0) << "only a clean answer with a sync_timestamp moves the cursor";
    // The registration stays in the database after the FakePeer of this round is gone. Marking it
    // deleted keeps the next case from depending on this peer's answer.
    exec("UPDATE federation_servers SET deleted_at = 1 WHERE id = ?", id);
  }
}

// Two list calls in a row: the first stores the answer's sync_timestamp of 700 as the cursor, the
// second must send that number back as since.
TEST_F(MapPull, ACleanAnswerMovesTheCursorThatTheNextPullSends) {
  FakePeer peer;
  const std::string id = peer.registerWith(home().string());
  peer.on("GET", "/api/federation/map/data", {200, encoded(answer(vd::utils::NewID(), vd::utils::NewID(), 700))});
  ASSERT_EQ(peersFeedback().status, 200);
  EXPECT_EQ(cursor(id), 700);
  ASSERT_EQ(peersFeedback().status, 200);
  // The last request is the one of the second call. The first had no cursor yet and so no since to
  // send.
  EXPECT_EQ(peer.requests().back().target, "/api/federation/map/data?since=700&split=1")
      << "the cursor, and that the rows of one second may come in parts";
}

// An answer that stopped early (has_more) is followed at once by a pull from
// its cursor; a peer whose answer says nothing of it (as peers before the
// cut) is asked once.
TEST_F(MapPull, ACutAnswerIsFollowedByThePullFromItsCursor) {
  FakePeer cut, whole;
  const std::string cut_id = cut.registerWith(home().string());
  const std::string whole_id = whole.registerWith(home().string());
  const std::string first = vd::utils::NewID(), second = vd::utils::NewID(), third = vd::utils::NewID();
  // Matched by prefix because the two requests differ in their query. Without a cursor the peer
  // answers 100 with HasMore set; asked with since=100 it answers 200 from a fresh object, whose
  // HasMore is unset, and that ends the chain.
  cut.onPrefix("GET", "/api/federation/map/data", [&](const vd::testing::PeerRequest& r) {
    auto m = answer(first, vd::utils::NewID(), 100);
    m.HasMore = true;
    // The trailing ampersand keeps the search from matching a longer number such as since=1000.
    if (r.target.find("since=100&") != std::string::npos) m = answer(second, vd::utils::NewID(), 200);
    return PeerAnswer{200, encoded(m)};
  });
  whole.on("GET", "/api/federation/map/data", {200, encoded(answer(third, vd::utils::NewID(), 300))});

  ASSERT_EQ(peersFeedback().status, 200);
  std::vector<std::string> asked;
  for (const auto& r : cut.requests()) asked.push_back(r.target);
  // Both targets come from a single list call, so the second request was not left for a later
  // pull.
  EXPECT_EQ(asked, (std::vector<std::string>{"/api/federation/map/data?split=1",
                                             "/api/federation/map/data?since=100&split=1"}));
  EXPECT_EQ(whole.requests().size(), 1u);
  // Three rows show that the second answer of the cut peer was stored as well as its first, next
  // to that of the other peer.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_timbers WHERE id IN (?, ?, ?)", first, second, third), 3);
  EXPECT_EQ(cursor(cut_id), 200);
  EXPECT_EQ(cursor(whole_id), 300);
}

// An answer that stopped within a second names where: the place is kept with
// the cursor and sent back, in the same pull and in the next one, until an
// answer stops nowhere within a second.
TEST_F(MapPull, WhereAnAnswerStoppedWithinASecondIsKeptAndSentBack) {
  FakePeer peer;
  const std::string id = peer.registerWith(home().string());
  // The space and the ampersand would break the query if sent raw; they must arrive encoded, as
  // f+1%26x.
  const std::string place = "101.route_feedbacks.f 1&x";
  int asks = 0;
  peer.onPrefix("GET", "/api/federation/map/data", [&](const vd::testing::PeerRequest&) {
    ++asks;
    // The second request, made within the first list call, fails. The third belongs to the next
    // call and gets a final answer with the same timestamp.
    if (asks == 2) return PeerAnswer{500, "down"};  // the rest of this pull
    auto m = answer(vd::utils::NewID(), vd::utils::NewID(), 100);
    if (asks == 1) {
      m.HasMore = true;
      m.Resume = place;
    }
    return PeerAnswer{200, encoded(m)};
  });
  // Reads the stored text itself, since cursor() returns just the timestamp kept in the same row.
  auto place_kept = [&] {
    return scalar<std::string>("SELECT resume FROM federation_sync_state WHERE server_id = ? AND endpoint = ?", id,
                               std::string(kEndpoint));
  };
  // The list still answers 200 although the peer's follow-up answer was a 500. What the first
  // answer gave, cursor 100 and the place, has been kept for the next pull.
  ASSERT_EQ(peersFeedback().status, 200);
  EXPECT_EQ(cursor(id), 100);
  EXPECT_EQ(place_kept(), place);
  ASSERT_EQ(peersFeedback().status, 200);
  std::vector<std::string> asked;
  for (const auto& r : peer.requests()) asked.push_back(r.target);
  const std::string go_on = "/api/federation/map/data?since=100&split=1&resume=101.route_feedbacks.f+1%26x";
  // The follow-up is sent twice in the same form: once in the first call, where it failed, and
  // once as the opening request of the second call.
  EXPECT_EQ(asked, (std::vector<std::string>{"/api/federation/map/data?split=1", go_on, go_on}));
  EXPECT_EQ(cursor(id), 100);
  // The third answer names no place, so the kept one is cleared although the cursor stays at 100.
  // A place left behind would be sent again with the next pull.
  EXPECT_EQ(place_kept(), "");
}

// A destination that can't be stored does not end the pull, unlike a failing department. The
// cursor has to stay where it was, or the next pull would ask from 800 on and miss the
// destination.
TEST_F(MapPull, AFailedMirrorListIsLoggedAndHoldsTheCursor) {
  FakePeer peer;
  const std::string id = peer.registerWith(home().string());
  auto m = answer(vd::utils::NewID(), vd::utils::NewID(), 800);
  m.Destinations.push_back({.ID = std::string(80, 'x'), .Name = "too long an id"});
  peer.on("GET", "/api/federation/map/data", {200, encoded(m)});
  // pull() returns a failure or nothing, so false means that it ended without one.
  EXPECT_FALSE(pull()) << "the pull goes on";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_departments WHERE id = ?", m.Departments[0].ID), 1);
  EXPECT_EQ(cursor(id), 0);
}

// A peer may hold copies of this server's rows and send them back. Such rows must neither
// overwrite the local ones nor be added as a peer's.
TEST_F(MapPull, RowsStampedWithThisServersIdAreNeverTaken) {
  const std::string own = ownID();
  ASSERT_FALSE(own.empty());
  const std::string cargo = vd::utils::NewID();
  seed("shared_route_cargo", {{"id", cargo},
                              {"route_id", "own-route"},
                              {"invoice_nr", "OWN-1"},
                              {"federation_id", own},
                              {"federation_name", "Home"}});
  FakePeer peer;
  peer.registerWith(home().string());
  auto m = answer(vd::utils::NewID(), vd::utils::NewID(), 900);
  // Same id as the seeded row but other values, so an upsert that let it through would show as
  // PEER-1.
  m.Cargo.push_back({.ID = cargo, .RouteID = "peer-route", .InvoiceNR = "PEER-1", .FederationID = own});
  // Without a stamp of its own the row takes the federation id of the answer, fedP.
  m.Cargo.push_back({.ID = vd::utils::NewID(), .RouteID = "bare"});
  m.Destinations.push_back({.ID = vd::utils::NewID(), .Name = "Own", .FederationID = own});
  peer.on("GET", "/api/federation/map/data", {200, encoded(m)});
  ASSERT_FALSE(pull());
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(invoice_nr, '|', federation_name) FROM shared_route_cargo WHERE id = ?",
                                cargo),
            "OWN-1|Home");
  EXPECT_EQ(scalar<std::string>("SELECT federation_id FROM shared_route_cargo WHERE id = ?", m.Cargo[1].ID), "fedP");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_destinations WHERE id = ?", m.Destinations[0].ID), 0);
}

}  // namespace map_pull_test

}  // namespace integration_map_pull
