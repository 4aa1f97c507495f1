#include "api/request_turns.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace unit_api {

namespace request_turns_test {

using vd::api::CallerKind;
using vd::api::RequestTurns;

inline RequestTurns::Caps caps(std::int64_t per_user, std::int64_t per_peer, int wait_ms) {
  return RequestTurns::Caps{per_user, per_peer, std::chrono::milliseconds(wait_ms)};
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

}  // namespace unit_api
