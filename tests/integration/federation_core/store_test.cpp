// Pull cursors, the keys of the mirror tables, the master-data upserts and
// the source mirrors, against the repositories.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/handlers.hpp"

namespace integration_federation_core {

namespace federation_core_test {

using namespace vd;
using namespace vd::testing::handlers;

// Runs the federation, administration, client and source repositories directly against the test
// database, with no HTTP layer between. A test arranges rows with `seed`, `exec` or the repository
// itself, calls the method under test, and then reads the table back with `scalar` or the
// repository's own getter, so what is checked is mostly what was stored. The tests share one
// schema through `Env` and leave their rows behind, so a new test needs ids from `NewID` or
// literals that no other test uses. Many cases store one id under two federations, because the
// federation id is then the only thing that can tell the rows apart.
vd::store::Store& st() { return Env::get().store(); }

TEST(Cursors, StoredPerPeerAndEndpointText) {
  auto& fed = *st().Federation;
  // A fresh peer id makes the first read start without a row and keeps the row count further down
  // to what this test wrote.
  const std::string peer = vd::utils::NewID();
  const std::string map = "api/federation/map/data";
  const std::string a = "api/federation/assortments/get?logyardSourceID=s1&logyardID=l1&clientID=c1";
  const std::string b = "api/federation/assortments/get?logyardSourceID=s1&logyardID=l1&clientID=c2";
  // This endpoint and the same text with a "y" appended differ only in their last character. A key
  // that compared only a prefix would make the last step read 9 instead of 0.
  const std::string longer = "api/federation/destinations/" + std::string(900, 'x') + "/clients";

  // One optional write followed by one read. The steps run in order against the same peer, so a
  // step without a write checks what earlier steps left: the sixth still reads the 42 of the
  // third.
  struct Step {
    std::string endpoint;
    std::int64_t write;  // 0: read only
    // The value read after the write, if there was one; a pair with no row reads 0 and is not an
    // error.
    std::int64_t want;
  };
  const std::vector<Step> steps = {
      {map, 0, 0},      // never stored
      {map, 500, 500},  // read back
      {map, 42, 42},    // a smaller value replaces it
      {a, 77, 77},      // another query value: a cursor of its own
      {b, 0, 0},
      {map, 0, 42},
      {longer, 9, 9},  // endpoint texts of several hundred characters
      {longer + "y", 0, 0},
  };
  // Only `map`, `a` and `longer` are ever written, so three rows must exist after the loop.
  // Reading `b` or the longest text must not create one.
  for (const auto& s : steps) {
    // Since 0 marks a step that only reads, this table cannot express storing a 0.
    if (s.write > 0) {
      ASSERT_TRUE(fed.UpsertEndpointLastSyncedAt(peer, s.endpoint, s.write)) << s.endpoint;
    }
    auto got = fed.GetEndpointLastSyncedAt(peer, s.endpoint);
    ASSERT_TRUE(got) << got.error().message;
    // The message is cut at 60 characters to keep the long endpoints out of the log. `a` and `b`
    // differ only after that point and print alike.
    EXPECT_EQ(*got, s.want) << s.endpoint.substr(0, 60);
  }
  // One row per pair; the row of the moved cursor kept its id and created_at.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM federation_sync_state WHERE server_id = ?", peer), 3);
  // Marks the row by hand so that an update in place can be told from a delete and insert: a
  // replaced row would lose both 'keptid' and the created_at of 5.
  exec("UPDATE federation_sync_state SET created_at = 5, id = 'keptid' WHERE server_id = ? AND endpoint = ?", peer,
       map);
  // 43 differs from the stored 42, so the query below finds the row only if this write reached it.
  ASSERT_TRUE(fed.UpsertEndpointLastSyncedAt(peer, map, 43));
  EXPECT_EQ(scalar("SELECT created_at FROM federation_sync_state WHERE id = 'keptid' AND last_synced_at = 43"), 5);
}

// The place within a second kept beside a cursor: stored with it, replaced by
// the next cursor with or without one, and "" where there is none.
TEST(SyncCursors, APlaceWithinASecondIsKeptWithItsCursor) {
  auto& fed = *Env::get().store().Federation;
  const std::string peer = "peer" + vd::utils::NewID().substr(0, 20);
  const std::string map = "api/federation/map/data";
  // The accented letter and the double quote show that the text comes back unchanged, without
  // being escaped or re-encoded on the way.
  const std::string place = "1700000001.route_feedbacks.0a1b\u00e9\"x";
  // Reads the stored place. A failed read is reported and gives "?", which none of the
  // expectations below accept, so it cannot pass for the "" that means no place.
  auto resume = [&] {
    auto got = fed.GetEndpointResume(peer, map);
    EXPECT_TRUE(got) << got.error().message;
    return got.value_or("?");
  };
  EXPECT_EQ(resume(), "") << "no row";
  ASSERT_TRUE(fed.UpsertEndpointCursor(peer, map, 1700000000, place));
  EXPECT_EQ(resume(), place);
  EXPECT_EQ(fed.GetEndpointLastSyncedAt(peer, map).value_or(0), 1700000000);
  // The cursor time is the same as before and only the place changes, as between two parts of one
  // second. The write must still replace the place.
  ASSERT_TRUE(fed.UpsertEndpointCursor(peer, map, 1700000000, "1700000001.routes.b2"));
  EXPECT_EQ(resume(), "1700000001.routes.b2");
  // The plain cursor write has to clear the place too. Otherwise the place of an earlier second
  // would stay beside the new cursor.
  ASSERT_TRUE(fed.UpsertEndpointLastSyncedAt(peer, map, 1700000001));
  EXPECT_EQ(resume(), "") << "a cursor without a place";
  // Another endpoint of the same peer has no place, so places are kept per pair just as cursors
  // are.
  EXPECT_EQ(fed.GetEndpointResume(peer, "api/federation/assortments/get").value_or("?"), "");
}

// Every mirror table, those of later issues included, is keyed by the pair.
TEST(MirrorTables, EveryOneHasAUniqueKeyOverIdAndFederation) {
  // The tables are taken from the schema, so a new mirror table is checked without touching this
  // test. The underscore is escaped because a bare one in LIKE matches any character.
  auto tables = db().query<std::string>(
      "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name LIKE "
      "'shared\\_%'");
  ASSERT_TRUE(tables);
  // Guards the loop below, which would pass without checking anything if the list were empty. It
  // is a lower bound, so adding tables does not break it.
  ASSERT_GE(tables->size(), 20u);
  for (const auto& t : *tables) {
    // The inner query joins the columns of each unique index in index order and keeps those that
    // read exactly 'id,federation_id'. A key over id alone, or with the two columns swapped, gives
    // 0 and fails.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM (SELECT index_name FROM information_schema.statistics "
                     "WHERE table_schema = DATABASE() AND table_name = ? AND non_unique = 0 GROUP BY index_name "
                     "HAVING GROUP_CONCAT(column_name ORDER BY seq_in_index) = 'id,federation_id') k",
                     t),
              1)
        << t;
  }
}

