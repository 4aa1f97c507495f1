// Destinations: creating, sharing, deleting and reading places.

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace integration_destinations {

namespace destinations_test {
namespace {

// Compares the whole answer as text, which fixes the order of the fields, the escaping and the
// final newline along with the values.
TEST(Destinations, CreateAnswersTheStoredRecordAndWritesACopyOnlyWhenShared) {
  const std::string federation = federated();
  Reply r = create(R"({"name":"D<1>","printables":{"support":true,"a":false},"location":{"lat":56.9,"lng":24.1}})");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto d = r.as<Destination>();
  // The id and the times are made by the server, so they are taken from the answer itself. Using
  // CreatedAt twice also requires updated_at to equal it.
  const std::string expected =
      R"({"id":")" + d.ID +
      R"(","name":"D\u003c1\u003e","address":"","working_hours_start":"","working_hours_end":"",)"
      R"("loading_hours_start":"","loading_hours_end":"","location":{"lat":56.9,"lng":24.1},"days":null,)"
      R"("printables":{"a":false,"support":true},"shared":false,"access_road":false,"waypoints":null,"kpdc":0,)"
      R"("created_at":)" +
      std::to_string(d.CreatedAt) + R"(,"updated_at":)" + std::to_string(d.CreatedAt) + R"(,"deleted_at":0})" + "\n";
  EXPECT_EQ(r.body, expected);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_destinations WHERE id = ?", d.ID), 0);
  // Lists that were not sent are stored as the JSON text null, not as SQL NULL. CONCAT_WS skips
  // SQL NULL, so such a column would be missing from the joined string.
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT_WS('|', working_days, printables, waypoints) FROM destinations "
                                "WHERE id = ?",
                                d.ID),
            R"(null|{"a":false,"support":true}|null)");

  // The shared copy is stamped with this server's federation id and the company name, and it
  // starts live.
  const auto shared =
      call(&Destinations::createDestination, "POST", "/api/fendo/destination/create", admin(), body("Kopīgā", true))
          .as<Destination>();
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT_WS('|', federation_id, federation_name, deleted_at) "
                                "FROM shared_destinations WHERE id = ?",
                                shared.ID),
            federation + "|" + kCompanyName + "|0");
}

// The refused request returns no id to look for, so the number of rows in the table is compared
// before and after.
TEST(Destinations, SharingWithoutAnIdentityStoresNothing) {
  setCompany();
  setFederationToken("");
  const auto before = scalar("SELECT COUNT(*) FROM destinations");
  EXPECT_EQ(create(body("Bez", true)).status, 400);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM destinations"), before);
}

// The flag is switched off and on again on one place with one client. Both the copy of the place
// and the copy of the link have to follow in each direction.
TEST(Destinations, UnsharingWithdrawsTheCopyAndItsClientsAndSharingRevivesThem) {
  const std::string federation = federated();
  Destination d = created("Noliktava", true);
  ASSERT_EQ(attach(d.ID, addClient()).status, 200);

  d.Shared = false;
  ASSERT_EQ(update(d).status, 200);
  // A withdrawn copy stays in the table with its deletion time set and its federation name
  // emptied, so the joined value is "|1": no name, then 1 for deleted.
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(federation_name, '|', deleted_at > 0) FROM shared_destinations "
                                "WHERE id = ?",
                                d.ID),
            "|1");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_destination_clients WHERE destination_id = ? AND deleted_at = 0", d.ID),
            0);
  // Sets the stamp back to 1, so that it can equal the place's updated_at below only if the next
  // update writes it.
  exec("UPDATE shared_destination_clients SET updated_at = 1 WHERE destination_id = ?", d.ID);

  d.Shared = true;
  ASSERT_EQ(update(d).status, 200);
  // The copy is live again under this server's federation id, and there is still one of it.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_destinations WHERE id = ? AND deleted_at = 0 AND federation_id = ?",
                   d.ID, federation),
            1);
  // Revived with the switch's stamp: partners take the link as new.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_destination_clients WHERE destination_id = ? AND deleted_at = 0 "
                   "AND updated_at = (SELECT updated_at FROM destinations WHERE id = ?)",
                   d.ID, d.ID),
            1);
}

// The links' copies follow the flag in the update's own transaction: when
// they cannot be written, neither the place nor its copy changes.
TEST(Destinations, AFailedSwitchOfTheLinksLeavesThePlaceAsItWas) {
  federated();
  Destination d = created("Noliktava", false);
  ASSERT_EQ(attach(d.ID, addClient()).status, 200);
  // With the table renamed, writing the copies of the links fails inside the update, which forces
  // the error path.
  exec("RENAME TABLE shared_destination_clients TO shared_destination_clients_away");
  // The flag and the name are both changed, so that a partly stored update would show in either.
  d.Shared = true;
  d.Name = "Pārdēvēta";
  Reply r = update(d);
  // The table gets its name back before any result is checked, so a failed check cannot leave it
  // missing for later tests.
  exec("RENAME TABLE shared_destination_clients_away TO shared_destination_clients");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Error deleting shared destination clients\n");
  // The stored row still has the old name and the flag at 0, so the change to the place was rolled
  // back with the failed step.
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(name, '|', shared) FROM destinations WHERE id = ?", d.ID),
            "Noliktava|0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_destinations WHERE id = ?", d.ID), 0);
}

