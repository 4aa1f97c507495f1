// The migration that hands out once more what earlier builds never sent to
// partners: it stamps exactly those rows, and leaves no registration behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "support/handlers.hpp"
#include "support/migration.hpp"

namespace integration_federation_core {

namespace federation_core_test {

using namespace vd::testing::handlers;

// Runs a migration's text on this binary's database; false when it failed.
::testing::AssertionResult runMigration(const std::string& name) {
  return vd::testing::runMigration(vd::testing::dataSource(), name);
}

// Rows are seeded with update times of 100 or 200, the migration runs once, and a later time shows
// which rows it stamped. For each kind of row there is at least one close to the stamped ones that
// must be left alone.
TEST(Restamp, OnlyTheRowsPartnersNeverReceivedAreStampedAgain) {
  // The three rates share this fresh name, so they follow one another as one series and rates
  // already in the database cannot come between them.
  const std::string s = vd::utils::NewID(), name = "Tarifs " + vd::utils::NewID().substr(0, 8);
  // A common prefix for all rows of the test. It is cut to 24 characters, so the longest id here,
  // with "e-alone", has 31.
  const std::string id = vd::utils::NewID().substr(0, 24);
  // A fatal assertion inside a lambda leaves only the lambda: the test goes on after a failed
  // seed, and later checks may fail because of it. The other seeding lambdas here behave the same
  // way.
  auto code = [&](const std::string& suffix, const std::string& number, std::int64_t deleted_at) {
    ASSERT_TRUE(seed("source_eudr_codes", {{"id", id + suffix},
                                           {"source_id", s},
                                           {"eudr_nr", number},
                                           {"eudr_amount", 1.0},
                                           {"created_at", 100},
                                           {"updated_at", 100},
                                           {"deleted_at", deleted_at}}));
  };
  code("e-live", "E1", 0);
  // The number differs from "E1" by a leading space and by case, so the two pair up only if the
  // migration ignores both.
  code("e-gone", " e1", 150);  // hidden behind the live code of its number
  code("e-none", "", 0);       // never sent
  // Live and with no deleted code of the same number, so there is nothing to send again.
  code("e-alone", "E2", 0);
  // The last argument serves as creation and update time alike; from and to are the period of the
  // rate itself.
  auto rate = [&](const std::string& suffix, std::int64_t from, std::int64_t to, std::int64_t stamped) {
    ASSERT_TRUE(seed("rates", {{"id", id + suffix},
                               {"name", name},
                               {"date_from", from},
                               {"date_to", to},
                               {"created_at", stamped},
                               {"updated_at", stamped}}));
  };
  // Ends at 413600, exactly one day of 86400 s before r-next starts at 500000, and its update time
  // of 100 is older than the 200 of r-next. That is how a rate looks when it was shortened without
  // being stamped.
  rate("r-cut", 1000, 500000 - 86400, 100);  // cut when the next one came
  // Ends at 900000, 100000 s before r-gap starts. That is more than the one day a cut leaves, so
  // its end counts as entered by hand.
  rate("r-next", 500000, 900000, 200);
  rate("r-gap", 1000000, 2000000, 100);  // ends as it was entered
  // Seeds a client, its partner type and its shared copy. When the type is deleted, that happens
  // at 150, after the copy's last stamp of 100, so the copy does not yet reflect the change.
  auto client = [&](const std::string& suffix, bool transporter_now) {
    ASSERT_TRUE(
        seed("clients", {{"id", id + suffix}, {"name", id + suffix}, {"created_at", 100}, {"updated_at", 100}}));
    ASSERT_TRUE(seed("partner_type", {{"id", id + suffix + "t"},
                                      {"type", 2},
                                      {"client_id", id + suffix},
                                      {"created_at", 100},
                                      {"deleted_at", transporter_now ? 0 : 150}}));
    ASSERT_TRUE(seed("shared_clients", {{"id", id + suffix},
                                        {"name", id + suffix},
                                        {"federation_id", "own"},
                                        {"created_at", 100},
                                        {"updated_at", 100}}));
  };
  client("k-gone", false);
  client("k-kept", true);

  ASSERT_TRUE(runMigration("3810_partner_copies_restamped.up.sql"));

  // 200 is the latest update time seeded, so a row the migration did not touch can never pass.
  auto stamped = [&](const std::string& table, const std::string& suffix) {
    return scalar("SELECT updated_at FROM " + table + " WHERE id = ?", id + suffix) > 200;
  };
  // The deleted code and the live one with its number are both expected to be stamped, not just
  // one of the pair.
  EXPECT_TRUE(stamped("source_eudr_codes", "e-live"));
  EXPECT_TRUE(stamped("source_eudr_codes", "e-gone"));
  EXPECT_TRUE(stamped("source_eudr_codes", "e-none"));
  EXPECT_FALSE(stamped("source_eudr_codes", "e-alone"));
  EXPECT_TRUE(stamped("rates", "r-cut"));
  EXPECT_FALSE(stamped("rates", "r-next"));
  EXPECT_FALSE(stamped("rates", "r-gap"));
  EXPECT_TRUE(stamped("shared_clients", "k-gone"));
  EXPECT_FALSE(stamped("shared_clients", "k-kept"));
  // The migration registers itself as a holder while it writes, and has to remove that entry
  // before it ends.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_writes WHERE holder LIKE 'vd.migration.%'"), 0);
}

// This server's copies shown live while their own rows are deleted take the
// rows' deletion, stamped; every other copy, and a partner's row of the same
// id, stays as it is.
TEST(Restamp, CopiesShownLiveWhileTheirRowsAreDeletedTakeTheirRowsDeletionOnce) {
  // Fresh ids for both federations and the source keep these rows apart from whatever other tests
  // left in the database.
  const std::string own = vd::utils::NewID(), partner = vd::utils::NewID(), source = vd::utils::NewID();
  const std::string id = vd::utils::NewID().substr(0, 24);
  // An identity this server had: its copies are this server's too.
  ASSERT_TRUE(seed("federation_access_tokens", {{"id", own}, {"token", "t" + own}, {"deleted_at", 1}}));
  // One line per row: the deletion time of the original, that of this server's copy, and whether
  // the migration must act. It must only where the original is deleted and the copy is not, as in
  // y-shown with 150 and 0.
  struct Row {
    const char* suffix;
    std::int64_t deleted_at, copy_deleted_at;
    bool stamped;
  } logyards[] = {{"y-shown", 150, 0, true}, {"y-gone", 150, 150, false}, {"y-live", 0, 0, false}},
    sources[] = {{"s-shown", 150, 0, true}, {"s-live", 0, 0, false}};
  for (const Row& r : logyards) {
    ASSERT_TRUE(seed("source_logyards", {{"id", id + r.suffix},
                                         {"name", "Y"},
                                         {"source_id", source},
                                         {"location", "{}"},
                                         {"waypoints", "null"},
                                         {"created_at", 100},
                                         {"updated_at", 100},
                                         {"deleted_at", r.deleted_at}}));
    // Both federations get a copy under the same id, so a migration that matched on the id alone
    // would change the partner's row as well.
    for (const std::string& fed : {own, partner}) {
      // The partner's copy is live in every case, even where the original here is deleted; it has
      // to stay live, because its deletion is the partner's to decide.
      ASSERT_TRUE(seed("shared_source_logyards", {{"id", id + r.suffix},
                                                  {"name", "Y"},
                                                  {"source_id", source},
                                                  {"location", "{}"},
                                                  {"waypoints", "null"},
                                                  {"federation_id", fed},
                                                  {"created_at", 100},
                                                  {"updated_at", 100},
                                                  {"deleted_at", fed == own ? r.copy_deleted_at : 0}}));
    }
  }
  for (const Row& r : sources) {
    ASSERT_TRUE(seed("sources", {{"id", id + r.suffix},
                                 {"code", "S"},
                                 {"shared", 1},
                                 {"created_at", 100},
                                 {"updated_at", 100},
                                 {"deleted_at", r.deleted_at}}));
    // Sources get only this server's copy; the clash with a partner's id is covered by the
    // logyards.
    ASSERT_TRUE(seed("shared_sources", {{"id", id + r.suffix},
                                        {"code", "S"},
                                        {"federation_id", own},
                                        {"created_at", 100},
                                        {"updated_at", 100},
                                        {"deleted_at", r.copy_deleted_at}}));
  }

  ASSERT_TRUE(runMigration("3830_deleted_rows_copies_restamped.up.sql"));

  // Puts the two things checked into one string: 1 or 0 for stamped, then the deletion time. The
  // federation id is needed in the lookup, since an id alone finds two logyard copies.
  auto copy = [&](const std::string& table, const Row& r, const std::string& fed) {
    return scalar<std::string>(
        "SELECT CONCAT(updated_at > 200, '|', deleted_at) FROM " + table + " WHERE id = ? AND federation_id = ?",
        id + r.suffix, fed);
  };
  // A stamped copy takes the deletion time of its original, so y-shown gives "1|150". Any other
  // keeps its own: y-gone gives "0|150" and y-live "0|0".
  auto expected = [](const Row& r) {
    return std::string(r.stamped ? "1|" : "0|") + std::to_string(r.stamped ? r.deleted_at : r.copy_deleted_at);
  };
  for (const Row& r : logyards) {
    EXPECT_EQ(copy("shared_source_logyards", r, own), expected(r)) << r.suffix;
    // Neither stamped nor deleted, for all three logyards, including y-shown, where this server's
    // copy of the same id does change.
    EXPECT_EQ(copy("shared_source_logyards", r, partner), "0|0") << r.suffix;
  }
  for (const Row& r : sources) EXPECT_EQ(copy("shared_sources", r, own), expected(r)) << r.suffix;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_writes WHERE holder LIKE 'vd.migration.%'"), 0);
}

// This server's places withdrawn while their links were published hand
// their deletion out again, with the copies of their clients that the
// transporters list hands out; a place deleted without links, a live one
// and a partner's stay as they are.
TEST(Restamp, WithdrawnPlacesWithPublishedLinksAndTheirTransportersAreStampedAgain) {
  const std::string own = vd::utils::NewID(), partner = vd::utils::NewID();
  const std::string id = vd::utils::NewID().substr(0, 16);
  // Seeded without a deletion time, unlike the identity in the test above, so this is a current
  // one. The migration can tell own places from a partner's by it.
  ASSERT_TRUE(seed("federation_access_tokens", {{"id", own}, {"token", "t" + own}}));
  // p-wd and p-del are both ours and both deleted at 150; only the links seeded further down set
  // them apart.
  const struct Place {
    const char* suffix;
    std::string federation;
    std::int64_t deleted_at;
    bool stamped;
  } places[] = {
      {"p-wd", own, 150, true},
      {"p-del", own, 150, false},  // no link ever: deleted, never unshared
      {"p-live", own, 0, false},
      {"p-part", partner, 150, false},
  };
  for (const Place& p : places) {
    ASSERT_TRUE(seed("shared_destinations", {{"id", id + p.suffix},
                                             {"working_days", "null"},
                                             {"location", "{}"},
                                             {"printables", "null"},
                                             {"waypoints", "null"},
                                             {"federation_id", p.federation},
                                             {"created_at", 100},
                                             {"updated_at", 100},
                                             {"deleted_at", p.deleted_at}}));
  }
  // Each client linked to one place, holding or having held a partner type;
  // the partner's place has a link of its own.
  const struct Client {
    const char* suffix;
    const char* place;
    // Type 2 is the one that counts here, whether still held, as by k-tr, or deleted at 150, as
    // for k-was. The same place with type 4, as for k-con, must not bring a stamp.
    int type;
    std::int64_t type_deleted_at;
    bool stamped;
  } clients[] = {
      {"k-tr", "p-wd", 2, 0, true},
      {"k-was", "p-wd", 2, 150, true},
      {"k-con", "p-wd", 4, 0, false},
      {"k-else", "p-live", 2, 0, false},
  };
  for (const Client& c : clients) {
    // The result is used without a check for the end of the array, so the place named by a client
    // must be one of the suffixes listed above.
    const Place& at = *std::find_if(std::begin(places), std::end(places),
                                    [&](const Place& p) { return std::string(p.suffix) == c.place; });
    ASSERT_TRUE(seed("partner_type", {{"id", id + c.suffix + "t"},
                                      {"type", c.type},
                                      {"client_id", id + c.suffix},
                                      {"created_at", 100},
                                      {"deleted_at", c.type_deleted_at}}));
    // The copy and the link below take the federation of the place, so all rows around one place
    // belong to the same owner.
    ASSERT_TRUE(seed("shared_clients", {{"id", id + c.suffix},
                                        {"name", id + c.suffix},
                                        {"federation_id", at.federation},
                                        {"created_at", 100},
                                        {"updated_at", 100}}));
    // These links are what marks a place as having been published. Three clients hang on p-wd and
    // one on p-live, while p-del gets none.
    ASSERT_TRUE(seed("shared_destination_clients", {{"id", id + c.suffix + "l"},
                                                    {"destination_id", id + c.place},
                                                    {"client_id", id + c.suffix},
                                                    {"notes", ""},
                                                    {"federation_id", at.federation},
                                                    {"created_at", 100},
                                                    {"updated_at", 100}}));
  }
  // With this link the partner's place matches p-wd in being deleted at 150 and linked. Only its
  // federation id is left to keep it from being stamped.
  ASSERT_TRUE(seed("shared_destination_clients", {{"id", id + "part-l"},
                                                  {"destination_id", id + "p-part"},
                                                  {"client_id", id + "k-part"},
                                                  {"notes", ""},
                                                  {"federation_id", partner},
                                                  {"created_at", 100},
                                                  {"updated_at", 100}}));

  ASSERT_TRUE(runMigration("3880_withdrawn_places_restamped.up.sql"));

  // The id alone is enough here, because each id is seeded only once per table in this test.
  auto stamped = [&](const std::string& table, const char* suffix) {
    return scalar<std::string>("SELECT CONCAT(updated_at > 200, '|', deleted_at) FROM " + table + " WHERE id = ?",
                               id + suffix);
  };
  for (const Place& p : places) {
    // The deletion time must come through unchanged: p-wd gives "1|150", since it is the old
    // deletion that is handed out again, while p-del gives "0|150".
    EXPECT_EQ(stamped("shared_destinations", p.suffix),
              std::string(p.stamped ? "1|" : "0|") + std::to_string(p.deleted_at))
        << p.suffix;
  }
  for (const Client& c : clients) {
    // The stamped client copies stay live, hence "1|0". k-else is of type 2 but linked to a place
    // that is still live, so it stays at "0|0".
    EXPECT_EQ(stamped("shared_clients", c.suffix), c.stamped ? "1|0" : "0|0") << c.suffix;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_writers WHERE holder LIKE 'vd.migration.%'"), 0);
}

}  // namespace federation_core_test

}  // namespace integration_federation_core
