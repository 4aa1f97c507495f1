// Writes of this server's own rows that partners read through copies: the
// own row and its copies change together, so a reader (a partner's pull
// among them) never sees one changed and the other not.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>

#include "domain/federation.hpp"
#include "fixture.hpp"
#include "utils/id.hpp"

namespace integration_races {

namespace races_test {

namespace {

// The seeded copies and the writes must use the same id, otherwise the writes would not find these
// copies as their own.
constexpr const char* kOwn = "ownfederation0000000000000000001";

// One write that publishes: the copy whose row another transaction holds
// (shared, so that the write may read it but not change it) while the write
// runs, and a column of what the write changes before it.
struct Publishing {
  // copy_table is also used to recognise the blocked UPDATE by its text, so it must be spelled as
  // in that statement.
  std::string copy_table, copy_id;
  // Runs on another thread after make() has returned, so it must capture its ids by value.
  std::function<bool()> write;  // true when it succeeded
  // Takes one placeholder, filled with changed_id.
  std::string changed;          // a statement reading that column as text, "0" before the write
  std::string changed_id;
};

// The copy is written whatever shared says; the flag sets only the own row's column.
std::string newSource(bool shared) {
  const std::string id = vd::utils::NewID();
  seed("sources", {{"id", id}, {"code", "S"}, {"property", "Kalni"}, {"shared", shared}});
  seed("shared_sources", {{"id", id}, {"code", "S"}, {"property", "Kalni"}, {"federation_id", kOwn}});
  return id;
}

TEST(PublishedCopies, ChangeTogetherWithTheirOwnRow) {
  struct Case {
    const char* name;
    // A function, so that rows are seeded when the case's turn comes and not while the table of
    // cases is built.
    std::function<Publishing()> make;
  };
  const Case cases[] = {
      {"a source no longer shared hides its logyards' copies",
       [] {
         // Here both rows are copies: the logyard's copy is locked and the deletion mark on the
         // source's copy is watched. Hiding the source must not show before its logyards are
         // hidden as well.
         const std::string source = newSource(true), logyard = vd::utils::NewID();
         seed(
             "source_logyards",
             {{"id", logyard}, {"source_id", source}, {"location", "{}"}, {"driver_notes", ""}, {"waypoints", "null"}});
         seed("shared_source_logyards", {{"id", logyard},
                                         {"source_id", source},
                                         {"location", "{}"},
                                         {"waypoints", "null"},
                                         {"federation_id", kOwn}});
         return Publishing{"shared_source_logyards", logyard,
                           [source] {
                             auto& sources = *Env::get().store().Sources;
                             // Reads the stored source first, so that the update changes nothing
                             // but Shared.
                             auto s = sources.GetSourceByID(source);
                             if (!s) return false;
                             s->Shared = false;
                             return sources.UpdateSource(*s, {kOwn, "Mēs"}, kOwn).has_value();
                           },
                           "SELECT CAST(deleted_at AS CHAR) FROM shared_sources WHERE id = ? AND federation_id = '" +
                               std::string(kOwn) + "'",
                           source};
       }},
      {"a deleted source takes its copy with it",
       [] {
         const std::string source = newSource(true);
         return Publishing{"shared_sources", source,
                           [source] { return Env::get().store().Sources->DeleteSource(source, kOwn).has_value(); },
                           "SELECT CAST(deleted_at AS CHAR) FROM sources WHERE id = ?", source};
       }},
      {"a deleted harvest takes its copy with it",
       [] {
         const std::string source = newSource(true), harvest = vd::utils::NewID();
         seed("source_harvests", {{"id", harvest}, {"source_id", source}, {"specification_id", "sp"}});
         seed("shared_source_harvests",
              {{"id", harvest}, {"source_id", source}, {"specification_id", "sp"}, {"federation_id", kOwn}});
         return Publishing{
             "shared_source_harvests", harvest,
             [harvest, source] {
               return Env::get().store().Sources->DeleteSourceHarvests(harvest, source, std::string(kOwn)).has_value();
             },
             "SELECT CAST(deleted_at AS CHAR) FROM source_harvests WHERE id = ?", harvest};
       }},
      {"a new company name marks the logyards changed with their copies",
       [] {
         // The write is given a federation and a name but no logyard id, so the test finds its
         // effect through this logyard's updated_at, which is still 0 after seeding.
         const std::string logyard = vd::utils::NewID();
         seed("source_logyards",
              {{"id", logyard}, {"source_id", "ls"}, {"location", "{}"}, {"driver_notes", ""}, {"waypoints", "null"}});
         seed("shared_source_logyards", {{"id", logyard},
                                         {"source_id", "ls"},
                                         {"location", "{}"},
                                         {"waypoints", "null"},
                                         {"federation_id", kOwn}});
         return Publishing{
             "shared_source_logyards", logyard,
             [] { return Env::get().store().Sources->TouchFederationLogyardsName(kOwn, "Jaunais vārds").has_value(); },
             "SELECT CAST(updated_at AS CHAR) FROM source_logyards WHERE id = ?", logyard};
       }},
      {"a cargo's date is stamped on its copy too",
       [] {
         const std::string cargo = vd::utils::NewID();
         seed("route_cargo", {{"id", cargo}, {"route_id", "r"}});
         seed("shared_route_cargo", {{"id", cargo}, {"route_id", "r"}, {"federation_id", kOwn}});
         return Publishing{"shared_route_cargo", cargo,
                           [cargo] { return Env::get().store().Routes->SetRouteCargoDate(cargo).has_value(); },
                           "SELECT CAST(date AS CHAR) FROM route_cargo WHERE id = ?", cargo};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Publishing p = c.make();
    // The later checks compare with "0", so a row that starts with another value would make them
    // meaningless.
    ASSERT_EQ(scalar<std::string>(p.changed, p.changed_id), "0");
    auto holder = db().begin();
    // The share lock lasts until holder rolls back. Until then the write can read the copy, but
    // its UPDATE of that row has to wait.
    ASSERT_TRUE(holder.exec("SELECT id FROM " + p.copy_table + " WHERE id = ? LOCK IN SHARE MODE", p.copy_id));
    // launch::async is needed: a deferred write would start only at get(), after the lock is gone,
    // and would never be caught waiting.
    auto written = std::async(std::launch::async, p.write);
    const bool waits = statementRunning("UPDATE " + p.copy_table + " ");
    // Read while the write is stuck at the copy. Had the own row been committed on its own, the
    // new value would be visible here; inside one transaction it is not yet.
    const std::string meanwhile = scalar<std::string>(p.changed, p.changed_id);
    ASSERT_TRUE(holder.rollback());
    EXPECT_TRUE(written.get());
    // Checked only after the rollback and get(). An early return with the lock held would hang for
    // a while, because the future is destroyed before holder and its destructor waits for the
    // blocked write.
    ASSERT_TRUE(waits) << "the write never reached " << p.copy_table;
    EXPECT_EQ(meanwhile, "0") << "seen changed while its copy was not";
    EXPECT_NE(scalar<std::string>(p.changed, p.changed_id), "0");
  }
}

}  // namespace

}  // namespace races_test

}  // namespace integration_races
