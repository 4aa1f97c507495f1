// Sources through their handlers: creation with the mirror row and logger,
// the department-filtered list, reads of own and partners' sources, updates
// that keep only this server's own mirror rows in step, and deletion guards.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/sources.hpp"
#include "fixture.hpp"

namespace integration_sources {

namespace sources_test {

TEST(Sources, CreationStoresTheMirrorRowOnlyForASharedSourceUnderThisServersStamp) {
  // A body that is not JSON is refused before the permission is looked at.
  Reply garbled = createSource("{not json", callerWith(""));
  EXPECT_EQ(garbled.status, 400);
  EXPECT_EQ(garbled.body, "Bad request\n");
  // An empty object does parse, so this request gets as far as the permission check and fails
  // there.
  EXPECT_EQ(createSource("{}", callerWith("view_sources")).status, 403);

  setCompany();
  setFederationToken("");
  // Asks for sharing while no federation token exists, so there is no stamp for a mirror row.
  SourceRequest without_token = request("Bez tokena", true);
  Reply refused = createSource(vd::json::encode(without_token).value());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Bad request\n");
  // The refusal must not leave the plain source behind either. The random code makes sure the
  // count concerns this request alone.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sources WHERE code = ?", without_token.Code), 0);

  const std::string home = federated();
  for (bool shared : {true, false}) {
    const SourceRequest r = request("Lejas", shared);
    // A holder of create_sources alone is used, so no administrator's rights help the request
    // through.
    Reply reply = createSource(vd::json::encode(r).value(), callerWith("create_sources"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body.find("federation_"), std::string::npos) << reply.body;
    const Source s = reply.as<Source>();
    EXPECT_EQ(s.Logger, r.Logger);
    EXPECT_EQ(s.Shared, shared);
    EXPECT_EQ(s.DateFinished, 0);
    EXPECT_GT(s.CreatedAt, 0);
    // The logger is kept in a table of its own, and the new source has to have a live row there.
    EXPECT_EQ(scalar<std::string>("SELECT client_id FROM source_loggers WHERE source_id = ? AND deleted_at = 0", s.ID),
              r.Logger);
    // Counts by id alone, so a copy made under any other stamp would be noticed too. The next
    // check then ties the one copy to this server's id and name.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_sources WHERE id = ?", s.ID), shared ? 1 : 0);
    if (shared) {
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_sources WHERE id = ? AND federation_id = ? AND federation_name = ? "
                       "AND property = 'Lejas' AND deleted_at = 0",
                       s.ID, home, kCompanyName),
                1);
    }
  }
}

TEST(Sources, TheListIsEmptyForAnAdministratorAndNullWhenNoDepartmentMatches) {
  // The exact sizes and the empty answer below need a table without sources of other tests.
  exec("DELETE FROM sources");
  Reply none = call(&Sources::getSources, "GET", "/api/fendo/sources/get", admin());
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(none.body, "[]\n");

  setCompany();
  setFederationToken("");
  // The three sources differ by department, and the last has none, so that it can show up in
  // unfiltered lists alone.
  SourceRequest mine = request("Mana"), other = request("Cita"), blank = request("Tukša");
  mine.Department = "depmine";
  other.Department = "depother";
  blank.Department = "";
  const Source kept = created(mine);
  created(other);
  created(blank);

  // Makes a user who may see sources and belongs to the given departments; with an empty list the
  // user belongs to none.
  auto userIn = [](const std::vector<std::string>& departments) {
    Caller c = callerWith("view_sources");
    for (const std::string& d : departments) {
      // "depnobody" is used for two users, so its row must not be inserted a second time, while
      // each membership is a new row.
      seedOnce("departments", {{"id", d}, {"name", d}});
      seed("department_users", {{"id", vd::utils::NewID()},
                                {"department_id", d},
                                {"user_id", c.user_id},
                                {"created_at", 1},
                                {"updated_at", 1}});
    }
    return c;
  };
  auto list = [](const Caller& who) { return call(&Sources::getSources, "GET", "/api/fendo/sources/get", who); };

  // A filter that matches nothing yields null, unlike the empty array for an administrator without
  // sources. Clients have to cope with both, so neither may change unnoticed.
  Reply unmatched = list(userIn({"depnobody"}));
  ASSERT_EQ(unmatched.status, 200);
  EXPECT_EQ(unmatched.body, "null\n");

  // The second department has no sources and adds nothing, yet it does not spoil the match on the
  // first.
  const auto filtered = list(userIn({"depmine", "depnobody"})).as<std::vector<Source>>();
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(filtered[0].ID, kept.ID);
  EXPECT_EQ(filtered[0].Logger, mine.Logger);

  // A user in no department is not filtered at all and sees all 3 sources, like the administrator,
  // including the one without a department.
  EXPECT_EQ(list(userIn({})).as<std::vector<Source>>().size(), 3u);
  EXPECT_EQ(list(admin()).as<std::vector<Source>>().size(), 3u);
  EXPECT_EQ(list(callerWith("view_routes")).status, 403);
}

TEST(Sources, AReadFallsBackToThePartnersLiveCopy) {
  // The id is put into the mirror table alone, so the read finds nothing among the own sources and
  // has to fall back.
  const std::string partner_source = vd::utils::NewID();
  seed("shared_sources", {{"id", partner_source},
                          {"code", "P1"},
                          {"property", "Partnera"},
                          {"cadastre_nr", "K"},
                          {"source_type_id", "t"},
                          {"season_type_id", "s"},
                          {"payment_type_id", "p"},
                          {"county", "c"},
                          {"parish", "pa"},
                          {"supplier_id", "sup"},
                          {"department_id", "dep"},
                          {"date_from", 1},
                          {"date_to", 2},
                          {"federation_id", kPartner},
                          {"federation_name", "Partner SIA"},
                          {"created_at", 3},
                          {"updated_at", 4}});
  // The page "update-route" asks for view_routes, so a user who plans routes can read the source
  // without view_sources.
  Reply read = getSource(partner_source, "update-route", callerWith("view_routes"));
  ASSERT_EQ(read.status, 200) << read.body;
  const Source s = read.as<Source>();
  EXPECT_EQ(s.Property, "Partnera");
  // The partner's id and name are part of the answer here, whereas answers about own sources leave
  // out the federation fields.
  EXPECT_EQ(s.FederationID, kPartner);
  EXPECT_EQ(s.FederationName, "Partner SIA");
  // The partner's copy is not reported as shared by this server, and it comes without a logger.
  EXPECT_FALSE(s.Shared);
  EXPECT_EQ(s.Logger, "");

  exec("UPDATE shared_sources SET deleted_at = 5 WHERE id = ?", partner_source);
  // A deleted copy and an id that never existed are answered alike.
  for (const std::string& id : {partner_source, vd::utils::NewID()}) {
    Reply missing = getSource(id);
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, "Failed to retrieve source\n");
  }
}

