// The map's places: own and peers' logyards and destinations, one per id,
// narrowed by the user's departments and by one route.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "domain/maps.hpp"
#include "fixture.hpp"

namespace integration_maps {

namespace maps_test {

// Fills the own and the mirror tables with places and checks which of them getMapData answers for
// different callers and queries. The suite setup stores this server's identity and the peer's
// federation row; then each test that needs places builds a Places, whose ids are new every time.
// Nothing here removes the place rows afterwards, so the tests look up their own ids in the answer
// instead of counting entries. The answer is read back as MapData or compared as raw text.
constexpr const char* kPeer = "peerfed0000000000000000000000001";

std::string fresh() { return vd::utils::NewID(); }

// The department id is stored without creating a departments row; joinDepartment does that for the
// one a user joins. Zero in both numbers, the default, makes a source that is neither finished nor
// deleted.
std::string addSource(const std::string& department, std::int64_t date_finished = 0, std::int64_t deleted_at = 0) {
  const std::string id = fresh();
  seed("sources",
       {{"id", id}, {"department_id", department}, {"date_finished", date_finished}, {"deleted_at", deleted_at}});
  return id;
}

// The default id is evaluated at each call, so every logyard gets a new one unless the caller
// passes its own.
std::string addLogyard(const std::string& source, const std::string& name, const std::string& id = fresh()) {
  seed("source_logyards",
       {{"id", id}, {"name", name}, {"location", "{}"}, {"source_id", source}, {"waypoints", "null"}});
  return id;
}

// Passing the id of an own logyard puts the same id in both tables, the case where one must win.
// The row has no short name; the one the tests expect is seeded only in the federations row of the
// suite setup.
std::string addPeerLogyard(const std::string& source, const std::string& name, const std::string& id = fresh()) {
  seed("shared_source_logyards", {{"id", id},
                                  {"name", name},
                                  {"location", "{}"},
                                  {"source_id", source},
                                  {"waypoints", "null"},
                                  {"federation_id", kPeer},
                                  {"federation_name", "Partneris SIA"}});
  return id;
}

std::string addDestination(const std::string& name, bool peers = false) {
  const std::string id = fresh();
  if (peers) {
    seed("shared_destinations", {{"id", id},
                                 {"name", name},
                                 {"working_days", "[]"},
                                 {"location", "{}"},
                                 {"printables", "{}"},
                                 {"waypoints", "null"},
                                 {"federation_id", kPeer},
                                 {"federation_name", "Partneris SIA"}});
  } else {
    seed("destinations", {{"id", id},
                          {"name", name},
                          {"working_days", "[]"},
                          {"location", "{}"},
                          {"printables", "{}"},
                          {"waypoints", "null"}});
  }
  return id;
}

// The department row is seeded once per id, so several users can join the same department, while
// the membership row is new at each call.
void joinDepartment(const std::string& user_id, const std::string& department_id) {
  seedOnce("departments", {{"id", department_id}, {"name", "N"}});
  seed("department_users", {{"id", fresh()}, {"department_id", department_id}, {"user_id", user_id}});
}

Reply mapData(const Caller& who, const std::string& query = "") {
  return call(&Maps::getMapData, "GET", "/api/fendo/map/data/x" + query, who, "", {{"id", "x"}});
}

// The places of one fixture, by what the test calls them.
struct Places {
  std::map<std::string, std::string> ids;  // name -> id
  std::string route;

