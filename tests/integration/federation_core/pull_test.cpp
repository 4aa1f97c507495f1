// The fan-out to peers and the pull, against fake peers registered with the
// home server's command line.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/maps.hpp"
#include "api/waybill_numbers.hpp"
#include "app/federation_pull.hpp"
#include "support/fake_peer.hpp"
#include "support/handlers.hpp"
#include "support/workdir.hpp"

namespace integration_federation_core {

namespace federation_core_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::API;
using vd::testing::FakePeer;
using Clock = std::chrono::steady_clock;

// Runs the fan-out to peers against fake HTTP peers and checks what they are asked, which answers
// come back, how long a caller waits and what gets stored. The fixture keeps one home directory
// for the suite, registers each peer from it, and retires the earlier registrations before each
// test so that they are not asked again. A test sets a peer's answers, pulls through the shared
// operations object, then reads the peer's request log or the database. The last test needs
// neither peer nor fixture and checks how received rows are filtered and stamped.
vd::app::FederationPull& pullOperations() { return Env::get().operations<vd::app::FederationPull>(); }

class Pull : public ::testing::Test {
 protected:
  // Registering a peer needs a home that already has a federation, so this runs once before any
  // test calls add.
  static void SetUpTestSuite() {
    home_ = new vd::testing::WorkDir();
    auto created = vd::testing::runVerdane(home_->path(), {"federation", "create"});
    ASSERT_EQ(created.exit_status, 0) << created.err;
  }
  static void TearDownTestSuite() { delete home_; }

  // Only the peers of the running test are live; calls to peers give up
  // after 2 s (1 s to connect).
  void SetUp() override {
    exec("UPDATE federation_servers SET deleted_at = 1");
    // Ids that knownAs recorded for an earlier test would otherwise still be there to be compared
    // with the answers of the next one.
    exec("DELETE FROM federations");
    // The 3.5 s bounds in the slow-peer test and the time the holder keeps its place in the cap
    // test both rest on these two limits.
    auto set = Env::get().config().UpdateConfig([](vd::domain::ServerConfig& c) {
      c.ServerSettings.PeerRequestTimeoutSeconds = 2;
      c.ServerSettings.PeerConnectTimeoutSeconds = 1;
    });
    ASSERT_TRUE(set);
  }

  // Returns the id the peer got as a server, which is also the key of its cursors. The check is an
  // EXPECT because a fatal assertion cannot be used in a function that returns a value.
  std::string add(const FakePeer& peer, const std::string& token = "fake-token") {
    std::string id = peer.registerWith(home_->path().string(), token);
    EXPECT_FALSE(id.empty());
    return id;
  }

  // Two levels are checked: the read itself may fail, or it may succeed and find no token. Either
  // way the result is an empty string.
  static std::string ownID() {
    auto token = Env::get().store().Federation->GetAccessToken();
    return token && *token ? (*token)->ID : "";
  }
  // Records which federation id is already known for a server: server_id is the local registration
  // from add, federation_id the id its answers are expected to carry.
  static void knownAs(const std::string& server_id, const std::string& federation_id) {
    seed("federations", {{"id", vd::utils::NewID()},
                         {"federation_local_id", server_id},
                         {"federation_id", federation_id},
                         {"federation_name", "Peer"},
                         {"federation_online", 1},
                         {"federation_color", "#cf152a"},
                         {"federation_info", "{}"}});
  }