// The source goes through unshared, shared, unshared and shared again, with a partner's rows under
// the same ids beside it. The steps build on each other: each one expects the mirror state the
// previous one left.
TEST(Sources, UpdatesKeepOnlyThisServersOwnMirrorRowsInStep) {
  const std::string home = federated();
  Source s = created(request("Kalni"));
  // The deletion time 30 of `gone` comes back in the checks below, as the value its copy must keep
  // while the source is shared.
  const std::string live = addLogyard(s.ID, "Kalni", 10), gone = addLogyard(s.ID, "Kalni #2", 20, 30);
  // The own copy of the live logyard starts out hidden at 99, so finding 0 later shows that
  // sharing brought it back.
  addLogyardCopy(live, s.ID, home, 99);
  addLogyardCopy(gone, s.ID, home, 30);
  addLogyardCopy(live, s.ID, kPartner, 7);  // a partner's row under the same id stays as it is
  // A partner's row under this source's own id. It can stand beside the own copy because rows are
  // told apart by federation as well.
  seed(
      "shared_sources",
      {{"id", s.ID}, {"property", "Partnera kopija"}, {"federation_id", kPartner}, {"federation_name", "Partner SIA"}});

  // Casting to text lets one helper read both names and times. The column is joined into the
  // statement, since a name cannot be bound as a parameter, and the stamp keeps the partner's row
  // out of the result.
  auto ownCopy = [&](const std::string& column) {
    return scalar<std::string>(
        "SELECT CAST(" + column + " AS CHAR) FROM shared_sources WHERE id = ? AND federation_id = ?", s.ID, home);
  };

  // Shared: the copy appears under this server's stamp; only live logyards' copies come back.
  s.Shared = true;
  // New values that have to turn up in the mirror row as well as in the source. A creation time
  // other than 0 is taken over as sent.
  s.Code = "K-2";
  s.Logger = "newlogger";
  s.CreatedAt = 5;
  Reply shared = updateSource(s);
  ASSERT_EQ(shared.status, 200) << shared.body;
  EXPECT_EQ(shared.as<Source>().DeletedAt, 0);
  EXPECT_EQ(shared.body.find("federation_"), std::string::npos);
  EXPECT_EQ(ownCopy("code"), "K-2");
  EXPECT_EQ(ownCopy("federation_name"), kCompanyName);
  EXPECT_EQ(ownCopy("created_at"), "5");
  EXPECT_EQ(ownCopy("deleted_at"), "0");
  // The live logyard's copy goes from 99 to 0, while the copy of the deleted one stays at 30.
  EXPECT_EQ(copyDeletedAt(live, home), 0);
  EXPECT_EQ(copyDeletedAt(gone, home), 30);
  EXPECT_EQ(scalar<std::string>("SELECT client_id FROM source_loggers WHERE source_id = ?", s.ID), "newlogger");

  // Unshared: every own copy is hidden, the partner's rows are not touched.
  s.Shared = false;
  ASSERT_EQ(updateSource(s).status, 200);
  EXPECT_NE(ownCopy("deleted_at"), "0");
  // Both copies are now marked with the time of this update: the live one was at 0 and the other
  // at 30, so a value above 30 shows a new mark on each.
  EXPECT_GT(copyDeletedAt(live, home), 30);
  EXPECT_GT(copyDeletedAt(gone, home), 30);
  EXPECT_EQ(copyDeletedAt(live, kPartner), 7);

  // Shared again: the stored copy comes back to life.
  s.Shared = true;
  ASSERT_EQ(updateSource(s).status, 200);
  EXPECT_EQ(ownCopy("deleted_at"), "0");
  // Two rows are the own copy and the partner's. A third would mean that sharing again had added a
  // copy instead of reviving the stored one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_sources WHERE id = ?", s.ID), 2);
  EXPECT_EQ(
      scalar<std::string>("SELECT property FROM shared_sources WHERE id = ? AND federation_id = ?", s.ID, kPartner),
      "Partnera kopija");

  // Sharing without a federation identity is refused and stores nothing.
  setFederationToken("");
  // `Shared` is still true from the step before, so this update needs an identity. The new code
  // serves as the marker: had anything been stored, K-3 would be read back instead of K-2.
  s.Code = "K-3";
  Reply refused = updateSource(s);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(scalar<std::string>("SELECT code FROM sources WHERE id = ?", s.ID), "K-2");
}