// An update that names no creation time keeps the stored one, in the row and
// in this server's copy, whether the copy is rewritten or withdrawn.
TEST(Destinations, AnUpdateWithoutACreationTimeKeepsTheStoredOne) {
  // The server's own federation id picks out its own copy in the mirror table further down.
  const std::string home = federated();
  struct Case {
    const char* what;
    bool shared_before, shared_after;
  } cases[] = {
      {"copy rewritten", true, true},
      {"copy made", false, true},
      {"copy withdrawn", true, false},
      {"not shared", false, false},
  };
  for (const Case& c : cases) {
    Destination d = created("Vieta", c.shared_before);
    const std::int64_t made = d.CreatedAt;
    // The stored time must not be zero, otherwise a time overwritten with 0 would pass the
    // comparisons below.
    ASSERT_GT(made, 0);
    d.Shared = c.shared_after;
    // Zero is how an update says that it names no creation time.
    d.CreatedAt = 0;
    Reply r = update(d);
    ASSERT_EQ(r.status, 200) << c.what << ": " << r.body;
    // The answer must carry the stored time too, not the zero that was sent.
    EXPECT_EQ(r.as<Destination>().CreatedAt, made) << c.what;
    EXPECT_EQ(scalar("SELECT created_at FROM destinations WHERE id = ?", d.ID), made) << c.what;
    // A copy made by the update is new and carries the update's time.
    if (c.shared_before) {
      EXPECT_EQ(scalar("SELECT created_at FROM shared_destinations WHERE id = ? AND federation_id = ?", d.ID, home),
                made)
          << c.what;
    }
  }
}

// When a place is shared later, its detached links are published as well, marked deleted, rather
// than left out.
TEST(Destinations, SharingPublishesADetachedClientAsDetached) {
  federated();
  Destination d = created("Vēlāk kopīga", false);
  const std::string gone = addClient();
  const std::string live = addClient();
  // Both links are made and one is detached while the place is still unshared, so their copies
  // first appear with the update below.
  ASSERT_EQ(attach(d.ID, gone).status, 200);
  ASSERT_EQ(detach(d.ID, gone).status, 200);
  ASSERT_EQ(attach(d.ID, live).status, 200);
  d.Shared = true;
  ASSERT_EQ(update(d).status, 200);
  // Both clients are new and attached to this place only, so the client id is enough to find the
  // copy.
  EXPECT_EQ(scalar("SELECT deleted_at > 0 FROM shared_destination_clients WHERE client_id = ?", gone), 1);
  EXPECT_EQ(scalar("SELECT deleted_at FROM shared_destination_clients WHERE client_id = ?", live), 0);
}

// The mirror table can hold the same place id once for each federation. An update here may touch
// only the row of this server's own federation.
TEST(Destinations, UpdateAndDeleteLeaveAPartnersCopyOfTheSameIdAlone) {
  federated();
  Destination d = created("Mana", true);
  // Clones the own row as a partner's copy under the same id, so that the federation id is what
  // tells the two mirror rows apart.
  exec(
      "INSERT INTO shared_destinations (id, name, address, working_days, working_hours_start, working_hours_end, "
      "loading_hours_start, loading_hours_end, location, printables, access_road, waypoints, kpdc, federation_id, "
      "federation_name, created_at, updated_at, deleted_at) "
      "SELECT id, name, address, working_days, working_hours_start, "
      "working_hours_end, loading_hours_start, loading_hours_end, location, printables, access_road, waypoints, "
      "kpdc, 'partner', 'Partneris', 1, 1, 0 FROM destinations WHERE id = ?",
      d.ID);
  // Unsharing withdraws the own copy. The partner's must stay live and keep its name, where an own
  // withdrawn copy has its name emptied.
  d.Shared = false;
  ASSERT_EQ(update(d).status, 200);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_destinations WHERE id = ? AND federation_id = 'partner' "
                   "AND deleted_at = 0 AND federation_name = 'Partneris'",
                   d.ID),
            1);

  // A partner's place that no own row names is read from the mirror.
  seed("shared_destinations", {{"id", "peerplace"},
                               {"name", "P"},
                               {"working_days", "null"},
                               {"location", "{}"},
                               {"printables", "null"},
                               {"waypoints", "null"},
                               {"federation_id", "partner"},
                               {"federation_name", "SIA Alfa Beta"},
                               {"created_at", 1},
                               {"updated_at", 1}});
  // The short name is worked out from the partner's name: "SIA Alfa Beta" gives "AB".
  Reply peer = get("peerplace");
  ASSERT_EQ(peer.status, 200) << peer.body;
  EXPECT_NE(peer.body.find(R"("federation_short_name":"AB")"), std::string::npos) << peer.body;
  // With source=local only own places are looked at, so the partner's place is not found.
  EXPECT_EQ(get("peerplace", "?source=local").status, 400);
}

