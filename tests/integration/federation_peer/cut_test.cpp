// The map data past its row bound: an answer stops at a cursor time without
// splitting the rows of one time, and a puller that only keeps the answer's
// sync_timestamp (as pullers before the cut did) gets every row once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/json_stream.hpp"
#include "app/federation_pull.hpp"
#include "domain/federation.hpp"
#include "domain/federation_map.hpp"
#include "fixture.hpp"
#include "platform/json/record.hpp"
#include "store/export_window.hpp"
#include "support/streamed.hpp"

namespace integration_federation_peer {

namespace federation_peer_test {

class MapDataCut : public ::testing::Test {
 protected:
  void SetUp() override {
    db();
    useCompany();
    useIdentity();
    useRoles("");
  }
  void TearDown() override {
    bound(std::nullopt);
    budget(std::nullopt);
  }

  static void bound(std::optional<std::int64_t> rows) {
    auto set = Env::get().config().UpdateConfig(
        [&](vd::domain::ServerConfig& c) { c.ServerSettings.MaxPeerExportRows = rows; });
    ASSERT_TRUE(set) << set.error();
  }
  // MaxPeerExportSizeMB.
  static void budget(std::optional<std::int64_t> mb) {
    auto set = Env::get().config().UpdateConfig(
        [&](vd::domain::ServerConfig& c) { c.ServerSettings.MaxPeerExportSizeMB = mb; });
    ASSERT_TRUE(set) << set.error();
  }

  // The request of a peer that takes one second's rows in parts, going on
  // from `resume`.
  static std::string partsTarget(std::int64_t since, const std::string& resume) {
    return "/api/federation/map/data?since=" + std::to_string(since) +
           "&split=1&resume=" + vd::app::FederationPull::QueryValue(resume);
  }

