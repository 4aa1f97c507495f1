// The connection table at the connection limit: who gives its place up to a
// newcomer, in the order the table follows, each holder's share, and how many
// wait for room or drain.

#include "platform/http/connection_table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace unit_platform_http {

namespace connection_table_test {

using vd::http::detail_server::ConnectionTable;
using vd::http::detail_server::kAboutToAsk;
using vd::http::detail_server::kInUse;
using vd::http::detail_server::SessionBase;
using vd::http::detail_server::Stage;
using vd::http::detail_server::ticksNow;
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

  // A connection of `address` doing `stage` (waiting for a request: for
  // longer than one in use); under `caller` once a request of that caller
  // was checked on it, whose request is in progress when `in_request`. Its
  // request began while its address was busy.
  std::shared_ptr<Fake> open(const std::string& address, Stage stage, const std::string& caller = {},
                             bool in_request = false) {
    auto c = std::make_shared<Fake>();
    EXPECT_EQ(table.admit(c, address).place, Place::open);
    if (!caller.empty()) {
      EXPECT_FALSE(table.signIn(c.get(), caller).refused);
    }
    c->enter(stage);
    if (stage >= Stage::idle) c->stage_since = c->stage_since - 2 * kInUse;
    c->signed_in = in_request;
    c->standing = 0;
    kept.push_back(c);
    return c;
  }
  // `address` was active just now (a connection taken and closed).
  void touch(const std::string& address) {
    auto c = std::make_shared<Fake>();
    table.admit(c, address);
    table.remove(c.get());
  }
  // `n` requests in progress of signed-in callers, one each, from addresses
  // of their own: they never give way.
  void busy(int n) {
    for (int i = 0; i < n; ++i)
      open("10.250.0." + std::to_string(i), Stage::handler, "busy " + std::to_string(i), true);
  }
  // What becomes of a newcomer of `address`; served, it sends nothing for
  // longer than one in use, and asks again and again as a flooder does.
  ConnectionTable::Admission newcomer(const std::string& address) {
    auto c = std::make_shared<Fake>();
    kept.push_back(c);
    auto got = table.admit(c, address);
    c->stage_since = c->stage_since - 2 * kInUse;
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
  for (int i = 0; i < 4; ++i) honest.insert(t.open("10.0.0.1", Stage::idle, "user " + std::to_string(i)).get());
  for (int i = 0; i < 6; ++i) honest.insert(t.open("10.0.0.2", Stage::idle, "user 9").get());
  honest.insert(t.open("10.0.0.3", Stage::handler, "peer p", true).get());
  t.open("10.1.0.1", Stage::fresh);
  for (int i = 2; i < 40; ++i) {
    const auto got = t.newcomer("10.1.0." + std::to_string(i));
    ASSERT_NE(got.gives_way, nullptr) << i;
    EXPECT_FALSE(honest.contains(got.gives_way.get())) << i;
    t.table.remove(got.gives_way.get());
  }
}

// With no connection that sent nothing yet, a signed-in caller's idle
// connection gives way: the longest idle, whichever caller holds the most.
TEST(ConnectionTable, OtherwiseTheLongestIdleConnectionOfAnyCallerGivesWay) {
  Table t(5);
  const auto longest = t.open("10.0.0.1", Stage::idle, "user 2");
  for (int i = 0; i < 3; ++i) t.open("10.0.0.1", Stage::idle, "user 1");
  t.open("10.0.0.2", Stage::idle, "user 3");
  const auto got = t.newcomer("10.0.0.5");
  EXPECT_EQ(got.gives_way, longest);
}

// Who gives way to a newcomer at the limit, in the table's order: each case
// fills a table of 24 (a share of 8), the rest with signed-in requests in
// progress, and names the connection that gives way (none: the newcomer
// waits for room).
TEST(ConnectionTable, WhoMakesRoomFollowsOneOrder) {
  using Fill = std::function<std::shared_ptr<Fake>(Table&)>;
  struct Case {
    std::string name;
    Fill fill;
    std::string newcomer = "10.9.0.1";
  } cases[] = {
      {"a connection that sent nothing yet, before an older idle one",
       [](Table& t) {
         t.open("10.0.0.1", Stage::idle, "user 1");
         return t.open("10.1.0.1", Stage::fresh);
       }},
      {"of those that sent nothing yet, the longest waiting",
       [](Table& t) {
         auto first = t.open("10.1.0.1", Stage::fresh);
         t.open("10.1.0.2", Stage::fresh);
         return first;
       }},
      {"a closing connection before one that sent nothing yet",
       [](Table& t) {
         t.open("10.1.0.1", Stage::fresh);
         return t.open("10.1.0.2", Stage::closing);
       }},
      {"an idle one of any caller, the longest idle, before the caller holding the most",
       [](Table& t) {
         auto longest = t.open("10.0.0.1", Stage::idle, "user 1");
         for (int i = 0; i < 4; ++i) t.open("10.0.0.2", Stage::idle, "user 2");
         return longest;
       }},
      {"a signed-in caller's idle one before a sign-in in its handler, a body or an answer without an account",
       [](Table& t) {
         for (Stage s : {Stage::handler, Stage::body, Stage::answer}) t.open("10.2.0.1", s);
         return t.open("10.0.0.1", Stage::idle, "user 1");
       }},
      {"not one waiting for less than a second, new or idle: it is in use",
       [](Table& t) {
         t.open("10.1.0.1", Stage::fresh)->stage_since = ticksNow();
         t.open("10.0.0.1", Stage::idle, "user 1")->stage_since = ticksNow();
         return nullptr;
       }},
      {"an idle one without an account to a newcomer that had been quieter",
       [](Table& t) {
         auto person = t.open("10.2.0.1", Stage::idle);
         person->standing = 12;
         return person;
       }},
      {"an idle one without an account not to a flooder that asked again at once",
       [](Table& t) {
         t.touch("10.9.0.1");
         t.open("10.2.0.1", Stage::idle)->standing = 12;
         return nullptr;
       }},
      {"without an account, of an address holding two more, the least along first",
       [](Table& t) {
         t.open("10.2.0.1", Stage::answer);
         t.open("10.2.0.1", Stage::handler);
         return t.open("10.2.0.1", Stage::body);
       }},
      {"not a request without an account while a new connection is about to be takeable",
       [](Table& t) {
         t.open("10.1.0.1", Stage::fresh)->stage_since = ticksNow();
         t.open("10.2.0.1", Stage::handler);
         t.open("10.2.0.1", Stage::handler);
         return nullptr;
       }},
      {"past a share of connections without an account, one of theirs before a signed-in caller's idle one",
       [](Table& t) {
         t.open("10.0.0.1", Stage::idle, "user 1");
         for (int i = 0; i < 7; ++i) t.open("10.2.0." + std::to_string(i), Stage::handler);
         return t.open("10.2.0.7", Stage::body);
       }},
      {"past a share of connections without an account, not a signed-in caller's idle one to a flooder",
       [](Table& t) {
         t.touch("10.9.0.1");
         t.open("10.0.0.1", Stage::idle, "user 1");
         for (int i = 0; i < 8; ++i) t.open("10.2.0." + std::to_string(i), Stage::handler);
         return nullptr;
       }},
      {"a signed-in caller's requests in progress never",
       [](Table& t) {
         for (Stage s : {Stage::body, Stage::handler, Stage::answer}) t.open("10.0.0.1", s, "user 1", true);
         return nullptr;
       }},
      {"an address at its share only its own: another's that sent nothing stays",
       [](Table& t) {
         t.open("10.1.0.1", Stage::fresh);
         for (int i = 0; i < 7; ++i) t.open("10.9.0.1", Stage::handler);
         return t.open("10.9.0.1", Stage::idle);
       }},
      {"an address at its share, none of its own waiting: none",
       [](Table& t) {
         t.open("10.1.0.1", Stage::fresh);
         for (int i = 0; i < 8; ++i) t.open("10.9.0.1", Stage::handler);
         return nullptr;
       }},
  };
  for (const Case& c : cases) {
    Table t(24);
    const auto expected = c.fill(t);
    t.busy(24 - static_cast<int>(t.kept.size()));
    const auto got = t.newcomer(c.newcomer);
    EXPECT_EQ(got.gives_way, expected) << c.name;
    if (!expected) {
      EXPECT_EQ(got.place, Place::held) << c.name;
    }
  }
}

// A newcomer that waits takes a request without an account only once no new
// connection that came before it is about to be one that sent nothing: it
// waits for those, not for the ones that came after it.
TEST(ConnectionTable, AWaitingNewcomerWaitsOnlyForNewConnectionsThatCameBeforeIt) {
  Table t(24);
  const auto first = t.open("10.1.0.1", Stage::fresh);
  first->stage_since = ticksNow();
  t.open("10.2.0.1", Stage::handler);
  const auto request = t.open("10.2.0.1", Stage::body);
  t.busy(24 - static_cast<int>(t.kept.size()));
  auto waiting = std::make_shared<Fake>();
  ASSERT_EQ(t.table.admit(waiting, "10.9.0.1").place, Place::held);
  t.table.hold(waiting, ConnectionTable::Clock::now() + std::chrono::seconds(10));
  EXPECT_TRUE(t.table.leaveWaitingRoom(ConnectionTable::Clock::now(), false).empty());
  // The new connection that came before it sent its request; another came since.
  t.table.remove(first.get());
  t.open("10.1.0.2", Stage::fresh)->stage_since = ticksNow() + kAboutToAsk / 10;
  const auto left = t.table.leaveWaitingRoom(ConnectionTable::Clock::now(), false);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].served);
  EXPECT_EQ(left[0].gives_way, request);
}

