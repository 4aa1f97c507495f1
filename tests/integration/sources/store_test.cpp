// The logyard operations of the source repository: an update touches only
// this server's own mirror copy, and the local sources with live logyards
// come open ones first.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"

namespace integration_sources {

namespace sources_test {

TEST(LogyardStore, AnUpdateWritesOnlyThisServersOwnCopy) {
  auto& store = *Env::get().store().Sources;
  const std::string home = vd::utils::NewID(), source = vd::utils::NewID();
  seed("sources", {{"id", source}, {"code", "S"}, {"shared", 1}});
  const std::string id = addLogyard(source, "Krautuve", 10);
  addLogyardCopy(id, source, kPartner, 0, "partnera");
  auto stored = store.GetLogyardByID(id);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->Location.Lat, 56.9);
  EXPECT_FALSE(stored->Waypoints.has_value());
  auto y = *stored;
  y.Name = "Jauna";
  y.Waypoints.emplace(1);
  y.Waypoints->front().Name = "ceļš";

  // Shared, as the source's row says, without an own copy: one is inserted
  // under the stamp; without a stamp nothing is written.
  auto unstamped = store.UpdateLogyard(y, std::nullopt, home);
  ASSERT_FALSE(unstamped);
  EXPECT_TRUE(vd::store::StampNeeded(unstamped.error())) << unstamped.error().message;
  EXPECT_EQ(logyardName(id), "Krautuve");
  auto shared = store.UpdateLogyard(y, vd::domain::Federation{home, kCompanyName}, home);
  ASSERT_TRUE(shared) << shared.error().message;
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(name, federation_name, deleted_at) FROM shared_source_logyards "
                                "WHERE id = ? AND federation_id = ?",
                                id, home),
            std::string("Jauna") + kCompanyName + "0");
  auto reread = store.GetLogyardByID(id);
  ASSERT_TRUE(reread) << reread.error().message;
  ASSERT_TRUE(reread->Waypoints.has_value());
  EXPECT_EQ(reread->Waypoints->front().Name, "ceļš");

  // Not shared: the own copy is hidden with an empty stamp name, whatever
  // stamp the caller read.
  exec("UPDATE sources SET shared = 0 WHERE id = ?", source);
  auto hidden = store.UpdateLogyard(y, vd::domain::Federation{home, kCompanyName}, home);
  ASSERT_TRUE(hidden) << hidden.error().message;
  EXPECT_EQ(hidden->DeletedAt, 0);
  EXPECT_GT(copyDeletedAt(id, home), 0);
  EXPECT_EQ(scalar<std::string>("SELECT federation_name FROM shared_source_logyards WHERE id = ? AND federation_id = ?",
                                id, home),
            "");
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(name, federation_name, deleted_at) FROM shared_source_logyards "
                                "WHERE id = ? AND federation_id = ?",
                                id, kPartner),
            "partneraSomeone0");

  // Another source's id in the record changes no row.
  y.SourceID = "other";
  y.Name = "Nē";
  ASSERT_TRUE(store.UpdateLogyard(y, std::nullopt, ""));
  EXPECT_EQ(logyardName(id), "Jauna");
}

TEST(LogyardStore, LocalSourcesWithLogyardsListOpenOnesFirstAndMarkFinishedOnes) {
  exec("DELETE FROM sources");
  const std::string old_open = vd::utils::NewID(), new_finished = vd::utils::NewID(), new_open = vd::utils::NewID(),
                    empty = vd::utils::NewID();
  seed("sources", {{"id", old_open}, {"code", "VECS"}, {"created_at", 100}});
  seed("sources", {{"id", new_finished}, {"code", "BEIGTS"}, {"created_at", 300}, {"date_finished", 5}});
  seed("sources", {{"id", new_open}, {"code", "JAUNS"}, {"created_at", 200}});
  seed("sources", {{"id", empty}, {"code", "TUKŠS"}, {"created_at", 400}});
  for (const std::string& s : {old_open, new_finished, new_open}) addLogyard(s, "k", 1);
  addLogyard(empty, "k", 1, 2);

  auto sources = Env::get().store().Sources->GetLocalSourcesWithLogyards();
  ASSERT_TRUE(sources) << sources.error().message;
  ASSERT_EQ(sources->size(), 3u);
  EXPECT_EQ((*sources)[0].Code, "JAUNS");
  EXPECT_EQ((*sources)[1].Code, "VECS");
  EXPECT_EQ((*sources)[2].Code, "(slēgta) BEIGTS");
}

// A source deleted after its form was read (the handler reads it live first)
// is refused under its lock, whatever the body's flag: neither it nor its
// copy (withdrawn with it, or none yet) is written or shown to partners.
TEST(SourceStore, AnUpdateOfASourceDeletedMeanwhileIsRefusedAndWritesNothing) {
  auto& store = *Env::get().store().Sources;
  const std::string home = federated();
  for (const bool had_copy : {true, false}) {
    SCOPED_TRACE(had_copy ? "copy withdrawn with the source" : "no copy");
    Source s = created(request("Kalni", had_copy));
    ASSERT_EQ(deleteSource(s.ID).status, 200);
    const std::string as_deleted = s.Code + "|1";
    s.Shared = true;
    s.Code = "K-2";
    auto updated = store.UpdateSource(s, vd::domain::Federation{home, kCompanyName}, home);
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().error.isNoRows()) << updated.error().error.message;
    EXPECT_EQ(scalar<std::string>("SELECT CONCAT(code, '|', deleted_at > 0) FROM sources WHERE id = ?", s.ID),
              as_deleted);
    EXPECT_EQ(scalar<std::string>("SELECT COALESCE(MAX(CONCAT(code, '|', deleted_at > 0)), '') FROM shared_sources "
                                  "WHERE id = ? AND federation_id = ?",
                                  s.ID, home),
              had_copy ? as_deleted : "");
  }
}

}  // namespace sources_test

}  // namespace integration_sources