  // One answer: its "key:id" rows (departments aside: every answer holds
  // them all), has_more, sync_timestamp and resume.
  struct Answer {
    std::string body;
    std::vector<std::string> rows;
    bool has_more = false;
    std::int64_t sync_timestamp = 0;
    std::string resume;
  };
  static Answer pull(std::int64_t since) { return answerOf(mapDataReply(since)); }
  // The same for a peer that takes one second's rows in parts.
  static Answer pullParts(std::int64_t since, const std::string& resume) {
    return answerOf(call(&vd::api::Federation::getFederationMapData, "GET", partsTarget(since, resume), Caller{}));
  }
  static Answer answerOf(const Reply& reply) {
    EXPECT_EQ(reply.status, 200) << reply.body;
    Answer a;
    a.body = reply.body;
    vd::domain::FederationMapData m;
    if (auto decoded = vd::json::decode(reply.body, m); !decoded) {
      ADD_FAILURE() << decoded.error();
      return a;
    }
    // Written member by member, the answer is what the record's writer makes.
    EXPECT_EQ(reply.body, vd::json::encode(m).value_or("") + "\n");
    auto add = [&](const char* key, const auto& rows) {
      for (const auto& r : rows) a.rows.push_back(std::string(key) + ":" + r.ID);
    };
    add("destinations", m.Destinations);
    add("forwards", m.Forwards);
    add("kpdc_answers", m.KpdcAnswers);
    add("logyards", m.Logyards);
    add("machines", m.Machines);
    add("rates", m.Rates);
    add("route_cargo", m.Cargo);
    add("route_cargo_assortments", m.RouteCargoAssortments);
    add("route_feedbacks", m.RouteFeedbacks);
    add("routes", m.Routes);
    add("source_types", m.SourceTypes);
    add("sources", m.Sources);
    add("specifications", m.Specifications);
    add("timbers", m.Timbers);
    add("timbersAttributes", m.TimbersAttributes);
    add("transporters", m.Transporters);
    a.has_more = m.HasMore;
    a.sync_timestamp = m.SyncTimestamp;
    a.resume = m.Resume;
    return a;
  }
  static std::vector<std::string> withPrefix(const std::vector<std::string>& rows, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& r : rows)
      if (r.find(":" + prefix) != std::string::npos) out.push_back(r);
    return out;
  }
};

// Two routes, then three cargo rows changed in one second, then a timber;
// the answers after `since` for each bound.
TEST_F(MapDataCut, AnAnswerStopsBeforeACursorTimeItCannotHoldWhole) {
  const std::int64_t b = now() - 100'000;
  seed("routes", {{"id", "cb-r1"}, {"rate_id", "rate1"}, {"route", "{}"}, {"waypoints", "[]"}, {"updated_at", b + 1}});
  seed("routes", {{"id", "cb-r2"}, {"rate_id", "rate1"}, {"route", "{}"}, {"waypoints", "[]"}, {"updated_at", b + 2}});
  for (const char* id : {"cb-c1", "cb-c2", "cb-c3"}) {
    seed("shared_route_cargo", {{"id", id}, {"route_id", "cb-r1"}, {"federation_id", kOwn}, {"updated_at", b + 3}});
  }
  seed("timbers", {{"id", "cb-t1"}, {"updated_at", b + 1}, {"deleted_at", b + 4}});

  struct Step {
    std::int64_t since;
    std::vector<std::string> rows;
    bool has_more;
    std::int64_t sync_timestamp;  // 0: the build's own (now less one second)
  };
  struct Case {
    std::int64_t bound;
    std::vector<Step> steps;
  } cases[] = {
      // Four rows fit, the fifth is one of the three cargo rows: the answer
      // stops before their second.
      {4,
       {{b, {"routes:cb-r1", "routes:cb-r2"}, true, b + 2},
        {b + 2, {"route_cargo:cb-c1", "route_cargo:cb-c2", "route_cargo:cb-c3", "timbers:cb-t1"}, false, 0}}},
      // Two fit: the three cargo rows of one second still come together.
      {2,
       {{b, {"routes:cb-r1", "routes:cb-r2"}, true, b + 2},
        {b + 2, {"route_cargo:cb-c1", "route_cargo:cb-c2", "route_cargo:cb-c3"}, true, b + 3},
        {b + 3, {"timbers:cb-t1"}, false, 0}}},
      {1,
       {{b, {"routes:cb-r1"}, true, b + 1},
        {b + 1, {"routes:cb-r2"}, true, b + 2},
        {b + 2, {"route_cargo:cb-c1", "route_cargo:cb-c2", "route_cargo:cb-c3"}, true, b + 3},
        {b + 3, {"timbers:cb-t1"}, false, 0}}},
      // Everything fits: the answer of today.
      {6,
       {{b,
         {"route_cargo:cb-c1", "route_cargo:cb-c2", "route_cargo:cb-c3", "routes:cb-r1", "routes:cb-r2",
          "timbers:cb-t1"},
         false,
         0}}},
  };
  for (const auto& c : cases) {
    bound(c.bound);
    for (const auto& step : c.steps) {
      SCOPED_TRACE("bound " + std::to_string(c.bound) + ", since b+" + std::to_string(step.since - b));
      const std::int64_t before = now();
      const Answer a = pull(step.since);
      auto rows = withPrefix(a.rows, "cb-");
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, step.rows);
      EXPECT_EQ(a.has_more, step.has_more);
      if (step.sync_timestamp != 0) {
        EXPECT_EQ(a.sync_timestamp, step.sync_timestamp);
      } else {
        EXPECT_GE(a.sync_timestamp, before - 1);
      }
    }
  }
}

// Rows of every kind, many sharing a second, some deleted, pulled from
// since 0 with a small bound by a puller that only keeps sync_timestamp:
// no row comes twice, and every row of one whole answer comes.
// A connection's row being made for its first write, seen before its
// commit, holds no answer back: an answer, cut or whole, hands out a time,
// never a cursor that takes a partner back to the start.
TEST_F(MapDataCut, ARowBeingMadeForAWriterLeavesEveryAnswerATime) {
  const std::int64_t b = now() - 100'000;
  seed("routes", {{"id", "mk-r1"}, {"rate_id", "rate1"}, {"route", "{}"}, {"waypoints", "[]"}, {"updated_at", b + 1}});
  seed("routes", {{"id", "mk-r2"}, {"rate_id", "rate1"}, {"route", "{}"}, {"waypoints", "[]"}, {"updated_at", b + 2}});
  auto maker = db().connection();
  ASSERT_TRUE(maker);
  auto making = maker->begin();
  ASSERT_TRUE(making.exec("INSERT INTO sync_writers (holder, seq, stamp) VALUES ('vd.live.test-making', 0, 0)"));
  const std::int64_t before = now();
  const Answer whole = pull(b);
  EXPECT_FALSE(whole.has_more);
  EXPECT_GE(whole.sync_timestamp, before - 1);
  bound(1);
  const Answer cut = pull(b);
  EXPECT_EQ(withPrefix(cut.rows, "mk-"), std::vector<std::string>{"routes:mk-r1"});
  EXPECT_TRUE(cut.has_more);
  EXPECT_EQ(cut.sync_timestamp, b + 1);
  ASSERT_TRUE(making.rollback());
}

