#include "api/request_turns.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace unit_api {

namespace request_turns_test {

using vd::api::CallerKind;
using vd::api::RequestTurns;

inline RequestTurns::Caps caps(std::int64_t per_user, std::int64_t per_peer, int wait_ms, std::int64_t peers = 0) {
  return RequestTurns::Caps{per_user, per_peer, peers, std::chrono::milliseconds(wait_ms)};
}

// Waits (up to 2 s) until `done` holds.
template <class Done>
bool eventually(Done done) {
  for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

}  // namespace request_turns_test

namespace rtt = request_turns_test;

// A caller holds at most its cap of turns; as many more wait, and one of
// them gets the turn given back; beyond those a request is refused at once,
// and a waiter whose wait ends unserved is refused. Other callers, a peer of
// the same text and the caller's own next requests are served as before.
TEST(RequestTurns, ACallerHoldsItsCapAsManyWaitTheRestAreRefused) {
  rtt::RequestTurns turns([] { return rtt::caps(2, 3, 2000); });
  std::vector<rtt::RequestTurns::Turn> held;
  held.push_back(turns.enter(rtt::CallerKind::User, "u"));
  held.push_back(turns.enter(rtt::CallerKind::User, "u"));
  ASSERT_TRUE(held[0] && held[1]);
  EXPECT_EQ(turns.held(rtt::CallerKind::User, "u"), 2);

  // Two wait: the first given back serves one of them, the second another.
  std::atomic<int> served{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (auto t = turns.enter(rtt::CallerKind::User, "u")) ++served;
    });
  }
  for (int i = 0; i < 400 && turns.waiting(rtt::CallerKind::User, "u") < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(turns.waiting(rtt::CallerKind::User, "u"), 2);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(turns.enter(rtt::CallerKind::User, "u"));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));

  // Others are not held up meanwhile.
  EXPECT_TRUE(turns.enter(rtt::CallerKind::User, "v"));
  auto peer = turns.enter(rtt::CallerKind::Peer, "u");
  EXPECT_TRUE(peer);
  EXPECT_TRUE(turns.enter(rtt::CallerKind::Address, "u"));

  held.clear();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(served, 2);
  EXPECT_EQ(turns.held(rtt::CallerKind::User, "u"), 0);

  // A wait that ends unserved is a refusal.
  rtt::RequestTurns brief([] { return rtt::caps(1, 1, 50); });
  auto only = brief.enter(rtt::CallerKind::Peer, "p");
  ASSERT_TRUE(only);
  EXPECT_FALSE(brief.enter(rtt::CallerKind::Peer, "p"));
  only = rtt::RequestTurns::Turn();
  EXPECT_TRUE(brief.enter(rtt::CallerKind::Peer, "p"));
}

// A caller beyond its share borrows turns while the server has room and
// nobody else waits. Borrowed turns count as its own: once the room is gone,
// its next request waits until its holding is below its share again.
TEST(RequestTurns, ACallerBorrowsTurnsNobodyElseWantsAndTheyCount) {
  std::atomic<bool> room{true};
  rtt::RequestTurns turns([] { return rtt::caps(2, 2, 2000); });
  turns.readRoomFrom([&] { return rtt::RequestTurns::Room{room.load(), room.load()}; });
  std::vector<rtt::RequestTurns::Turn> held;
  for (int i = 0; i < 6; ++i) held.push_back(turns.enter(rtt::CallerKind::User, "u"));
  for (const auto& t : held) EXPECT_TRUE(t);
  EXPECT_EQ(turns.held(rtt::CallerKind::User, "u"), 6);

  room = false;
  std::atomic<bool> served{false};
  std::thread next([&] {
    auto t = turns.enter(rtt::CallerKind::User, "u");
    served = static_cast<bool>(t);
  });
  ASSERT_TRUE(rtt::eventually([&] { return turns.waiting(rtt::CallerKind::User, "u") == 1; }));
  // Down to its share: still held to it.
  held.resize(2);
  EXPECT_EQ(turns.waiting(rtt::CallerKind::User, "u"), 1);
  EXPECT_FALSE(served);
  held.resize(1);
  next.join();
  EXPECT_TRUE(served);
}

// A caller alone whose requests lack only connections waits past its waiting
// share, and is served as its turns come back; past it a request is refused
// at once when half the threads are busy or another caller waits.
TEST(RequestTurns, PastItsWaitingShareACallerAloneWaitsWhileThreadsAreFree) {
  std::atomic<bool> threads{true};
  rtt::RequestTurns turns([] { return rtt::caps(1, 1, 5000); });
  turns.readRoomFrom([&] { return rtt::RequestTurns::Room{threads.load(), false}; });
  auto mine = turns.enter(rtt::CallerKind::User, "u");
  ASSERT_TRUE(mine);
  std::atomic<int> served{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (auto t = turns.enter(rtt::CallerKind::User, "u")) ++served;
    });
  }
  ASSERT_TRUE(rtt::eventually([&] { return turns.waiting(rtt::CallerKind::User, "u") == 3; }));

  const auto refusedAtOnce = [&](const char* caller) {
    auto attempt = std::async(std::launch::async, [&] { return !turns.enter(rtt::CallerKind::User, caller); });
    return attempt.wait_for(std::chrono::seconds(2)) == std::future_status::ready && attempt.get();
  };
  threads = false;
  EXPECT_TRUE(refusedAtOnce("u")) << "half the threads busy";
  threads = true;
  auto theirs = turns.enter(rtt::CallerKind::User, "v");
  std::thread their_waiter([&] {
    if (auto t = turns.enter(rtt::CallerKind::User, "v")) ++served;
  });
  ASSERT_TRUE(rtt::eventually([&] { return turns.waiting(rtt::CallerKind::User, "v") == 1; }));
  EXPECT_TRUE(refusedAtOnce("u")) << "another caller waits";

  theirs = rtt::RequestTurns::Turn();
  their_waiter.join();
  mine = rtt::RequestTurns::Turn();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(served, 4);
}

