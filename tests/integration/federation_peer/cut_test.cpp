// The map data past its row bound: an answer stops at a cursor time without
// splitting the rows of one time, and a puller that only keeps the answer's
// sync_timestamp (as pullers before the cut did) gets every row once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "domain/federation.hpp"
#include "domain/federation_map.hpp"
#include "fixture.hpp"
#include "platform/json/record.hpp"
#include "store/export_window.hpp"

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
  void TearDown() override { bound(std::nullopt); }

  static void bound(std::optional<std::int64_t> rows) {
    auto set = Env::get().config().UpdateConfig(
        [&](vd::domain::ServerConfig& c) { c.ServerSettings.MaxPeerExportRows = rows; });
    ASSERT_TRUE(set) << set.error();
  }

  // One answer: its "key:id" rows (departments aside: every answer holds
  // them all), has_more and sync_timestamp.
  struct Answer {
    std::string body;
    std::vector<std::string> rows;
    bool has_more = false;
    std::int64_t sync_timestamp = 0;
  };
  static Answer pull(std::int64_t since) {
    const Reply reply = mapDataReply(since);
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

// Each route export over a window, whole and a page at a time (full set and
// change set), and the cursor times that place its cut.
TEST_F(MapDataCut, RouteExportsReadTheirWindowWholeOrByPages) {
  const std::int64_t b = now() - 200'000;
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i);
    const std::int64_t u = b + i, d = i == 3 ? b + 9 : 0;  // the fourth deleted later
    seed("routes", {{"id", "cw-r" + n},
                    {"rate_id", "rate1"},
                    {"route", "{}"},
                    {"waypoints", "[]"},
                    {"created_at", i},
                    {"updated_at", u},
                    {"deleted_at", d}});
    seed("route_cargo", {{"id", "cw-c" + n}, {"route_id", "cw-r" + n}});
    seed("shared_route_cargo",
         {{"id", "cw-c" + n}, {"route_id", "r"}, {"federation_id", kOwn}, {"updated_at", u}, {"deleted_at", d}});
    seed("shared_route_cargo_assortments",
         {{"id", "cw-l" + n}, {"cargo_id", "c"}, {"federation_id", kOwn}, {"updated_at", u}, {"deleted_at", d}});
    seed("route_cargo_feedback", {{"id", "cw-f" + n}, {"cargo_id", "cw-c" + n}, {"updated_at", u}, {"deleted_at", d}});
    seed("kpdc_feedback",
         {{"id", "cw-k" + n}, {"cargo_id", "c"}, {"created_at", i}, {"updated_at", u}, {"deleted_at", d}});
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
  for (const auto& l : lists) {
    for (const std::int64_t since : {std::int64_t{0}, b}) {
      SCOPED_TRACE(l.prefix + " since " + std::to_string(since));
      const bool full = since == 0;
      const bool routes_list = l.list == RouteExport::Routes;
      // Cut at b+2: rows 0-2 by their updated_at (0 not after since b); the
      // fourth is deleted after the cut, so no window up to b+2 holds it; a
      // full set of routes holds no deleted route.
      std::vector<std::string> want;
      for (int i = full ? 0 : 1; i <= 2; ++i) want.push_back(l.prefix + std::to_string(i));
      auto whole = l.read({.since = since, .upto = b + 2});
      std::sort(whole.begin(), whole.end());
      EXPECT_EQ(whole, want);
      std::vector<std::string> paged;
      ExportWindow w{.since = since, .upto = b + 2, .page = 1};
      for (int i = 0; i < 10; ++i) {
        auto page = l.read(w);
        if (page.empty()) break;
        paged.insert(paged.end(), page.begin(), page.end());
        w.after = page.back();
      }
      EXPECT_EQ(paged, want) << "by id, each once";

      // The cursor times of the rows after since, ascending.
      auto times = routes.GetExportCursorTimes(l.list, kOwn, since, 1000);
      ASSERT_TRUE(times) << times.error().message;
      std::vector<std::int64_t> mine;
      for (auto t : *times)
        if (t >= b && t <= b + 9) mine.push_back(t);
      std::vector<std::int64_t> want_times;
      for (int i = full ? 0 : 1; i < 5; ++i)
        if (i != 3) want_times.push_back(b + i);
      if (!(full && routes_list)) want_times.push_back(b + 9);
      EXPECT_EQ(mine, want_times);
      EXPECT_TRUE(std::is_sorted(times->begin(), times->end()));
      auto first = routes.GetExportCursorTimes(l.list, kOwn, since, 2);
      ASSERT_TRUE(first);
      EXPECT_EQ(*first, std::vector<std::int64_t>(times->begin(), times->begin() + 2));
    }
  }
}

}  // namespace federation_peer_test

}  // namespace integration_federation_peer