// A delete marks the place deleted in both tables: the own row, and every
// mirror row of that id, this server's copy or a peer's place alike.
TEST(Destinations, DeleteMarksThePlaceDeletedInBothTables) {
  federated();
  // Makes a place that exists only in the mirror table, under a new id at each call. The list
  // columns hold the JSON text null, the same form that creating a place stores.
  const auto peerPlace = [] {
    const std::string id = vd::utils::NewID();
    seed("shared_destinations", {{"id", id},
                                 {"name", "P"},
                                 {"working_days", "null"},
                                 {"location", "{}"},
                                 {"printables", "null"},
                                 {"waypoints", "null"},
                                 {"federation_id", "partner"},
                                 {"federation_name", "Partneris"},
                                 {"created_at", 1},
                                 {"updated_at", 1}});
    return id;
  };
  // The places are created while this array is being filled, so federated() has to run before it.
  struct Case {
    const char* what;
    std::string id;
    const char* rows;  // own rows, mirror rows
  } cases[] = {
      {"own place", created("Mana", false).ID, "1 0"},
      {"own shared place", created("Koplietota", true).ID, "1 1"},
      {"peer's place", peerPlace(), "0 1"},
  };
  for (const Case& c : cases) {
    // Confirms the starting state before the delete. "1 1" means one own row and one mirror row;
    // without this check, a case that had no rows at all would pass the counts below.
    EXPECT_EQ(scalar<std::string>("SELECT CONCAT((SELECT COUNT(*) FROM destinations WHERE id = ?), ' ', "
                                  "(SELECT COUNT(*) FROM shared_destinations WHERE id = ?))",
                                  c.id, c.id),
              c.rows)
        << c.what;
    Reply r = remove(c.id);
    EXPECT_EQ(r.status, 200) << c.what << ": " << r.body;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM destinations WHERE id = ? AND deleted_at = 0", c.id), 0) << c.what;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_destinations WHERE id = ? AND deleted_at = 0", c.id), 0) << c.what;
    // A read with no source given must fail as well, so no remaining mirror row may stand in for
    // the deleted place.
    EXPECT_EQ(get(c.id).status, 400) << c.what;
  }
}

// An update that reaches the store after the place was deleted (read live
// just before) changes neither the place nor its copy, which stays withdrawn.
TEST(Destinations, AnUpdateOfAPlaceDeletedMeanwhileRevivesNoCopy) {
  const std::string federation = federated();
  Destination d = created("Koplietota", true);
  ASSERT_EQ(remove(d.ID).status, 200);
  d.Name = "Atdzīvināta";
  // Goes straight to the store with the record held from before the delete. This gives the order
  // the handler could meet: read, delete by someone else, then write.
  auto updated = Env::get().store().Destinations->Update(d, {federation, kCompanyName}, federation);
  ASSERT_FALSE(updated);
  // The store reports the deleted place as not found, so the caller can tell this from a database
  // failure.
  EXPECT_TRUE(updated.error().error.isNoRows()) << updated.error().error.message;
  EXPECT_EQ(scalar<std::string>("SELECT name FROM destinations WHERE id = ?", d.ID), "Koplietota");
  // The record passed in still says it is shared, yet the withdrawn copy must not come back to
  // life.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_destinations WHERE id = ? AND deleted_at = 0", d.ID), 0);
}

// Detaching marks the link deleted but keeps its row, and for this check a detached link still
// counts as use.
TEST(Destinations, APlaceThatEverHadAClientCannotBeDeleted) {
  federated();
  const Destination used = created("Lietota", false);
  const std::string client = addClient();
  ASSERT_EQ(attach(used.ID, client).status, 200);
  ASSERT_EQ(detach(used.ID, client).status, 200);
  Reply refused = remove(used.ID);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "piegādes vieta tiek izmantota citur un to nevar izdzēst\n");

  // A place that never had a client can be deleted, which shows that the refusal above comes from
  // the link.
  const Destination unused = created("Tukša", false);
  ASSERT_EQ(remove(unused.ID).status, 200);
  // Reading the deleted place as a local one gives the same "no rows" answer as an id that was
  // never stored.
  Reply gone = get(unused.ID, "?source=local");
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(gone.body, "sql: no rows in result set\n");
}

}  // namespace
}  // namespace destinations_test

}  // namespace integration_destinations