// Goes through banks, certificates, clients and company forms in turn. The bank block builds on
// its own earlier rows, so its calls must stay in this order.
TEST(MasterDataUpserts, KeyedByIdAndFederation) {
  auto& admin = *st().Administration;
  vd::domain::Bank bank{.ID = "bank1", .Name = "Banka", .Code = "B1", .CreatedAt = 10, .UpdatedAt = 11};
  ASSERT_TRUE(admin.UpdateFederationBanks({bank}, "fedA", "A"));
  // The second, identical call has to find the row by its key; an insert would either fail or
  // leave two rows.
  ASSERT_TRUE(admin.UpdateFederationBanks({bank}, "fedA", "A"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_banks WHERE id = 'bank1'"), 1) << "the same record twice: one row";

  // The same id under another federation is another row; the first stays.
  vd::domain::Bank other = bank;
  // Only the name differs from the first bank, so the name shows which federation's row was
  // written.
  other.Name = "Cita";
  ASSERT_TRUE(admin.UpdateFederationBanks({other}, "fedB", "B"));
  EXPECT_EQ(scalar<std::string>("SELECT name FROM shared_banks WHERE id = 'bank1' AND federation_id = 'fedA'"),
            "Banka");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_banks WHERE id = 'bank1'"), 2);

  // A bank update keeps created_at and carries the peer's deletion.
  bank.CreatedAt = 99;
  // Each timestamp gets a value of its own, so the joined text below shows which one landed in
  // which column.
  bank.UpdatedAt = 20;
  bank.DeletedAt = 21;
  bank.Name = "Jauna";
  ASSERT_TRUE(admin.UpdateFederationBanks({bank}, "fedA", "A2"));
  // The name, federation name, updated_at and deleted_at are all replaced, while the 99 given as
  // created_at is ignored in favour of the stored 10.
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(name, '/', federation_name, '/', created_at, '/', updated_at, '/', "
                                "deleted_at) FROM shared_banks WHERE id = 'bank1' AND federation_id = 'fedA'"),
            "Jauna/A2/10/20/21");

  // A client certificate goes under the argument's stamp whatever it carries.
  vd::domain::Certificate cert;
  cert.ID = "cert1";
  cert.ClientID = "client1";
  cert.CertNumber = "N1";
  // The record carries a federation other than the one passed to the call, so the stored stamp
  // shows which of the two is used.
  cert.FederationID = "fedOther";
  cert.FederationName = "Other";
  ASSERT_TRUE(st().Clients->UpdateFederationClientsCertificates({cert}, "fedA", "A"));
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(federation_id, '/', federation_name) FROM shared_client_certificates "
                                "WHERE id = 'cert1'"),
            "fedA/A");

  // A client first received already deleted is stored deleted.
  vd::domain::Client client;
  client.ID = "client1";
  client.Name = "Klients";
  client.DeletedAt = 33;
  ASSERT_TRUE(st().Clients->UpdateFederationClients({client}, "fedA", "A"));
  EXPECT_EQ(scalar("SELECT deleted_at FROM shared_clients WHERE id = 'client1' AND federation_id = 'fedA'"), 33);
  // The client was stored with deleted_at 33 and still counts as existing, so callers must not
  // read this answer as "present and not deleted".
  auto exists = st().Clients->ClientsExists("client1", "fedA");
  ASSERT_TRUE(exists);
  EXPECT_TRUE(*exists);

  // A list whose second record fails keeps the first and leaves the third.
  std::vector<vd::domain::CompanyForm> forms = {
      {.ID = "form1", .Name = "SIA"}, {.ID = std::string(200, 'f'), .Name = "bad"}, {.ID = "form3", .Name = "AS"}};
  // The 200-character id makes the second record fail. One stored row out of form1 and form3 means
  // the list stops there without undoing earlier records: a rollback would leave 0, and carrying
  // on past the failure would leave 2.
  EXPECT_FALSE(admin.UpdateFederationForms(forms, "fedA", "A"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_company_forms WHERE id IN ('form1', 'form3')"), 1);
}

TEST(SourceMirrors, ReceiversKeepOtherFederationsApart) {
  auto& sources = *st().Sources;
  // The checks below join every row with this id, so copies left from elsewhere would change the
  // expected text.
  exec("DELETE FROM shared_source_logyards WHERE id = 'yard1'");
  vd::domain::SourceLogyard yard;
  yard.ID = "yard1";
  yard.Name = "Krautuve";
  yard.SourceID = "src1";
  yard.FederationID = "fedA";
  yard.CreatedAt = 1;
  yard.UpdatedAt = 2;
  yard.DeletedAt = 3;
  // Received deleted the first time: stored deleted.
  ASSERT_TRUE(sources.UpdateFederationLogyards({yard}, "fedA", "Peer A"));
  // A first insert must carry the deletion along. If only updates did, a logyard deleted before
  // the first pull would appear here as live.
  EXPECT_EQ(scalar("SELECT deleted_at FROM shared_source_logyards WHERE id = 'yard1' AND federation_id = 'fedA'"), 3);
  // The own copy of the same id stays untouched by a peer's row.
  yard.FederationID = "fedB";
  // The same struct is reused, so the deletion has to be reset or the second federation's row
  // would arrive deleted as well.
  yard.DeletedAt = 0;
  ASSERT_TRUE(sources.UpdateFederationLogyards({yard}, "fedB", "Peer B"));
  // The first fedB call inserts the row and this second one updates it, so both paths are shown to
  // leave fedA's row alone.
  yard.Name = "Mainīta";
  ASSERT_TRUE(sources.UpdateFederationLogyards({yard}, "fedB", "Peer B"));
  // Sorting by federation inside GROUP_CONCAT fixes the order of the text. fedA keeps its old name
  // and its own peer label.
  EXPECT_EQ(scalar<std::string>("SELECT GROUP_CONCAT(CONCAT(federation_id, ':', name, ':', federation_name) ORDER BY "
                                "federation_id) FROM shared_source_logyards WHERE id = 'yard1'"),
            "fedA:Krautuve:Peer A,fedB:Mainīta:Peer B");

  // A harvest update whose row names another source changes nothing.
  vd::domain::SourceHarvests h{.ID = "harv1",
                               .SourceID = "src1",
                               .AttributeID = "spec1",
                               .Amount = 5,
                               .FederationID = "fedA",
                               .FederationName = "A"};
  ASSERT_TRUE(sources.UpdateFederationHarvests({h}, "fedA"));
  // The id and federation still match the stored row; only the source differs, and that alone must
  // stop the update.
  h.SourceID = "src2";
  h.Amount = 9;
  // The call still reports success, so a caller cannot tell from the result that the row was
  // skipped. The amount stays 5 rather than 9.
  ASSERT_TRUE(sources.UpdateFederationHarvests({h}, "fedA"));
  EXPECT_EQ(scalar<double>("SELECT amount FROM shared_source_harvests WHERE id = 'harv1'"), 5);

  // EUDR codes for peers: every row, whatever its number (a partner's
  // declared volume counts each code, as this server's does).
  seed("source_eudr_codes", {{"id", "e1"},
                             {"source_id", "srcE"},
                             {"eudr_nr", " LV-1 "},
                             {"eudr_amount", 3},
                             {"created_at", 1},
                             {"updated_at", 1}});
  // This number equals the first one apart from case and surrounding spaces. An export that merged
  // codes by number would return fewer than four rows.
  seed("source_eudr_codes", {{"id", "e2"},
                             {"source_id", "srcE"},
                             {"eudr_nr", "lv-1"},
                             {"eudr_amount", 4},
                             {"created_at", 1},
                             {"updated_at", 1}});
  // No number is set at all; such a row must be exported too.
  seed("source_eudr_codes",
       {{"id", "e3"}, {"source_id", "srcE"}, {"eudr_amount", 5}, {"created_at", 1}, {"updated_at", 1}});
  seed("source_eudr_codes", {{"id", "e4"},
                             {"source_id", "srcE"},
                             {"eudr_nr", "LV-2"},
                             {"eudr_amount", 6},
                             {"created_at", 1},
                             {"updated_at", 50}});
  auto all = sources.GetFederationSourceEudrForSync("srcE", 0);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 4u);
  // Only e4, updated at 50, lies after the cursor 10; the other three were updated at 1.
  auto changed = sources.GetFederationSourceEudrForSync("srcE", 10);
  ASSERT_TRUE(changed);
  // This has to stop the test on an empty list, since calling `front()` on one is undefined
  // behaviour.
  ASSERT_EQ(changed->size(), 1u);
  EXPECT_EQ(changed->front().EudrNumber, "LV-2");
}

