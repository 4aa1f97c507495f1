// A partner that pulls while an owner's write is still in flight, and one
// that sees a source shared for the first time: after catching up it holds
// what the owner holds.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "fixture.hpp"

namespace integration_federation_catchup {

namespace federation_catchup_test {

namespace {

// A source of B with a logyard and a specification, written long ago.
struct Site {
  std::string source = vd::utils::NewID(), logyard = vd::utils::NewID(), specification = vd::utils::NewID();
};

Site site(bool shared) {
  Site s;
  auto& b = CatchUp::owner();
  EXPECT_TRUE(seed(b, "sources",
                   {{"id", s.source},
                    {"code", "S" + s.source.substr(0, 6)},
                    {"property", "Kalni"},
                    {"department_id", "dep1"},
                    {"shared", shared},
                    {"created_at", 100},
                    {"updated_at", 100}}));
  EXPECT_TRUE(seed(b, "source_logyards",
                   {{"id", s.logyard},
                    {"name", "Krautuve"},
                    {"source_id", s.source},
                    {"location", "{}"},
                    {"driver_notes", ""},
                    {"waypoints", "null"},
                    {"created_at", 100},
                    {"updated_at", 100}}));
  EXPECT_TRUE(seed(b, "source_specifications",
                   {{"id", s.specification},
                    {"source_id", s.source},
                    {"attributes_id", "attr1"},
                    {"description", "Priede"},
                    {"created_at", 100},
                    {"updated_at", 100}}));
  return s;
}

std::string sourceBody(const Site& s, bool shared) {
  return R"({"id":")" + s.source + R"(","code":"S)" + s.source.substr(0, 6) +
         R"(","property":"Kalni","department_id":"dep1","shared":)" + (shared ? "true" : "false") +
         R"(,"created_at":100})";
}

std::string destinationBody(const std::string& id, bool shared) {
  return R"({"id":")" + id + R"(","name":"Osta","shared":)" + (shared ? "true" : "false") + R"(,"created_at":100})";
}

// B's rows as A mirrors them: live (1), deleted (0) or absent (-1).
std::int64_t mirrored(const std::string& table, const std::string& id) {
  return scalar("SELECT COALESCE(MAX(deleted_at = 0), -1) FROM " + table + " WHERE id = ? AND federation_id = ?", id,
                CatchUp::ownerID());
}

// `columns` of B's row as B holds it and as A mirrors it ("" when absent).
std::pair<std::string, std::string> asHeld(const std::string& table, const std::string& id,
                                           const std::string& columns) {
  const std::string sql =
      "SELECT COALESCE(MAX(CONCAT_WS('|', " + columns + ")), '') FROM " + table + " WHERE id = ? AND federation_id = ?";
  return {CatchUp::owner().scalar<std::string>(sql, id, CatchUp::ownerID()).value_or("?"),
          scalar<std::string>(sql, id, CatchUp::ownerID())};
}

// One write of B, started while the test holds a row lock it needs, and the
// statement it then waits in.
struct Write {
  std::function<bool()> run;  // whether it ended well
  std::string waits_in;
};

struct Case {
  const char* what;
  std::function<void()> setup;
  // Rows the test locks in B's database: "SELECT ... FOR UPDATE" and its id.
  std::vector<std::pair<std::string, std::string>> locks;
  std::vector<Write> writes;
  std::function<void()> check;
};

}  // namespace