TEST_F(MapDataCut, APullerKeepingOnlyTheCursorGetsEveryRowOnce) {
  const std::int64_t b = now() - 100'000;
  seed("sources", {{"id", "cu-shared"}, {"shared", 1}});
  seed("sources", {{"id", "cu-unshared"}});
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    const std::int64_t t = b + i / 3;  // three rows a second
    seed("routes",
         {{"id", "cu-r" + n}, {"rate_id", "rate1"}, {"route", "{}"}, {"waypoints", "[]"}, {"updated_at", t + 7}});
    seed("route_cargo", {{"id", "cu-c" + n}, {"route_id", "cu-r" + n}});
    seed("shared_route_cargo", {{"id", "cu-c" + n},
                                {"route_id", "cu-r" + n},
                                {"federation_id", kOwn},
                                {"updated_at", t},
                                {"deleted_at", i % 4 == 0 ? t + 5 : 0}});
    seed("shared_route_cargo_assortments",
         {{"id", "cu-l" + n}, {"cargo_id", "cu-c" + n}, {"federation_id", kOwn}, {"updated_at", t + 2}});
    seed("route_cargo_feedback", {{"id", "cu-f" + n}, {"cargo_id", "cu-c" + n}, {"updated_at", t + 1}});
    seed("kpdc_feedback", {{"id", "cu-k" + n}, {"cargo_id", "cu-c" + n}, {"created_at", i}, {"updated_at", t + 3}});
  }
  // Fifteen lines of one second: more than an answer holds.
  for (int i = 0; i < 15; ++i) {
    seed("shared_route_cargo_assortments",
         {{"id", "cu-g" + std::to_string(i)}, {"cargo_id", "cu-c0"}, {"federation_id", kOwn}, {"updated_at", b + 4}});
  }
  seed("timbers", {{"id", "cu-t1"}, {"updated_at", b + 6}});
  seed("shared_clients", {{"id", "cu-cl1"}, {"federation_id", kOwn}, {"updated_at", b + 2}});
  seed("partner_type", {{"id", "cu-pt1"}, {"type", 2}, {"client_id", "cu-cl1"}, {"created_at", 1}, {"updated_at", 1}});
  // A logyard of a shared source, and a copy of an unshared one deleted,
  // then renamed after its deletion.
  const std::vector<SeedColumn> logyard = {{"location", "{}"}, {"waypoints", "[]"}, {"federation_id", kOwn}};
  seed("shared_source_logyards", {{"id", "cu-y1"}, {"source_id", "cu-shared"}, {"updated_at", b + 3}}, logyard);
  seed("shared_source_logyards",
       {{"id", "cu-y2"}, {"source_id", "cu-unshared"}, {"updated_at", b + 9}, {"deleted_at", b + 1}}, logyard);

  const std::vector<std::string> whole = pull(0).rows;
  ASSERT_EQ(withPrefix(whole, "cu-").size(), 12u * 5 + 15 + 4);

  bound(5);
  std::map<std::string, int> seen;
  std::int64_t since = 0;
  int pulls = 0;
  for (bool more = true; more && pulls < 100; ++pulls) {
    SCOPED_TRACE("pull " + std::to_string(pulls + 1) + " since " + std::to_string(since));
    const Answer a = pull(since);
    // A puller of before the cut reads the envelope and nothing of has_more.
    vd::domain::FederationEnvelope envelope;
    ASSERT_TRUE(vd::json::decode(a.body, envelope));
    ASSERT_GT(envelope.SyncTimestamp, since) << "every answer moves the cursor";
    for (const auto& r : a.rows) ++seen[r];
    more = a.has_more;
    since = envelope.SyncTimestamp;
  }
  EXPECT_GT(pulls, 10) << "the answers stop at the bound";
  EXPECT_LT(pulls, 100);
  for (const auto& [row, times] : seen) EXPECT_EQ(times, 1) << row;
  for (const auto& row : whole) EXPECT_TRUE(seen.contains(row)) << row << " never came";
  EXPECT_TRUE(seen.contains("logyards:cu-y2"));
}

