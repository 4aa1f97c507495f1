// Publishing writes: registered while they run, with a stamp of the
// database's clock no earlier than their entry; and the pool's guard, which
// keeps statements that stamp rows peers pull to them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "store/sqlstore/publishing.hpp"
#include "support/handlers.hpp"
#include "support/test_env.hpp"

namespace integration_store {

namespace {

using vd::testing::handlers::db;
using vd::testing::handlers::exec;
using vd::testing::handlers::scalar;
using vd::testing::handlers::statementRunning;

std::shared_ptr<vd::mysql::Pool> guardedPool(vd::mysql::PoolOptions options = {}) {
  auto pool = vd::mysql::Pool::open(vd::testing::dataSource(), options);
  EXPECT_TRUE(pool);
  (*pool)->guard(vd::sqlstore::PublishingGuard(true));
  return *pool;
}

// Entries of live connections: their stamp, and how many there are.
std::tuple<std::int64_t, std::int64_t> liveEntries() {
  return db()
      .single<std::tuple<std::int64_t, std::int64_t>>(
          "SELECT COALESCE(MIN(stamp), 0), COUNT(*) FROM sync_writes WHERE IS_USED_LOCK(holder) IS NOT NULL")
      .value_or(std::tuple<std::int64_t, std::int64_t>{-1, -1});
}

// Whether every entry ended within 2 s: a write of one statement sends its
// entry's end without waiting for the answer.
bool entriesEnded() {
  for (int waited = 0; scalar("SELECT COUNT(*) FROM sync_writes") > 0; ++waited) {
    if (waited == 200) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(PublishingWrite, IsRegisteredWhileItRunsAndStampsNoEarlierThanItsEntry) {
  db();
  exec("DELETE FROM sync_writes");
  exec("DELETE FROM banks WHERE id = 'pub-b'");
  auto pool = guardedPool();

  // A stamping statement outside a publishing write is refused, whatever it writes.
  auto outside = pool->exec("INSERT INTO banks (id, code, updated_at) VALUES ('pub-b', 'T', 1)");
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().message.find("a write of banks"), std::string::npos) << outside.error().message;
  EXPECT_TRUE(pool->exec("UPDATE banks SET code = 'T' WHERE id = 'pub-b'")) << "no stamp written";

  std::int64_t stamp = 0;
  auto written = vd::sqlstore::Publish(*pool, [&](vd::mysql::Tx& tx, std::int64_t now) -> vd::store::Result<void> {
    stamp = now;
    const auto [entry, live] = liveEntries();
    EXPECT_EQ(live, 1) << "registered before it writes, on a connection that lives";
    EXPECT_LE(entry, now);
    EXPECT_GE(now, scalar("SELECT UNIX_TIMESTAMP()") - 1);
    if (auto r = tx.exec("INSERT INTO banks (id, code, created_at, updated_at) VALUES ('pub-b', 'T', ?, ?)", now, now);
        !r)
      return std::unexpected(r.error());
    return {};
  });
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(scalar("SELECT updated_at FROM banks WHERE id = 'pub-b'"), stamp);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_writes"), 0) << "unregistered with its commit";

  // One that fails writes nothing and leaves no entry.
  auto failed = vd::sqlstore::Publish(*pool, [&](vd::mysql::Tx& tx, std::int64_t now) -> vd::store::Result<void> {
    EXPECT_TRUE(tx.exec("UPDATE banks SET code = 'X', updated_at = ? WHERE id = 'pub-b'", now));
    return std::unexpected(vd::store::Error{"refused", 0});
  });
  EXPECT_FALSE(failed);
  EXPECT_EQ(scalar<std::string>("SELECT code FROM banks WHERE id = 'pub-b'"), "T");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_writes"), 0);
}

// A write of one statement runs it alone, with no transaction, between its
// entry and the entry's end, which it sends without waiting: the connection
// reads that answer before its next command, so one connection serves such
// writes one after the other, and the last entry ends without a further call.
TEST(PublishingWrite, AWriteOfOneStatementIsRegisteredAroundItAndItsEntryEndsAfterIt) {
  db();
  exec("DELETE FROM sync_writes");
  exec("DELETE FROM banks WHERE id = 'pub-one'");
  vd::mysql::PoolOptions one;
  one.max_open = one.max_idle = 1;
  auto pool = guardedPool(one);

  for (int i = 1; i <= 20; ++i) {
    std::int64_t stamp = 0;
    auto written =
        vd::sqlstore::PublishAlone(*pool, [&](vd::mysql::Queries& q, std::int64_t now) -> vd::store::Result<void> {
          stamp = now;
          const auto [entry, live] = liveEntries();
          EXPECT_EQ(live, 1) << "registered before it writes, the entry before it ended";
          EXPECT_LE(entry, now);
          auto r = q.exec(
              "INSERT INTO banks (id, code, created_at, updated_at) VALUES ('pub-one', ?, ?, ?) "
              "ON DUPLICATE KEY UPDATE code = VALUES(code), updated_at = VALUES(updated_at)",
              std::to_string(i), now, now);
          if (!r) return std::unexpected(r.error());
          return {};
        });
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(scalar("SELECT updated_at FROM banks WHERE id = 'pub-one'"), stamp);
  }
  EXPECT_EQ(scalar<std::string>("SELECT code FROM banks WHERE id = 'pub-one'"), "20");
  EXPECT_TRUE(entriesEnded()) << "the last entry ended without a further call";

  // One whose statement fails changes nothing, and its entry ends too.
  auto failed = vd::sqlstore::PublishAlone(*pool, [&](vd::mysql::Queries& q, std::int64_t now) {
    return q.exec("UPDATE banks SET code = 'X', updated_at = ? WHERE no_such_column = 1", now);
  });
  EXPECT_FALSE(failed);
  EXPECT_TRUE(pool->exec("SELECT 1")) << "the connection read the answer it was sent ahead";
  EXPECT_EQ(scalar<std::string>("SELECT code FROM banks WHERE id = 'pub-one'"), "20");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_writes"), 0);
}

// The stamp is read once the entry is made: a write whose entry waits (here
// behind a session that holds the entries' table) stamps later than the
// cursor of an answer asked for meanwhile, which waits behind the entry and
// sees it.
TEST(PublishingWrite, AWriteWhoseEntryWaitsStampsPastEveryCursorHandedOutMeanwhile) {
  db();
  exec("DELETE FROM sync_writes");
  auto pool = guardedPool();
  auto blocker = db().connection();
  ASSERT_TRUE(blocker);
  ASSERT_TRUE(blocker->execMulti("LOCK TABLES sync_writes READ"));

  auto writing = std::async(std::launch::async, [&]() -> std::optional<std::int64_t> {
    std::optional<std::int64_t> stamp;
    auto written = vd::sqlstore::Publish(*pool, [&](vd::mysql::Tx&, std::int64_t now) -> vd::store::Result<void> {
      stamp = now;
      return {};
    });
    if (!written) return std::nullopt;
    return stamp;
  });
  ASSERT_TRUE(statementRunning("INSERT INTO sync_writes"));
  // The second after the one the entry began to wait in, then a cursor.
  const std::int64_t waiting_since = scalar("SELECT UNIX_TIMESTAMP()");
  while (scalar("SELECT UNIX_TIMESTAMP()") <= waiting_since) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto reading = std::async(std::launch::async, [&] { return vd::sqlstore::ReadWriteClock(*pool); });
  ASSERT_TRUE(statementRunning("SELECT UNIX_TIMESTAMP(), MIN("));

  ASSERT_TRUE(blocker->execMulti("UNLOCK TABLES"));
  const auto clock = reading.get();
  ASSERT_TRUE(clock) << clock.error().message;
  const std::optional<std::int64_t> stamp = writing.get();
  ASSERT_TRUE(stamp) << "the write went through";
  EXPECT_GT(*stamp, clock->cursor());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_writes"), 0);
}

TEST(PublishingWrite, TheGuardKnowsTheStatementsThatStampPublishedRows) {
  const struct {
    const char* sql;
    const char* written;
  } cases[] = {
      {"INSERT INTO shared_source_logyards (id, updated_at) VALUES (?, ?)", "shared_source_logyards"},
      {"insert ignore into `routes` (id) values (?)", "routes"},
      {"UPDATE route_cargo_feedback SET status = 2, updated_at = ? WHERE cargo_id = ?", "route_cargo_feedback"},
      {"UPDATE shared_source_forwards f JOIN shared_source_logyards l ON l.id = f.logyard_id SET f.deleted_at = ? "
       "WHERE f.id = ?",
       "shared_source_forwards"},
      {"UPDATE routes SET pdf = ? WHERE updated_at > ?", ""},                // stamps nothing
      {"UPDATE source_loggers SET deleted_at = ? WHERE source_id = ?", ""},  // no peer reads it
      {"SELECT updated_at FROM routes WHERE id = ?", ""},
      {"DELETE FROM timbers WHERE id = ?", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vd::sqlstore::PublishedTableWritten(c.sql), c.written) << c.sql;
}

}  // namespace

}  // namespace integration_store