// Each write takes its stamp, then waits for a row the test holds; A pulls
// in a later second, while the writes are still in flight, and again once
// they are done: it then holds every row as B wrote it.
TEST_F(CatchUp, APartnerPullingDuringALongWriteHoldsWhatTheOwnerHoldsOnceCaughtUp) {
  const Site shared_now = site(false);
  const std::string place = vd::utils::NewID(), link = vd::utils::NewID(), renamed = vd::utils::NewID();
  const std::string cargo = vd::utils::NewID(), route = vd::utils::NewID(), rate = vd::utils::NewID();
  const std::string new_name = "Bērzi un Egles " + vd::utils::NewID().substr(0, 6);
  auto& b = owner();
  const Case cases[] = {
      {"a source shared for the first time, its switch waiting for the source's row",
       [] {},
       {{"SELECT id FROM sources WHERE id = ? FOR UPDATE", shared_now.source}},
       {{[&] {
           return post("/api/fendo/sources/" + shared_now.source + "/update", sourceBody(shared_now, true)).first ==
                  200;
         },
         "SELECT shared, created_at FROM sources"}},
       [&] {
         EXPECT_EQ(mirrored("shared_sources", shared_now.source), 1);
         EXPECT_EQ(mirrored("shared_source_logyards", shared_now.logyard), 1);
         EXPECT_EQ(mirrored("shared_source_specifications", shared_now.specification), 1);
       }},
      {"a place switched on, waiting for a client link's copy, and a company rename waiting behind the switch",
       [&] {
         for (const auto& [id, shared] : {std::pair{place, 0}, std::pair{renamed, 1}}) {
           EXPECT_TRUE(seed(b, "destinations",
                            {{"id", id},
                             {"name", "Osta"},
                             {"working_days", "null"},
                             {"location", "{}"},
                             {"printables", "null"},
                             {"waypoints", "null"},
                             {"shared", shared},
                             {"created_at", 100},
                             {"updated_at", 100}}));
         }
         // Changed lately: A holds it under B's old name before the rename.
         EXPECT_TRUE(seed(b, "shared_destinations",
                          {{"id", renamed},
                           {"name", "Osta"},
                           {"working_days", "null"},
                           {"location", "{}"},
                           {"printables", "null"},
                           {"waypoints", "null"},
                           {"federation_id", ownerID()},
                           {"federation_name", std::string(kOwnerName)},
                           {"created_at", 100},
                           {"updated_at", ownerNow()}}));
         // A link published while the place was shared before, withdrawn since.
         EXPECT_TRUE(seed(b, "destination_clients",
                          {{"id", link}, {"destination_id", place}, {"client_id", "K1"}, {"updated_at", 100}}));
         EXPECT_TRUE(seed(b, "shared_destination_clients",
                          {{"id", link},
                           {"destination_id", place},
                           {"client_id", "K1"},
                           {"federation_id", ownerID()},
                           {"federation_name", std::string(kOwnerName)},
                           {"updated_at", 100},
                           {"deleted_at", 100}}));
       },
       {{"SELECT id FROM shared_destination_clients WHERE id = ? FOR UPDATE", link}},
       {{[&] {
           return post("/api/fendo/destinations/" + place + "/update", destinationBody(place, true)).first == 200;
         },
         "UPDATE shared_destination_clients"},
        {[&] {
           return b.exec("UPDATE company SET name = ?", new_name) &&
                  vd::testing::runVerdane(ownerServer().dir().path(), {"federation", "rename-shared"}).exit_status == 0;
         },
         "UPDATE destinations SET updated_at"}},
       [&] {
         EXPECT_EQ(mirrored("shared_destinations", place), 1);
         const auto [held, mirror] = asHeld("shared_destinations", renamed, "federation_name, updated_at");
         EXPECT_EQ(held.substr(0, new_name.size()), new_name);
         EXPECT_EQ(mirror, held);
       }},
      {"a cargo's date, its change waiting for the cargo's row",
       [&] {
         EXPECT_TRUE(seed(b, "rates", {{"id", rate}, {"name", "R"}, {"created_at", 100}, {"updated_at", 100}}));
         EXPECT_TRUE(seed(b, "routes",
                          {{"id", route},
                           {"rate_id", rate},
                           {"number", "20261201-" + route.substr(0, 4)},
                           {"route", "{}"},
                           {"waypoints", "[]"},
                           {"created_at", 100},
                           {"updated_at", 100}}));
         EXPECT_TRUE(seed(
             b, "route_cargo",
             {{"id", cargo}, {"route_id", route}, {"invoice_nr", "B-1"}, {"created_at", 100}, {"updated_at", 100}}));
         // Changed lately: A holds it, without a date, before the change.
         EXPECT_TRUE(seed(b, "shared_route_cargo",
                          {{"id", cargo},
                           {"route_id", route},
                           {"invoice_nr", "B-1"},
                           {"federation_id", ownerID()},
                           {"federation_name", std::string(kOwnerName)},
                           {"created_at", 100},
                           {"updated_at", ownerNow()}}));
       },
       {{"SELECT id FROM route_cargo WHERE id = ? FOR UPDATE", cargo}},
       {{[&] { return post("/api/fendo/route-cargo/set-date", R"({"CargoID":")" + cargo + R"("})").first == 200; },
         "UPDATE route_cargo SET date"}},
       [&] {
         const auto [held, mirror] = asHeld("shared_route_cargo", cargo, "date, updated_at");
         EXPECT_NE(held.substr(0, 2), "0|");
         EXPECT_EQ(mirror, held);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup();
    // Caught up, the cursor past every row the setup wrote.
    ASSERT_EQ(pull(), "");
    pastSecond(ownerNow());
    ASSERT_EQ(pull(), "");
    auto holder = b.begin();
    for (const auto& [lock, id] : c.locks) ASSERT_TRUE(holder.exec(lock, id));
    std::vector<std::future<bool>> running;
    for (const Write& w : c.writes) {
      running.push_back(std::async(std::launch::async, w.run));
      ASSERT_TRUE(ownerWaits(w.waits_in)) << w.waits_in;
    }
    // Every stamp the writes took lies at or before this second.
    pastSecond(ownerNow());
    EXPECT_EQ(pull(), "") << "while the writes wait";
    ASSERT_TRUE(holder.rollback());
    for (auto& r : running) EXPECT_TRUE(r.get());
    ASSERT_EQ(pull(), "");
    c.check();
  }
}

// The copies a source's first sharing publishes are new to every partner,
// whatever the times of the rows they copy; sharing withdrawn, they go.
TEST_F(CatchUp, ASourceSharedForTheFirstTimeBringsItsLogyardAndSpecification) {
  const Site s = site(false);
  ASSERT_EQ(pull(), "");
  ASSERT_EQ(post("/api/fendo/sources/" + s.source + "/update", sourceBody(s, true)).first, 200);
  ASSERT_EQ(pull(), "");
  EXPECT_EQ(mirrored("shared_sources", s.source), 1);
  EXPECT_EQ(mirrored("shared_source_logyards", s.logyard), 1);
  EXPECT_EQ(mirrored("shared_source_specifications", s.specification), 1);

  ASSERT_EQ(post("/api/fendo/sources/" + s.source + "/update", sourceBody(s, false)).first, 200);
  ASSERT_EQ(pull(), "");
  EXPECT_EQ(mirrored("shared_sources", s.source), 0);
  EXPECT_EQ(mirrored("shared_source_logyards", s.logyard), 0);
  EXPECT_EQ(mirrored("shared_source_specifications", s.specification), 0);
}

}  // namespace federation_catchup_test

}  // namespace integration_federation_catchup