// An answer of several pieces is still the text the record's writer makes
// (pull() compares them), with every row.
TEST_F(MapDataCut, ALongAnswerIsWrittenAsTheRecordWriterWritesIt) {
  const std::int64_t b = now() - 50'000;
  const std::string notes(800, 'n');
  for (int i = 0; i < 120; ++i) {
    seed("routes", {{"id", "cl-r" + std::to_string(i)},
                    {"rate_id", "rate1"},
                    {"route", "{}"},
                    {"waypoints", "[]"},
                    {"notes", notes},
                    {"updated_at", b + i}});
  }
  const Answer a = pull(b - 1);
  EXPECT_GT(a.body.size(), 96u << 10);
  EXPECT_EQ(withPrefix(a.rows, "cl-").size(), 120u);
  EXPECT_FALSE(a.has_more);
}

// Feedback rows of about 30 KB each (their invoice snapshot's footer), the
// longest rows there are, each on a cargo of its own, `time(i)` their times.
void seedLargeFeedback(const std::string& prefix, int n, const std::function<std::int64_t(int)>& time) {
  const std::string snapshot = R"({"department":{"name":"D","invoice_footer":")" + std::string(30'000, 'f') + R"("}})";
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    seed("route_cargo", {{"id", prefix + "c" + id}, {"route_id", "r"}});
    seed("route_cargo_feedback", {{"id", prefix + "f" + id},
                                  {"cargo_id", prefix + "c" + id},
                                  {"invoice_snapshot", snapshot},
                                  {"updated_at", time(i)}});
  }
}
constexpr std::size_t kLargeRow = 31'000;
constexpr std::size_t kOneMB = 1 << 20;

// Ninety large rows, three a second, after a cursor: with a budget of 1 MB
// every answer stays within it and ends only where the next second would
// pass it, and every row comes once, whether the peer takes a second's rows
// in parts or not.
TEST_F(MapDataCut, AnAnswerEndsAtItsByteBudget) {
  const std::int64_t b = now() - 300'000;
  seedLargeFeedback("pb-", 90, [&](int i) { return b + i / 3; });
  budget(1);
  for (const bool parts : {false, true}) {
    SCOPED_TRACE(parts ? "a peer that takes a second in parts" : "a peer that does not");
    std::map<std::string, int> seen;
    std::int64_t since = b - 1;
    std::string resume;
    int answers = 0;
    for (bool more = true; more && answers < 20; ++answers) {
      const Answer a = parts ? pullParts(since, resume) : pull(since);
      EXPECT_LE(a.body.size(), kOneMB);
      if (a.has_more) {
        EXPECT_GT(a.body.size() + 4 * kLargeRow, kOneMB) << "it stops where the next second passes";
      }
      EXPECT_EQ(a.resume, "") << "every second fits an answer";
      for (const auto& r : withPrefix(a.rows, "pb-")) ++seen[r];
      more = a.has_more;
      since = a.sync_timestamp;
      resume = a.resume;
    }
    EXPECT_GE(answers, 3);
    EXPECT_EQ(seen.size(), 90u);
    for (const auto& [row, times] : seen) EXPECT_EQ(times, 1) << row;
  }
}

