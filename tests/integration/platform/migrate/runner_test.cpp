#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/migrate/runner.hpp"
#include "support/test_env.hpp"

namespace integration_platform_migrate {

using namespace vd;
using namespace vd::migrate;

namespace {

namespace fs = std::filesystem;

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Migration texts here hold several statements separated by semicolons, which the server takes
    // in one call only when the connection was opened with multiStatements.
    auto p = mysql::Pool::open(vd::testing::dataSource() + "?multiStatements=true");
    ASSERT_TRUE(p.has_value()) << p.error().message;
    db = *p;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The running test's name goes into the path, so tests of this fixture do not see each other's
    // files. Removing the folder first clears what an earlier run left, which would otherwise
    // count as migrations.
    folder = fs::path(vd::testing::tmpDir()) / (std::string("migrations-") + info->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
  }

  // The stream is a temporary, so the file is flushed and closed when the statement ends and is
  // complete before a Runner reads it.
  void write(const std::string& name, const std::string& text) { std::ofstream(folder / name) << text; }

  std::string source() const { return "file://" + folder.string(); }

  // A table name cannot be a bound value, so it is spliced in between backticks. A failed query is
  // reported and gives -1, which no real count equals.
  std::int64_t rows(const std::string& table) {
    auto n = db->scalar<std::int64_t>("SELECT COUNT(*) FROM `" + table + "`");
    EXPECT_TRUE(n.has_value()) << n.error().message;
    return n.value_or(-1);
  }

  // DATABASE() limits the search to the connection's own database, so a table of the same name
  // elsewhere does not count. A query that fails gives false.
  bool tableExists(const std::string& table) {
    auto n = db->scalar<std::int64_t>(
        "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = ?", table);
    return n.has_value() && *n == 1;
  }

  std::shared_ptr<mysql::Pool> db;
  fs::path folder;
};

// Versions are ordered as numbers. As text, 10_third would sort before 1_first and insert into a
// table that does not exist yet. The README and x_1 must be passed over: neither name begins with
// a number, and x_1's text would fail if it were run.
TEST_F(RunnerTest, AppliesPendingUpFilesInOrderThenReportsNoChange) {
  write("1_first.up.sql",
        "CREATE TABLE m_first (id INT NOT NULL PRIMARY KEY);\nINSERT INTO m_first (id) VALUES (1);\n");
  write("1_first.down.sql", "DROP TABLE m_first;");
  write("10_third.up.sql", "INSERT INTO m_first (id) VALUES (10);");
  write("2_second.up.sql", "INSERT INTO m_first (id) VALUES (2); INSERT INTO m_first (id) VALUES (3);");
  write("README.md", "not a migration");
  write("x_1.up.sql", "SELECT broken");

  auto runner = Runner::New(db, source());
  ASSERT_TRUE(runner.has_value()) << runner.error().message;
  auto before = runner->version();
  ASSERT_TRUE(before.has_value());
  // The outer result says that the read worked, the inner optional that no version is recorded
  // yet.
  EXPECT_FALSE(before->has_value());

  auto up = runner->up();
  ASSERT_TRUE(up.has_value()) << up.error().message;
  EXPECT_EQ(*up, Outcome::Applied);
  auto v = runner->version();
  ASSERT_TRUE(v.has_value() && v->has_value());
  EXPECT_EQ((*v)->version, 10u);
  EXPECT_FALSE((*v)->dirty);
  // The table holds the current version only, not one row for each file applied.
  EXPECT_EQ(rows("schema_migrations"), 1);
  // Ids 1, 2, 3 and 10: one from the first file, two from the second, one from the third.
  EXPECT_EQ(rows("m_first"), 4);

  // A new Runner has nothing in memory from the first run, so NoChange can only come from the
  // recorded version 10.
  auto again = Runner::New(db, source());
  ASSERT_TRUE(again.has_value());
  auto second = again->up();
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(*second, Outcome::NoChange);

  // Leading zeros do not matter: 0011 is version 11, which comes after 10 although the name sorts
  // first as text.
  write("0011_more.up.sql", "INSERT INTO m_first (id) VALUES (11);");
  auto third = Runner::New(db, source());
  ASSERT_TRUE(third.has_value());
  // An error is turned into NoChange, so this one check fails for an error as well as for a run
  // that found nothing to do.
  ASSERT_EQ(third->up().value_or(Outcome::NoChange), Outcome::Applied);
  EXPECT_EQ(third->version()->value().version, 11u);
  EXPECT_EQ(rows("m_first"), 5);
}

TEST_F(RunnerTest, AFileFailingMidwayLeavesTheVersionDirtyAndLaterRunsRefuse) {
  Options opts;
  opts.table = "migrations_dirty";
  write("1_ok.up.sql", "CREATE TABLE d_ok (x INT);");
  // The second statement names a table that does not exist. The first has taken effect by then,
  // and MySQL does not undo a CREATE TABLE by rolling back; the third must never run.
  write("2_bad.up.sql",
        "CREATE TABLE d_before (x INT);\nINSERT INTO d_nowhere (x) VALUES (1);\nCREATE TABLE d_after (x INT);");
  auto runner = Runner::New(db, source(), opts);
  ASSERT_TRUE(runner.has_value()) << runner.error().message;
  auto up = runner->up();
  ASSERT_FALSE(up.has_value());
  EXPECT_NE(up.error().message.find("Error 1146 (42S02)"), std::string::npos) << up.error().message;
  auto v = runner->version();
  ASSERT_TRUE(v.has_value() && v->has_value());
  // The failing file's own version is recorded, not the last good one, 1. Together with the dirty
  // flag it tells which file stopped halfway.
  EXPECT_EQ((*v)->version, 2u);
  EXPECT_TRUE((*v)->dirty);
  EXPECT_TRUE(tableExists("d_before"));
  EXPECT_FALSE(tableExists("d_after"));

  // A valid pending file shows that the refusal comes from the dirty flag and not from a lack of
  // work.
  write("3_next.up.sql", "CREATE TABLE d_next (x INT);");
  auto next = Runner::New(db, source(), opts);
  ASSERT_TRUE(next.has_value());
  auto refused = next->up();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Dirty database version 2. Fix and force version.");
  EXPECT_FALSE(tableExists("d_next"));
  // A refused run leaves the record as it was.
  EXPECT_EQ(next->version()->value().version, 2u);
}

TEST_F(RunnerTest, RefusesBadSourcesAndConnections) {
  // 01 and 1 are both version 1, and both files are "up". The error names 1_a, the later of the
  // two by name, so the expected text depends on the files being taken in name order.
  write("01_b.up.sql", "SELECT 1;");
  write("1_a.up.sql", "SELECT 1;");
  auto dup = Runner::New(db, source());
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message, "unable to parse file 1_a.up.sql");