// Those waiting for room are served the quietest first (by their addresses'
// quietness when they came), then the longest waiting; one more, where as
// many wait, takes the place of the newest of the least quiet, and only
// where it had been as quiet or quieter: a burst of newcomers from addresses
// never seen (a flood's first connections) keeps no later one out.
TEST(ConnectionTable, TheWaitingRoomServesTheQuietestFirstThenTheLongestWaiting) {
  Table t(2);
  const auto busy = t.open("10.0.0.1", Stage::handler, "user 1", true);
  t.open("10.0.0.2", Stage::handler, "user 2", true);
  t.touch("10.9.0.1");
  std::vector<std::shared_ptr<Fake>> waiting;
  for (unsigned standing : {3u, 9u, 3u, 9u, 3u, 5u, 3u, 3u}) {
    auto c = std::make_shared<Fake>();
    ASSERT_EQ(t.table.admit(c, "10.1.0." + std::to_string(waiting.size())).place, Place::held);
    c->standing = standing;
    t.table.hold(c, ConnectionTable::Clock::now() + std::chrono::seconds(10));
    waiting.push_back(c);
  }
  // Full: a flooder no quieter than the least quiet is refused; a quieter
  // one waits in the place of the newest of the least quiet.
  auto flooder = std::make_shared<Fake>();
  const auto refused = t.table.admit(flooder, "10.9.0.1");
  EXPECT_EQ(refused.place, Place::refused);
  EXPECT_EQ(refused.displaced, nullptr);
  auto person = std::make_shared<Fake>();
  const auto displacing = t.table.admit(person, "10.9.0.2");
  EXPECT_EQ(displacing.place, Place::held);
  EXPECT_EQ(displacing.displaced, waiting[7]);
  t.table.hold(person, ConnectionTable::Clock::now() + std::chrono::seconds(10));
  // Served one at a time, as places come.
  std::vector<std::shared_ptr<SessionBase>> served;
  auto room = busy;
  for (int i = 0; i < 4; ++i) {
    t.table.remove(room.get());
    const auto left = t.table.leaveWaitingRoom(ConnectionTable::Clock::now(), false);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].served);
    served.push_back(left[0].session);
    room = std::static_pointer_cast<Fake>(left[0].session);
  }
  const std::vector<std::shared_ptr<SessionBase>> expected{person, waiting[1], waiting[3], waiting[5]};
  EXPECT_EQ(served, expected);

  Table burst(1);
  burst.open("10.0.0.1", Stage::handler, "user 1", true);
  burst.touch("10.9.0.1");
  std::shared_ptr<Fake> newest;
  for (int i = 0; i < 8; ++i) {
    newest = std::make_shared<Fake>();
    ASSERT_EQ(burst.table.admit(newest, "10.1.0." + std::to_string(i)).place, Place::held);
    burst.table.hold(newest, ConnectionTable::Clock::now() + std::chrono::seconds(10));
  }
  auto later = std::make_shared<Fake>();
  const auto in_place = burst.table.admit(later, "10.2.0.1");
  EXPECT_EQ(in_place.place, Place::held);
  EXPECT_EQ(in_place.displaced, newest);
  burst.table.hold(later, ConnectionTable::Clock::now() + std::chrono::seconds(10));
  auto again = std::make_shared<Fake>();
  EXPECT_EQ(burst.table.admit(again, "10.9.0.1").place, Place::refused);
}