// One second whose rows pass the budget, between rows before and after it:
// a peer that does not take a second in parts gets it whole, as before; one
// that does gets it in answers within the budget, in the order of the lists
// then ids, its cursor before that second until the last part, every row once.
TEST_F(MapDataCut, OneSecondsRowsGoInPartsToAPeerThatTakesThemAndWholeToOneThatDoesNot) {
  const std::int64_t b = now() - 400'000;
  auto route = [](const std::string& id, std::int64_t t) {
    seed("routes", {{"id", id}, {"rate_id", "rate1"}, {"route", "{}"}, {"waypoints", "[]"}, {"updated_at", t}});
  };
  route("ps-r0", b);
  seedLargeFeedback("ps-", 45, [&](int) { return b + 1; });
  for (int i = 0; i < 5; ++i) {
    route("ps-s" + std::to_string(i), b + 1);
    seed("shared_route_cargo_assortments",
         {{"id", "ps-l" + std::to_string(i)}, {"cargo_id", "c"}, {"federation_id", kOwn}, {"updated_at", b + 1}});
  }
  seed("timbers", {{"id", "ps-t"}, {"updated_at", b + 2}});
  budget(1);

  const Answer whole = pull(b);
  EXPECT_GT(whole.body.size(), kOneMB);
  EXPECT_EQ(withPrefix(whole.rows, "ps-").size(), 55u) << "the second's rows, whole";
  EXPECT_TRUE(whole.has_more);
  EXPECT_EQ(whole.sync_timestamp, b + 1);
  EXPECT_EQ(whole.resume, "");

  std::map<std::string, int> seen;
  std::vector<std::string> resumes;
  std::int64_t since = b;
  std::string resume;
  int answers = 0;
  for (bool more = true; more && answers < 20; ++answers) {
    const Answer a = pullParts(since, resume);
    EXPECT_LE(a.body.size(), kOneMB);
    for (const auto& r : withPrefix(a.rows, "ps-")) ++seen[r];
    if (!a.resume.empty()) {
      resumes.push_back(a.resume);
      EXPECT_EQ(a.sync_timestamp, b) << "the cursor stays before the second";
      EXPECT_TRUE(a.has_more);
    }
    more = a.has_more;
    since = a.sync_timestamp;
    resume = a.resume;
  }
  ASSERT_GE(resumes.size(), 1u);
  EXPECT_TRUE(resumes.front().starts_with(std::to_string(b + 1) + ".route_feedbacks.ps-f"))
      << resumes.front() << ": the cargo lines come first, then the feedback by id";
  EXPECT_EQ(seen.size(), 56u);
  for (const auto& [row, times] : seen) EXPECT_EQ(times, 1) << row;
  EXPECT_FALSE(seen.contains("routes:ps-r0"));
  EXPECT_TRUE(seen.contains("timbers:ps-t"));
  // A place that names no second after the cursor, or no list, is not used.
  const std::vector<std::string> first = pullParts(b, "").rows;
  for (const std::string& other :
       {std::to_string(b + 2) + ".route_feedbacks.ps-f9", std::to_string(b + 1) + ".x.y", std::string("garbage")}) {
    EXPECT_EQ(pullParts(b, other).rows, first) << other;
  }
  EXPECT_TRUE(pullParts(std::numeric_limits<std::int64_t>::max(), "1.routes.x").rows.empty());
}

// A second of more rows than MaxPeerExportRows, more than a measure reads
// by their times at once: whole to a peer that does not take a second in
// parts, in parts of at most the bound to one that does, every row once.
TEST_F(MapDataCut, ASecondOfMoreRowsThanTheBoundGoesInPartsOfTheBound) {
  const std::int64_t b = now() - 800'000;
  exec("SET SESSION max_recursive_iterations = 100000");
  exec(
      "INSERT INTO shared_route_cargo_assortments (id, cargo_id, federation_id, updated_at) "
      "WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 2500) "
      "SELECT CONCAT('pr-l', LPAD(n, 5, '0')), 'c', ?, ? FROM seq",
      std::string(kOwn), b + 1);
  bound(1000);
  const Answer whole = pull(b);
  EXPECT_EQ(withPrefix(whole.rows, "pr-").size(), 2500u);
  EXPECT_EQ(whole.sync_timestamp, b + 1);

  std::map<std::string, int> seen;
  std::int64_t since = b;
  std::string resume;
  int answers = 0;
  for (bool more = true; more && answers < 10; ++answers) {
    const Answer a = pullParts(since, resume);
    EXPECT_LE(a.rows.size(), 1000u);
    for (const auto& r : withPrefix(a.rows, "pr-")) ++seen[r];
    more = a.has_more;
    since = a.sync_timestamp;
    resume = a.resume;
  }
  EXPECT_EQ(answers, 3);
  EXPECT_EQ(seen.size(), 2500u);
  for (const auto& [row, times] : seen) EXPECT_EQ(times, 1) << row;
}