// Borrowing stops while another caller waits for a turn, and goes on once
// none waits.
TEST(RequestTurns, NoTurnIsLentWhileAnotherCallerWaits) {
  std::atomic<bool> room{false};
  std::atomic<int> wait_ms{5000};
  rtt::RequestTurns turns([&] { return rtt::caps(1, 1, wait_ms); });
  turns.readRoomFrom([&] { return rtt::RequestTurns::Room{room.load(), room.load()}; });
  auto mine = turns.enter(rtt::CallerKind::User, "u");
  auto theirs = turns.enter(rtt::CallerKind::User, "v");
  ASSERT_TRUE(mine && theirs);
  std::atomic<bool> they_were_served{false};
  std::thread waiter([&] { they_were_served = static_cast<bool>(turns.enter(rtt::CallerKind::User, "v")); });
  ASSERT_TRUE(rtt::eventually([&] { return turns.waiting(rtt::CallerKind::User, "v") == 1; }));

  room = true;
  wait_ms = 50;
  EXPECT_FALSE(turns.enter(rtt::CallerKind::User, "u"));
  auto address = turns.enter(rtt::CallerKind::Address, "a");  // within its own share
  EXPECT_TRUE(address);
  EXPECT_FALSE(turns.enter(rtt::CallerKind::Address, "a"));

  theirs = rtt::RequestTurns::Turn();
  waiter.join();
  EXPECT_TRUE(they_were_served);
  auto borrowed = turns.enter(rtt::CallerKind::User, "u");
  EXPECT_TRUE(borrowed);
  EXPECT_EQ(turns.held(rtt::CallerKind::User, "u"), 2);
}

// The peers together hold at most their number of turns; a peer borrows
// only while they leave another peer's share free; a turn one peer gives
// back serves another peer's waiter; users are not held up by them.
TEST(RequestTurns, PeersTogetherHoldAtMostTheirNumber) {
  std::atomic<bool> room{true};
  std::atomic<int> wait_ms{5000};
  rtt::RequestTurns turns([&] { return rtt::caps(1, 2, wait_ms, 5); });
  turns.readRoomFrom([&] { return rtt::RequestTurns::Room{room.load(), room.load()}; });
  std::vector<rtt::RequestTurns::Turn> a;
  for (int i = 0; i < 3; ++i) a.push_back(turns.enter(rtt::CallerKind::Peer, "a"));  // the third borrowed
  for (const auto& t : a) ASSERT_TRUE(t);
  wait_ms = 50;
  EXPECT_FALSE(turns.enter(rtt::CallerKind::Peer, "a"));  // would leave less than a share free
  auto b1 = turns.enter(rtt::CallerKind::Peer, "b");
  auto b2 = turns.enter(rtt::CallerKind::Peer, "b");
  ASSERT_TRUE(b1 && b2);

  // The peers' number is reached: another peer, within its own share, waits.
  wait_ms = 5000;
  std::atomic<bool> c_served{false};
  std::thread c([&] { c_served = static_cast<bool>(turns.enter(rtt::CallerKind::Peer, "c")); });
  ASSERT_TRUE(rtt::eventually([&] { return turns.waiting(rtt::CallerKind::Peer, "c") == 1; }));
  EXPECT_TRUE(turns.enter(rtt::CallerKind::User, "a"));
  EXPECT_FALSE(c_served);

  a.pop_back();
  c.join();
  EXPECT_TRUE(c_served);
  EXPECT_EQ(turns.held(rtt::CallerKind::Peer, "a"), 2);

  // As many peers' requests wait as may hold a turn; further ones are refused at once.
  rtt::RequestTurns quick([] { return rtt::caps(1, 2, 5000, 2); });
  auto c1 = quick.enter(rtt::CallerKind::Peer, "c");
  auto d1 = quick.enter(rtt::CallerKind::Peer, "d");
  ASSERT_TRUE(c1 && d1);
  std::vector<std::thread> waiters;
  for (const char* who : {"c", "d"})
    waiters.emplace_back([&quick, who] { (void)quick.enter(rtt::CallerKind::Peer, who); });
  ASSERT_TRUE(rtt::eventually(
      [&] { return quick.waiting(rtt::CallerKind::Peer, "c") + quick.waiting(rtt::CallerKind::Peer, "d") == 2; }));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(quick.enter(rtt::CallerKind::Peer, "e"));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
  c1 = rtt::RequestTurns::Turn();
  d1 = rtt::RequestTurns::Turn();
  for (auto& w : waiters) w.join();
}

}  // namespace unit_api
