// Publishing writes: in flight for every answer's clock while they run, with
// a stamp of the database's clock no earlier than their mark, among many
// writers at once; and the pool's guard, which keeps statements that stamp
// rows peers pull to them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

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

// The oldest write in flight, as an answer's clock reads it on another pool.
std::optional<std::int64_t> inFlight() {
  auto clock = vd::sqlstore::ReadWriteClock(db());
  EXPECT_TRUE(clock) << clock.error().message;
  return clock ? clock->oldest_in_flight : std::optional<std::int64_t>(-1);
}

TEST(PublishingWrite, IsInFlightWhileItRunsAndStampsNoEarlierThanItsMark) {
  db();
  exec("DELETE FROM banks WHERE id = 'pub-b'");
  auto pool = guardedPool();

  // A stamping statement outside a publishing write is refused, whatever it writes.
  auto outside = pool->exec("INSERT INTO banks (id, code, updated_at) VALUES ('pub-b', 'T', 1)");
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().message.find("a write of banks"), std::string::npos) << outside.error().message;
  EXPECT_TRUE(pool->exec("UPDATE banks SET code = 'T' WHERE id = 'pub-b'")) << "no stamp written";

  // Twice on one connection: its first write makes its row, the second marks it.
  for (const char* code : {"T", "U"}) {
    std::int64_t stamp = 0;
    auto written = vd::sqlstore::Publish(*pool, [&](vd::mysql::Tx& tx, std::int64_t now) -> vd::store::Result<void> {
      stamp = now;
      const auto mark = inFlight();
      EXPECT_TRUE(mark) << "in flight before it writes";
      EXPECT_LE(mark.value_or(now + 1), now);
      EXPECT_GE(now, scalar("SELECT UNIX_TIMESTAMP()") - 1);
      if (auto r = tx.exec("INSERT INTO banks (id, code, created_at, updated_at) VALUES ('pub-b', ?, ?, ?) "
                           "ON DUPLICATE KEY UPDATE code = VALUES(code), updated_at = VALUES(updated_at)",
                           std::string(code), now, now);
          !r)
        return std::unexpected(r.error());
      return {};
    });
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(scalar("SELECT updated_at FROM banks WHERE id = 'pub-b'"), stamp);
    EXPECT_EQ(inFlight(), std::nullopt) << "its mark ends with its commit";
  }

  // One that fails writes nothing and leaves nothing in flight.
  auto failed = vd::sqlstore::Publish(*pool, [&](vd::mysql::Tx& tx, std::int64_t now) -> vd::store::Result<void> {
    EXPECT_TRUE(tx.exec("UPDATE banks SET code = 'X', updated_at = ? WHERE id = 'pub-b'", now));
    return std::unexpected(vd::store::Error{"refused", 0});
  });
  EXPECT_FALSE(failed);
  EXPECT_EQ(scalar<std::string>("SELECT code FROM banks WHERE id = 'pub-b'"), "U");
  EXPECT_EQ(inFlight(), std::nullopt);
}

// A write of one statement sends its COMMIT right behind the statement: the
// write is whole (and no longer in flight) once the statement answered, one
// connection serves such writes one after the other, and a statement that
// fails commits nothing of its own and leaves the connection usable.
TEST(PublishingWrite, AWriteOfOneStatementCommitsWithItsStatement) {
  db();
  exec("DELETE FROM banks WHERE id = 'pub-one'");
  vd::mysql::PoolOptions one;
  one.max_open = one.max_idle = 1;
  auto pool = guardedPool(one);
  auto other = guardedPool();

  for (int i = 1; i <= 20; ++i) {
    std::int64_t stamp = 0;
    auto written =
        vd::sqlstore::PublishAlone(*pool, [&](vd::mysql::Queries& q, std::int64_t now) -> vd::store::Result<void> {
          stamp = now;
          const auto mark = inFlight();
          EXPECT_TRUE(mark) << "in flight before it writes";
          EXPECT_LE(mark.value_or(now + 1), now);
          auto r = q.exec(
              "INSERT INTO banks (id, code, created_at, updated_at) VALUES ('pub-one', ?, ?, ?) "
              "ON DUPLICATE KEY UPDATE code = VALUES(code), updated_at = VALUES(updated_at)",
              std::to_string(i), now, now);
          if (!r) return std::unexpected(r.error());
          return {};
        });
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(inFlight(), std::nullopt) << "committed with its statement";
    // Seen by another session at once: committed, not left in an open transaction.
    EXPECT_EQ(other->single<std::int64_t>("SELECT updated_at FROM banks WHERE id = 'pub-one'").value_or(0), stamp);
  }
  EXPECT_EQ(scalar<std::string>("SELECT code FROM banks WHERE id = 'pub-one'"), "20");

  // One whose statement fails changes nothing and ends its mark too.
  auto failed = vd::sqlstore::PublishAlone(*pool, [&](vd::mysql::Queries& q, std::int64_t now) {
    return q.exec("UPDATE banks SET code = 'X', updated_at = ? WHERE no_such_column = 1", now);
  });
  EXPECT_FALSE(failed);
  EXPECT_EQ(inFlight(), std::nullopt);
  EXPECT_EQ(pool->single<std::int64_t>("SELECT @@in_transaction").value_or(-1), 0) << "the connection is usable";
  EXPECT_EQ(scalar<std::string>("SELECT code FROM banks WHERE id = 'pub-one'"), "20");

  // One that decides before its statement (a value refused) writes nothing.
  auto refused = vd::sqlstore::PublishAlone(*pool, [&](vd::mysql::Queries&, std::int64_t) -> vd::store::Result<void> {
    return std::unexpected(vd::store::Error{"refused", 0});
  });
  EXPECT_FALSE(refused);
  EXPECT_EQ(inFlight(), std::nullopt);
  EXPECT_EQ(pool->single<std::int64_t>("SELECT @@in_transaction").value_or(-1), 0);
}

