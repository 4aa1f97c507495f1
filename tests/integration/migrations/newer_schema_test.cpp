// A start on a database that a later build migrated says so plainly in its
// log, migrates nothing and still serves.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <tuple>

#include "platform/migrate/runner.hpp"
#include "platform/mysql/pool.hpp"
#include "support/http_client.hpp"
#include "support/test_env.hpp"
#include "support/workdir.hpp"

namespace integration_migrations {

using vd::testing::ServerProcess;
using vd::testing::WorkDir;

// Raises the recorded schema version above the newest migration file, starts the server and checks
// that it logs the mismatch, serves, and leaves the version alone. The original version is written
// back at the end.
TEST(Migrations, AStartOnADatabaseOfALaterBuildSaysSoAndStillServes) {
  WorkDir dir;
  auto pool = *vd::mysql::Pool::open(vd::testing::dataSource());
  auto source = vd::migrate::ReadSource((dir / "migrations").string());
  ASSERT_TRUE(source && !source->empty());
  // Ten above the last file, so no migration file in the directory carries this version.
  const std::uint64_t newest = source->back().version, later = newest + 10;
  auto before = pool->single<std::tuple<std::int64_t, bool>>("SELECT version, dirty FROM schema_migrations");
  ASSERT_TRUE(before);
  ASSERT_TRUE(pool->exec("UPDATE schema_migrations SET version = ?, dirty = 0", later));

  int port = vd::testing::freePort();
  {
    ServerProcess p(dir.path(), {"start", "--port", std::to_string(port)});
    ASSERT_TRUE(p.waitForPort(port)) << p.err();
    EXPECT_TRUE(p.waitForOutput(vd::migrate::NewerSchemaText(later, newest))) << p.err();
    EXPECT_EQ(vd::testing::HttpClient("127.0.0.1", static_cast<std::uint16_t>(port)).get("/").status, 200);
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
  }
  EXPECT_EQ(pool->scalar<std::int64_t>("SELECT version FROM schema_migrations").value_or(0),
            static_cast<std::int64_t>(later));
  // The version table belongs to the database and not to the work directory, so later tests would
  // otherwise start on the raised version.
  ASSERT_TRUE(
      pool->exec("UPDATE schema_migrations SET version = ?, dirty = ?", std::get<0>(*before), std::get<1>(*before)));
}

}  // namespace integration_migrations
