/*
 * Exercises the MySQL pool against a live server: bound values and typed reads, error texts,
 * transactions, time-outs and the replacement of broken connections. Calls on the pool borrow a
 * connection for one statement, while connection() and begin() hold one until it is given back or
 * the transaction ends. The fixture recreates the things table before each test. Tests that need
 * special limits open a second pool on the same data and use the fixture's pool as an outside
 * session, to change rows, kill connections or see what was committed. Connection ids and counts
 * of open connections show whether a connection was reused or closed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/mysql/pool.hpp"
#include "support/test_env.hpp"

namespace integration_platform_mysql {

using namespace vd;
using namespace vd::mysql;

namespace {

// One row of the things table. Only note is optional, matching the one column that may be NULL.
struct Thing {
  std::string id;
  std::string name;
  std::optional<std::string> note;
  std::int64_t created_at = 0;
  bool active = false;
  double amount = 0;
  std::uint64_t big = 0;
  // Ties column names to members for query<Thing> and its relatives. Keep the list, the SELECT
  // texts and the table definition in step when a column is added.
  static constexpr auto fields() {
    return vd::json::FieldList{json::field("id", &Thing::id),         json::field("name", &Thing::name),
                               json::field("note", &Thing::note),     json::field("created_at", &Thing::created_at),
                               json::field("active", &Thing::active), json::field("amount", &Thing::amount),
                               json::field("big", &Thing::big)};
  }
};

// Seven marks, bound in the order of the column list; callers pass the id first and big last.
constexpr std::string_view kInsertThing =
    "INSERT INTO things (id, name, note, created_at, active, amount, big) VALUES (?, ?, ?, ?, ?, ?, ?)";
// Sorted by id, so tests can refer to rows by position.
constexpr std::string_view kSelectThings =
    "SELECT id, name, note, created_at, active, amount, big FROM things ORDER BY id";
constexpr std::string_view kSelectThingById =
    "SELECT id, name, note, created_at, active, amount, big FROM things WHERE id = ?";

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = Pool::open(vd::testing::dataSource());
    ASSERT_TRUE(p.has_value()) << p.error().message;
    db = *p;
    // The table outlives a test, so it is dropped first and each test starts with no rows.
    ASSERT_TRUE(db->exec("DROP TABLE IF EXISTS things").has_value());
    // The column types carry the edge values used below: utf8mb4 for a four-byte character, BIGINT
    // UNSIGNED for UINT64_MAX, and three decimals for 0.125.
    auto r = db->exec(
        "CREATE TABLE things (id VARCHAR(64) NOT NULL PRIMARY KEY, name LONGTEXT NOT NULL, note TEXT NULL, "
        "created_at BIGINT NOT NULL, active BOOLEAN NOT NULL, amount DECIMAL(12,3) NOT NULL, "
        "big BIGINT UNSIGNED NOT NULL) CHARACTER SET utf8mb4");
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
  std::shared_ptr<Pool> db;
};

TEST_F(PoolTest, StoresAndReadsRecordsWithBoundValues) {
  const std::string long_name(1 << 20, 'x');  // far past the first fetch buffer
  const std::string medium_name(300, 'y');    // just past it
  const std::string quote_name = "O'Brien \"; DROP TABLE things; -- \xF0\x9F\x8C\xB2";  // bound, never spliced
  // An empty optional is bound as NULL, as the plain nullptr further down is. UINT64_MAX would not
  // fit a signed 64-bit column.
  ASSERT_TRUE(db->exec(kInsertThing, "a", long_name, std::optional<std::string>{}, std::int64_t{1733000000}, true, 12.5,
                       UINT64_MAX)
                  .has_value());
  ASSERT_TRUE(
      db->exec(kInsertThing, "b", medium_name, std::optional<std::string>("note"), -5, false, 0.125, 0u).has_value());
  auto ins = db->exec(kInsertThing, "c", quote_name, nullptr, 0, false, -1, 7u);
  ASSERT_TRUE(ins.has_value()) << ins.error().message;
  EXPECT_EQ(ins->affected, 1u);

  auto all = db->query<Thing>(kSelectThings);
  ASSERT_TRUE(all.has_value()) << all.error().message;
  ASSERT_EQ(all->size(), 3u);
  const Thing& a = (*all)[0];
  EXPECT_EQ(a.name.size(), long_name.size());
  EXPECT_EQ(a.name, long_name);
  EXPECT_FALSE(a.note.has_value());
  EXPECT_EQ(a.created_at, 1733000000);
  EXPECT_TRUE(a.active);
  // Exact comparison of doubles works here because 12.5, 0.125 and -1 have exact binary forms and
  // fit in three decimals.
  EXPECT_EQ(a.amount, 12.5);
  EXPECT_EQ(a.big, UINT64_MAX);
  EXPECT_EQ((*all)[1].name, medium_name);
  EXPECT_EQ((*all)[1].note, std::optional<std::string>("note"));
  EXPECT_EQ((*all)[1].created_at, -5);
  EXPECT_EQ((*all)[2].name, quote_name);
  EXPECT_EQ((*all)[2].amount, -1);

  auto one = db->single<Thing>(kSelectThingById, std::string("b"));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->amount, 0.125);

  auto count = db->scalar<std::int64_t>("SELECT COUNT(*) FROM things WHERE active = ?", false);
  ASSERT_TRUE(count.has_value());
  // Rows b and c were stored as inactive, a as active.
  EXPECT_EQ(*count, 2);

  // A tuple takes the columns by position, without a field list. The literal NULL needs an
  // optional element to land in.
  auto pair = db->single<std::tuple<std::string, std::optional<std::int64_t>>>(
      "SELECT name, NULL FROM things WHERE id = ?", "b");
  ASSERT_TRUE(pair.has_value()) << pair.error().message;
  EXPECT_FALSE(std::get<1>(*pair).has_value());

  // An IN list needs one mark for each value, so placeholders(2) must match the two values that
  // Args::of binds. The values go in as c, a and come back as a, c because of the ORDER BY.
  auto ids = db->query<std::string>("SELECT id FROM things WHERE id IN (" + placeholders(2) + ") ORDER BY id",
                                    Args::of(std::vector<std::string>{"c", "a"}));
  ASSERT_TRUE(ids.has_value()) << ids.error().message;
  EXPECT_EQ(*ids, (std::vector<std::string>{"a", "c"}));
}

// Absence shows in three ways: single() makes a missing row an error, optional() makes it an empty
// success, and a NULL in a row that does exist needs an optional type to receive it.
TEST_F(PoolTest, MissingRowsAndNullsFollowTheDriverRules) {
  ASSERT_TRUE(db->exec(kInsertThing, "a", "n", nullptr, 1, true, 1, 1u).has_value());

  auto missing = db->single<Thing>(kSelectThingById, "zz");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().isNoRows());
  EXPECT_EQ(missing.error().message, "sql: no rows in result set");

  auto none = db->optional<Thing>(kSelectThingById, "zz");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // The row exists and its note is NULL. A plain string cannot express that, so the read fails
  // rather than giving an empty text.
  auto null_text = db->single<std::string>("SELECT note FROM things WHERE id = ?", "a");
  ASSERT_FALSE(null_text.has_value());
  EXPECT_EQ(null_text.error().message,
            "sql: Scan error on column index 0, name \"note\": converting NULL to string is unsupported");

  // MAX over no rows still returns one row, holding NULL. So this is a success with an empty value
  // and not the no-rows error.
  auto max_of_none = db->scalar<std::optional<std::int64_t>>("SELECT MAX(created_at) FROM things WHERE id = ?", "zz");
  ASSERT_TRUE(max_of_none.has_value());
  EXPECT_FALSE(max_of_none->has_value());
}

TEST_F(PoolTest, ReportsErrorsInTheDriversWords) {
  ASSERT_TRUE(db->exec(kInsertThing, "dup", "n", nullptr, 1, true, 1, 1u).has_value());
  auto dup = db->exec(kInsertThing, "dup", "n", nullptr, 1, true, 1, 1u);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().code, 1062u);
  EXPECT_TRUE(dup.error().isDuplicateEntry());
  // rfind with position 0 matches only at the start, so this is a prefix test. The rest is left
  // open because servers write the key's name differently.
  EXPECT_EQ(dup.error().message.rfind("Error 1062 (23000): Duplicate entry 'dup' for key ", 0), 0u)
      << dup.error().message;

  auto syntax = db->exec("SELEC 1");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_EQ(syntax.error().code, 1064u);
  EXPECT_EQ(syntax.error().message.rfind("Error 1064 (42000): You have an error in your SQL syntax", 0), 0u);

  // Two marks and one value: the mismatch is found from the counts.
  auto args = db->exec("UPDATE things SET name = ? WHERE id = ?", "x");
  ASSERT_FALSE(args.has_value());
  EXPECT_EQ(args.error().message, "sql: expected 2 arguments, got 1");

  // The connection stays usable after each of these.
  EXPECT_TRUE(db->scalar<std::int64_t>("SELECT COUNT(*) FROM things").has_value());
}

TEST_F(PoolTest, TransactionsCommitOrRollBack) {
  {
    auto tx = db->begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx.exec(kInsertThing, "kept", "n", nullptr, 1, true, 1, 1u).has_value());
    // A transaction sees its own row before it is committed.
    auto inside = tx.scalar<std::int64_t>("SELECT COUNT(*) FROM things");
    ASSERT_TRUE(inside.has_value());
    EXPECT_EQ(*inside, 1);
    ASSERT_TRUE(tx.commit().has_value());
    // Must be refused and not run on the connection outside the transaction: the row "kept" is
    // still expected at the end of the test.
    auto after = tx.exec("DELETE FROM things");
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().message, "sql: transaction has already been committed or rolled back");
  }
  {
    // The Tx leaves its scope without an ending, so its destructor has to roll back.
    auto tx = db->begin();
    ASSERT_TRUE(tx.exec(kInsertThing, "dropped-by-scope", "n", nullptr, 1, true, 1, 1u).has_value());
  }  // no commit: rolled back
  {
    auto tx = db->begin();
    ASSERT_TRUE(tx.exec(kInsertThing, "dropped-by-call", "n", nullptr, 1, true, 1, 1u).has_value());
    ASSERT_TRUE(tx.rollback().has_value());
  }
  auto ids = db->query<std::string>("SELECT id FROM things");
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, std::vector<std::string>{"kept"});
}

// A transaction begun and ended by its one statement goes in that
// statement's round trip: its START ahead of it and its ending behind it,
// all sent before any answer is read. It commits or rolls back as its ending
// says; a statement that fails leaves its ending to roll back; an ending
// that fails leaves the statement its own answer and how the transaction
// ended unknown, commits nothing and closes the connection, as does a
// connection killed on the way; a statement refused before it is sent sends
// nothing. Either way the transaction is over.
TEST_F(PoolTest, ATransactionBegunAndEndedByItsStatementGoesInItsRoundTrip) {
  ASSERT_TRUE(db->execMulti("DROP PROCEDURE IF EXISTS things_end").has_value());
  // Stands in for an ending that decides by itself: it commits if the statement changed rows and
  // rolls back otherwise, then returns a row saying which. The semicolons belong to the body of
  // one CREATE statement, so a pool without multiStatements accepts it.
  ASSERT_TRUE(db->execMulti("CREATE PROCEDURE things_end(IN changed BIGINT) BEGIN "
                            "IF changed > 0 THEN COMMIT; SELECT 1, 'kept'; ELSE ROLLBACK; SELECT 0, 'undone'; END IF; "
                            "END")
                  .has_value());
  ASSERT_TRUE(db->exec(kInsertThing, "a", "A", nullptr, 1, true, 1, 1u).has_value());
  const std::string kRename = "UPDATE things SET name = ? WHERE id = ?";
  // ROW_COUNT() refers to the statement just before it on the same session. It is -1 after a
  // failed statement, so the procedure takes its rollback branch then too.
  const std::string kEnd = "CALL things_end(ROW_COUNT())";
  // Both are set only by the case that kills its connection: the session to kill, and a
  // transaction that keeps the row locked meanwhile. The loop clears them after each case.
  std::optional<std::int64_t> killed;
  std::optional<Tx> holder;
  // The cases run in order on one row. The first commits the name B and none of the later ones
  // commits, so B is expected from then on.
  const struct {
    const char* name;
    std::string sql;
    std::vector<std::string> args;
    std::string ending;
    std::string name_after;  // the row's, seen from another session
    std::vector<std::string> ending_row;
    // Whether the statement itself succeeded. It can be true although the transaction was not
    // committed, as when only the ending fails.
    bool ok;
    std::uint64_t round_trips;
    std::uint64_t commits, rollbacks;
    bool kept;  // the connection goes back to the pool
    std::function<void(Conn&)> meanwhile;
    std::optional<bool> ended = false;  // committed or not, as the transaction tells (none: not known)
  } cases[] = {
      {"a statement that changes a row",
       kRename,
       {"B", "a"},
       kEnd,
       "B",
       {"1", "kept"},
       true,
       1,
       1,
       0,
       true,
       nullptr,
       true},
      {"a statement that changes nothing",
       kRename,
       {"C", "none"},
       kEnd,
       "B",
       {"0", "undone"},
       true,
       1,
       0,
       1,
       true,
       nullptr},
      {"a statement that fails",
       "INSERT INTO things (id, name, note, created_at, active, amount, big) VALUES (?, ?, NULL, 1, 1, 1, 1)",
       {"a", "D"},
       kEnd,
       "B",
       {"0", "undone"},
       false,
       1,
       0,
       1,
       true,
       nullptr},
      {"an ending that fails",
       kRename,
       {"E", "a"},
       "CALL no_such_end(ROW_COUNT())",
       "B",
       {},
       true,
       1,
       0,
       1,
       false,
       nullptr,
       std::nullopt},
      {"a statement refused before it is sent", kRename, {"F"}, kEnd, "B", {}, false, 0, 0, 0, true, nullptr},
      {"a connection killed while its statement waits",
       kRename,
       {"G", "a"},
       kEnd,
       "B",
       {},
       false,
       1,
       0,
       1,
       false,
       [&](Conn& conn) {
         // The id is read on the connection under test before its transaction begins. The second
         // session then locks row a, so the UPDATE waits at the server long enough to be found and
         // killed.
         killed = conn.scalar<std::int64_t>("SELECT CONNECTION_ID()").value_or(0);
         holder.emplace(db->begin());
         ASSERT_TRUE(holder->exec("SELECT name FROM things WHERE id = 'a' FOR UPDATE").has_value());
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto conn = db->connection();
    ASSERT_TRUE(conn.has_value());
    {
      // Its arguments leave no trace: the UPDATE matches no id "none", and the INSERT of id "W" is
      // rolled back when warm leaves its scope.
      auto warm = conn->begin();  // the statement prepared: its round trip is the statement's alone
      (void)warm.exec(c.sql, "W", "none");
    }
    if (c.meanwhile) c.meanwhile(*conn);
    // Taken after warm has rolled back, so the differences below count only the transaction under
    // test.
    const auto ends = transactionEnds();
    // The ending is handed over before the statement because it has to go out right behind it.
    auto tx = conn->beginWithNext(c.ending);
    ASSERT_TRUE(tx.ok()) << c.name;
    std::thread killer;
    if (killed) {
      // The main thread blocks in exec, so the kill must come from another thread. It polls for up
      // to 5 seconds (500 times 10 ms) until the server lists the UPDATE as running, since an
      // earlier kill would hit an idle connection.
      killer = std::thread([&] {
        for (int i = 0; i < 500; ++i) {
          auto waiting = db->scalar<std::int64_t>(
              "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ? AND INFO LIKE 'UPDATE things%'",
              *killed);
          if (waiting.value_or(0) > 0) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        (void)db->exec("KILL ?", *killed);
      });
    }
    // The counter is kept for each thread, so the killer's polling does not add to it.
    const std::uint64_t trips = roundTripsOfThisThread();
    // The single-argument form leaves one of two marks unbound, which is the case refused before
    // sending.
    auto r = c.args.size() == 2 ? tx.exec(c.sql, c.args[0], c.args[1]) : tx.exec(c.sql, c.args[0]);
    EXPECT_EQ(roundTripsOfThisThread() - trips, c.round_trips) << c.name;
    // Join before anything the thread reads is reset, as it uses killed by reference. No ASSERT
    // may stand between its start and this line: an early return would destroy a joinable thread
    // and end the process.
    if (killer.joinable()) killer.join();
    EXPECT_EQ(r.has_value(), c.ok) << c.name << (r ? "" : ": " + r.error().message);
    EXPECT_EQ(tx.endingRow(), c.ending_row) << c.name;
    if (c.ended) {
      // If ended() gives an error, the fallback is the opposite of the expected value, so an error
      // fails the check as well.
      EXPECT_EQ(tx.ended().value_or(!*c.ended), *c.ended) << c.name;
    } else {
      ASSERT_FALSE(tx.ended().has_value()) << c.name;
      EXPECT_EQ(tx.ended().error().code, kErrEndUnknown) << c.name;
    }
    EXPECT_EQ(transactionEnds().commits - ends.commits, c.commits) << c.name;
    EXPECT_EQ(transactionEnds().rollbacks - ends.rollbacks, c.rollbacks) << c.name;
    // Drops the row lock by rolling back. This comes after the counts were compared, so that this
    // rollback does not fall among them.
    holder.reset();
    killed.reset();
    // conn is still held, so the pool has to use another session, which sees only committed data.
    EXPECT_EQ(db->scalar<std::string>("SELECT name FROM things WHERE id = 'a'").value_or("?"), c.name_after) << c.name;
    auto more = tx.exec("UPDATE things SET name = 'X' WHERE id = 'a'");
    ASSERT_FALSE(more.has_value()) << c.name;
    EXPECT_EQ(more.error().message, "sql: transaction has already been committed or rolled back") << c.name;
    // A connection that is to be closed cannot answer, so only a kept one is asked whether a
    // transaction is still open on it.
    if (c.kept) {
      EXPECT_EQ(conn->scalar<std::int64_t>("SELECT @@in_transaction").value_or(-1), 0) << c.name;
    }
    // Counted just before conn is moved into a local that dies at once. That gives the connection
    // back: a usable one leaves the count unchanged, a broken one is closed and lowers it by one.
    const std::size_t open = db->openConnections();
    { auto done = std::move(*conn); }
    EXPECT_EQ(db->openConnections(), c.kept ? open : open - 1) << c.name;
  }
}

// A COMMIT whose answer is lost, or is an error (as a KILL QUERY that lands
// once it has committed makes it), fails as one that may have committed, and
// its connection is closed; a COMMIT after a statement whose connection
// failed is not sent, and commits nothing.
TEST_F(PoolTest, ACommitWhoseAnswerIsLostSaysItMayHaveCommitted) {
  const struct {
    const char* name;
    // What the hook returns in place of letting the COMMIT's answer be read normally; go_on
    // changes nothing.
    HookAnswer answer;  // at the COMMIT's answer
    bool connection_failed;
    // Whether the row is in the table afterwards. The same flag decides the expected error: a
    // COMMIT that was sent may have worked and must say so, one that was never sent must not.
    bool kept;
  } cases[] = {
      {"its answer lost", HookAnswer::lost, false, true},
      {"its answer error 1317", HookAnswer::interrupted, false, true},
      {"after a statement whose connection failed", HookAnswer::go_on, true, false},
  };
  for (const auto& c : cases) {
    const std::string id = std::string("c-") + c.name;
    auto tx = db->begin();
    ASSERT_TRUE(tx.ok()) << c.name;
    ASSERT_TRUE(tx.exec(kInsertThing, id, "n", nullptr, 1, true, 1, 1u).has_value()) << c.name;
    // Identifies the session for the kill, for the hook's filter and for the wait at the end, when
    // the pool no longer has the connection.
    const auto session = tx.scalar<std::uint64_t>("SELECT CONNECTION_ID()");
    ASSERT_TRUE(session.has_value());
    if (c.connection_failed) {
      ASSERT_TRUE(db->exec("KILL CONNECTION ?", *session).has_value());
      // This failing call lets the transaction find out that its connection is gone, before
      // commit() is asked for.
      EXPECT_FALSE(tx.exec("SELECT 1").has_value()) << c.name;
    }
    // Only this session's COMMIT is affected; calls on other connections go on. The lambda holds
    // references to locals of this loop round.
    SetHookForTests([&](const HookCall& call) {
      return call.point == HookPoint::awaiting && call.sql == "COMMIT" && call.connection_id == *session
                 ? c.answer
                 : HookAnswer::go_on;
    });
    const std::size_t open = db->openConnections();
    auto committed = tx.commit();
    // Cleared before any ASSERT can return, or the hook would outlive the variables it refers to.
    SetHookForTests(nullptr);
    ASSERT_FALSE(committed.has_value()) << c.name;
    EXPECT_EQ(committed.error().code == kErrEndUnknown, c.kept) << c.name << ": " << committed.error().message;
    EXPECT_EQ(db->openConnections(), open - 1) << c.name << ": closed";
    // The server ends the session in its own time, the COMMIT it was sent
    // first.
    for (int i = 0; i < 500; ++i) {
      // A failed query counts as 1, still present, so an error never ends the wait early.
      if (db->scalar<std::int64_t>("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?", *session)
              .value_or(1) == 0)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(db->scalar<std::int64_t>("SELECT COUNT(*) FROM things WHERE id = ?", id).value_or(-1), c.kept ? 1 : 0)
        << c.name;
  }
}

// A call whose answer does not come within the pool's read time-out fails
// then; its connection is closed, and the next call gets a new one.
TEST_F(PoolTest, ACallWaitsForItsAnswerNoLongerThanTheReadTimeOut) {
  PoolOptions opts;
  // With a single connection, the second call can get a new id only if the first connection was
  // really given up.
  opts.max_open = 1;
  opts.read_timeout = std::chrono::seconds(1);
  auto p = Pool::open(vd::testing::dataSource(), opts);
  ASSERT_TRUE(p.has_value());
  auto first = (*p)->scalar<std::uint64_t>("SELECT CONNECTION_ID()");
  ASSERT_TRUE(first.has_value());
  const auto began = std::chrono::steady_clock::now();
  auto slept = (*p)->scalar<std::int64_t>("SELECT SLEEP(5)");
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(slept.has_value());
  // Between the 1 second limit and the 5 seconds of SLEEP: staying under 2.5 seconds means that
  // the time-out ended the call and not the server's answer.
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_EQ((*p)->openConnections(), 0u);
  auto second = (*p)->scalar<std::uint64_t>("SELECT CONNECTION_ID()");
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_NE(*second, *first);
}

// A snapshot reads one state of the data and writes nothing, begun on a
// session at the server's REPEATABLE READ as on one at READ COMMITTED.
TEST_F(PoolTest, ASnapshotReadsOneStateWhateverTheSessionsLevel) {
  ASSERT_TRUE(db->exec(kInsertThing, "a", "v0", nullptr, 1, true, 1, 1u).has_value());
  // Counts on across both rounds so that each outside update really changes the name: the first
  // snapshot keeps v0 while v1 is written, the second keeps v1 while v2 is written.
  int version = 0;
  for (const char* level : {"", "READ COMMITTED"}) {
    PoolOptions opts;
    // One connection only, so the level set below applies to the very session the snapshot begins
    // on.
    opts.max_open = 1;
    auto one = Pool::open(vd::testing::dataSource(), opts);
    ASSERT_TRUE(one.has_value());
    if (*level) {
      ASSERT_TRUE((*one)->execMulti(std::string("SET SESSION TRANSACTION ISOLATION LEVEL ") + level).has_value());
    }
    auto tx = (*one)->beginSnapshot();
    ASSERT_TRUE(tx.ok()) << level;
    // The first read comes before the outside update. Under plain READ COMMITTED the second read
    // would see the new name.
    const std::string seen = tx.scalar<std::string>("SELECT name FROM things WHERE id = 'a'").value_or("?");
    ASSERT_TRUE(db->exec("UPDATE things SET name = ? WHERE id = 'a'", "v" + std::to_string(++version)).has_value());
    EXPECT_EQ(tx.scalar<std::string>("SELECT name FROM things WHERE id = 'a'").value_or("?"), seen) << level;
    auto write = tx.exec("UPDATE things SET name = 'x' WHERE id = 'a'");
    ASSERT_FALSE(write.has_value()) << level;
    // 1792 is the server's refusal to write in a read-only transaction.
    EXPECT_EQ(write.error().code, 1792u) << level;
    ASSERT_TRUE(tx.commit().has_value());
    // The session keeps its own level for what comes after.
    if (*level) {
      // tx is still in scope and the pool has one connection, so this read also needs commit() to
      // have given the connection back. A transaction that changed the session's level for good
      // would show here.
      EXPECT_EQ((*one)->scalar<std::string>("SELECT @@SESSION.tx_isolation").value_or("?"), "READ-COMMITTED");
    }
  }
}

TEST_F(PoolTest, MultiStatementTextsNeedTheParameter) {
  auto multi = Pool::open(vd::testing::dataSource() + "?multiStatements=true");
  ASSERT_TRUE(multi.has_value());
  // The SELECT in the middle returns rows that must be read past before the result of the last
  // INSERT can be reached.
  auto ok = (*multi)->execMulti(
      "INSERT INTO things (id, name, note, created_at, active, amount, big) VALUES ('m1','n',NULL,1,1,1,1);\n"
      "SELECT * FROM things;\n"
      "INSERT INTO things (id, name, note, created_at, active, amount, big) VALUES ('m2','n',NULL,1,1,1,1);");
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  // A failing statement stops the text; the ones before it stay applied.
  auto bad = (*multi)->execMulti(
      "INSERT INTO things (id, name, note, created_at, active, amount, big) VALUES ('m3','n',NULL,1,1,1,1); "
      "INSERT INTO nowhere (id) VALUES (1); "
      "INSERT INTO things (id, name, note, created_at, active, amount, big) VALUES ('m4','n',NULL,1,1,1,1);");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, 1146u);
  // The connection is clean again afterwards.
  auto ids = (*multi)->query<std::string>("SELECT id FROM things ORDER BY id");
  ASSERT_TRUE(ids.has_value()) << ids.error().message;
  // m3 came before the failing statement and stays; m4 came after it and was never run.
  EXPECT_EQ(*ids, (std::vector<std::string>{"m1", "m2", "m3"}));

  // The fixture's pool was opened without the parameter, so the server rejects the second
  // statement as a syntax error.
  auto single = db->execMulti("SELECT 1; SELECT 2");
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(single.error().code, 1064u);
}

TEST_F(PoolTest, BoundedPoolMakesCallersWaitWithALimit) {
  PoolOptions opts;
  opts.max_open = 1;
  // Kept short because the blocked call below has to wait all of it.
  opts.wait_timeout = std::chrono::milliseconds(200);
  auto small = Pool::open(vd::testing::dataSource(), opts);
  ASSERT_TRUE(small.has_value());
  {
    auto held = (*small)->connection();
    ASSERT_TRUE(held.has_value());
    // The only connection is held by this same thread, so it cannot come free during the wait and
    // the limit must end it.
    auto blocked = (*small)->scalar<int>("SELECT 1");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().message, "mysql: timed out waiting for a free connection");
  }
  EXPECT_TRUE((*small)->scalar<int>("SELECT 1").has_value());
  // The call that timed out neither opened a connection beyond the limit nor used up the one
  // place.
  EXPECT_EQ((*small)->openConnections(), 1u);
}

TEST_F(PoolTest, ReplacesAConnectionTheServerClosed) {
  PoolOptions opts;
  // A pool of one reuses the same session while it lives, so a changed id proves a replacement.
  opts.max_open = 1;
  auto p = Pool::open(vd::testing::dataSource(), opts);
  ASSERT_TRUE(p.has_value());
  auto first = (*p)->scalar<std::uint64_t>("SELECT CONNECTION_ID()");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(db->exec("KILL CONNECTION " + std::to_string(*first)).has_value());
  // The idle connection is dead now; the next call must not fail because of it.
  std::optional<std::uint64_t> second;
  // Up to 50 tries, 20 ms apart. The old id means that the kill has not landed yet; an error at
  // any try fails the test, since callers must not notice the dead connection.
  for (int i = 0; i < 50 && !second; ++i) {  // the kill is asynchronous on the server
    auto r = (*p)->scalar<std::uint64_t>("SELECT CONNECTION_ID()");
    ASSERT_TRUE(r.has_value()) << r.error().message;
    if (*r != *first) second = *r;
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE((*p)->ping().has_value());
}

// A server error raised after the rows began to stream in (here a subquery
// that finds two rows for the third thing) fails the read with the server's
// number and text, and the connection serves the next statement.
TEST_F(PoolTest, ErrorWhileRowsAreFetchedKeepsItsNumberAndText) {
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_TRUE(db->exec(kInsertThing, id, "n", nullptr, 1, true, 0.5, 1).has_value());
  }
  // The name "c" equals the id of the third row. For a and b the subquery finds one row by id,
  // while for c it finds both c and d, so the error arises only after rows before it could be
  // produced.
  ASSERT_TRUE(db->exec(kInsertThing, "d", "c", nullptr, 2, true, 0.5, 1).has_value());
  auto rows = db->query<std::tuple<std::string, std::string>>(
      "SELECT t.id, (SELECT u.id FROM things u WHERE u.id = t.id OR u.name = t.id) FROM things t ORDER BY t.id");
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().code, 1242u) << rows.error().message;
  EXPECT_EQ(rows.error().message, "Error 1242 (21000): Subquery returns more than 1 row");
  // Rows left unread from the failed result would upset this call if the connection were reused
  // without clearing them.
  auto after = db->scalar<std::int64_t>("SELECT COUNT(*) FROM things");
  ASSERT_TRUE(after.has_value()) << after.error().message;
  EXPECT_EQ(*after, 4);
}

TEST(PoolOpenTest, UnreachableServerFailsThePingAndBadTextFailsTheOpen) {
  // open() succeeds with an address where nothing is expected to listen, so it checks the text and
  // does not need the server. The connection is first tried by ping().
  auto bad = Pool::open("u:p@tcp(127.0.0.1:1)/db?timeout=2s");
  ASSERT_TRUE(bad.has_value());
  auto ping = (*bad)->ping(std::chrono::seconds(10));
  ASSERT_FALSE(ping.has_value());
  // 2002 is the client library's own number for a failed connection, not one sent by a server.
  EXPECT_EQ(ping.error().code, 2002u) << ping.error().message;

  // Without a slash there is no place for a database name, so the text is refused at open() and no
  // connection is needed to find out.
  auto unparsable = Pool::open("u:p@tcp(127.0.0.1:1)");
  ASSERT_FALSE(unparsable.has_value());
  EXPECT_EQ(unparsable.error().message, "invalid DSN: missing the slash separating the database name");
}

}  // namespace

}  // namespace integration_platform_mysql