// The source's rows follow the flag in the update's own transaction: when
// their copies cannot be written, neither the source nor its copy changes.
TEST(Sources, AFailedSwitchOfTheRowsLeavesTheSourceAsItWas) {
  federated();
  Source s = created(request("Kalni"));
  // A harvest gives the switch a row to copy into the table that is about to be missing; without
  // it the update might have nothing to write there.
  seed("source_harvests", {{"id", vd::utils::NewID()}, {"source_id", s.ID}, {"specification_id", "spec"}});
  const std::string code = s.Code;
  // Moving the table away makes the write of the copies fail in the middle of the update, after
  // the request itself has been accepted.
  exec("RENAME TABLE shared_source_harvests TO shared_source_harvests_away");
  s.Shared = true;
  s.Code = "K-2";
  Reply r = updateSource(s);
  // Put back right after the call and before any check, as other tests need the table too.
  exec("RENAME TABLE shared_source_harvests_away TO shared_source_harvests");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Failed to update the shared data of the source\n");
  // Code and flag are read as one string, for example "C-1a2b3c|0": the old code, still unshared.
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(code, '|', shared) FROM sources WHERE id = ?", s.ID), code + "|0");
  // The source's own mirror row would be new here, so a count of 0 shows that it was undone
  // together with the rest.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_sources WHERE id = ?", s.ID), 0);
}