TEST(SourceMirrors, RetractionTouchesOnlyOwnCopiesAndNotForwardsWithoutLogyards) {
  const std::string own = "ownfed", partner = "partnerfed";
  // Both federations get rows with identical ids, so only the federation id passed to the
  // retraction can keep the partner's copies from being touched.
  for (const auto& fed : {own, partner}) {
    seed("shared_source_specifications", {{"id", "rs1"},
                                          {"source_id", "rsrc"},
                                          {"attributes_id", "a"},
                                          {"federation_id", fed},
                                          {"federation_name", "x"},
                                          {"created_at", 1},
                                          {"updated_at", 1}});
    // The forward names logyard ry1, which the call below does not list.
    seed("shared_source_forwards", {{"id", "rf1"},
                                    {"logyard_id", "ry1"},
                                    {"specification_id", "s"},
                                    {"amount", 1},
                                    {"created_by", "u"},
                                    {"federation_id", fed},
                                    {"federation_name", "x"},
                                    {"created_at", 1},
                                    {"updated_at", 1}});
  }
  // With an empty list the source's specifications are still retracted, but no forward is reached
  // through it.
  ASSERT_TRUE(st().Sources->DeleteSharedSourceData("rsrc", {}, own));
  // The deletion time is set during the call, so the check is for a value above 0 and not for an
  // exact one.
  EXPECT_GT(scalar("SELECT deleted_at FROM shared_source_specifications WHERE id = 'rs1' AND federation_id = ?", own),
            0);
  EXPECT_EQ(
      scalar("SELECT deleted_at FROM shared_source_specifications WHERE id = 'rs1' AND federation_id = ?", partner), 0);
  // Counts the copies of both federations, so the forward under the own id must stay live as well.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_source_forwards WHERE id = 'rf1' AND deleted_at > 0"), 0)
      << "forward copies stay without logyards";
}