// The stamp is read once the mark is made: a write whose mark waits (here
// behind a session that holds the marks' table) stamps later than the
// cursor of an answer asked for meanwhile.
TEST(PublishingWrite, AWriteWhoseMarkWaitsStampsPastEveryCursorHandedOutMeanwhile) {
  db();
  auto pool = guardedPool();
  // The pool's connection has its row: the write below waits to mark it.
  ASSERT_TRUE(vd::sqlstore::Publish(*pool, [](vd::mysql::Tx&, std::int64_t) -> vd::store::Result<void> { return {}; }));
  auto blocker = db().connection();
  ASSERT_TRUE(blocker);
  ASSERT_TRUE(blocker->execMulti("LOCK TABLES sync_writers READ"));

  auto writing = std::async(std::launch::async, [&]() -> std::optional<std::int64_t> {
    std::optional<std::int64_t> stamp;
    auto written = vd::sqlstore::Publish(*pool, [&](vd::mysql::Tx&, std::int64_t now) -> vd::store::Result<void> {
      stamp = now;
      return {};
    });
    if (!written) return std::nullopt;
    return stamp;
  });
  ASSERT_TRUE(statementRunning("UPDATE sync_writers"));
  // The second after the one the mark began to wait in, then a cursor.
  const std::int64_t waiting_since = scalar("SELECT UNIX_TIMESTAMP()");
  while (scalar("SELECT UNIX_TIMESTAMP()") <= waiting_since) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto clock = vd::sqlstore::ReadWriteClock(*pool);
  ASSERT_TRUE(clock) << clock.error().message;

  ASSERT_TRUE(blocker->execMulti("UNLOCK TABLES"));
  const std::optional<std::int64_t> stamp = writing.get();
  ASSERT_TRUE(stamp) << "the write went through";
  EXPECT_GT(*stamp, clock->cursor());
}