// An update that names no creation time keeps the stored one, in the row and
// in this server's copy, whether the copy is rewritten, made or left alone.
TEST(Sources, AnUpdateWithoutACreationTimeKeepsTheStoredOne) {
  const std::string home = federated();
  // The two flags say whether a copy exists before the update and whether one is expected after
  // it.
  struct Case {
    const char* what;
    bool shared_before, shared_after;
  } cases[] = {
      {"copy rewritten", true, true},
      {"copy made", false, true},
      {"not shared", false, false},
  };
  for (const Case& c : cases) {
    Source s = created(request("Kalni", c.shared_before));
    const std::int64_t made = s.CreatedAt;
    // A stored time of 0 would make the checks below pass without proving anything, since the
    // update sends 0 as well.
    ASSERT_GT(made, 0);
    s.Shared = c.shared_after;
    // 0 is what counts as naming no creation time.
    s.CreatedAt = 0;
    Reply r = updateSource(s);
    ASSERT_EQ(r.status, 200) << c.what << ": " << r.body;
    EXPECT_EQ(r.as<Source>().CreatedAt, made) << c.what;
    EXPECT_EQ(scalar("SELECT created_at FROM sources WHERE id = ?", s.ID), made) << c.what;
    // Joins the number of own copies with whether their time is the stored one: "11" is one copy
    // with the right time and "10" would be one with a wrong time. Without a copy MIN gives NULL,
    // which IFNULL turns into an empty string, leaving "0". The time is bound first because its
    // placeholder comes first in the statement.
    EXPECT_EQ(scalar<std::string>("SELECT CONCAT(COUNT(*), IFNULL(MIN(created_at = ?), '')) FROM shared_sources "
                                  "WHERE id = ? AND federation_id = ?",
                                  made, s.ID, home),
              c.shared_after ? "11" : "0")
        << c.what;
  }
}

// The own tables know nothing of this source, so an update has no row to start from and a deletion
// has nothing to mark. Neither may reach over into the partner's mirror rows.
TEST(Sources, APartnersSourceIsNeitherUpdatedNorDeleted) {
  const std::string home = federated();
  const std::string partner_source = vd::utils::NewID(), logyard = vd::utils::NewID();
  seed("shared_sources", {{"id", partner_source},
                          {"property", "Svešs"},
                          {"federation_id", kPartner},
                          {"federation_name", "Partner SIA"},
                          {"updated_at", 3}});
  addLogyardCopy(logyard, partner_source, kPartner, 0);

  Source body;
  body.ID = partner_source;
  body.Property = "Pārrakstīts";
  // Both values of the flag are tried because they lead to opposite changes of the mirror: hiding
  // copies, or making one under this server's stamp.
  for (bool shared : {false, true}) {
    body.Shared = shared;
    Reply r = updateSource(body);
    EXPECT_EQ(r.status, 400) << shared;
    EXPECT_EQ(r.body, "Failed to retrieve source\n") << shared;
  }
  // Answered like the deletion of an unknown id, so the status says nothing about what was
  // deleted; the rows have to be checked.
  EXPECT_EQ(deleteSource(partner_source).status, 200);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_sources WHERE id = ?", partner_source), 1);
  // The string is the property "Svešs", the update time 3 and the deletion time 0, all as they
  // were stored above.
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(property, updated_at, deleted_at) FROM shared_sources WHERE id = ?",
                                partner_source),
            "Svešs30");
  EXPECT_EQ(copyDeletedAt(logyard, kPartner), 0);
  // The refused update with the flag set must not have left a copy under this server's own stamp.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_sources WHERE id = ? AND federation_id = ?", partner_source, home), 0);
}

TEST(Sources, AChangedPropertyRenamesTheLiveLogyardsInCreationOrder) {
  federated();
  // An empty `property` means that the update sends the old one again. `want` has one entry per
  // name, in the same order.
  struct Case {
    const char* what;
    std::vector<std::string> names;  // existing logyards, created in this order
    const char* property;
    std::vector<std::string> want;
  } cases[] = {
      {"one logyard takes the bare property", {"vecais"}, "Jaunais", {"Jaunais"}},
      {"several are numbered", {"x", "Jaunais #2", "y"}, "Jaunais", {"Jaunais #1", "Jaunais #2", "Jaunais #3"}},
      {"the same property renames nothing", {"paliek", "arī paliek"}, "", {"paliek", "arī paliek"}},
  };
  for (const Case& c : cases) {
    Source s = created(request("Vecais"));
    std::vector<std::string> ids;
    // Ten units apart, so three logyards get the times 100, 110 and 120 and their order is beyond
    // doubt.
    for (std::size_t i = 0; i < c.names.size(); ++i) ids.push_back(addLogyard(s.ID, c.names[i], 100 + 10 * i));
    // Its time of 50 is before all the others, so if it were counted it would take #1 and shift
    // every number, or force a number on the single logyard.
    addLogyard(s.ID, "dzēsts", 50, 60);  // a deleted logyard is neither counted nor renamed
    // Looks at the first character, which is the terminating zero for the empty string; the source
    // then keeps "Vecais".
    if (*c.property) s.Property = c.property;
    ASSERT_EQ(updateSource(s).status, 200) << c.what;
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(logyardName(ids[i]), c.want[i]) << c.what << " " << i;
  }

  // Equal creation times are ordered by id.
  Source s = created(request("A"));
  // Stored first but with the greater id, so the order of insertion would give the opposite
  // numbering. Four characters of a fresh id are replaced, which keeps the id's length and its
  // random rest.
  addLogyard(s.ID, "b", 7, 0, "bbbb" + vd::utils::NewID().substr(4));
  const std::string first = addLogyard(s.ID, "a", 7, 0, "aaaa" + vd::utils::NewID().substr(4));
  s.Property = "Sēta";
  ASSERT_EQ(updateSource(s).status, 200);
  EXPECT_EQ(logyardName(first), "Sēta #1");

  // With the first of two deleted, the other one takes the bare property.
  exec("UPDATE source_logyards SET deleted_at = 9 WHERE id = ?", first);
  // Called directly, because an update would rename nothing while the property stays the same.
  auto renamed = Env::get().operations<vd::app::Sources>().RegenerateLogyardNames(s.ID, false);
  ASSERT_TRUE(renamed) << renamed.error().message;
  // One live logyard is left, and it goes from "Sēta #2" to plain "Sēta"; the deleted one is not
  // in the count.
  EXPECT_EQ(*renamed, 1);
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM source_logyards WHERE source_id = ? AND name = 'Sēta' AND deleted_at = 0", s.ID), 1);
}

