// The users repository against the real table.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "domain/user.hpp"
#include "integration/auth/auth_fixture.hpp"
#include "platform/json/record.hpp"
#include "platform/migrate/runner.hpp"
#include "platform/mysql/pool.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "support/test_env.hpp"
#include "support/workdir.hpp"
#include "utils/id.hpp"

namespace integration_auth {

namespace user_store_test {

// Runs the users repository against a real MySQL schema and compares what its methods return with
// what a second read finds in the tables. SetUpTestSuite brings the schema up to date before the
// first test, and each test then gets its own repository over db(). The tests write through the
// repository, through insertUser or with plain SQL, and read back through the lookup and list
// methods. The migration test at the end does not use this fixture: it creates a database of its
// own, runs the steps in two passes and drops it.
class UserRepository : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The object goes away when this function returns; what counts is the schema its constructor
    // leaves behind.
    Server migrated;  // brings the schema up to date
  }
  std::shared_ptr<vd::store::UserStore> repo = vd::sqlstore::NewUserRepository(db());
};

TEST_F(UserRepository, InsertReturnsTheInputButStoresNoPhotoAndNoDeactivation) {
  vd::domain::NewUser in;
  in.ID = "ignored";
  in.Email = "insert@example.lv";
  in.Role = "system_user";
  in.Password = "$2a$04$hash";
  in.Username = "inserted";
  in.Name = "In";
  in.LastName = "Sert";
  in.ClockDisplay = "12h";
  in.Quota = "5 GB";
  // Photo and DeactivatedAt get non-empty values so that the returned record and the stored row
  // can be told apart below.
  in.Photo = "a";
  in.DeactivatedAt = 5;
  auto made = repo->InsertUser(in);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_EQ(made->ID.size(), 32u);
  EXPECT_NE(made->ID, "ignored");
  EXPECT_EQ(made->Photo, "a");
  EXPECT_EQ(made->DeactivatedAt, 5);
  // The input never set Storage; the expected value equals the username.
  EXPECT_EQ(made->Storage, "inserted");
  // The returned record has no timezone, while the row read back below answers Europe/Helsinki.
  EXPECT_FALSE(made->Timezone.has_value());

  auto stored = repo->FindUserByID(made->ID);
  // Two layers: the outer value says the query worked, the inner one that a user was found. Both
  // must hold before the double dereference.
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  const vd::domain::User& u = **stored;
  EXPECT_EQ(u.Photo, "");
  EXPECT_EQ(u.DeactivatedAt, 0);
  EXPECT_EQ(u.Storage, "inserted");
  EXPECT_EQ(u.Quota, "5 GB");
  EXPECT_GT(u.Created, 0);
  // The JSON form never carries the hash, the storage name, the secret or the creation time.
  EXPECT_EQ(*vd::json::encode(u),
            "{\"id\":\"" + u.ID +
                "\",\"email\":\"insert@example.lv\",\"role\":\"system_user\",\"username\":\"inserted\",\"name\":\"In\","
                "\"lastname\":\"Sert\",\"quota\":\"5 GB\",\"photo\":\"\",\"timezone\":{\"automaticTimezone\":\"Europe/"
                "Helsinki\",\"manualTimezone\":\"\",\"useAutomaticTimezone\":\"true\"},\"mfaActive\":false,"
                "\"deactivated_at\":0}");
  EXPECT_EQ(u.GetTimezone(), "Europe/Helsinki");

  // The list holds the same record but never reads the hash or the secret.
  ASSERT_TRUE(db()->exec("UPDATE users SET mfa_secret = 'SECRET' WHERE id = ?", u.ID).has_value());
  auto all = repo->GetUsers();
  ASSERT_TRUE(all.has_value());
  auto listed = std::find_if(all->begin(), all->end(), [&](const auto& x) { return x.ID == u.ID; });
  ASSERT_NE(listed, all->end());
  // The hash and the secret are checked by field because the JSON comparison below leaves them out
  // and could not show a difference.
  EXPECT_EQ(listed->Password, "");
  EXPECT_EQ(listed->MfaSecret, "");
  EXPECT_EQ(listed->Created, u.Created);
  EXPECT_EQ(vd::json::encode(*listed), vd::json::encode(u));

  // ClockDisplay is not kept with the user: InsertUser turns "12h" into a preferences row under
  // display_settings.
  auto pref = db()->single<std::tuple<std::string, std::string, std::string>>(
      "SELECT category, name, value FROM preferences WHERE user_id = ?", u.ID);
  ASSERT_TRUE(pref.has_value());
  EXPECT_EQ(*pref, std::make_tuple(std::string("display_settings"), std::string("clock_display"), std::string("12h")));
}

