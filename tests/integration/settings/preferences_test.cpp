// Preferences: stored rows completed with the built-in notification defaults.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "domain/preferences.hpp"
#include "fixture.hpp"
#include "platform/json/record.hpp"

namespace integration_settings {

using settings_test::db;
using settings_test::LocalApp;
using settings_test::sql;
using vd::domain::Preference;

namespace preferences_test {

// Checks how stored preference rows and the built-in notification defaults are combined, by
// calling the settings operations in-process through LocalApp. Rows enter the table through seed()
// or the update methods and are read back with GetPreferences for the company, kept under user id
// 0, or GetMyPreferences for one user. defaultOf() supplies the expected value of keys that were
// not stored. The tests share one database, so SetUp empties the table before each of them.
class Preferences : public ::testing::Test {
 protected:
  void SetUp() override { sql("DELETE FROM preferences"); }
  // Counts the whole table, so a row stored under an unexpected user or category is noticed too.
  std::int64_t rows() { return *db()->scalar<std::int64_t>("SELECT COUNT(*) FROM preferences"); }
  LocalApp l_;
};

std::string defaultOf(const std::string& key) {
  for (const auto& [k, v] : vd::domain::DefaultNotifications)
    if (k == key) return std::string(v);
  return "<none>";
}

}  // namespace preferences_test

using preferences_test::defaultOf;
using preferences_test::Preferences;

// The category shows which case applies: with nothing stored the defaults come as
// default_notifications, and once any row is stored the missing ones are filled in as
// notifications.
TEST_F(Preferences, CompanyDefaultsUntilSomethingIsStoredThenTheMissingKeysAsNotifications) {
  auto& settings = l_.settings();
  auto fresh = settings.GetPreferences();
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->size(), 35u);
  for (const auto& p : *fresh) {
    EXPECT_EQ(p.UserID, "0");
    EXPECT_EQ(p.Category, "default_notifications");
    EXPECT_EQ(p.Value, defaultOf(p.Name));
  }

  // One row overrides a built-in key and the other has a name of its own, so the next answer holds
  // 35 - 1 + 2 = 36 rows.
  ASSERT_TRUE(settings.UpdatePreferences({{"0", "default_notifications", "send_email_notifications", "daily"},
                                          {"0", "default_notifications", "custom_key", "x"}}));
  auto merged = *settings.GetPreferences();
  ASSERT_EQ(merged.size(), 36u);
  // The first 34 places hold the defaults that were not stored. The overridden key must not be
  // among them, or it would be listed twice.
  for (std::size_t i = 0; i < 34; ++i) {
    EXPECT_EQ(merged[i].UserID, "0");
    EXPECT_EQ(merged[i].Category, "notifications") << merged[i].Name;
    EXPECT_NE(merged[i].Name, "send_email_notifications");
    EXPECT_EQ(merged[i].Value, defaultOf(merged[i].Name));
  }
  // The stored rows follow, unchanged; a name that is no default key stays too.
  std::vector<std::string> tail = {merged[34].Name + "=" + merged[34].Value, merged[35].Name + "=" + merged[35].Value};
  // The order of the two stored rows is not part of the check, so they are sorted first.
  std::sort(tail.begin(), tail.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"custom_key=x", "send_email_notifications=daily"}));
}

TEST_F(Preferences, UserSeesStoredRowsFirstThenTheRemainingDefaultsUnderTheirOwnId) {
  auto& settings = l_.settings();
  seed(*db(), "preferences",
       {{"user_id", "u1"}, {"category", "display_settings"}, {"name", "clock_display"}, {"value", "24h"}});
  // The company's stored defaults play no part in a user's answer.
  seed(*db(), "preferences",
       {{"user_id", "0"},
        {"category", "default_notifications"},
        {"name", "notify_app_task_created"},
        {"value", "true"}});

  auto none = *settings.GetMyPreferences("u1");
  // The category decides the list: the display_settings row lands here and does not reduce the 35
  // notifications.
  ASSERT_EQ(none.DisplaySettings.size(), 1u);
  EXPECT_EQ(none.DisplaySettings[0].Value, "24h");
  ASSERT_EQ(none.Notifications.size(), 35u);
  for (const auto& p : none.Notifications) {
    EXPECT_EQ(p.UserID, "u1");
    EXPECT_EQ(p.Category, "notifications");
    EXPECT_EQ(p.Value, defaultOf(p.Name));
  }

  ASSERT_TRUE(settings.UpdateUserPreferences("u1", {{"u1", "notifications", "notify_app_task_created", "true"},
                                                    {"u1", "notifications", "notify_email_task_created", "true"},
                                                    {"u1", "notifications", "send_email_notifications", "weekly"}}));
  auto mine = *settings.GetMyPreferences("u1");
  // Three stored rows and the 32 remaining defaults make 35 again. Here the stored rows lead,
  // while the company's answer puts them last.
  ASSERT_EQ(mine.Notifications.size(), 35u);
  std::vector<std::string> first;
  for (std::size_t i = 0; i < 3; ++i) first.push_back(mine.Notifications[i].Name + "=" + mine.Notifications[i].Value);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"notify_app_task_created=true", "notify_email_task_created=true",
                                             "send_email_notifications=weekly"}));
  for (std::size_t i = 3; i < 35; ++i) EXPECT_EQ(mine.Notifications[i].Value, defaultOf(mine.Notifications[i].Name));

  // Nothing stored at all: both lists are there, the display list empty.
  EXPECT_EQ(vd::json::encode(*settings.GetMyPreferences("nobody"))->substr(0, 40),
            R"({"DisplaySettings":[],"Notifications":[{)");
}

TEST_F(Preferences, ForeignUserIdStoresNothingAndRepeatsKeepTheLastValue) {
  auto& settings = l_.settings();
  // In the first three lists a valid row precedes the foreign one, so storing row by row would
  // leave something behind. The last shows that ids are compared exactly: U1 is not u1.
  struct Case {
    std::string owner;  // whose update
    std::vector<Preference> rows;
  } refused[] = {
      {"0", {{"0", "notifications", "a", "1"}, {"u1", "notifications", "b", "1"}}},
      {"0", {{"0", "notifications", "a", "1"}, {"", "notifications", "b", "1"}}},
      {"u1", {{"u1", "notifications", "a", "1"}, {"0", "notifications", "b", "1"}}},
      {"u1", {{"U1", "notifications", "a", "1"}}},
  };
  for (const auto& k : refused) {
    // Owner 0 stands for the company, which has its own update method.
    auto r = k.owner == "0" ? settings.UpdatePreferences(k.rows) : settings.UpdateUserPreferences(k.owner, k.rows);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 400);
    EXPECT_EQ(r.error().message, "Invalid user id");
  }
  EXPECT_EQ(rows(), 0);

  // An empty list is accepted and adds no row, as the count below confirms.
  ASSERT_TRUE(settings.UpdateUserPreferences("u1", {}));
  ASSERT_TRUE(settings.UpdateUserPreferences(
      "u1", {{"u1", "notifications", "k", "first"}, {"u1", "notifications", "k", "last"}}));
  ASSERT_TRUE(settings.UpdateUserPreferences("u1", {{"u1", "other", "k", "separate"}}));
  // Three entries leave two rows: the repeated `k` in notifications was overwritten, and the same
  // name in another category stands apart.
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(*db()->scalar<std::string>("SELECT value FROM preferences WHERE category = 'notifications'"), "last");
}

}  // namespace integration_settings
