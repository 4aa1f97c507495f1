// The users repository against the real table.

#include <gtest/gtest.h>

#include <string>

#include "domain/user.hpp"
#include "integration/auth/auth_fixture.hpp"
#include "platform/json/record.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace user_store_test {

using vd::testing::auth::db;

class UserRepository : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vd::testing::auth::Server migrated;  // brings the schema up to date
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
  in.Photo = "a";
  in.DeactivatedAt = 5;
  auto made = repo->InsertUser(in);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_EQ(made->ID.size(), 32u);
  EXPECT_NE(made->ID, "ignored");
  EXPECT_EQ(made->Photo, "a");
  EXPECT_EQ(made->DeactivatedAt, 5);
  EXPECT_EQ(made->Storage, "inserted");
  EXPECT_FALSE(made->Timezone.has_value());

  auto stored = repo->FindUserByID(made->ID);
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

  auto pref = db()->single<std::tuple<std::string, std::string, std::string>>(
      "SELECT category, name, value FROM preferences WHERE user_id = ?", u.ID);
  ASSERT_TRUE(pref.has_value());
  EXPECT_EQ(*pref, std::make_tuple(std::string("display_settings"), std::string("clock_display"), std::string("12h")));
}

TEST_F(UserRepository, LookupsWithoutMatchAreNoErrorAndBadTimezoneIsAnError) {
  auto none = repo->FindByEmail("nobody-at-all@example.lv");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->ID, "");
  EXPECT_FALSE(none->Timezone.has_value());
  auto unknown = repo->FindUserByID("0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->has_value());

  // Two rows with one address: the one read last wins.
  const auto a = vd::testing::auth::insertUser({.email = "twice@example.lv"});
  const auto b = vd::testing::auth::insertUser({.email = "twice@example.lv"});
  auto both = db()->query<std::string>("SELECT id FROM users WHERE email = ?", "twice@example.lv");
  ASSERT_TRUE(both.has_value());
  ASSERT_EQ(both->size(), 2u);
  auto found = repo->FindByEmail("twice@example.lv");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->ID, both->back());

  ASSERT_TRUE(db()->exec("UPDATE users SET timezone = '' WHERE id = ?", a.id).has_value());
  EXPECT_FALSE(repo->FindUserByID(a.id).has_value());
  EXPECT_FALSE(repo->GetUsers().has_value());
  ASSERT_TRUE(db()->exec("UPDATE users SET timezone = '{\"manualTimezone\":\"Europe/Riga\"}' WHERE id = ?", a.id)
                  .has_value());
  auto riga = repo->FindUserByID(a.id);
  ASSERT_TRUE(riga.has_value() && riga->has_value());
  EXPECT_EQ((*riga)->GetTimezone(), "Europe/Riga");
  (void)b;
}

TEST_F(UserRepository, DeactivationTogglesAndUpdatesOfUnknownIdsSucceed) {
  const auto u = vd::testing::auth::insertUser({});
  auto on = repo->DeactivateUser(u.id, 0);
  ASSERT_TRUE(on.has_value());
  EXPECT_GE(*on, vd::testing::auth::now() - 60);
  EXPECT_EQ((*repo->FindUserByID(u.id))->DeactivatedAt, *on);
  auto off = repo->DeactivateUser(u.id, 1700000000);
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(*off, 0);
  EXPECT_EQ((*repo->FindUserByID(u.id))->DeactivatedAt, 0);

  auto renamed = repo->UpdateName("no-such-id", "A", "B");
  ASSERT_TRUE(renamed.has_value());
  EXPECT_TRUE(*renamed);
  auto listed = repo->FindUsers({});
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  auto two = repo->FindUsers({u.id, "no-such-id"});
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 1u);
  EXPECT_EQ(two->front().ID, u.id);
}

}  // namespace user_store_test