TEST(SourceMirrors, RenamingTouchesOwnLogyardsAndTheirCopiesOnly) {
  // This server's own logyard, with updated_at at 1 so that any touch shows as a larger value.
  seed("source_logyards", {{"id", "ty1"},
                           {"name", "Y"},
                           {"location", "{}"},
                           {"source_id", "tsrc"},
                           {"waypoints", "null"},
                           {"created_at", 1},
                           {"updated_at", 1}});
  // Two copies of that logyard under different federations, both starting with the name "Old".
  for (const char* fed : {"tfedOwn", "tfedOther"}) {
    seed("shared_source_logyards", {{"id", "ty1"},
                                    {"name", "Y"},
                                    {"location", "{}"},
                                    {"source_id", "tsrc"},
                                    {"waypoints", "null"},
                                    {"federation_id", std::string(fed)},
                                    {"federation_name", "Old"},
                                    {"created_at", 1},
                                    {"updated_at", 1}});
  }
  ASSERT_TRUE(st().Sources->TouchFederationLogyardsName("tfedOwn", "New"));
  EXPECT_GT(scalar("SELECT updated_at FROM source_logyards WHERE id = 'ty1'"), 1);
  // The comparison inside CONCAT yields 0 or 1, so the text shows whether a copy was touched
  // without depending on the clock.
  EXPECT_EQ(scalar<std::string>("SELECT GROUP_CONCAT(CONCAT(federation_name, ':', updated_at > 1) ORDER BY "
                                "federation_id) FROM shared_source_logyards WHERE id = 'ty1'"),
            "Old:0,New:1");  // tfedOther, tfedOwn
  // A federation id without copies changes nothing.
  EXPECT_TRUE(st().Sources->TouchFederationLogyardsName("nobody", "X"));
}

