// Publishing writes: in flight for every answer's clock while they run, with
// a stamp of the database's clock no earlier than their mark, among many
// writers at once; and the pool's guard, which keeps statements that stamp
// rows peers pull to them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "store/sqlstore/classifiers.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/route_patch.hpp"
#include "support/handlers.hpp"
#include "support/test_env.hpp"

namespace integration_store {

namespace {

using vd::testing::handlers::db;
using vd::testing::handlers::exec;
using vd::testing::handlers::scalar;
using vd::testing::handlers::seed;
using vd::testing::handlers::statementRunning;

std::shared_ptr<vd::mysql::Pool> guardedPool(vd::mysql::PoolOptions options = {}) {
  auto pool = vd::mysql::Pool::open(vd::testing::dataSource(), options);
  EXPECT_TRUE(pool);
  (*pool)->guard(vd::sqlstore::PublishingGuard(true));
  return *pool;
}

// A bank row `id` of its own (code 'A', stamped 1) and a guarded pool of one
// connection, so that a test's writes all go on the same connection.
std::shared_ptr<vd::mysql::Pool> bankOnOneConnection(const std::string& id) {
  db();
  exec("DELETE FROM banks WHERE id = ?", id);
  exec("INSERT INTO banks (id, code, created_at, updated_at) VALUES (?, 'A', 1, 1)", id);
  vd::mysql::PoolOptions one;
  one.max_open = one.max_idle = 1;
  return guardedPool(one);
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

// A connection's row being made (its insert seen before its commit, as an
// answer's clock may read it) is no write in flight: no cursor falls back to
// the start for it, while a write that marked its row holds the cursor.
TEST(PublishingWrite, ARowNoWriteHasMarkedHoldsNoCursorBack) {
  db();
  auto maker = db().connection();
  ASSERT_TRUE(maker);
  auto making = maker->begin();
  ASSERT_TRUE(making.exec("INSERT INTO sync_writers (holder, seq, stamp) VALUES ('vd.live.test-made', 0, 0)"));
  const std::int64_t now = scalar("SELECT UNIX_TIMESTAMP()");
  auto clock = vd::sqlstore::ReadWriteClock(db());
  ASSERT_TRUE(clock) << clock.error().message;
  EXPECT_EQ(clock->oldest_in_flight, std::nullopt);
  EXPECT_GE(clock->cursor(), now - 1);
  ASSERT_TRUE(making.rollback());
}

// A write whose statements changed no row ends with a rollback that undoes
// its mark alone: nothing is committed (the connection's mark stays as it
// was committed), so nothing goes to the database's log. A write whose
// changes are not counted (a text of statements) commits.
TEST(PublishingWrite, AWriteThatChangesNoRowCommitsNothing) {
  db();
  exec("DELETE FROM route_cargo WHERE id = 'nc-c'");
  exec("DELETE FROM shared_route_cargo WHERE id = 'nc-c'");
  exec("DELETE FROM company_forms WHERE id = 'nc-f'");
  seed("route_cargo", {{"id", "nc-c"}, {"route_id", "nc-r"}, {"date", 0}});
  seed("shared_route_cargo", {{"id", "nc-c"}, {"route_id", "nc-r"}, {"federation_id", "nc"}, {"date", 0}});
  seed("company_forms", {{"id", "nc-f"}, {"name", "F"}});
  vd::mysql::PoolOptions one;
  one.max_open = one.max_idle = 1;
  auto pool = guardedPool(one);
  vd::mysql::Pool& p = *pool;
  using Stamp = std::optional<std::int64_t>;  // the second the write saves in, where it tells
  auto form = [&]() -> Stamp {
    auto saved = vd::sqlstore::classifiers::UpdateCompanyForm(p, vd::domain::CompanyForm{.ID = "nc-f", .Name = "F"});
    EXPECT_TRUE(saved) << saved.error().message;
    return saved ? Stamp(saved->UpdatedAt) : std::nullopt;
  };
  auto cargo = [&]() -> Stamp {
    EXPECT_TRUE(vd::sqlstore::route_patch::SetRouteCargoDate(p, "nc-c"));
    return std::nullopt;
  };
  auto text = [&]() -> Stamp {
    EXPECT_TRUE(vd::sqlstore::Publish(p, [](vd::mysql::Tx& tx, std::int64_t) {
      return tx.execMulti("UPDATE company_forms SET name = name WHERE id = 'nc-f'");
    }));
    return std::nullopt;
  };
  const struct {
    const char* name;
    std::function<Stamp()> write;
    bool commits;  // the second time
  } cases[] = {
      {"a cargo's date asked again", cargo, false},
      {"a form saved as it stands, within its second", form, false},
      {"a write of a text of statements", text, true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(vd::sqlstore::Publish(p, [](vd::mysql::Tx&, std::int64_t) -> vd::store::Result<void> { return {}; }));
    const std::string holder = p.single<std::string>("SELECT @life_lock").value_or("");
    // The database's log writes are counted for the whole server (the test
    // runs while no other test does; the server's own flushes may still move
    // the count): a save that writes nothing is seen once with the count
    // unmoved, while one that writes moves it every time.
    auto logWrites = [&] {
      EXPECT_TRUE(p.single<std::int64_t>("SELECT 1")) << "the save's ending answered";
      return scalar(
          "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = "
          "'INNODB_LOG_WRITES'");
    };
    bool checked = false;
    for (int attempt = 0; attempt < 40 && !checked; ++attempt) {
      const Stamp first = c.write();
      const auto ends = vd::mysql::transactionEnds();
      const std::int64_t seq = scalar("SELECT seq FROM sync_writers WHERE holder = ?", holder);
      const std::int64_t logs = logWrites();
      const Stamp again = c.write();
      if (first != again) continue;  // a second passed between the two saves: the second one changed the row
      const bool log_unmoved = logWrites() == logs;
      const auto after = vd::mysql::transactionEnds();
      EXPECT_EQ(after.commits - ends.commits, c.commits ? 1U : 0U) << c.name;
      EXPECT_EQ(after.rollbacks - ends.rollbacks, c.commits ? 0U : 1U) << c.name;
      EXPECT_EQ(scalar("SELECT seq FROM sync_writers WHERE holder = ?", holder), c.commits ? seq + 1 : seq) << c.name;
      checked = c.commits || log_unmoved;
    }
    EXPECT_TRUE(checked) << c.name << ": a second passed, or the database's log was written, at every attempt";
    EXPECT_EQ(inFlight(), std::nullopt) << c.name;
  }
  EXPECT_NE(scalar("SELECT date FROM route_cargo WHERE id = 'nc-c'"), 0) << "the first date was stored";
}

// A write of one statement sends its COMMIT right behind the statement: the
// write is whole (and no longer in flight) once the statement answered, its
// stamp no earlier than its mark, one connection serves such writes one
// after the other, and a statement that fails commits nothing of its own and
// leaves the connection usable.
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
          auto r = q.exec(
              "INSERT INTO banks (id, code, created_at, updated_at) VALUES ('pub-one', ?, ?, ?) "
              "ON DUPLICATE KEY UPDATE code = VALUES(code), updated_at = VALUES(updated_at)",
              std::to_string(i), now, now);
          if (!r) return std::unexpected(r.error());
          return {};
        });
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(inFlight(), std::nullopt) << "committed with its statement";
    // The mark it committed (its connection's row) is no later than its stamp.
    const std::string holder = pool->single<std::string>("SELECT @life_lock").value_or("");
    EXPECT_LE(scalar("SELECT stamp FROM sync_writers WHERE holder = ?", holder), stamp) << "marked before its stamp";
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

// A write of one statement on a connection that wrote before goes in one
// round trip: its START, its statement and its end sent together. It stamps
// with the second of its end's mark and commits once where its statement
// changed a row; where it changed nothing, or failed, it rolls back and
// marks nothing (its connection's row keeps its committed seq).
TEST(PublishingWrite, AWriteOfOneStatementGoesInOneRoundTrip) {
  auto pool = bankOnOneConnection("rt-b");
  int code = 0;
  const struct {
    const char* name;
    std::string sql;  // binds a new code and the stamp
    bool changes;
    bool fails;
  } cases[] = {
      {"a bank edited", "UPDATE banks SET code = ?, updated_at = ? WHERE id = 'rt-b'", true, false},
      {"an edit of no row", "UPDATE banks SET code = ?, updated_at = ? WHERE id = 'rt-none'", false, false},
      {"a statement that fails", "INSERT INTO banks (id, code, created_at, updated_at) VALUES ('rt-b', ?, 1, ?)", false,
       true},
  };
  for (const auto& c : cases) {
    auto write = [&](std::vector<std::int64_t>& stamps) {
      return vd::sqlstore::PublishAlone(*pool, [&](vd::mysql::Queries& q, std::int64_t now) {
        stamps.push_back(now);
        return q.exec(c.sql, std::to_string(++code), now);
      });
    };
    std::vector<std::int64_t> warm;
    (void)write(warm);  // the connection's first write makes its row; the statement is prepared
    const std::string holder = pool->single<std::string>("SELECT @life_lock").value_or("");
    bool checked = false;
    for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
      const std::int64_t seq = scalar("SELECT seq FROM sync_writers WHERE holder = ?", holder);
      const std::int64_t before = scalar("SELECT UNIX_TIMESTAMP()");
      const auto ends = vd::mysql::transactionEnds();
      std::vector<std::int64_t> stamps;
      const std::uint64_t trips = vd::mysql::roundTripsOfThisThread();
      auto written = write(stamps);
      const std::uint64_t took = vd::mysql::roundTripsOfThisThread() - trips;
      const auto after = vd::mysql::transactionEnds();
      if (stamps.size() != 1) continue;  // a second passed right under the write: written again
      EXPECT_EQ(took, 1U) << c.name;
      EXPECT_EQ(written.has_value(), !c.fails) << c.name;
      EXPECT_EQ(after.commits - ends.commits, c.changes ? 1U : 0U) << c.name;
      EXPECT_EQ(after.rollbacks - ends.rollbacks, c.changes ? 0U : 1U) << c.name;
      EXPECT_EQ(scalar("SELECT seq FROM sync_writers WHERE holder = ?", holder), c.changes ? seq + 1 : seq) << c.name;
      EXPECT_GE(stamps[0], before) << c.name;
      EXPECT_LE(stamps[0], scalar("SELECT UNIX_TIMESTAMP()")) << c.name;
      if (c.changes) {
        EXPECT_EQ(scalar("SELECT updated_at FROM banks WHERE id = 'rt-b'"), stamps[0]) << c.name;
        EXPECT_LE(scalar("SELECT stamp FROM sync_writers WHERE holder = ?", holder), stamps[0]) << "marked before it";
      }
      checked = true;
    }
    EXPECT_TRUE(checked) << c.name;
    EXPECT_EQ(inFlight(), std::nullopt) << c.name;
    EXPECT_EQ(pool->single<std::int64_t>("SELECT @@in_transaction").value_or(-1), 0) << c.name;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM banks WHERE id LIKE 'rt-%'"), 1);
}

// A write of one statement whose end is not marked in its stamp's second
// (the stamp predicted ahead of the database's clock or behind it, the mark
// kept waiting while the second passed) or finds no row of its connection
// to mark rolls back, and is written again in two round trips, its stamp
// read after its mark: stored once, past every cursor handed out while it
// was on its way, and never with the predicted stamp. The next write goes in
// one round trip again.
TEST(PublishingWrite, AWriteOfOneStatementThatMissesItsSecondIsWrittenAgainPastItsMark) {
  auto pool = bankOnOneConnection("miss-b");
  auto blocker = db().connection();
  ASSERT_TRUE(blocker);
  int code = 0;
  auto write = [&](std::vector<std::int64_t>& stamps) {
    return vd::sqlstore::PublishAlone(*pool, [&](vd::mysql::Queries& q, std::int64_t now) {
      stamps.push_back(now);
      return q.exec("UPDATE banks SET code = ?, updated_at = ? WHERE id = 'miss-b'", std::to_string(++code), now);
    });
  };
  std::vector<std::int64_t> warm;
  ASSERT_TRUE(write(warm));
  const std::string holder = pool->single<std::string>("SELECT @life_lock").value_or("");

  using std::chrono::seconds;
  const struct {
    const char* name;
    std::function<void()> before;
    std::uint64_t rollbacks = 1;  // the first run's (and the finding of no row to mark)
    bool mark_waits = false;
  } cases[] = {
      {"its stamp predicted ahead", [] { vd::sqlstore::Publishing::PredictAheadForTests(seconds(3)); }},
      {"its stamp predicted behind", [] { vd::sqlstore::Publishing::PredictAheadForTests(seconds(-3)); }},
      {"its connection's row gone", [&] { exec("DELETE FROM sync_writers WHERE holder = ?", holder); }, 2},
      {"its mark waiting while the second passes",
       [&] { ASSERT_TRUE(blocker->execMulti("LOCK TABLES sync_writers READ")); }, 1, true},
  };
  for (const auto& c : cases) {
    c.before();
    const auto ends = vd::mysql::transactionEnds();
    std::vector<std::int64_t> stamps;
    auto writing = std::async(std::launch::async, [&] { return write(stamps); });
    std::optional<std::int64_t> cursor;
    if (c.mark_waits) {
      // While its end waits to mark, a cursor is handed out past its
      // predicted stamp: its changes are not in flight yet.
      EXPECT_TRUE(statementRunning("UPDATE sync_writers")) << c.name;
      const std::int64_t waiting_since = scalar("SELECT UNIX_TIMESTAMP()");
      while (scalar("SELECT UNIX_TIMESTAMP()") <= waiting_since)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto clock = vd::sqlstore::ReadWriteClock(db());
      ASSERT_TRUE(clock) << clock.error().message;
      cursor = clock->cursor();
      ASSERT_TRUE(blocker->execMulti("UNLOCK TABLES"));
    }
    auto written = writing.get();
    ASSERT_TRUE(written) << c.name << ": " << written.error().message;
    ASSERT_EQ(stamps.size(), 2U) << c.name << ": written twice";
    const std::int64_t stored = scalar("SELECT updated_at FROM banks WHERE id = 'miss-b'");
    EXPECT_EQ(stored, stamps[1]) << c.name;
    EXPECT_EQ(scalar<std::string>("SELECT code FROM banks WHERE id = 'miss-b'"), std::to_string(code)) << c.name;
    EXPECT_LE(scalar("SELECT stamp FROM sync_writers WHERE holder = ?", holder), stored) << c.name << ": marked first";
    EXPECT_LE(stored, scalar("SELECT UNIX_TIMESTAMP()")) << c.name;
    EXPECT_LE(std::abs(stored - scalar("SELECT UNIX_TIMESTAMP()")), 1) << c.name << ": not the predicted stamp";
    if (cursor) {
      EXPECT_LE(stamps[0], *cursor) << c.name << ": the first stamp was passed";
      EXPECT_GT(stored, *cursor) << c.name << ": stored past the cursor";
    }
    const auto after = vd::mysql::transactionEnds();
    EXPECT_EQ(after.commits - ends.commits, 1U) << c.name;
    EXPECT_EQ(after.rollbacks - ends.rollbacks, c.rollbacks) << c.name;
    EXPECT_EQ(inFlight(), std::nullopt) << c.name;

    // Learnt: the next write goes in one round trip again (but for a second passing under it).
    bool again = false;
    for (int attempt = 0; attempt < 3 && !again; ++attempt) {
      std::vector<std::int64_t> next;
      const std::uint64_t trips = vd::mysql::roundTripsOfThisThread();
      ASSERT_TRUE(write(next));
      again = next.size() == 1 && vd::mysql::roundTripsOfThisThread() - trips == 1;
    }
    EXPECT_TRUE(again) << c.name;
  }
}

// A write of one statement that fails on its way commits nothing and leaves
// nothing in flight: its statement failing, its end unable to mark (the
// marks' table held past the writer's lock wait) or its connection killed
// while its statement waits for a row lock.
TEST(PublishingWrite, AWriteOfOneStatementThatFailsOnItsWayCommitsNothing) {
  auto pool = bankOnOneConnection("fail-b");
  auto other = db().connection();
  ASSERT_TRUE(other);
  auto edit = [&](const std::string& sql) {
    return vd::sqlstore::PublishAlone(
        *pool, [&](vd::mysql::Queries& q, std::int64_t now) { return q.exec(sql, std::string("X"), now); });
  };
  const std::string kEdit = "UPDATE banks SET code = ?, updated_at = ? WHERE id = 'fail-b'";
  std::optional<std::int64_t> killed;
  const struct {
    const char* name;
    std::string sql;
    std::function<void()> before;  // then the write goes
    std::function<void()> during;  // then it is waited for
    std::function<void()> after;
  } cases[] = {
      {"its statement fails", "INSERT INTO banks (id, code, created_at, updated_at) VALUES ('fail-b', ?, 1, ?)", [] {},
       [] {}, [] {}},
      {"its end cannot mark", kEdit,
       [&] {
         ASSERT_TRUE(pool->exec("SET SESSION lock_wait_timeout = 1"));
         ASSERT_TRUE(other->execMulti("LOCK TABLES sync_writers WRITE"));
       },
       [] {}, [&] { ASSERT_TRUE(other->execMulti("UNLOCK TABLES")); }},
      {"its connection killed while its statement waits", kEdit,
       [&] {
         ASSERT_TRUE(other->execMulti("START TRANSACTION"));
         ASSERT_TRUE(other->exec("SELECT code FROM banks WHERE id = 'fail-b' FOR UPDATE"));
         killed = pool->single<std::int64_t>("SELECT CONNECTION_ID()").value_or(0);
       },
       [&] {
         ASSERT_TRUE(statementRunning("UPDATE banks SET code"));
         exec("KILL ?", *killed);
       },
       [&] { ASSERT_TRUE(other->execMulti("ROLLBACK")); }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(vd::sqlstore::PublishAlone(*pool, [&](vd::mysql::Queries& q, std::int64_t now) {
      return q.exec("UPDATE banks SET created_at = ?, updated_at = ? WHERE id = 'fail-b'", 1, now);
    }));  // the connection has its row: the write goes in one round trip
    c.before();
    auto writing = std::async(std::launch::async, [&] { return edit(c.sql); });
    c.during();
    auto written = writing.get();
    c.after();
    EXPECT_FALSE(written) << c.name;
    EXPECT_EQ(scalar<std::string>("SELECT code FROM banks WHERE id = 'fail-b'"), "A") << c.name;
    EXPECT_EQ(inFlight(), std::nullopt) << c.name;
    EXPECT_EQ(pool->single<std::int64_t>("SELECT @@in_transaction").value_or(-1), 0) << c.name;
  }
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
// gone long ago are removed (by a connection's first write, never by an
// answer's clock), those of connections that live are kept.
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
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_writers WHERE holder = 'vd.live.test-gone'"), 1) << "not by a pull";
  ASSERT_TRUE(vd::sqlstore::Publish(*guardedPool(),
                                    [](vd::mysql::Tx&, std::int64_t) -> vd::store::Result<void> { return {}; }));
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
  // Writes of one statement in one round trip, and those written again where
  // their stamp missed its second: now and then the prediction of stamps
  // goes up to 1.5 s astray, until an answer sets it right.
  std::atomic<int> in_one_round_trip{0};
  std::atomic<int> written_again{0};
  std::thread astray([&] {
    std::mt19937 draw(7);
    while (std::chrono::steady_clock::now() < until) {
      if (draw() % 3 == 0)
        vd::sqlstore::Publishing::PredictAheadForTests(
            std::chrono::milliseconds(static_cast<int>(draw() % 3001) - 1500));
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  });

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
          int runs = 0;
          const std::uint64_t trips = vd::mysql::roundTripsOfThisThread();
          r = vd::sqlstore::PublishAlone(pool, [&](vd::mysql::Queries& q, std::int64_t now) -> vd::store::Result<void> {
            ++runs;
            auto done =
                q.exec("INSERT INTO banks (id, code, created_at, updated_at) VALUES (?, 'A', ?, ?)", id, now, now);
            if (!done) return std::unexpected(done.error());
            return {};
          });
          if (runs == 1 && vd::mysql::roundTripsOfThisThread() - trips == 1) ++in_one_round_trip;
          if (runs == 2) ++written_again;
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
  astray.join();
  vd::sqlstore::Publishing::PredictAheadForTests(std::chrono::microseconds(0));
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(in_one_round_trip.load(), 0);
  EXPECT_GT(written_again.load(), 0);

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

// Every stamp and cursor comes from the database's clock: a reading of it
// below a time already seen (the clock set back) is logged, once for that
// time, by a write's mark as by an answer's clock.
TEST(PublishingWrite, TheDatabasesClockSetBackIsLogged) {
  db();
  vd::mysql::PoolOptions one;
  one.max_open = one.max_idle = 1;
  auto pool = guardedPool(one);
  auto write = [&] {
    return vd::sqlstore::Publish(*pool, [](vd::mysql::Tx&, std::int64_t) -> vd::store::Result<void> { return {}; });
  };
  const std::string kWarning = "the database's clock went back";
  const struct {
    const char* name;
    std::function<bool()> read;  // the clock, read by
  } cases[] = {
      {"a write's mark", [&] { return write().has_value(); }},
      {"an answer's clock", [&] { return vd::sqlstore::ReadWriteClock(*pool).has_value(); }},
  };
  for (const auto& c : cases) {
    // The clock as it stands, seen in a second no warning named yet.
    const std::int64_t before = scalar("SELECT UNIX_TIMESTAMP()");
    while (scalar("SELECT UNIX_TIMESTAMP()") <= before) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(write());
    // This session's clock only, set back.
    ASSERT_TRUE(pool->exec("SET timestamp = UNIX_TIMESTAMP() - 10"));
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(c.read()) << c.name;
    EXPECT_TRUE(c.read()) << c.name;
    const std::string log = ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(pool->exec("SET timestamp = DEFAULT"));
    std::size_t found = 0;
    for (std::size_t at = log.find(kWarning); at != std::string::npos; at = log.find(kWarning, at + 1)) ++found;
    EXPECT_EQ(found, 1U) << c.name << ": " << log;
  }
  // The clock as it stands is no warning.
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(write());
  EXPECT_TRUE(vd::sqlstore::ReadWriteClock(*pool));
  const std::string log = ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.find(kWarning), std::string::npos) << log;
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