  auto missing = Runner::New(db, "file://" + (folder / "absent").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "open " + (folder / "absent").string() + ": no such file or directory");

  auto nodb = mysql::Pool::open(vd::testing::serverDataSource() + "?multiStatements=true");
  ASSERT_TRUE(nodb.has_value());
  // The folder still holds the two clashing files, yet the error is about the database: its name
  // is checked before the files are parsed.
  auto r = Runner::New(*nodb, source());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "no database name");
}

TEST_F(RunnerTest, WaitsForTheNamedLockThenFails) {
  Options opts;
  opts.table = "migrations_locked";
  // Bounds how long up() waits for a lock that the test holds on purpose.
  opts.lock_wait = std::chrono::milliseconds(500);
  write("1_a.up.sql", "CREATE TABLE l_a (x INT);");
  auto runner = Runner::New(db, source(), opts);
  ASSERT_TRUE(runner.has_value()) << runner.error().message;
  {
    auto other = db->connection();
    ASSERT_TRUE(other.has_value());
    // GET_LOCK belongs to a session, so a connection held apart from the runner plays the other
    // process. With a wait of 0 it answers at once, and 1 means that the lock was taken. Both
    // sides must build the name from the same database and table, or they would not meet.
    auto got = other->scalar<std::int64_t>("SELECT GET_LOCK(?, 0)", LockName(runner->databaseName(), opts.table));
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(*got, 1);
    auto locked = runner->up();
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().message, "can't acquire lock");
    EXPECT_FALSE(tableExists("l_a"));
    // Released by hand because the lock lasts as long as the session, which may live on in the
    // pool after this block.
    ASSERT_TRUE(other->exec("SELECT RELEASE_LOCK(?)", LockName(runner->databaseName(), opts.table)).has_value());
  }
  // The same runner is used again, so a failed wait for the lock must not spoil it.
  auto up = runner->up();
  ASSERT_TRUE(up.has_value()) << up.error().message;
  EXPECT_TRUE(tableExists("l_a"));
}

// A stored version that no file names: beyond the newest file a later build
// migrated the database, and says so; within them a file went missing.
TEST_F(RunnerTest, AVersionBeyondEveryFileIsNamedAsALaterBuildsAndAGapAsAMissingFile) {
  Options opts;
  opts.table = "migrations_unknown";
  write("1_a.up.sql", "CREATE TABLE u_a (x INT);");
  write("5_b.up.sql", "CREATE TABLE u_b (x INT);");
  const struct {
    std::uint64_t stored;
    std::string refusal;
  } cases[] = {
      {7, NewerSchemaText(7, 5)},
      {3, "no migration found for version 3: file does not exist"},
  };
  for (const auto& c : cases) {
    auto runner = Runner::New(db, source(), opts);
    ASSERT_TRUE(runner.has_value()) << runner.error().message;
    // up() has not run yet, so these statements need the version table to exist once New returns.
    // The DELETE removes the row of the case before, leaving one stored version.
    ASSERT_TRUE(db->exec("DELETE FROM `" + opts.table + "`"));
    ASSERT_TRUE(db->exec("INSERT INTO `" + opts.table + "` (version, dirty) VALUES (?, 0)", c.stored));
    auto up = runner->up();
    ASSERT_FALSE(up.has_value()) << c.stored;
    EXPECT_EQ(up.error().message, c.refusal);
    EXPECT_EQ(runner->version()->value().version, c.stored);
    // File 1 is there and was never applied, but an unknown stored version must stop the run
    // before any file is executed.
    EXPECT_FALSE(tableExists("u_a"));
  }
  // The table above compares up() with NewerSchemaText itself and would accept any wording, so the
  // wording is pinned here.
  EXPECT_NE(NewerSchemaText(7, 5).find("schema version 7 is newer"), std::string::npos);
  EXPECT_NE(NewerSchemaText(7, 5).find("newest migration is 5"), std::string::npos);
}

// Equal inputs must give equal names, or two runners on one table would not exclude each other;
// different databases or tables must not block one another. The server limits a lock name to 64
// characters, and the long database name here exceeds that by itself, so it cannot be used whole.
TEST(LockNameTest, DependsOnDatabaseAndTable) {
  EXPECT_NE(LockName("a", "schema_migrations"), LockName("b", "schema_migrations"));
  EXPECT_NE(LockName("a", "schema_migrations"), LockName("a", "other"));
  EXPECT_EQ(LockName("a", "t"), LockName("a", "t"));
  EXPECT_LE(LockName("a_very_long_database_name_that_goes_on_and_on_and_on_and_on_and_on", "t").size(), 64u);
}

}  // namespace

}  // namespace integration_platform_migrate