// A signed-in caller holds at most its share of the connections: one more of
// its own makes its longest idle connection give way, or, where all of them
// are busy, is refused (and stays under its address).
TEST(ConnectionTable, ASignedInCallerNeverHoldsMoreThanItsShare) {
  Table t(100);
  ASSERT_EQ(t.table.share(), 12u);
  std::vector<std::shared_ptr<Fake>> own;
  for (int i = 0; i < 10; ++i) own.push_back(t.open("10.0.0." + std::to_string(i % 3), Stage::answer, "user 1", true));
  const auto older_idle = t.open("10.0.0.1", Stage::idle, "user 1");
  t.open("10.0.0.2", Stage::idle, "user 1");
  auto one_more = [&t] {
    auto c = std::make_shared<Fake>();
    t.kept.push_back(c);
    EXPECT_EQ(t.table.admit(c, "10.0.0.3").place, Place::open);
    c->enter(Stage::handler);
    return std::pair{c, t.table.signIn(c.get(), "user 1")};
  };
  const auto [first, joined] = one_more();
  EXPECT_FALSE(joined.refused);
  EXPECT_EQ(joined.gives_way, older_idle);
  t.table.remove(older_idle.get());
  // The other idle one goes, and then no more: refused.
  EXPECT_NE(one_more().second.gives_way, nullptr);
  const auto [refused, refusal] = one_more();
  EXPECT_TRUE(refusal.refused);
  EXPECT_EQ(refusal.gives_way, nullptr);
  // Another caller is not held to the first one's share.
  auto other = std::make_shared<Fake>();
  t.kept.push_back(other);
  t.table.admit(other, "10.0.0.3");
  EXPECT_FALSE(t.table.signIn(other.get(), "user 2").refused);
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
  int refused = 0, at_once = 0;
  for (std::size_t i = 0; i < 3 * most; ++i) {
    auto c = std::make_shared<Fake>();
    t.kept.push_back(c);
    const auto got = t.table.admit(c, "10.0.0.2");
    // Past those waiting one is refused: the newcomer, or the newest waiting
    // (no quieter) in whose place it waits.
    if (got.displaced) ++(got.displaced_at_once ? at_once : refused);
    if (got.at_once) {
      ++at_once;
    } else if (got.place == Place::held) {
      t.table.hold(c, ConnectionTable::Clock::now());
    } else if (got.place == Place::refused) {
      ++refused;
    }
  }
  EXPECT_EQ(t.table.waiting(), 8u);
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
  u.open("10.0.0.1", Stage::fresh);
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