// The guard asks whether a row was ever there, not whether it is live: a child that has been
// deleted keeps the source from being deleted just the same.
TEST(Sources, DeletionIsRefusedWhileAnythingEverHungOffTheSource) {
  federated();
  // One kind of row that refers to a source, with the columns needed to store it. All but the
  // harvesters' row are marked as deleted at time 9, the case a guard looking for live rows would
  // miss.
  struct Child {
    const char* table;
    std::vector<SeedColumn> others;  // besides its id and the source
  } children[] = {
      {"source_certificates", {{"cert_id", "c"}, {"created_at", 1}, {"updated_at", 1}, {"deleted_at", 9}}},
      {"source_harvesters", {{"harvester_id", "h"}, {"created_at", 1}, {"updated_at", 1}}},
      {"source_harvests",
       {{"specification_id", "s"},
        {"amount", 1},
        {"created_by", "u"},
        {"created_at", 1},
        {"updated_at", 1},
        {"deleted_at", 9}}},
      {"source_specifications", {{"attributes_id", "a"}, {"created_at", 1}, {"updated_at", 1}, {"deleted_at", 9}}},
      {"source_logyards",
       {{"name", "x"},
        {"location", "{}"},
        {"waypoints", "null"},
        {"created_at", 1},
        {"updated_at", 1},
        {"deleted_at", 9}}},
  };
  for (const Child& child : children) {
    // A new source for each table, so that a refusal can be due to the one child stored here and
    // no other.
    const Source s = created(request("Aizņemts"));
    seed(child.table, {{"id", vd::utils::NewID()}, {"source_id", s.ID}}, child.others);
    // The caller does hold the permission to delete, so the 400 comes from the guard.
    Reply refused = deleteSource(s.ID, callerWith("delete_sources"));
    EXPECT_EQ(refused.status, 400) << child.table;
    EXPECT_EQ(refused.body, "cirsma tiek izmantota citur un to nevar izdzēst\n") << child.table;
    EXPECT_EQ(scalar("SELECT deleted_at FROM sources WHERE id = ?", s.ID), 0) << child.table;
  }

  // Shared, so that the deletion has a mirror row to mark too. It also has a logger from its
  // creation, which does not count as something that hangs off it.
  const Source leaf = created(request("Brīvs", true));
  Reply gone = deleteSource(leaf.ID);
  ASSERT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(gone.body, "");
  // The rows stay in both tables with a deletion time; nothing is removed outright.
  EXPECT_GT(scalar("SELECT deleted_at FROM sources WHERE id = ?", leaf.ID), 0);
  EXPECT_GT(scalar("SELECT deleted_at FROM shared_sources WHERE id = ?", leaf.ID), 0);
  // No live logger row may stay behind for a deleted source.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM source_loggers WHERE source_id = ? AND deleted_at = 0", leaf.ID), 0);
  // The read could have fallen back to the mirror row, and it fails because that copy was marked
  // as deleted along with the source.
  EXPECT_EQ(getSource(leaf.ID).status, 400);
  EXPECT_EQ(deleteSource(vd::utils::NewID()).status, 200);  // an unknown id is no error
}

}  // namespace sources_test

}  // namespace integration_sources