  Places() {
    const std::string dep_a = fresh(), dep_b = fresh();
    const std::string source_a = addSource(dep_a), source_b = addSource(dep_b);
    const std::string peer_source = fresh();
    seed("shared_sources", {{"id", peer_source}, {"federation_id", kPeer}, {"federation_name", "Partneris SIA"}});
    ids["a1"] = addLogyard(source_a, "A1");
    ids["a2"] = addLogyard(source_a, "A2");  // replaced by the peer's logyard of the same id
    addPeerLogyard(peer_source, "Partnera A2", ids["a2"]);
    ids["b"] = addLogyard(source_b, "B");
    // A nonzero date_finished marks the source as finished. No case lists this logyard, so it must
    // be missing even for the administrator.
    ids["finished"] = addLogyard(addSource(dep_a, 5), "Pabeigta");
    ids["orphan"] = addLogyard(addSource(dep_a, 0, 7), "Bez avota");  // its source is deleted
    ids["peer"] = addPeerLogyard(peer_source, "Partnera");
    ids["d"] = addDestination("Osta");
    ids["warehouse"] = addDestination("Noliktava");
    ids["peer_d"] = addDestination("Partnera osta", true);
    route = fresh();
    // The route has two cargo lines to the same destination d: one loads at logyard b, the other
    // at a warehouse. The second has the literal "warehouse" as its logyard and the place in
    // warehouse_id, so the route should show b, d and the warehouse, which is answered as a
    // destination.
    seed("route_cargo", {{"id", fresh()}, {"route_id", route}, {"logyard_id", ids["b"]}, {"destination_id", ids["d"]}});
    seed("route_cargo", {{"id", fresh()},
                         {"route_id", route},
                         {"logyard_id", "warehouse"},
                         {"warehouse_id", ids["warehouse"]},
                         {"destination_id", ids["d"]}});
    dep["a"] = dep_a;
  }
  std::map<std::string, std::string> dep;
};

class MapPlaces : public ::testing::Test {
 protected:
  // Clearing the table first leaves one identity, which differs from kPeer. The federations row
  // ties kPeer to the short name PRT.
  static void SetUpTestSuite() {
    exec("DELETE FROM federation_access_tokens");
    seed("federation_access_tokens",
         {{"id", "ownfed00000000000000000000000001"}, {"token", "secret"}, {"created_at", 1}, {"updated_at", 1}});
    seed("federations", {{"id", fresh()},
                         {"federation_local_id", "local"},
                         {"federation_id", kPeer},
                         {"federation_name", "Partneris SIA"},
                         {"federation_short_name", "PRT"},
                         {"federation_online", 1},
                         {"federation_color", "#c"},
                         {"federation_info", "{}"}});
  }
};

TEST_F(MapPlaces, PlacesByUserLocalOnlyAndRoute) {
  Places p;
  const Caller boss = admin();
  const Caller in_a = callerWith("");
  joinDepartment(in_a.user_id, p.dep["a"]);
  const Caller without_department = callerWith("");

  struct Case {
    std::string name;
    const Caller* who;
    std::string query;
    std::set<std::string> logyards, destinations;  // of the fixture's places, those answered
  };
  const std::set<std::string> all_logyards = {"a1", "a2", "b", "orphan", "peer"};
  const std::set<std::string> all_destinations = {"d", "warehouse", "peer_d"};
  const Case cases[] = {
      {"administrator", &boss, "", all_logyards, all_destinations},
      {"route none", &boss, "?route_id=none", all_logyards, all_destinations},
      {"without department", &without_department, "", all_logyards, all_destinations},
      // The peer's A2 is a peer's logyard now and stays; B and the orphan go.
      {"department A", &in_a, "", {"a1", "a2", "peer"}, all_destinations},
      {"local only", &boss, "?local_only=true", {"a1", "a2", "b", "orphan"}, {"d", "warehouse"}},
      {"local only, department A", &in_a, "?local_only=true", {"a1", "a2"}, {"d", "warehouse"}},
      {"route", &boss, "?route_id=" + p.route, {"b"}, {"d", "warehouse"}},
  };
  for (const Case& c : cases) {
    auto reply = mapData(*c.who, c.query);
    ASSERT_EQ(reply.status, 200) << c.name << ": " << reply.body;
    auto map = reply.as<vd::domain::MapData>();
    std::map<std::string, vd::domain::SourceLogyard> logyards;
    // emplace reports false for an id already present, so an own and a peer's logyard with one id
    // must come back as a single entry.
    for (auto& l : map.Logyards) {
      EXPECT_TRUE(logyards.emplace(l.ID, l).second) << c.name << ": twice " << l.ID;
    }
    std::set<std::string> destination_ids;
    for (auto& d : map.Destinations) {
      EXPECT_TRUE(destination_ids.insert(d.ID).second) << c.name << ": twice " << d.ID;
    }
    // Both directions are checked: a wanted place that is missing fails, and so does an unwanted
    // one that is answered. For department A, b is unwanted because its source is in department B.
    // Ids from other tests are not looked at.
    for (const auto& [name, id] : p.ids) {
      const bool is_destination = all_destinations.contains(name);
      const bool want = is_destination ? c.destinations.contains(name) : c.logyards.contains(name);
      const bool got = is_destination ? destination_ids.contains(id) : logyards.contains(id);
      EXPECT_EQ(got, want) << c.name << ": " << name;
    }
    // The route case does not answer a2 and skips this. Elsewhere the peer's version wins, except
    // with local_only, where the own name returns and the short name is empty.
    if (logyards.contains(p.ids["a2"])) {
      const auto& a2 = logyards[p.ids["a2"]];
      const bool peers = c.query.find("local_only") == std::string::npos;
      EXPECT_EQ(a2.Name, peers ? "Partnera A2" : "A2") << c.name;
      EXPECT_EQ(a2.FederationShortName, peers ? "PRT" : "") << c.name;
    }
  }
  // A peer's place carries its federation; an own one none of the three keys.
  auto reply = mapData(boss, "?route_id=none");
  auto map = reply.as<vd::domain::MapData>();
  for (const auto& l : map.Logyards) {
    if (l.ID == p.ids["peer"]) {
      EXPECT_EQ(l.FederationID, kPeer);
      EXPECT_EQ(l.FederationName, "Partneris SIA");
      EXPECT_EQ(l.FederationShortName, "PRT");
    }
  }
  for (const auto& d : map.Destinations) {
    if (d.ID == p.ids["peer_d"]) {
      EXPECT_EQ(d.FederationShortName, "PRT");
    }
  }
  // The search covers the whole text, so the keys must be absent, not just empty; the names of the
  // three places answered do not contain the word.
  EXPECT_EQ(mapData(boss, "?route_id=" + p.route + "&local_only=true").body.find("federation"), std::string::npos);
}

// A route id that no cargo names matches nothing. The raw body is compared, so null in place of a
// list or a missing final newline would fail.
TEST_F(MapPlaces, NoPlacesAreTwoEmptyLists) {
  auto reply = mapData(admin(), "?route_id=" + fresh());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"destinations\":[],\"logyards\":[]}\n");
}

// Without a federation identity every mirror row with a federation id counts
// as a peer's.
TEST_F(MapPlaces, WithoutIdentityMirrorRowsArePeers) {
  Places p;
  // Marking the identity row deleted leaves the server without one. It is restored before any
  // assertion can leave the test, since the whole suite shares the row.
  exec("UPDATE federation_access_tokens SET deleted_at = 1");
  const Caller in_a = callerWith("");
  joinDepartment(in_a.user_id, p.dep["a"]);
  auto reply = mapData(in_a);
  exec("UPDATE federation_access_tokens SET deleted_at = 0");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto map = reply.as<vd::domain::MapData>();
  std::set<std::string> ids;
  for (const auto& l : map.Logyards) ids.insert(l.ID);
  for (const auto& d : map.Destinations) ids.insert(d.ID);
  for (const char* name : {"a1", "a2", "peer", "peer_d", "d"}) EXPECT_TRUE(ids.contains(p.ids[name])) << name;
  // The department still limits own logyards when there is no identity, while the own destination
  // d above is not limited.
  EXPECT_FALSE(ids.contains(p.ids["b"]));
}

}  // namespace maps_test

}  // namespace integration_maps