TEST_F(UserRepository, LookupsWithoutMatchAreNoErrorAndBadTimezoneIsAnError) {
  // The two lookups report a miss differently. FindByEmail gives a user with an empty ID,
  // FindUserByID an empty optional, and neither is an error.
  auto none = repo->FindByEmail("nobody-at-all@example.lv");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->ID, "");
  EXPECT_FALSE(none->Timezone.has_value());
  auto unknown = repo->FindUserByID("0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->has_value());

  // One account per address, letter case aside but byte for byte otherwise:
  // the lookup and the table's key agree.
  const auto a = insertUser({.email = "twice@example.lv"});
  const auto b = insertUser({.email = "twīce@example.lv"});
  // Plain SQL bypasses the repository, so it is the table's own key that refuses the address.
  auto second =
      db()->exec("INSERT INTO users (id, email, timezone) VALUES (?, ?, '{}')", vd::utils::NewID(), "TWICE@Example.LV");
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().isDuplicateEntry()) << second.error().message;
  EXPECT_EQ(repo->FindByEmail("Twice@EXAMPLE.lv")->ID, a.id);
  // Case folding has to reach beyond ASCII: Ī must find ī, and must not fall back to the plain i
  // of the first user.
  EXPECT_EQ(repo->FindByEmail("TWĪCE@example.lv")->ID, b.id);

  // An empty string is not valid JSON. One such row fails its own lookup and also the whole list,
  // not just its entry.
  ASSERT_TRUE(db()->exec("UPDATE users SET timezone = '' WHERE id = ?", a.id).has_value());
  EXPECT_FALSE(repo->FindUserByID(a.id).has_value());
  EXPECT_FALSE(repo->GetUsers().has_value());
  // Makes the row readable again. With only manualTimezone given, GetTimezone answers that zone
  // and not the automatic one.
  ASSERT_TRUE(
      db()->exec("UPDATE users SET timezone = '{\"manualTimezone\":\"Europe/Riga\"}' WHERE id = ?", a.id).has_value());
  auto riga = repo->FindUserByID(a.id);
  ASSERT_TRUE(riga.has_value() && riga->has_value());
  EXPECT_EQ((*riga)->GetTimezone(), "Europe/Riga");
  (void)b;
}

TEST_F(UserRepository, DeactivationTogglesAndUpdatesOfUnknownIdsSucceed) {
  const auto u = insertUser({});
  // The second argument is the deactivation time the caller holds: 0 gives the current time, a
  // non-zero one gives 0.
  auto on = repo->DeactivateUser(u.id, 0);
  ASSERT_TRUE(on.has_value());
  EXPECT_GE(*on, now() - 60);
  EXPECT_EQ((*repo->FindUserByID(u.id))->DeactivatedAt, *on);
  // 1700000000 is not the stored time, yet the user is reactivated, so the argument need not match
  // the row.
  auto off = repo->DeactivateUser(u.id, 1700000000);
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(*off, 0);
  EXPECT_EQ((*repo->FindUserByID(u.id))->DeactivatedAt, 0);

  // An update that matches no row still answers true, so true does not prove that the user exists.
  auto renamed = repo->UpdateName("no-such-id", "A", "B");
  ASSERT_TRUE(renamed.has_value());
  EXPECT_TRUE(*renamed);
  // An empty id list means no users, not all of them.
  auto listed = repo->FindUsers({});
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  auto two = repo->FindUsers({u.id, "no-such-id"});
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 1u);
  EXPECT_EQ(two->front().ID, u.id);
}

}  // namespace user_store_test

namespace user_store_test {

// A database whose users already share addresses: the step that adds the
// unique key stops before changing anything, naming the shared addresses.
TEST(UniqueAddresses, SharedAddressesStopTheMigrationWithTheirNames) {
  namespace fs = std::filesystem;
  const std::string name = vd::testing::databaseName() + "_shared";
  // This connection names no database, since the one under test does not exist yet; it also drops
  // it at the end.
  auto server = *vd::mysql::Pool::open(vd::testing::serverDataSource());
  ASSERT_TRUE(server->exec("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"));
  auto pool = *vd::mysql::Pool::open(vd::testing::serverDataSource() + name + "?multiStatements=true");

  // Every step before the key, then the shared addresses, then the key.
  vd::testing::WorkDir dir(false);
  const fs::path source = fs::path(VD_SOURCE_DIR) / "migrations";
  // Only the steps before the key: later ones would leave the database at a
  // higher version, past the key step.
  auto version_of = [](const std::string& file) { return std::stoull(file.substr(0, file.find('_'))); };
  fs::path key_step;
  for (const auto& entry : fs::directory_iterator(source)) {
    if (entry.path().filename().string().find("unique_email") != std::string::npos) key_step = entry.path();
  }
  ASSERT_FALSE(key_step.empty());
  for (const auto& entry : fs::directory_iterator(source)) {
    const std::string file = entry.path().filename().string();
    // Versions are compared as numbers taken from before the first underscore, so 0012_x.sql
    // counts as 12. A file name that does not start with a digit would make stoull throw.
    if (version_of(file) < version_of(key_step.filename().string()))
      dir.write("steps/" + file, dir.read("migrations/" + file));
  }
  // Each call builds a new runner over the steps directory, so the second call sees the key step
  // written there in between.
  auto up = [&] {
    auto runner = vd::migrate::Runner::New(pool, "file://" + (dir.path() / "steps").string());
    EXPECT_TRUE(runner) << runner.error().message;
    return runner->up();
  };
  ASSERT_TRUE(up());
  // Three pairs that look alike, but only two are shared addresses. Shared and twice differ in
  // letter case alone, while ādams and adams differ in a letter, so the message counts 2 and names
  // them in lower case.
  for (const char* email : {"Shared@x.lv", "shared@X.LV", "twice@x.lv", "Twice@x.lv", "ādams@x.lv", "adams@x.lv"}) {
    ASSERT_TRUE(seed(*pool, "users", {{"id", vd::utils::NewID()}, {"email", email}, {"timezone", "{}"}}));
  }
  dir.write("steps/" + key_step.filename().string(), dir.read("migrations/" + key_step.filename().string()));
  auto refused = up();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("2 e-mail address(es) held by several users: shared@x.lv, twice@x.lv"),
            std::string::npos)
      << refused.error().message;
  // The refused step must leave the users table with its columns as they were; a failed query
  // becomes 0 and fails the check too.
  auto columns = pool->scalar<std::int64_t>(
      "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = ? AND table_name = 'users'", name);
  EXPECT_EQ(columns.value_or(0), 15);
  ASSERT_TRUE(server->exec("DROP DATABASE `" + name + "`"));
}

}  // namespace user_store_test

}  // namespace integration_auth