  // A pointer, so that the directory is made in SetUpTestSuite and removed in TearDownTestSuite,
  // not during static initialisation.
  static vd::testing::WorkDir* home_;
};

vd::testing::WorkDir* Pull::home_ = nullptr;

TEST_F(Pull, UrlsCarryTheCursorAndTheEncodedValues) {
  FakePeer peer;
  const std::string id = add(peer, "tok-1");
  // A query value is form-encoded: "s 1&x" becomes "s+1%26x". Left as it is, the & would start a
  // new parameter.
  const std::string assortments =
      "api/federation/assortments/get?logyardSourceID=" + vd::app::FederationPull::QueryValue("s 1&x") +
      "&logyardID=l1&clientID=c1";
  // In a path a space has to become %20 rather than +, and ? and # must be escaped too, or they
  // would end the path: "a?b#c d" becomes "a%3Fb%23c%20d".
  const std::string odd = "api/federation/destinations/" + vd::app::FederationPull::PathSegment("a?b#c d") + "/clients";
  // Answers every API path with 200; the two exact routes below must win over it, or the cases
  // that expect no answer would get one.
  peer.onPrefix("GET", "/api/", [](const vd::testing::PeerRequest&) { return vd::testing::PeerAnswer{200, "{}"}; });
  peer.on("GET", "/api/federation/invoice-numbering/get", {204, "{}"});
  peer.on("GET", "/api/federation/federation-details", {404, "{}"});

  auto& fed = *Env::get().store().Federation;
  // Only these two endpoints get a cursor, so the other cases must go out without "since". The
  // assortments key is the whole endpoint with its query, so each combination of parameters has a
  // cursor of its own.
  ASSERT_TRUE(fed.UpsertEndpointLastSyncedAt(id, "api/federation/map/data", 42));
  ASSERT_TRUE(fed.UpsertEndpointLastSyncedAt(id, assortments, 42));

  struct Case {
    std::string endpoint;
    std::string target;  // what the peer receives; "" = left out of the answers
  };
  // "since" is joined with ? when the endpoint has no query yet, as for map/data, and with & when
  // it has one, as for the assortments.
  const std::vector<Case> cases = {
      {"api/federation/warehouse-assortment/invoice/i1", "/api/federation/warehouse-assortment/invoice/i1"},
      {"api/federation/map/data", "/api/federation/map/data?since=42"},
      {assortments, "/api/federation/assortments/get?logyardSourceID=s+1%26x&logyardID=l1&clientID=c1&since=42"},
      {odd, "/api/federation/destinations/a%3Fb%23c%20d/clients"},
      {"api/federation/invoice-numbering/get", ""},
      {"api/federation/federation-details", ""},
  };
  for (const auto& c : cases) {
    auto got = pullOperations().GetFederationData(c.endpoint);
    ASSERT_TRUE(got) << got.error().message;
    // Checked before the branch below, so it also covers the peers whose answer is dropped.
    EXPECT_EQ(peer.requests().back().header("Authorization"), "Bearer tok-1");
    if (c.target.empty()) {
      // A 204 and a 404 are no error of the pull: it succeeds, and the peer is just missing from
      // the result.
      EXPECT_TRUE(got->empty()) << c.endpoint;
      continue;
    }
    EXPECT_EQ(peer.requests().back().target, c.target);
    ASSERT_EQ(got->size(), 1u) << c.endpoint;
    EXPECT_EQ(got->front().Endpoint, c.endpoint) << "the cursor's key never holds since";
    EXPECT_EQ(got->front().Server.ID, id);
  }
}

TEST_F(Pull, SlowAndDeadPeersHoldNoOneLongerThanTheLimit) {
  {
    // SetUp has retired the earlier peers and none is added yet, so nothing can use up the 2 s
    // request limit.
    const auto start = Clock::now();
    auto none = pullOperations().GetFederationData("api/federation/map/data");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500)) << "no live peer answers at once";
  }
  FakePeer silent, good;
  silent.on("GET", "/api/federation/federation-details", {.hang = true});
  good.on("GET", "/api/federation/federation-details", {200, "{\"name\":\"Good\"}"});
  // A peer address where nothing listens refuses the connection.
  const std::string dead_address = "http://127.0.0.1:" + std::to_string(vd::testing::freePort()) + "/";
  // Put straight into the store, since there is no fake peer behind this address to do the
  // registering.
  ASSERT_TRUE(Env::get().store().Federation->CreateServer(dead_address, "t"));
  add(silent);
  const std::string good_id = add(good);

  auto start = Clock::now();
  auto answers = pullOperations().GetFederationData("api/federation/federation-details");
  ASSERT_TRUE(answers);
  // The silent peer uses up its 2 s request limit, which leaves 1.5 s of slack for a slow machine.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3500));
  ASSERT_EQ(answers->size(), 1u);
  EXPECT_EQ(answers->front().Server.ID, good_id);
  EXPECT_EQ(answers->front().Response, "{\"name\":\"Good\"}");

  start = Clock::now();
  // Unlike the call above, this one also reports the peers that failed: the dead, the silent and
  // the good one make 3 entries, and only the good one is online.
  auto all = pullOperations().GetFederationServerData("api/federation/federation-details");
  ASSERT_TRUE(all);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3500));
  ASSERT_EQ(all->size(), 3u);
  int online = 0;
  for (const auto& r : *all) {
    online += r.ServerOnline;
    if (!r.ServerOnline) {
      EXPECT_TRUE(r.Response.empty());
    }
  }
  EXPECT_EQ(online, 1);
}

