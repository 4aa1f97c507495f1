// The first administrator at start-up and the `user create` command.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <string>
#include <tuple>
#include <vector>

#include "integration/auth/auth_fixture.hpp"
#include "support/workdir.hpp"

namespace integration_auth {

namespace auth_commands_test {

// Checks the two ways a user account comes into being outside the HTTP API: environment variables
// read as the server starts, and the `user create` command. Both tests start a server first,
// because that brings the schema up to date, then launch the program with chosen input and read
// the tables directly to see what was stored. Process output, exit status and a real sign-in
// confirm the result from outside. Within each test the steps build on one another: later starts
// and commands meet the rows that earlier ones left.
std::int64_t count(const std::string& sql, const std::string& arg) {
  auto n = db()->scalar<std::int64_t>(sql, arg);
  EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().message);
  // No real count is -1, so a failed query also fails the caller's comparison instead of passing
  // for an empty table.
  return n.value_or(-1);
}

TEST(FirstAdministrator, CreatedFromTheEnvironmentOnlyIntoAnEmptyTable) {
  Server migrated;  // brings the schema up to date
  // Users already in the table would keep the administrator from being created, so the test clears
  // it first.
  ASSERT_TRUE(db()->exec("DELETE FROM users").has_value());

  // The e-mail is left out here and added further down, so the first start has four of the five
  // values.
  std::map<std::string, std::string> env = {{"KORVEX_ADMIN_NAME", "Root"},
                                            {"KORVEX_ADMIN_LASTNAME", "Admin"},
                                            {"KORVEX_ADMIN_USERNAME", "rootadmin"},
                                            {"KORVEX_ADMIN_PASSWORD", "first-secret"}};
  {
    Server incomplete({}, env);
    EXPECT_TRUE(
        incomplete.process().waitForOutput("failed to create user from env: missing required environment variables"))
        << incomplete.process().out();
    EXPECT_EQ(incomplete.client().get("/").status, 200);  // serves anyway
    // `count` binds exactly one argument, so even a count over the whole table needs a
    // placeholder.
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE id <> ?", ""), 0);
  }

  env["KORVEX_ADMIN_EMAIL"] = "root@example.lv";
  {
    Server complete({}, env);
    // Waiting for this line puts the query below after the insert.
    EXPECT_TRUE(complete.process().waitForOutput("created new user rootadmin")) << complete.process().out();
    auto rows = db()->query<std::tuple<std::string, std::string, std::string, std::string>>(
        "SELECT id, email, role, password FROM users");
    ASSERT_TRUE(rows.has_value());
    // Must stop the test on failure, since `front()` on an empty vector is undefined.
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(std::get<1>(rows->front()), "root@example.lv");
    EXPECT_EQ(std::get<2>(rows->front()), "system_admin");
    // The bcrypt prefix names variant 2a and cost 14, so this also shows that the password is not
    // stored as plain text.
    EXPECT_TRUE(std::get<3>(rows->front()).starts_with("$2a$14$")) << std::get<3>(rows->front());
    auto c = complete.client();
    auto r = c.post("/api/auth/login", R"({"email":"root@example.lv","password":"first-secret"})");
    EXPECT_EQ(r.status, 200) << r.body;
  }

  // All five values are set now, so this start differs from the successful one only in the
  // username and in finding a row in the table.
  env["KORVEX_ADMIN_USERNAME"] = "second";
  Server again({}, env);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE id <> ?", ""), 1);
  EXPECT_EQ(again.process().out().find("created new user"), std::string::npos);
}

TEST(UserCreate, StoresTheUserAsGivenAndRefusesEmptyValuesWithStatusOne) {
  vd::testing::WorkDir dir;
  { Server migrated; }
  auto run = [&](const std::vector<std::string>& flags) {
    std::vector<std::string> args = {"user", "create"};
    args.insert(args.end(), flags.begin(), flags.end());
    return vd::testing::runVerdane(dir.path(), args);
  };
  // Passes all six options every time, so an empty value reaches the command as an empty argument,
  // not as a missing option.
  auto flags = [](std::string username, std::string email, std::string password, std::string first, std::string last,
                  std::string role) {
    return std::vector<std::string>{"--username",  username, "--email",    email, "--password", password,
                                    "--firstname", first,    "--lastname", last,  "--role",     role};
  };

  // Each case spoils one value and keeps the others usable, so the message shows which check
  // refused it. The last password has 73 bytes, one more than bcrypt's limit of 72.
  struct Case {
    std::vector<std::string> flags;
    std::string line;
  } refusals[] = {
      {flags("", "e@example.lv", "pw", "F", "L", "admin"), "Username required"},
      {flags("refused1", "", "pw", "F", "L", "admin"), "Email required"},
      {flags("refused2", "e@example.lv", "", "F", "L", "admin"), "Password required"},
      {flags("refused3", "e@example.lv", "pw", "", "L", "admin"), "Name required"},
      {flags("refused4", "e@example.lv", "pw", "F", "", "admin"), "Lastname required"},
      {flags("refused5", "e@example.lv", "pw", "F", "L", ""), "Role required"},
      {flags("refused6", "e@example.lv", std::string(73, 'p'), "F", "L", "admin"),
       "bcrypt: password length exceeds 72 bytes"},
  };
  for (const auto& k : refusals) {
    auto r = run(k.flags);
    EXPECT_EQ(r.exit_status, 1) << k.line << ": " << r.err;
    // The added newline requires the message to end its line, so extra text after it would fail.
    EXPECT_NE(r.err.find(k.line + "\n"), std::string::npos) << r.err;
  }
  // The cases that pass a username share this prefix, so one query shows that none of them left a
  // row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE username LIKE CONCAT(?, '%')", "refused"), 0);

  auto made = run(flags("jdoe", "JDoe@Example.lv", "secret", "John", "Doe", "admin"));
  ASSERT_EQ(made.exit_status, 0) << made.err;
  using Row = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string, std::string,
                         std::string, std::string, bool, std::int64_t>;
  // Columns are matched to the tuple by position, so the SELECT list, `Row` and the names bound
  // below must keep the same order.
  auto row = db()->single<Row>(
      "SELECT id, email, role, storage, name, lastname, quota, photo, timezone, mfa_active, deactivated_at "
      "FROM users WHERE username = ?",
      "jdoe");
  ASSERT_TRUE(row.has_value()) << row.error().message;
  const auto& [id, email, role, storage, name, lastname, quota, photo, timezone, mfa, deactivated] = *row;
  EXPECT_EQ(email, "jdoe@example.lv");
  EXPECT_EQ(role, "admin");  // stored as given
  EXPECT_EQ(storage, "jdoe");
  EXPECT_EQ(name, "John");
  EXPECT_EQ(lastname, "Doe");
  EXPECT_EQ(quota, "Unlimited");
  // The generated initials picture is written whole before its name is stored.
  EXPECT_TRUE(
      std::regex_match(photo, std::regex("Photo-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << photo;
  // The command ran in `dir`, so its data folder is looked for there.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "data/photos" / photo)) << photo;
  // Compared as text, so key order and the quoted "true" matter.
  EXPECT_EQ(timezone, R"({"automaticTimezone":"Europe/Helsinki","manualTimezone":"","useAutomaticTimezone":"true"})");
  EXPECT_FALSE(mfa);
  EXPECT_EQ(deactivated, 0);
  // The address is held by one user only, whatever its letter case.
  auto again = run(flags("jdoe2", "JDOE@example.lv", "secret", "Jane", "Doe", "admin"));
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_NE(again.err.find("Email is already used by another user"), std::string::npos) << again.err;
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE username = ?", "jdoe2"), 0);

  auto pref = db()->single<std::tuple<std::string, std::string, std::string>>(
      "SELECT category, name, value FROM preferences WHERE user_id = ?", id);
  ASSERT_TRUE(pref.has_value()) << pref.error().message;
  EXPECT_EQ(*pref, std::make_tuple(std::string("display_settings"), std::string("clock_display"), std::string("24h")));
}

}  // namespace auth_commands_test

}  // namespace integration_auth
