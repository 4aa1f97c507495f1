// Writes interrupted on their way, by the database (KILL QUERY or KILL
// CONNECTION from another session) or by the network (an answer lost), at
// places chosen through the connections' test hook: a write of one statement
// (a bank added, in one round trip), a write of several statements (a
// certificate type created: its mark, its statement, its COMMIT) and a
// connection's first write (a bank added on a new connection, which makes
// the connection's row first). Each write's answer tells how it ended: kept
// where it succeeded, not kept where it failed; none waits past its
// deadline, none sends a text of several statements (a kill between them
// can leave the client waiting for a result the database never sends), and
// the pool serves the next write.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mysql/pool.hpp"
#include "store/administration_store.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "support/handlers.hpp"
#include "utils/id.hpp"

namespace integration_store {

namespace interrupted_writes {

using vd::mysql::HookAnswer;
using vd::mysql::HookCall;
using vd::mysql::HookPoint;
using vd::testing::handlers::db;
using vd::testing::handlers::scalar;

// Far beyond what an interrupted write takes here (well under a second), far
// below the pool's read time-out below.
constexpr auto kDeadline = std::chrono::seconds(8);

enum class Write { alone, several, first };
enum class Act {
  kill_connection,          // KILL CONNECTION, and the writer goes on once its session is gone
  kill_query_waiting,       // the marks' table held, KILL QUERY once the writer waits on it
  kill_connection_waiting,  // the same with KILL CONNECTION
  answer_interrupted,       // the write done on the server, its answer error 1317
  answer_lost,              // the write done on the server, its answer lost
};

bool startsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// Polls until `done` or `limit` passes; false then.
template <class Done>
bool waitFor(Done done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool sessionGone(std::uint64_t id) {
  return waitFor([&] { return scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?", id) == 0; });
}

bool sessionRuns(std::uint64_t id, const std::string& head) {
  return waitFor([&] {
    return scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ? AND INFO LIKE ?", id, head + "%") >
           0;
  });
}

std::shared_ptr<vd::mysql::Pool> writersPool() {
  vd::mysql::PoolOptions options;
  options.max_open = 2;
  options.max_idle = 1;
  options.read_timeout = std::chrono::seconds(10);
  auto pool = vd::mysql::Pool::open(vd::testing::dataSource(), options);
  EXPECT_TRUE(pool);
  (*pool)->guard(vd::sqlstore::PublishingGuard(true));
  return *pool;
}

TEST(InterruptedWrite, IsAnsweredAsItEndedAndInTime) {
  db();
  const struct {
    const char* name;
    Write write;
    HookPoint point;
    std::string head;  // of the statement or text at that point
    Act act;
    std::string waits_in;  // the statement the writer waits in, for the acts that hold the marks' table
    bool kept;
  } cases[] = {
      {"one statement: its connection killed before it", Write::alone, HookPoint::sending, "INSERT INTO banks",
       Act::kill_connection, "", false},
      {"one statement: KILL QUERY between it and its end", Write::alone, HookPoint::sending, "INSERT INTO banks",
       Act::kill_query_waiting, "UPDATE sync_writers", false},
      {"one statement: KILL CONNECTION between it and its end", Write::alone, HookPoint::sending, "INSERT INTO banks",
       Act::kill_connection_waiting, "UPDATE sync_writers", false},
      {"one statement: its end answered 1317 after the commit", Write::alone, HookPoint::awaiting,
       "CALL sync_writer_end", Act::answer_interrupted, "", true},
      {"one statement: its end's answer lost after the commit", Write::alone, HookPoint::awaiting,
       "CALL sync_writer_end", Act::answer_lost, "", true},
      {"several statements: KILL QUERY while it marks, before its statement", Write::several, HookPoint::sending,
       "CALL sync_writer_mark", Act::kill_query_waiting, "UPDATE sync_writers", false},
      {"several statements: its connection killed before its statement", Write::several, HookPoint::sending,
       "INSERT INTO certificate_types", Act::kill_connection, "", false},
      {"several statements: its connection killed before its COMMIT", Write::several, HookPoint::sending, "COMMIT",
       Act::kill_connection, "", false},
      {"several statements: COMMIT answered 1317 after the commit", Write::several, HookPoint::awaiting, "COMMIT",
       Act::answer_interrupted, "", true},
      {"several statements: COMMIT's answer lost after the commit", Write::several, HookPoint::awaiting, "COMMIT",
       Act::answer_lost, "", true},
      {"first write: KILL QUERY while its row is made", Write::first, HookPoint::sending,
       "INSERT IGNORE INTO sync_writers", Act::kill_query_waiting, "INSERT IGNORE INTO sync_writers", false},
      {"first write: its connection killed while its row is made", Write::first, HookPoint::sending,
       "INSERT IGNORE INTO sync_writers", Act::kill_connection, "", false},
      {"first write: its connection killed before its statement", Write::first, HookPoint::sending, "INSERT INTO banks",
       Act::kill_connection, "", false},
      {"first write: KILL QUERY between its statement and its end", Write::first, HookPoint::sending,
       "INSERT INTO banks", Act::kill_query_waiting, "UPDATE sync_writers", false},
      {"first write: its end answered 1317 after the commit", Write::first, HookPoint::awaiting, "CALL sync_writer_end",
       Act::answer_interrupted, "", true},
      {"first write: its end's answer lost after the commit", Write::first, HookPoint::awaiting, "CALL sync_writer_end",
       Act::answer_lost, "", true},
  };
  const std::string run = vd::utils::NewID().substr(0, 8);  // codes of this run's own
  int n = 0;
  for (const auto& c : cases) {
    const std::string code = "iw" + run + "-" + std::to_string(++n);
    auto pool = writersPool();
    auto admin = vd::sqlstore::NewAdministrationRepository(pool);
    auto write = [&](const std::string& with) {
      return c.write == Write::several ? admin->CreateCertType("Type " + with, with).has_value()
                                       : admin->AddBank("Bank " + with, with).has_value();
    };
    auto kept = [&](const std::string& with) {
      return scalar(c.write == Write::several ? "SELECT COUNT(*) FROM certificate_types WHERE code = ?"
                                              : "SELECT COUNT(*) FROM banks WHERE code = ?",
                    with) > 0;
    };
    // Its connection has written before: it holds its row.
    if (c.write != Write::first) {
      ASSERT_TRUE(admin->AddBank("Bank " + code + "w", code + "w")) << c.name;
    }

    auto blocker = db().connection();
    ASSERT_TRUE(blocker);
    ASSERT_TRUE(blocker->execMulti("SET SESSION lock_wait_timeout = 2"));
    std::thread killer;
    std::mutex seen_mu;
    std::vector<std::string> texts;  // the texts of several statements sent meanwhile
    std::atomic<bool> acted{false};
    vd::mysql::SetHookForTests([&](const HookCall& call) {
      if (call.point == HookPoint::sending && call.text && call.sql.find(';') != std::string_view::npos) {
        std::lock_guard lk(seen_mu);
        texts.emplace_back(call.sql);
      }
      if (call.point != c.point || !startsWith(call.sql, c.head) || acted.exchange(true)) return HookAnswer::go_on;
      const std::uint64_t id = call.connection_id;
      switch (c.act) {
        case Act::kill_connection:
          EXPECT_TRUE(db().exec("KILL CONNECTION ?", id)) << c.name;
          EXPECT_TRUE(sessionGone(id)) << c.name;
          return HookAnswer::go_on;
        case Act::kill_query_waiting:
        case Act::kill_connection_waiting:
          EXPECT_TRUE(blocker->execMulti("LOCK TABLES sync_writers READ")) << c.name;
          killer = std::thread([&, id] {
            EXPECT_TRUE(sessionRuns(id, c.waits_in)) << c.name;
            EXPECT_TRUE(db().exec(c.act == Act::kill_query_waiting ? "KILL QUERY ?" : "KILL CONNECTION ?", id))
                << c.name;
            if (c.act == Act::kill_connection_waiting) {
              EXPECT_TRUE(sessionGone(id)) << c.name;
            }
            EXPECT_TRUE(blocker->execMulti("UNLOCK TABLES")) << c.name;
          });
          return HookAnswer::go_on;
        case Act::answer_interrupted:
        case Act::answer_lost:
          EXPECT_TRUE(waitFor([&] { return kept(code); })) << c.name << ": done on the server";
          return c.act == Act::answer_lost ? HookAnswer::lost : HookAnswer::interrupted;
      }
      return HookAnswer::go_on;
    });
    const auto began = std::chrono::steady_clock::now();
    const bool answered_ok = write(code);
    const auto took = std::chrono::steady_clock::now() - began;
    vd::mysql::SetHookForTests(nullptr);
    if (killer.joinable()) killer.join();

    EXPECT_TRUE(acted) << c.name;
    EXPECT_EQ(answered_ok, kept(code)) << c.name << ": answered " << (answered_ok ? "ok" : "failed");
    EXPECT_EQ(answered_ok, c.kept) << c.name;
    EXPECT_LT(took, kDeadline) << c.name;
    EXPECT_TRUE(texts.empty()) << c.name << ": sent " << (texts.empty() ? "" : texts.front());
    EXPECT_TRUE(waitFor([] {
      auto clock = vd::sqlstore::ReadWriteClock(db());
      return clock && !clock->oldest_in_flight;
    })) << c.name
        << ": nothing left in flight";
    // The pool serves the next write (on a new connection where the old one went).
    EXPECT_TRUE(write(code + "n")) << c.name;
    EXPECT_TRUE(kept(code + "n")) << c.name;
  }
}

}  // namespace interrupted_writes

}  // namespace integration_store