// The answer a peer reads in pieces is the answer written whole, byte for
// byte, a peer that takes parts and one that does not.
TEST_F(MapDataCut, AnAnswerMadeInPiecesIsTheWholeAnswerByteForByte) {
  const std::int64_t b = now() - 500'000;
  seedLargeFeedback("pw-", 20, [&](int i) { return b + i; });
  for (int i = 0; i < 40; ++i) {
    seed("routes", {{"id", "pw-r" + std::to_string(i)},
                    {"rate_id", "rate1"},
                    {"route", "{}"},
                    {"waypoints", "[]"},
                    {"notes", std::string(2000, 'n')},
                    {"updated_at", b + i}});
  }
  const Handler handler = &vd::api::Federation::getFederationMapData;
  for (const std::string& target :
       {"/api/federation/map/data?since=" + std::to_string(b - 1), partsTarget(b - 1, "")}) {
    SCOPED_TRACE(target);
    Reply whole;
    Streamed pieces;
    // Both begun in one second, so that both carry one sync_timestamp: side
    // by side, as either may take longer than a second.
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::thread at_once([&] { whole = call(handler, "GET", target, Caller{}); });
      pieces = callStreamed(handler, target, Caller{});
      at_once.join();
      if (answerOf(whole).sync_timestamp == answerOf(Reply{pieces.status, pieces.body}).sync_timestamp) break;
    }
    EXPECT_EQ(pieces.status, 200);
    EXPECT_GT(pieces.pieces, 5);
    EXPECT_FALSE(pieces.aborted);
    EXPECT_EQ(pieces.body, whole.body);
    EXPECT_EQ(withPrefix(answerOf(whole).rows, "pw-").size(), 60u);
  }
}

// A row changed or deleted while an answer is read is left out of it, which
// stays whole; the changed row comes with the next change set.
TEST_F(MapDataCut, RowsChangedWhileAnAnswerIsWrittenWaitForTheNextOne) {
  const std::int64_t b = now() - 600'000;
  seedLargeFeedback("pc-", 20, [&](int i) { return b + i; });
  const auto got =
      callStreamed(&vd::api::Federation::getFederationMapData,
                   "/api/federation/map/data?since=" + std::to_string(b - 1), Caller{}, {}, [&](int piece) {
                     if (piece != 0) return;
                     exec("UPDATE route_cargo_feedback SET updated_at = ? WHERE id = 'pc-f19'", now() + 100);
                     exec("DELETE FROM route_cargo_feedback WHERE id = 'pc-f18'");
                   });
  EXPECT_EQ(got.status, 200);
  EXPECT_GT(got.pieces, 1);
  EXPECT_FALSE(got.aborted);
  const Answer a = answerOf(Reply{got.status, got.body});
  const auto rows = withPrefix(a.rows, "pc-");
  EXPECT_EQ(rows.size(), 18u);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "route_feedbacks:pc-f19"), 0);
  EXPECT_EQ(withPrefix(pull(a.sync_timestamp).rows, "pc-f19").size(), 1u);
}