// A client that no longer holds the transporter type goes out in the map
// data's transporters deleted, unless the destination-clients answer of a
// shared place (whose links, any of them, name it) still hands its live copy
// out: a partner keeps one copy for both.
TEST(MapTransporters, AClientNoLongerATransporterGoesOutDeletedUnlessASharedPlaceStillHandsItOut) {
  // A federation id of its own keeps other tests' clients out, so the whole answer can be compared
  // with the expected list.
  const std::string own = utils::NewID();
  // One client with its copy and, optionally, a place and a link to it. The five cases vary
  // whether the copy is live, whether the place is shared and whether the link is live.
  struct Case {
    // Also stored as the client's name, which is how a returned row is matched to its case.
    const char* what;
    bool copy_live;
    const char* place;  // the place its link names: "" none, "shared" or "unshared"
    // Has no effect when `place` is empty, as no link is made then.
    bool link_live;
    bool out;  // handed out (deleted) in the transporters
  } cases[] = {
      {"named by no place", true, "", true, true},
      {"a client of a shared place", true, "shared", true, false},
      {"once a client of a shared place", true, "shared", false, false},
      {"a client of an unshared place", true, "unshared", true, true},
      {"its copy withdrawn, a client of a shared place", false, "shared", true, true},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    const std::string id = utils::NewID();
    // The type row is deleted at 5, which makes this a client that once was a transporter and no
    // longer is.
    seed("partner_type",
         {{"id", utils::NewID()}, {"type", 2}, {"client_id", id}, {"created_at", 1}, {"deleted_at", 5}});
    seed("shared_clients", {{"id", id},
                            {"name", c.what},
                            {"federation_id", own},
                            {"created_at", 1},
                            {"updated_at", 5},
                            {"deleted_at", c.copy_live ? 0 : 5}});
    // Tests the first character, so "" makes neither a destination nor a link.
    if (*c.place) {
      const std::string place = utils::NewID();
      // `place` is a C string, so it is wrapped in std::string to compare the text and not the
      // pointers.
      seed("destinations", {{"id", place},
                            {"name", "Osta"},
                            {"working_days", "null"},
                            {"location", "{}"},
                            {"printables", "null"},
                            {"waypoints", "null"},
                            {"shared", std::string(c.place) == "shared"},
                            {"created_at", 1},
                            {"updated_at", 1}});
      seed("shared_destination_clients", {{"id", utils::NewID()},
                                          {"destination_id", place},
                                          {"client_id", id},
                                          {"federation_id", own},
                                          {"created_at", 1},
                                          {"updated_at", 1},
                                          {"deleted_at", c.link_live ? 0 : 3}});
    }
    // The expected deletion time is 5 even where the copy itself is live with deleted_at 0: "named
    // by no place" must come out as "named by no place|5".
    if (c.out) expected.push_back(std::string(c.what) + "|5");
  }
  auto rows = st().Clients->GetFederationClients(own, domain::kPartnerTransporters, 0);
  ASSERT_TRUE(rows) << rows.error().message;
  std::vector<std::string> out;
  for (const auto& c : *rows) out.push_back(c.Name + "|" + std::to_string(c.DeletedAt));
  // Both lists are sorted because the ids are generated and the order of the answer is not part of
  // this check.
  std::sort(out.begin(), out.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(out, expected);
}

}  // namespace federation_core_test

}  // namespace integration_federation_core
