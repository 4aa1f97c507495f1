// A migration that fails midway leaves the version dirty; later starts refuse
// to migrate but still serve.

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/mysql/pool.hpp"
#include "support/http_client.hpp"
#include "support/test_env.hpp"
#include "support/workdir.hpp"

namespace integration_migrations {

using vd::testing::ServerProcess;
using vd::testing::WorkDir;

// Starts the server twice on a work directory whose extra migration breaks halfway. The first
// start records version 9000 as dirty, the second finds that mark and logs it, and both must
// answer requests and stop normally on SIGINT.
TEST(Migrations, FailedFileLeavesDirtyVersionAndLaterStartsStillServe) {
  WorkDir dir;
  // The first statement succeeds and the second names a table that does not exist, so the file
  // fails after part of it has run.
  dir.write("migrations/9000_broken.up.sql",
            "CREATE TABLE broken_half (id INT);\nINSERT INTO no_such_table (id) VALUES (1);\n");
  auto pool = *vd::mysql::Pool::open(vd::testing::dataSource());

  for (int run = 0; run < 2; ++run) {
    int port = vd::testing::freePort();
    ServerProcess p(dir.path(), {"start", "--port", std::to_string(port)});
    ASSERT_TRUE(p.waitForPort(port)) << p.err();
    EXPECT_EQ(vd::testing::HttpClient("127.0.0.1", static_cast<std::uint16_t>(port)).get("/").status, 200);
    // Only the second start meets a version that was already dirty when it began.
    if (run == 1) {
      EXPECT_TRUE(p.waitForOutput("Dirty database version 9000. Fix and force version.")) << p.err();
    }
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);

    auto rows = pool->query<std::tuple<std::int64_t, bool>>("SELECT version, dirty FROM schema_migrations");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(std::get<0>(rows->front()), 9000);
    EXPECT_TRUE(std::get<1>(rows->front()));
  }
}

}  // namespace integration_migrations