// A long answer takes a place of its peer (by address) before it is made, a
// short one needs none; a peer that holds all its places is 503 "Server
// busy" for either, before any work.
TEST_F(MapDataCut, ALongAnswerTakesAPlaceOfItsPeerAndAShortOneNone) {
  const std::int64_t b = now() - 700'000;
  seedLargeFeedback("pp-", 10, [&](int i) { return b + i; });
  const std::string long_target = "/api/federation/map/data?since=" + std::to_string(b - 1);
  const std::string short_target = "/api/federation/map/data?since=" + std::to_string(now() + 1000);
  auto get = [](const std::string& target) {
    return call(&vd::api::Federation::getFederationMapData, "GET", target, Caller{});
  };
  std::vector<vd::api::StreamPlace> held;
  const vd::api::StreamOwner peer{true, "", "GET /held"};
  for (auto p = vd::api::StreamPlaces::process().take(peer, 0); p; p = vd::api::StreamPlaces::process().take(peer, 0))
    held.push_back(std::move(p));
  const Reply refused = get(long_target);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "Server busy\n");
  EXPECT_EQ(get(short_target).status, 503);
  held.pop_back();
  EXPECT_EQ(get(short_target).status, 200);
  held.clear();
  EXPECT_EQ(get(long_target).status, 200);
}

