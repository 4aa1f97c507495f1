// The connection table at the connection limit: who gives its place up to a
// newcomer, and how many wait for room or drain.

#include "platform/http/connection_table.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace unit_platform_http {

namespace connection_table_test {

using vd::http::detail_server::ConnectionTable;
using vd::http::detail_server::SessionBase;
using vd::http::detail_server::Stage;
using Place = ConnectionTable::Place;

// A connection that only notes what the table asked of it.
struct Fake : SessionBase {
  void start() override {}
  void refuse() override {}
  void closeIfIdle() override {}
  void giveWay(bool drain) override { drains = drain; }
  void refuseAtOnce() override {}
  bool drains = false;
};

// A table of `limit` connections and the connections admitted to it.
class Table {
 public:
  explicit Table(std::size_t limit) : table(limit, 0) {}

  // A connection of `address` doing `stage`; under `caller` once a request of
  // that caller was checked on it, whose request is in progress when
  // `in_request`. Its request began while its address was busy.
  std::shared_ptr<Fake> open(const std::string& address, Stage stage, const std::string& caller = {},
                             bool in_request = false) {
    auto c = std::make_shared<Fake>();
    EXPECT_EQ(table.admit(c, address).place, Place::open);
    if (!caller.empty()) table.signIn(c.get(), caller);
    c->enter(stage);
    c->signed_in = in_request;
    c->standing = 0;
    kept.push_back(c);
    return c;
  }
  // What becomes of a newcomer of `address`; served, it asks again and again
  // as a flooder does.
  ConnectionTable::Admission newcomer(const std::string& address) {
    auto c = std::make_shared<Fake>();
    kept.push_back(c);
    auto got = table.admit(c, address);
    c->standing = 0;
    return got;
  }

  ConnectionTable table;
  std::vector<std::shared_ptr<Fake>> kept;
};

// A signed-in caller's request in progress (its body, its handler, its answer
// on the way) never gives way, whichever address holds the most: the
// newcomer waits for room.
TEST(ConnectionTable, ASignedInCallersRequestInProgressNeverGivesWay) {
  for (Stage stage : {Stage::body, Stage::handler, Stage::answer}) {
    Table t(3);
    for (int i = 0; i < 3; ++i) t.open("10.0.0.1", stage, "user " + std::to_string(i % 2), true);
    const auto got = t.newcomer("10.9.0.1");
    EXPECT_EQ(got.gives_way, nullptr) << static_cast<int>(stage);
    EXPECT_EQ(got.place, Place::held);
  }
}

// Colleagues behind one address count under their own users and a browser's
// kept-alive connections under its user: a flood of single connections from
// many addresses takes from itself, never from them, while any of it is open.
TEST(ConnectionTable, AFloodFromManyAddressesTakesFromItselfBeforeColleaguesBehindOneAddress) {
  Table t(12);
  std::set<SessionBase*> honest;
  for (int i = 0; i < 4; ++i) honest.insert(t.open("10.0.0.1", Stage::header, "user " + std::to_string(i)).get());
  for (int i = 0; i < 6; ++i) honest.insert(t.open("10.0.0.2", Stage::header, "user 9").get());
  honest.insert(t.open("10.0.0.3", Stage::handler, "peer p", true).get());
  t.open("10.1.0.1", Stage::header);
  for (int i = 2; i < 40; ++i) {
    const auto got = t.newcomer("10.1.0." + std::to_string(i));
    ASSERT_NE(got.gives_way, nullptr) << i;
    EXPECT_FALSE(honest.contains(got.gives_way.get())) << i;
    t.table.remove(got.gives_way.get());
  }
}

// With no connection without an account open, a signed-in caller's idle
// connection gives way, of the caller holding the most.
TEST(ConnectionTable, OtherwiseTheCallerHoldingTheMostGivesAnIdleConnection) {
  Table t(5);
  std::set<SessionBase*> most;
  for (int i = 0; i < 3; ++i) most.insert(t.open("10.0.0.1", Stage::header, "user 1").get());
  t.open("10.0.0.1", Stage::header, "user 2");
  t.open("10.0.0.2", Stage::header, "user 3");
  const auto got = t.newcomer("10.0.0.5");
  ASSERT_NE(got.gives_way, nullptr);
  EXPECT_TRUE(most.contains(got.gives_way.get()));
}

// At the limit newcomers wait for room among max_connections / 16 (at least
// 8); refused ones drain among as many; past those a refusal is made at once,
// and a connection that gives way closes at once.
TEST(ConnectionTable, WaitingAndDrainingConnectionsAreBounded) {
  Table t(2);
  t.open("10.0.0.1", Stage::handler, "user 1", true);
  t.open("10.0.0.1", Stage::handler, "user 1", true);
  const std::size_t most = t.table.heldMost();
  ASSERT_EQ(most, 8u);
  int held = 0, refused = 0, at_once = 0;
  for (std::size_t i = 0; i < 3 * most; ++i) {
    auto c = std::make_shared<Fake>();
    t.kept.push_back(c);
    const auto got = t.table.admit(c, "10.0.0.2");
    if (got.at_once) {
      ++at_once;
    } else if (got.place == Place::held) {
      ++held;
      t.table.hold(c, ConnectionTable::Clock::now());
    } else if (got.place == Place::refused) {
      ++refused;
    }
  }
  EXPECT_EQ(held, 8);
  EXPECT_EQ(refused, 8);
  EXPECT_EQ(at_once, 8);
  EXPECT_EQ(t.table.draining(), 8u);
  // Their time up, those waiting are refused at once: as many drain already.
  const auto left = t.table.leaveWaitingRoom(ConnectionTable::Clock::now(), false);
  ASSERT_EQ(left.size(), 8u);
  for (const auto& l : left) EXPECT_TRUE(l.at_once && !l.served);
  EXPECT_EQ(t.table.draining(), 8u);
  // A connection that gives way now closes at once.
  Table u(1);
  u.open("10.0.0.1", Stage::header);
  for (int i = 0; i < 8; ++i) {
    const auto got = u.newcomer("10.0.1." + std::to_string(i));
    ASSERT_NE(got.gives_way, nullptr);
    EXPECT_TRUE(got.gives_way_drains);
  }
  const auto got = u.newcomer("10.0.2.1");
  ASSERT_NE(got.gives_way, nullptr);
  EXPECT_FALSE(got.gives_way_drains);
}

}  // namespace connection_table_test

}  // namespace unit_platform_http