// A pull holds its handler thread while peers answer: past
// MaxConcurrentPeerPulls a pull asks no peer. A read that has stored rows
// answers from them; one that stores nothing answers 503 "Server busy".
TEST_F(Pull, PastTheCapAPullAsksNoPeer) {
  // Sets the cap for the whole process; nullopt clears it.
  auto cap = [](std::optional<std::int64_t> pulls) {
    ASSERT_TRUE(Env::get().config().UpdateConfig(
        [&](vd::domain::ServerConfig& c) { c.ServerSettings.MaxConcurrentPeerPulls = pulls; }));
  };
  cap(1);
  FakePeer silent;
  silent.on("GET", "/api/federation/map/data", {.hang = true});
  add(silent);
  // Takes the only place from a thread of its own and keeps it until the silent peer's 2 s run
  // out. The cases below have to finish within that time to meet a full cap.
  auto holder =
      std::async(std::launch::async, [&] { return pullOperations().GetFederationData("api/federation/map/data"); });
  // Waits up to 300 x 10 ms for the request to reach the peer. Only then is the place surely
  // taken; starting the cases sooner could let one of them get it first.
  for (int i = 0; i < 300 && silent.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(silent.requests().size(), 1u);

  using Pulled = std::expected<std::vector<vd::app::FederationResponse>, vd::app::PullError>;
  struct Case {
    std::string name;
    std::function<Pulled()> pull;
    bool busy;  // refused as busy; otherwise no answer and no error
  };
  const Case cases[] = {
      {"cursor fan-out", [&] { return pullOperations().GetFederationData("api/federation/map/data"); }, false},
      {"server-list fan-out",
       [&] { return pullOperations().GetFederationServerData("api/federation/federation-details"); }, false},
      {"a caller without stored rows",
       [&] {
         // Refuse turns a full cap into an error. The first case leaves the argument out and gets
         // an empty success instead, which a caller with stored rows can fall back on.
         return pullOperations().GetFederationData("api/federation/invoice-numbering/get", {},
                                                   vd::app::WhenBusy::Refuse);
       },
       true},
  };
  for (const Case& c : cases) {
    auto got = c.pull();
    if (c.busy) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().busy) << c.name;
      EXPECT_EQ(got.error().message, "Server busy") << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      EXPECT_TRUE(got->empty()) << c.name;
    }
  }
  // Through the handlers: the map answers from the mirror, the invoice numbering has nothing to show.
  auto viewer = callerWith("view_invoice_numbering");
  auto numbering = call(&vd::api::WaybillNumbers::getInvoiceNumbering, "GET", "/api/fendo/invoice-numbering", viewer);
  EXPECT_EQ(numbering.status, 503);
  EXPECT_EQ(numbering.body, "Server busy\n");
  auto map = call(&vd::api::Maps::getMapData, "GET", "/api/fendo/map/data/x", viewer);
  EXPECT_EQ(map.status, 200) << map.body;
  // Still only the holder's request, after the three direct pulls and the two handler calls.
  EXPECT_EQ(silent.requests().size(), 1u) << "no other pull reached the peer";

  // Waits for the holder to end; the next pull would meet the full cap again if it ran before
  // this.
  auto held = holder.get();
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->empty()) << "the silent peer ran out of time";
  ASSERT_TRUE(pullOperations().GetFederationData("api/federation/map/data"));
  EXPECT_EQ(silent.requests().size(), 2u) << "the place was given back";
  // SetUp does not reset the cap, so a value left here would carry over into later tests.
  cap(std::nullopt);
}

// The banks of an answer, as the assortment pulls receive them.
struct BankAnswer {
  std::vector<vd::domain::Bank> Banks;
  // Only the "banks" key is mapped here. The federation id, name and sync timestamp of the same
  // JSON reach the store callback through the envelope.
  static constexpr auto fields() { return vd::json::FieldList{vd::json::field("banks", &BankAnswer::Banks)}; }
};

