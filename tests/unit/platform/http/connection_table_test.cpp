// The connection table at the connection limit: who gives its place up to a
// newcomer, in the order the table follows, each holder's share, and how many
// wait for room or drain.

#include "platform/http/connection_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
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
    // Under way, or waiting, for a while.
    c->stage_since = c->stage_since - 2 * kInUse;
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

// A signed-in caller's handler (a caller at work) never gives way, whichever
// address holds the most: the newcomer waits for room. Its body's sender or
// its answer's reader does once what it takes is measured.
TEST(ConnectionTable, ASignedInCallersHandlerNeverGivesWay) {
  for (Stage stage : {Stage::body, Stage::handler, Stage::answer}) {
    for (bool measured : {false, true}) {
      Table t(3);
      for (int i = 0; i < 3; ++i) {
        auto c = t.open("10.0.0.1", stage, "user " + std::to_string(i % 2), true);
        if (measured) c->taking = 1;
      }
      const auto got = t.newcomer("10.9.0.1");
      const bool gives = measured && stage != Stage::handler;
      EXPECT_EQ(got.gives_way != nullptr, gives) << static_cast<int>(stage) << ", measured " << measured;
      EXPECT_EQ(got.place, gives ? Place::open : Place::held) << static_cast<int>(stage) << ", measured " << measured;
    }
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
         for (int i = 0; i < 8; ++i) t.open("10.2.0." + std::to_string(i), Stage::handler)->standing = 12;
         return nullptr;
       }},
      {"a signed-in caller's requests in progress not while nothing measured says what they take",
       [](Table& t) {
         for (Stage s : {Stage::body, Stage::handler, Stage::answer}) t.open("10.0.0.1", s, "user 1", true);
         return nullptr;
       }},
      {"an idle one of a caller past its share as one without an account, the longest idle first",
       [](Table& t) {
         t.open("10.2.0.1", Stage::idle);
         for (int i = 0; i < 8; ++i) t.open("10.0.0.1", Stage::handler, "user 1", true);
         auto past = t.open("10.0.0.1", Stage::idle, "user 1");
         past->stage_since = past->stage_since - 10 * kInUse;
         return past;
       }},
      {"a caller within its share's idle one only after one without an account idle less long",
       [](Table& t) {
         auto longest = t.open("10.0.0.1", Stage::idle, "user 1");
         longest->stage_since = longest->stage_since - 10 * kInUse;
         return t.open("10.2.0.1", Stage::idle);
       }},
      {"then the body's sender or answer's reader taking the least",
       [](Table& t) {
         for (int i = 0; i < 2; ++i) {
           t.open("10.0.0.1", Stage::answer, "user 1", true)->taking = 5000;
           t.open("10.0.0.2", Stage::body, "user 2", true)->taking = 3000;
         }
         t.open("10.0.0.3", Stage::answer, "user 3", true);
         auto least = t.open("10.0.0.3", Stage::answer, "user 3", true);
         least->taking = 1000;
         return least;
       }},
      {"of those, not a signed-in caller's holding less than two more connections than the newcomer's address",
       [](Table& t) {
         t.open("10.0.0.3", Stage::answer, "user 3", true)->taking = 1000;
         return nullptr;
       }},
      {"not a handler",
       [](Table& t) {
         t.open("10.0.0.3", Stage::handler, "user 3", true);
         return nullptr;
       }},
      {"of those, one without an account before a signed-in caller's taking less",
       [](Table& t) {
         for (int i = 0; i < 2; ++i) t.open("10.0.0.1", Stage::answer, "user 1", true)->taking = 10;
         auto without = t.open("10.2.0.1", Stage::answer);
         without->taking = 5000;
         without->standing = vd::http::detail_server::kNeverSeen;
         return without;
       }},
      {"a caller past its share's before one taking less, to any newcomer",
       [](Table& t) {
         t.open("10.0.0.2", Stage::answer, "user 2", true)->taking = 10;
         for (int i = 0; i < 8; ++i) t.open("10.0.0.1", Stage::handler, "user 1", true);
         auto past = t.open("10.0.0.1", Stage::body, "user 1", true);
         past->taking = 5000;
         past->stage_since = past->stage_since - 2 * kInUse;
         return past;
       }},
      {"of those, the caller's holding the most before one taking less",
       [](Table& t) {
         for (int i = 0; i < 2; ++i) t.open("10.0.0.2", Stage::answer, "user 2", true)->taking = 10;
         for (int i = 0; i < 3; ++i) t.open("10.0.0.1", Stage::handler, "user 1", true);
         auto most = t.open("10.0.0.1", Stage::answer, "user 1", true);
         most->taking = 5000;
         return most;
       }},
      {"not a signed-in caller's idle one while a reader too new to be weighed may be taken: the newcomer waits",
       [](Table& t) {
         t.open("10.0.0.1", Stage::idle, "user 1");
         for (int i = 0; i < 2; ++i) t.open("10.0.0.2", Stage::handler, "user 2", true);
         t.open("10.0.0.2", Stage::answer, "user 2", true)->stage_since = ticksNow() - kInUse / 2;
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
  for (unsigned standing : {13u, 19u, 13u, 19u, 13u, 15u, 13u, 13u}) {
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

// A signed-in caller's share weighs at the limit only: below it the caller
// takes one connection more and gives nothing up; at the limit one more of
// its own makes its longest idle connection give way, or, where all of them
// are busy, is refused (and stays under its address).
TEST(ConnectionTable, ASignedInCallerIsHeldToItsShareAtTheLimitOnly) {
  Table t(24);
  ASSERT_EQ(t.table.share(), 8u);
  for (int i = 0; i < 6; ++i) t.open("10.0.0." + std::to_string(i % 3), Stage::answer, "user 1", true);
  const auto older_idle = t.open("10.0.0.1", Stage::idle, "user 1");
  t.open("10.0.0.2", Stage::idle, "user 1");
  auto one_more = [&t] {
    auto c = std::make_shared<Fake>();
    t.kept.push_back(c);
    EXPECT_EQ(t.table.admit(c, "10.0.0.3").place, Place::open);
    c->enter(Stage::handler);
    return std::pair{c, t.table.signIn(c.get(), "user 1")};
  };
  const auto [below, taken] = one_more();
  EXPECT_FALSE(taken.refused);
  EXPECT_EQ(taken.gives_way, nullptr);
  // The rest of the connections sent nothing yet: the caller's newcomers take their places.
  auto fill = [&t] {
    for (int i = 0; t.table.open() < t.table.maxConnections(); ++i) t.open("10.5.0." + std::to_string(i), Stage::fresh);
  };
  fill();
  const auto [first, joined] = one_more();
  EXPECT_FALSE(joined.refused);
  EXPECT_EQ(joined.gives_way, older_idle);
  // The other idle one goes, and then no more: refused.
  fill();
  EXPECT_NE(one_more().second.gives_way, nullptr);
  fill();
  const auto [refused, refusal] = one_more();
  EXPECT_TRUE(refusal.refused);
  EXPECT_EQ(refusal.gives_way, nullptr);
  // Another caller is not held to the first one's share.
  fill();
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

// Random sequences of every operation (seeded, so that a failure repeats):
// newcomers of a few addresses, sign-ins, waits, requests, bodies and answers
// taking more or less, clients gone, closes, the waiting room looked at as
// time goes by and at shutdown. After each step the table counts the places
// its own answers gave out: open, waiting for room, and draining (refused or
// given up), never more open than the limit nor more waiting than it holds.
TEST(ConnectionTable, RandomOperationsKeepItsCountsOfEveryPlace) {
  using Clock = ConnectionTable::Clock;
  constexpr Stage kStages[] = {Stage::answer, Stage::handler, Stage::body, Stage::idle, Stage::fresh, Stage::closing};
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    auto below = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::size_t limit = 1 + below(12);
    const std::size_t addresses = 2 + below(12);
    ConnectionTable table(limit, below(2) == 0 ? 0 : 6);
    std::map<std::shared_ptr<Fake>, Place> places;  // every connection in the table
    const Clock::time_point start = Clock::now();
    Clock::duration late{};  // how far the steps have moved the waiting room's clock
    auto some = [&](auto pick) -> std::shared_ptr<Fake> {
      std::vector<std::shared_ptr<Fake>> among;
      for (const auto& [c, place] : places)
        if (pick(place)) among.push_back(c);
      return among.empty() ? nullptr : among[below(among.size())];
    };
    auto givesWay = [&](const std::shared_ptr<SessionBase>& c) {
      if (c) places[std::static_pointer_cast<Fake>(c)] = Place::leaving;
    };
    for (int step = 0; step < 300; ++step) {
      const std::string what = "seed " + std::to_string(seed) + ", step " + std::to_string(step);
      switch (below(9)) {
        case 0:
        case 1: {  // a newcomer
          const std::string address = "10.0.0." + std::to_string(below(addresses));
          if (table.addressFull(address)) break;
          auto c = std::make_shared<Fake>();
          const auto got = table.admit(c, address);
          if (got.displaced) {
            auto displaced = std::static_pointer_cast<Fake>(got.displaced);
            if (got.displaced_at_once) {
              places.erase(displaced);
            } else {
              places[displaced] = Place::refused;
            }
          }
          givesWay(got.gives_way);
          if (got.at_once) break;
          places[c] = got.place;
          c->standing = static_cast<unsigned>(below(12));
          if (got.place == Place::held) table.hold(c, start + late + std::chrono::milliseconds(below(2000)));
          break;
        }
        case 2: {  // a request checked as a caller's
          auto c = some([](Place p) { return p == Place::open || p == Place::leaving || p == Place::gone; });
          if (c) givesWay(table.signIn(c.get(), "user " + std::to_string(below(3))).gives_way);
          break;
        }
        case 3:
        case 4: {  // what a connection does, since a while, taking more or less
          auto c = some([](Place p) { return p != Place::held; });
          if (!c) break;
          c->enter(kStages[below(std::size(kStages))]);
          c->stage_since = c->stage_since - static_cast<std::int64_t>(below(3)) * kInUse;
          c->taking = below(3) == 0 ? SessionBase::kUnmeasured : static_cast<std::uint32_t>(below(4096));
          c->signed_in = below(2) == 0;
          break;
        }
        case 5: {  // its client went away while its handler runs
          auto c = some([](Place p) { return p == Place::open; });
          if (c) {
            c->enter(Stage::handler);
            table.clientGone(c.get());
            places[c] = Place::gone;
          }
          break;
        }
        case 6: {  // a connection closes
          auto c = some([](Place p) { return p != Place::held; });
          if (c) {
            table.remove(c.get());
            places.erase(c);
          }
          break;
        }
        case 7:
        case 8: {  // the waiting room looked at, as time goes by (and at shutdown)
          late += std::chrono::milliseconds(below(700));
          for (const auto& left : table.leaveWaitingRoom(start + late, below(40) == 0)) {
            auto c = std::static_pointer_cast<Fake>(left.session);
            givesWay(left.gives_way);
            if (left.served) {
              places[c] = Place::open;
            } else if (left.at_once) {
              places.erase(c);
            } else {
              places[c] = Place::refused;
            }
          }
          break;
        }
      }
      auto count = [&](auto pick) {
        return static_cast<std::size_t>(
            std::count_if(places.begin(), places.end(), [&](const auto& p) { return pick(p.second); }));
      };
      ASSERT_EQ(table.open(), count([](Place p) { return p == Place::open; })) << what;
      ASSERT_EQ(table.waiting(), count([](Place p) { return p == Place::held; })) << what;
      ASSERT_EQ(table.draining(), count([](Place p) { return p == Place::leaving || p == Place::refused; })) << what;
      ASSERT_EQ(table.all().size(), places.size()) << what;
      ASSERT_LE(table.open(), limit) << what;
      ASSERT_LE(table.waiting(), table.heldMost()) << what;
    }
    // Those waiting refused, every connection closed: nothing is left.
    for (const auto& left : table.leaveWaitingRoom(start + late, true)) {
      if (!left.at_once) table.remove(left.session.get());
      places.erase(std::static_pointer_cast<Fake>(left.session));
    }
    for (const auto& [c, place] : places) table.remove(c.get());
    EXPECT_EQ(table.open(), 0u) << seed;
    EXPECT_EQ(table.draining(), 0u) << seed;
    EXPECT_TRUE(table.all().empty()) << seed;
  }
}

}  // namespace connection_table_test

}  // namespace unit_platform_http