// A write in flight on a connection that goes (its process killed) is
// rolled back with it and holds no cursor back; the rows of connections
// gone long ago are removed, those of connections that live are kept.
TEST(PublishingWrite, AWriteOnAConnectionThatIsGoneHoldsNothingBack) {
  db();
  auto pool = guardedPool();
  std::promise<void> marked;
  std::promise<void> never;
  auto killed = std::async(std::launch::async, [&] {
    return vd::sqlstore::Publish(*pool, [&](vd::mysql::Tx& tx, std::int64_t) -> vd::store::Result<void> {
      const std::int64_t id = tx.single<std::int64_t>("SELECT CONNECTION_ID()").value_or(0);
      exec("DELETE FROM sync_writes");  // nothing of earlier builds in the way
      marked.set_value();
      (void)tx.exec("SELECT SLEEP(30)");
      EXPECT_NE(id, 0);
      return {};
    });
  });
  marked.get_future().wait();
  ASSERT_TRUE(inFlight()) << "in flight while it runs";
  ASSERT_TRUE(statementRunning("SELECT SLEEP(30)"));
  const std::int64_t id = scalar("SELECT id FROM information_schema.PROCESSLIST WHERE INFO = 'SELECT SLEEP(30)'");
  exec("KILL ?", id);
  EXPECT_FALSE(killed.get()) << "the write failed with its connection";
  for (int i = 0; i < 500 && inFlight(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(inFlight(), std::nullopt);

  // A row two hours old whose lock nobody holds goes; one whose lock is held stays.
  auto live = db().connection();
  ASSERT_TRUE(live);
  ASSERT_EQ(live->scalar<std::int64_t>("SELECT GET_LOCK('vd.live.test-held', 0)").value_or(0), 1);
  exec(
      "INSERT INTO sync_writers (holder, seq, stamp) VALUES "
      "('vd.live.test-gone', 3, UNIX_TIMESTAMP() - 7200), ('vd.live.test-held', 3, UNIX_TIMESTAMP() - 7200)");
  EXPECT_EQ(inFlight(), std::nullopt);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_writers WHERE holder = 'vd.live.test-gone'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_writers WHERE holder = 'vd.live.test-held'"), 1);
  exec("DELETE FROM sync_writers WHERE holder LIKE 'vd.live.test-%'");
}

// Many writers on three pools (three server processes on one database), each
// on its own rows, some of one statement, some several, some waiting inside
// their transactions, some failing, while readers pull as a partner does: a
// clock, then the rows stamped after the partner's last cursor. Every row
// committed in the end reaches the partner: none commits with a stamp at or
// below a cursor handed out before it was seen.
TEST(PublishingWrite, ManyWritersAtOnceNeverLetACursorPassAWriteInFlight) {
  db();
  exec("DELETE FROM banks WHERE id LIKE 'mw-%'");
  std::vector<std::shared_ptr<vd::mysql::Pool>> pools = {guardedPool(), guardedPool(), guardedPool()};
  constexpr int kWriters = 24;
  constexpr int kReaders = 3;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
  std::atomic<int> failures{0};

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      std::mt19937 draw(static_cast<unsigned>(w));
      auto& pool = *pools[w % pools.size()];
      for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
        const std::string id = "mw-" + std::to_string(w) + "-" + std::to_string(n);
        const int kind = static_cast<int>(draw() % 4);
        const int wait_ms = static_cast<int>(draw() % 40);
        vd::store::Result<void> r;
        if (kind == 0) {
          r = vd::sqlstore::PublishAlone(pool, [&](vd::mysql::Queries& q, std::int64_t now) -> vd::store::Result<void> {
            auto done =
                q.exec("INSERT INTO banks (id, code, created_at, updated_at) VALUES (?, 'A', ?, ?)", id, now, now);
            if (!done) return std::unexpected(done.error());
            return {};
          });
        } else {
          r = vd::sqlstore::Publish(pool, [&](vd::mysql::Tx& tx, std::int64_t now) -> vd::store::Result<void> {
            if (auto done = tx.exec("INSERT INTO banks (id, code, created_at, updated_at) VALUES (?, ?, ?, ?)", id,
                                    std::string(kind == 3 ? "C" : "B"), now, now);
                !done)
              return std::unexpected(done.error());
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
            if (kind == 3) return std::unexpected(vd::store::Error{"changed its mind", 0});
            return {};
          });
          if (kind == 3 && !r) continue;
        }
        if (!r) {
          ++failures;
          ADD_FAILURE() << r.error().message;
        }
      }
    });
  }

  struct Pull {
    std::int64_t since = 0;
    std::int64_t cursor = 0;
    std::set<std::string> seen;
  };
  std::vector<std::vector<Pull>> pulls(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      auto& pool = *pools[r % pools.size()];
      std::int64_t since = 0;
      while (std::chrono::steady_clock::now() < until + std::chrono::milliseconds(200)) {
        auto clock = vd::sqlstore::ReadWriteClock(pool);
        if (!clock) {
          ++failures;
          ADD_FAILURE() << clock.error().message;
          continue;
        }
        auto rows = pool.query<std::string>("SELECT id FROM banks WHERE id LIKE 'mw-%' AND updated_at > ?", since);
        if (!rows) {
          ++failures;
          continue;
        }
        Pull pull{since, clock->cursor(), std::set<std::string>(rows->begin(), rows->end())};
        since = pull.cursor;
        pulls[r].push_back(std::move(pull));
      }
    });
  }
  for (auto& t : writers) t.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);

  const auto rows =
      db().query<std::tuple<std::string, std::int64_t>>("SELECT id, updated_at FROM banks WHERE id LIKE 'mw-%'");
  ASSERT_TRUE(rows);
  EXPECT_GT(rows->size(), 200U) << "writers at work";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM banks WHERE id LIKE 'mw-%' AND code = 'C'"), 0) << "rolled back";
  int checked = 0;
  for (const auto& reader : pulls) {
    ASSERT_GT(reader.size(), 3U);
    for (const Pull& pull : reader) {
      // A row stamped within what this pull covered must have been among its rows.
      for (const auto& [id, stamp] : *rows) {
        if (stamp <= pull.since || stamp > pull.cursor) continue;
        ++checked;
        EXPECT_TRUE(pull.seen.count(id)) << id << " stamped " << stamp << " committed after a cursor of " << pull.cursor
                                         << " was handed out without it";
      }
    }
  }
  EXPECT_GT(checked, 0);
  exec("DELETE FROM banks WHERE id LIKE 'mw-%'");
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