// Each case gets a fresh peer, so the cursor lookup by server id starts from no row, and bank ids
// of its own, so a bank stored by one case cannot satisfy another.
TEST_F(Pull, StoresCleanAnswersAndMovesOnlyTheirCursors) {
  const std::string endpoint = "api/federation/assortments/get?logyardSourceID=s&logyardID=l&clientID=c";
  const std::string path = "/api/federation/assortments/get";
  auto bank = [](const std::string& id) { return "{\"id\":\"" + id + "\",\"name\":\"B\",\"code\":\"C\"}"; };
  const std::string own = ownID();
  struct Case {
    std::string name;
    std::string federation_id;
    std::vector<std::string> banks;
    std::int64_t sync_timestamp;
    bool known_as_other = false;  // `federations` records another id for the peer
    std::vector<std::string> stored;
    bool cursor_moves;
  };
  // Makes the second of three banks fail in the database. The first, k4, stays stored, k5 after it
  // is never reached, and the cursor must not move past what is missing.
  const std::string bad = std::string(100, 'z');  // longer than any id column
  // The first three answers are turned away whole because of their federation id. The next two
  // store what they can but leave the cursor alone, and only the last does both.
  const std::vector<Case> cases = {
      {"empty federation id", "", {"k1"}, 50, false, {}, false},
      {"own federation id", own, {"k2"}, 50, false, {}, false},
      {"not the peer's known id", "fedP", {"k3"}, 50, true, {}, false},
      {"second record fails", "fedP", {"k4", bad, "k5"}, 50, false, {"k4"}, false},
      {"no sync timestamp", "fedP", {"k6"}, 0, false, {"k6"}, false},
      {"clean answer", "fedP", {"k7"}, 50, false, {"k7"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Repeats the clean-up of SetUp, which runs once per test and not once per case; without it
    // the peers of earlier cases would be asked too and give more than one outcome.
    exec("UPDATE federation_servers SET deleted_at = 1");
    exec("DELETE FROM federations");
    FakePeer peer;
    const std::string id = add(peer);
    if (c.known_as_other) knownAs(id, "fedOther");
    std::string list;
    for (const auto& b : c.banks) list += (list.empty() ? "" : ",") + bank(b);
    peer.on("GET", path,
            {200, "{\"banks\":[" + list + "],\"federation_id\":\"" + c.federation_id +
                      "\",\"federation_name\":\"P\",\"is_incremental\":false,\"sync_timestamp\":" +
                      std::to_string(c.sync_timestamp) + "}"});
    // The callback stores the parsed answer of one peer. The error it returns is what keeps the
    // cursor where it was, so a failed write must not be swallowed here.
    auto outcomes = pullOperations().pullAnswers<BankAnswer>(
        endpoint, [&](BankAnswer& a, const vd::app::PeerAnswer& p) -> std::expected<void, std::string> {
          auto r = Env::get().store().Administration->UpdateFederationBanks(a.Banks, p.envelope.FederationID,
                                                                            p.envelope.FederationName);
          if (!r) return std::unexpected(r.error().message);
          return {};
        });
    ASSERT_TRUE(outcomes) << outcomes.error().message;
    // A peer whose answer is turned away still gives an outcome, so the count is 1 in every case.
    ASSERT_EQ(outcomes->size(), 1u);
    for (const auto& b : c.banks) {
      const bool want = std::find(c.stored.begin(), c.stored.end(), b) != c.stored.end();
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_banks WHERE id = ?", b), want ? 1 : 0) << b.substr(0, 8);
    }
    // Looked up by the full endpoint with its query, the same key the pull uses.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM federation_sync_state WHERE server_id = ? AND endpoint = ?", id, endpoint),
              c.cursor_moves ? 1 : 0);
    if (c.cursor_moves) {
      EXPECT_EQ(outcomes->front().state, vd::app::PullOutcome::State::Stored);
      // The next pull asks from the stored cursor.
      ASSERT_TRUE(pullOperations().GetFederationData(endpoint));
      // The 50 is the sync_timestamp of the answer just stored, not a time taken on this side.
      EXPECT_EQ(peer.requests().back().target,
                "/api/federation/assortments/get?logyardSourceID=s&logyardID=l&clientID=c&since=50");
    }
  }
}

// Three rows cover the three ways in: one with our own id, which is dropped, one without an id,
// which takes the peer's, and one from a third federation, which keeps its stamp. Dropping the
// first moves the others down, so "bare" is at index 0 afterwards.
TEST(PeerRows, OwnRowsAreDroppedAndUnstampedOnesTakeThePeersStamp) {
  vd::domain::FederationEnvelope env{.FederationID = "fedP", .FederationName = "Peer"};
  vd::app::FederationResponse response;
  vd::app::PeerAnswer answer{response, env, "ownfed"};
  std::vector<vd::domain::SourceSpecification> rows(3);
  rows[0].ID = "mine";
  rows[0].FederationID = "ownfed";
  rows[1].ID = "bare";
  rows[2].ID = "third";
  rows[2].FederationID = "fedQ";
  rows[2].FederationName = "Q";
  vd::app::FederationPull::adoptPeerRows(rows, answer);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ID, "bare");
  EXPECT_EQ(rows[0].FederationID, "fedP");
  EXPECT_EQ(rows[0].FederationName, "Peer");
  EXPECT_EQ(rows[1].FederationID, "fedQ");
}

}  // namespace federation_core_test

}  // namespace integration_federation_core
