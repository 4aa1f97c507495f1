/*
 * Exercises the start-up path of the store against a live MySQL and Redis: connecting, assembling
 * the store, and migrating the schema. An unreachable server makes the connecting code end its
 * whole process, so those cases run in a forked child whose exit status and piped console output
 * are checked by the parent. The migration tests instead run in process, each in its own working
 * directory and its own database, and compare the captured stderr with the version row left in the
 * database.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "domain/config.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/store.hpp"
#include "support/test_env.hpp"

namespace integration_store {

using namespace vd;
using namespace vd::store;

namespace {

namespace fs = std::filesystem;

// The exit status stays -1 if the pipe could not be made or a signal ended the child, so neither
// can pass for a real status such as 0 or 102.
struct ChildResult {
  int exit_status = -1;
  std::string out;  // standard output: the console lines of the structured logger
};

// Runs `body` in a child process with a bound logger and short retry pauses.
ChildResult runChild(const std::function<void()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // The redirection comes before the logger is set up, so that its console lines go into the
    // pipe. The environment variable is set after the fork and therefore changes the retry pause
    // in the child alone.
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    setenv("VD_TEST_RETRY_PAUSE_MS", "5", 1);
    vdlog::InitGlobalLogger(vdlog::NewLogger(vd::testing::tmpDir()));
    body();
    // Reached only if the body returns, so status 0 means that the code under test did not end the
    // process itself. Using _exit skips the exit handlers and the buffers inherited from the
    // parent test run.
    _exit(0);
  }
  // The parent must drop its own write end, or the read below would never see the end of the
  // output.
  close(fds[1]);
  ChildResult r;
  char buf[4096];
  // The pipe is drained before waitpid: a child that fills the pipe would block on writing while
  // the parent blocked on waiting.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  return r;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa". The part must not be empty.
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

domain::ServerConfig configFor(const std::string& dataSource) {
  domain::ServerConfig cfg;
  cfg.SetDefaults();
  cfg.SqlSettings.DataSource = dataSource;
  cfg.SqlSettings.DriverName = "mysql";
  cfg.RedisSettings.Address = vd::testing::redisAddress();
  cfg.RedisSettings.Password = vd::testing::redisPassword();
  return cfg;
}

TEST(SetupConnectionTest, ConnectsAndAddsTheMultiStatementParameterSafely) {
  auto plain = SetupConnection(vd::testing::dataSource(), false);
  ASSERT_TRUE(plain.has_value()) << plain.error().message;
  // The same text is refused here and accepted below, so the flag alone decides whether two
  // statements may travel in one call.
  EXPECT_FALSE((*plain)->execMulti("SELECT 1; SELECT 2").has_value());

  // A data source that already carries parameters still gets multi-statement mode.
  auto multi = SetupConnection(vd::testing::dataSource() + "?parseTime=true", true);
  ASSERT_TRUE(multi.has_value()) << multi.error().message;
  EXPECT_TRUE((*multi)->execMulti("SELECT 1; SELECT 2").has_value());

  // A malformed data source comes back as an error at once, unlike an unreachable server, which is
  // retried until the process exits.
  auto bad = SetupConnection("admin:secret@tcp(127.0.0.1:3306)", false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "invalid DSN: missing the slash separating the database name");
}

TEST(SetupConnectionTest, GivesUpAfterEighteenAttemptsWithStatus102) {
  auto r = runChild([] { (void)SetupConnection("admin:s3cr3tpw@tcp(127.0.0.1:1)/db", false); });
  EXPECT_EQ(r.exit_status, 102);
  // Eighteen attempts give 17 warnings, one after each failure that is followed by a retry, and
  // one error for the last.
  EXPECT_EQ(count(r.out, "WARN"), 17) << r.out;
  EXPECT_EQ(count(r.out, "failed to reach database: admin@tcp(127.0.0.1:1)/db. retrying in 10 seconds"), 17) << r.out;
  EXPECT_EQ(count(r.out, "ERROR"), 1);
  EXPECT_EQ(count(r.out, "failed to reach database: admin@tcp(127.0.0.1:1)/db. exiting"), 1);
  // The log names the user and address, but the password has to be cut out of the data source
  // first.
  EXPECT_EQ(r.out.find("s3cr3tpw"), std::string::npos);
}

TEST(NewNewStoreTest, GivesUpOnRedisWithStatus102) {
  auto r = runChild([] {
    // The database settings are good here, so that Redis is the only part that can fail.
    auto cfg = configFor(vd::testing::dataSource());
    cfg.RedisSettings.Address = "127.0.0.1:1";
    (void)NewNewStore(cfg);
  });
  EXPECT_EQ(r.exit_status, 102);
  EXPECT_EQ(count(r.out, "failed to reach redis at 127.0.0.1:1. retrying in 10 seconds"), 17) << r.out;
  EXPECT_EQ(count(r.out, "failed to reach redis at 127.0.0.1:1. exiting"), 1);
}

TEST(NewNewStoreTest, AssemblesOverRedisAndMysqlAndRefusesOtherDrivers) {
  auto s = NewNewStore(configFor(vd::testing::dataSource()));
  ASSERT_TRUE(s.has_value()) << s.error().message;
  ASSERT_TRUE(s->db && s->redis);
  EXPECT_TRUE(s->db->ping().has_value());
  EXPECT_EQ(s->redis->ping().value_or(""), "PONG");

  auto cfg = configFor(vd::testing::dataSource());
  // The driver name is changed on otherwise working settings, so the refusal can only come from
  // the name.
  cfg.SqlSettings.DriverName = "postgres";
  auto other = NewNewStore(cfg);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message, "unsupported database driver \"postgres\": only \"mysql\" is supported");
}

class MigrateUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    work = fs::path(vd::testing::tmpDir()) / (std::string("work-") + info->name());
    fs::remove_all(work);
    fs::create_directories(work / "migrations");
    old_dir = fs::current_path();
    // The migrations are found relative to the current directory, so the test moves into its own;
    // TearDown has to move back, since the directory belongs to the whole process.
    fs::current_path(work);
    // The counter is shared by the tests of this process, so each gets a database name of its own.
    database = vd::testing::databaseName() + "_" + std::to_string(++counter);
    auto admin = mysql::Pool::open(vd::testing::serverDataSource());
    ASSERT_TRUE(admin.has_value());
    server = *admin;
    ASSERT_TRUE(server->exec("CREATE DATABASE `" + database + "`").has_value());
  }
  void TearDown() override {
    fs::current_path(old_dir);
    (void)server->exec("DROP DATABASE IF EXISTS `" + database + "`");
  }

  void write(const std::string& name, const std::string& text) { std::ofstream(work / "migrations" / name) << text; }
  // The name is simply appended, so the server's data source has to end at the slash; parameters
  // may only follow after it.
  std::string dataSource() const { return vd::testing::serverDataSource() + database; }

  // Runs migrateUp and returns what the migration logger wrote.
  std::string run(const domain::ServerConfig& cfg, bool* ok = nullptr) {
    ::testing::internal::CaptureStderr();
    auto r = migrateUp(cfg);
    if (ok) *ok = r.has_value();
    return ::testing::internal::GetCapturedStderr();
  }

  std::tuple<std::int64_t, std::int64_t, bool> versionRow() {
    auto row = server->single<std::tuple<std::int64_t, std::int64_t, bool>>(
        "SELECT COUNT(*), MAX(version), MAX(dirty) FROM `" + database + "`.schema_migrations");
    EXPECT_TRUE(row.has_value()) << row.error().message;
    return row.value_or(std::tuple<std::int64_t, std::int64_t, bool>{});
  }

  static inline int counter = 0;
  fs::path work, old_dir;
  std::string database;
  std::shared_ptr<mysql::Pool> server;
};

TEST_F(MigrateUpTest, FreshDatabaseThenNoChangeThenANewFile) {
  // Versions are read as numbers and may have gaps: 0001 and 0041 become 1 and 41.
  write("0001_a.up.sql", "CREATE TABLE a (id INT);");
  write("0041_b.up.sql", "CREATE TABLE b (id INT);");
  // Parameters in the data source must not break the migrations' own parameter.
  auto cfg = configFor(dataSource() + "?parseTime=true");
  bool ok = false;
  std::string log = run(cfg, &ok);
  EXPECT_TRUE(ok);
  EXPECT_NE(log.find("database version updated"), std::string::npos) << log;
  // The table holds one row with the latest version, not one per file, hence a count of 1 after
  // two migrations.
  EXPECT_EQ(versionRow(), std::make_tuple(std::int64_t{1}, std::int64_t{41}, false));

  log = run(cfg, &ok);
  EXPECT_TRUE(ok);
  // Nothing left to apply is a success and leaves no log line.
  EXPECT_EQ(log, "");

  write("0042_add_x.up.sql", "ALTER TABLE b ADD COLUMN x INT;");
  log = run(cfg, &ok);
  EXPECT_TRUE(ok);
  EXPECT_NE(log.find("database version updated"), std::string::npos);
  EXPECT_EQ(versionRow(), std::make_tuple(std::int64_t{1}, std::int64_t{42}, false));
}

TEST_F(MigrateUpTest, FailuresAreLoggedAndReturned) {
  write("1_a.up.sql", "CREATE TABLE a (id INT);");
  // The first statement succeeds and the second fails on an unknown table, so version 2 is
  // recorded and stays marked dirty.
  write("2_bad.up.sql", "CREATE TABLE c (id INT); INSERT INTO missing (id) VALUES (1);");
  auto cfg = configFor(dataSource());
  bool ok = true;
  std::string log = run(cfg, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(log.find("Error 1146 (42S02)"), std::string::npos) << log;
  EXPECT_EQ(versionRow(), std::make_tuple(std::int64_t{1}, std::int64_t{2}, true));

  log = run(cfg, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(log.find("Dirty database version 2. Fix and force version."), std::string::npos) << log;

  // The database is still dirty here, yet the missing directory is what gets reported: the files
  // are looked up first.
  fs::remove_all(work / "migrations");
  log = run(cfg, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(log.find("migrations: no such file or directory"), std::string::npos) << log;

  // Another driver skips migrating altogether: the run succeeds silently despite the dirty
  // database and the missing directory.
  auto other = cfg;
  other.SqlSettings.DriverName = "sqlite";
  log = run(other, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(log, "");
}

}  // namespace

}  // namespace integration_store