// Each route export over a window: a range of cursor times whole (and its
// keys in the same order), one second's rows by id a page at a time, rows
// by id, and the cursor times that place an answer's cut.
TEST_F(MapDataCut, RouteExportsReadTheirWindows) {
  const std::int64_t b = now() - 200'000;
  // Rows 0-4 one a second, the fourth deleted later; three more (6a-6c) of
  // one second.
  const std::vector<std::string> names = {"0", "1", "2", "3", "4", "6a", "6b", "6c"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    const std::int64_t u = b + (i < 5 ? static_cast<std::int64_t>(i) : 6), d = i == 3 ? b + 9 : 0;
    seed("routes", {{"id", "cw-r" + n},
                    {"rate_id", "rate1"},
                    {"route", "{}"},
                    {"waypoints", "[]"},
                    {"created_at", static_cast<std::int64_t>(i)},
                    {"updated_at", u},
                    {"deleted_at", d}});
    seed("route_cargo", {{"id", "cw-c" + n}, {"route_id", "cw-r" + n}});
    seed("shared_route_cargo",
         {{"id", "cw-c" + n}, {"route_id", "r"}, {"federation_id", kOwn}, {"updated_at", u}, {"deleted_at", d}});
    seed("shared_route_cargo_assortments",
         {{"id", "cw-l" + n}, {"cargo_id", "c"}, {"federation_id", kOwn}, {"updated_at", u}, {"deleted_at", d}});
    seed("route_cargo_feedback", {{"id", "cw-f" + n}, {"cargo_id", "cw-c" + n}, {"updated_at", u}, {"deleted_at", d}});
    seed("kpdc_feedback", {{"id", "cw-k" + n},
                           {"cargo_id", "c"},
                           {"created_at", static_cast<std::int64_t>(i)},
                           {"updated_at", u},
                           {"deleted_at", d}});
  }
  auto& routes = *Env::get().store().Routes;
  using vd::store::ExportWindow;
  using vd::store::RouteExport;
  // The ids with the prefix a read gives, in its order.
  auto ids = [](const auto& result) {
    std::vector<std::string> out;
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    if (result)
      for (const auto& r : *result)
        if (r.ID.starts_with("cw-")) out.push_back(r.ID);
    return out;
  };
  struct List {
    RouteExport list;
    std::string prefix;
    std::function<std::vector<std::string>(const ExportWindow&)> read;
  } lists[] = {
      {RouteExport::Routes, "cw-r", [&](const ExportWindow& w) { return ids(routes.GetRoutes(w)); }},
      {RouteExport::Cargo, "cw-c", [&](const ExportWindow& w) { return ids(routes.GetRouteCargo(kOwn, w)); }},
      {RouteExport::CargoLines, "cw-l",
       [&](const ExportWindow& w) { return ids(routes.GetRouteCargoAssortments(kOwn, w)); }},
      {RouteExport::Feedback, "cw-f",
       [&](const ExportWindow& w) { return ids(routes.GetRoutesFeedbackForSharedTable(kOwn, w)); }},
      {RouteExport::KpdcAnswers, "cw-k", [&](const ExportWindow& w) { return ids(routes.GetKpdcAnswers(w)); }},
  };
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  for (const auto& l : lists) {
    for (const std::int64_t since : {std::int64_t{0}, b}) {
      SCOPED_TRACE(l.prefix + " since " + std::to_string(since));
      const bool full = since == 0;
      const bool routes_list = l.list == RouteExport::Routes;
      auto named = [&](std::initializer_list<const char*> ns) {
        std::vector<std::string> out;
        for (const char* n : ns) out.push_back(l.prefix + n);
        return out;
      };
      // Up to b+2: rows 0-2 by their updated_at (0 not after since b); the
      // fourth is deleted after the cut, so no window up to b+2 holds it; a
      // full set of routes holds no deleted route.
      const ExportWindow upto{.since = since, .upto = b + 2};
      auto whole = l.read(upto);
      EXPECT_EQ(sorted(whole), full ? named({"0", "1", "2"}) : named({"1", "2"}));
      auto keys = routes.GetExportKeys(l.list, kOwn, upto);
      ASSERT_TRUE(keys) << keys.error().message;
      std::erase_if(*keys, [](const std::string& k) { return !k.starts_with("cw-"); });
      EXPECT_EQ(*keys, whole) << "the keys in the read's order";
      // A later start keeps the cursor's rule: no deleted route in a full set.
      EXPECT_EQ(sorted(l.read({.since = since, .from = b + 1})),
                full && routes_list ? named({"2", "4", "6a", "6b", "6c"}) : named({"2", "3", "4", "6a", "6b", "6c"}));

      // One second's rows by id, a page at a time, from an id and up to one.
      std::vector<std::string> paged;
      ExportWindow w{.since = since, .second = b + 6, .page = 1};
      for (int i = 0; i < 10; ++i) {
        auto page = l.read(w);
        if (page.empty()) break;
        paged.insert(paged.end(), page.begin(), page.end());
        w.after = page.back();
      }
      EXPECT_EQ(paged, named({"6a", "6b", "6c"})) << "by id, each once";
      EXPECT_EQ(l.read({.since = since, .second = b + 6, .after = l.prefix + "6a", .upto_id = l.prefix + "6b"}),
                named({"6b"}));
      EXPECT_EQ(l.read({.since = since, .second = b + 6, .upto_id = ""}), named({}));
      // The deleted row's second is that of its deletion.
      EXPECT_EQ(l.read({.since = since, .second = b + 3}), named({}));
      EXPECT_EQ(l.read({.since = since, .second = b + 9}), full && routes_list ? named({}) : named({"3"}));

      // Rows by id as they stand, whatever their times.
      const std::vector<std::string> by_id = {l.prefix + "1", l.prefix + "6b", l.prefix + "none"};
      EXPECT_EQ(sorted(l.read({.since = since, .ids = by_id})), named({"1", "6b"}));

      // The cursor times of the rows after the start, ascending.
      auto times = routes.GetExportCursorTimes(l.list, kOwn, {.since = since}, 100000);
      ASSERT_TRUE(times) << times.error().message;
      std::vector<std::int64_t> mine;
      for (auto t : *times)
        if (t >= b && t <= b + 9) mine.push_back(t);
      std::vector<std::int64_t> want_times;
      for (int i = full ? 0 : 1; i < 5; ++i)
        if (i != 3) want_times.push_back(b + i);
      want_times.insert(want_times.end(), 3, b + 6);
      if (!(full && routes_list)) want_times.push_back(b + 9);
      EXPECT_EQ(mine, want_times);
      EXPECT_TRUE(std::is_sorted(times->begin(), times->end()));
      auto first = routes.GetExportCursorTimes(l.list, kOwn, {.since = since}, 2);
      ASSERT_TRUE(first);
      EXPECT_EQ(*first, std::vector<std::int64_t>(times->begin(), times->begin() + 2));
      auto later = routes.GetExportCursorTimes(l.list, kOwn, {.since = since, .from = b + 4}, 100000);
      ASSERT_TRUE(later);
      std::erase_if(*later, [&](std::int64_t t) { return t < b || t > b + 9; });
      std::vector<std::int64_t> want_later(3, b + 6);
      if (!(full && routes_list)) want_later.push_back(b + 9);
      EXPECT_EQ(*later, want_later) << "after a later start, in the cursor's rule";
    }
  }
}

}  // namespace federation_peer_test

}  // namespace integration_federation_peer
