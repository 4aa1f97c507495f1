// The unique key over a harvester's assignment to a source, added to a
// database that already holds assignments stored twice.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "fixture.hpp"
#include "platform/migrate/runner.hpp"
#include "support/test_env.hpp"
#include "support/workdir.hpp"

namespace integration_races {

namespace races_test {

namespace {

// Builds a scratch database up to just before the step that adds the pair key, stores assignments
// with one pair repeated, then applies that step alone. It shows two things: the step removes
// repeats before the key goes on, and the key then refuses a new row for a stored pair. The folder
// `steps` controls how far the database is migrated, so its files must be written before each
// `up()`.
TEST(HarvesterPairKey, AssignmentsStoredTwiceKeepTheirOldestRow) {
  namespace fs = std::filesystem;
  const std::string name = vd::testing::databaseName() + "_pairs";
  // This pool names no database, since the one under test does not exist yet; it also serves to
  // drop it at the end.
  auto server = *vd::mysql::Pool::open(vd::testing::serverDataSource());
  ASSERT_TRUE(server->exec("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"));
  auto pool = *vd::mysql::Pool::open(vd::testing::serverDataSource() + name + "?multiStatements=true");

  // Every step before the key, then the stored rows, then the key.
  vd::testing::WorkDir dir(false);
  // The number before the first underscore is compared as a number, so 10 sorts after 9. A file
  // name that does not start with digits makes std::stoull throw.
  auto version_of = [](const std::string& file) { return std::stoull(file.substr(0, file.find('_'))); };
  std::string key_step;
  for (const auto& entry : fs::directory_iterator(fs::path(VD_SOURCE_DIR) / "migrations")) {
    if (entry.path().filename().string().find("source_harvester_pairs") != std::string::npos) {
      key_step = entry.path().filename().string();
    }
  }
  ASSERT_FALSE(key_step.empty());
  for (const auto& entry : fs::directory_iterator(dir.path() / "migrations")) {
    const std::string file = entry.path().filename().string();
    // Strictly smaller versions only: with the key step already in place the repeated pair could
    // not be stored.
    if (version_of(file) < version_of(key_step)) dir.write("steps/" + file, dir.read("migrations/" + file));
  }
  // Each call makes a new runner over `steps`; the second call comes after the key step is written
  // there.
  auto up = [&] {
    auto runner = vd::migrate::Runner::New(pool, "file://" + (dir.path() / "steps").string());
    EXPECT_TRUE(runner) << runner.error().message;
    return runner->up();
  };
  ASSERT_TRUE(up());
  // (id, source, harvester, created_at): three rows of one pair, two of them oldest.
  const std::vector<std::tuple<std::string, std::string, std::string, int>> rows = {
      {"b", "s1", "h1", 3}, {"c", "s1", "h1", 5}, {"a", "s1", "h1", 3}, {"d", "s1", "h2", 9}, {"e", "s2", "h1", 9}};
  for (const auto& [id, source, harvester, created_at] : rows) {
    ASSERT_TRUE(seed(*pool, "source_harvesters",
                     {{"id", id},
                      {"source_id", source},
                      {"harvester_id", harvester},
                      {"created_at", created_at},
                      {"updated_at", created_at}}));
  }
  dir.write("steps/" + key_step, dir.read("migrations/" + key_step));
  auto keyed = up();
  ASSERT_TRUE(keyed) << keyed.error().message;

  auto kept = pool->query<std::string>("SELECT id FROM source_harvesters ORDER BY id");
  ASSERT_TRUE(kept);
  // Rows a and b tie at created_at 3 and the smaller id stays; c, at 5, goes. d and e are alone in
  // their pairs.
  EXPECT_EQ(*kept, (std::vector<std::string>{"a", "d", "e"}));
  // Its created_at of 1 is older than the kept row's 3, yet it is refused: the key looks at the
  // pair, not at age.
  auto again = pool->exec(
      "INSERT INTO source_harvesters (id, source_id, harvester_id, created_at, updated_at) "
      "VALUES ('f', 's1', 'h1', 1, 1)");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().isDuplicateEntry()) << again.error().message;
  ASSERT_TRUE(server->exec("DROP DATABASE `" + name + "`"));
}

}  // namespace

}  // namespace races_test

}  // namespace integration_races
