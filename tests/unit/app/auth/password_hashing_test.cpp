// The password hashing queue: keys served in turn, each key's share of the
// threads and of the waiting room, and the bound on keys waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/password_hashing.hpp"

namespace unit_app_auth {

using vd::app::PasswordHashing;

namespace password_hashing_test {

// Waits (up to a minute) for `done`; false when it never came.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Hashes of the test: each takes its place in the queue on the calling
// thread (so they arrive in call order), then waits for its turn on a thread
// of its own; they record the order in which they ran, and those added with
// `hold` wait at a gate while they run.
class Hashes {
 public:
  explicit Hashes(PasswordHashing& queue) : queue_(queue) {}
  ~Hashes() { join(); }

  void add(const std::string& key, const std::string& name, bool hold = false) {
    auto place = queue_.enter(key);
    if (!place) {
      refuse(name);
      return;
    }
    threads_.emplace_back([this, name, hold, place = std::move(*place)]() mutable {
      const bool ran = place.run([&] {
        {
          std::lock_guard lk(mu_);
          order_.push_back(name);
        }
        ++started_;
        if (hold) gate_.wait();
      });
      if (!ran) refuse(name);
    });
  }
  void join() {
    if (!opened_.exchange(true)) gate_.count_down();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  std::size_t started() const { return started_.load(); }
  std::vector<std::string> order() {
    std::lock_guard lk(mu_);
    return order_;
  }
  std::vector<std::string> refused() {
    std::lock_guard lk(mu_);
    return refused_;
  }

 private:
  void refuse(const std::string& name) {
    std::lock_guard lk(mu_);
    refused_.push_back(name);
  }

  PasswordHashing& queue_;
  std::latch gate_{1};
  std::atomic<bool> opened_{false};
  std::atomic<std::size_t> started_{0};
  std::mutex mu_;
  std::vector<std::string> order_, refused_;
  std::vector<std::thread> threads_;
};

PasswordHashing::Limits limits(std::size_t threads, std::size_t running_per_key, std::size_t waiting_per_key,
                               std::size_t room, std::size_t remembered = 64) {
  PasswordHashing::Limits l;
  l.threads = threads;
  l.running_per_key = running_per_key;
  l.waiting_per_key = waiting_per_key;
  l.room = room;
  l.remembered = remembered;
  return l;
}

}  // namespace password_hashing_test

using password_hashing_test::eventually;
using password_hashing_test::Hashes;
using password_hashing_test::limits;

TEST(PasswordHashing, KeysAreServedInTurnAndANewKeyBeforeThoseServedLately) {
  PasswordHashing queue(limits(1, 1, 8, 64));
  Hashes hashes(queue);
  // The one thread is busy with a hash of "a"; then a flood of "a" waits, and
  // "b" and "c" arrive behind it.
  hashes.add("a", "a0", true);
  ASSERT_TRUE(eventually([&] { return hashes.started() == 1; }));
  for (const char* name : {"a1", "a2", "a3"}) hashes.add("a", name);
  hashes.add("b", "b1");
  hashes.add("b", "b2");
  hashes.add("c", "c1");
  ASSERT_TRUE(eventually([&] { return queue.ready() == 6; }));
  hashes.join();
  EXPECT_EQ(hashes.order(), (std::vector<std::string>{"a0", "b1", "c1", "a1", "b2", "a2", "a3"}));
  EXPECT_TRUE(hashes.refused().empty());
}

TEST(PasswordHashing, AKeyComingBackAfterItsHashesEndedWaitsBehindThoseWhoseTurnIsOlderWhileItIsRemembered) {
  struct Case {
    std::size_t remembered;
    std::vector<std::string> order;
  } cases[] = {
      {64, {"x0", "g1", "h1", "f1"}},
      // Forgotten, it comes back as a key never served.
      {0, {"x0", "g1", "f1", "h1"}},
  };
  for (const Case& c : cases) {
    PasswordHashing queue(limits(1, 1, 8, 64, c.remembered));
    Hashes hashes(queue);
    // "f" had its turn a moment ago, and has nothing waiting.
    ASSERT_TRUE(queue.run("f", [] {}));
    hashes.add("x", "x0", true);
    ASSERT_TRUE(eventually([&] { return hashes.started() == 1; }));
    hashes.add("g", "g1");
    hashes.add("f", "f1");
    hashes.add("h", "h1");
    ASSERT_TRUE(eventually([&] { return queue.ready() == 3; }));
    hashes.join();
    EXPECT_EQ(hashes.order(), c.order) << "remembered " << c.remembered;
  }
}

TEST(PasswordHashing, AKeyRunsAndWaitsWithinItsShareAndLeavesTheOtherThreadsToOthers) {
  PasswordHashing queue(limits(4, 2, 2, 64));
  Hashes hashes(queue);
  hashes.add("flood", "f1", true);
  hashes.add("flood", "f2", true);
  ASSERT_TRUE(eventually([&] { return hashes.started() == 2; }));
  // Two of the key's hashes run; two more wait, though two threads are free.
  hashes.add("flood", "f3", true);
  hashes.add("flood", "f4", true);
  ASSERT_TRUE(eventually([&] { return queue.ready() == 2; }));
  // Past its share: refused at once.
  EXPECT_FALSE(queue.run("flood", [] {}));
  EXPECT_FALSE(queue.enter("flood").has_value());
  // The free threads serve the others meanwhile.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue.run("other", [] {}));
  EXPECT_EQ(hashes.started(), 2u);
  hashes.join();
  EXPECT_EQ(hashes.started(), 4u);
  EXPECT_TRUE(hashes.refused().empty());
}

TEST(PasswordHashing, AFullRoomTakesANewKeyFromTheKeyWithTheMostWaitingUpToOneKeyAPlace) {
  PasswordHashing queue(limits(1, 1, 3, 4));
  Hashes hashes(queue);
  hashes.add("busy", "busy", true);
  ASSERT_TRUE(eventually([&] { return hashes.started() == 1; }));
  hashes.add("a", "a1");
  hashes.add("a", "a2");
  // a's third place is taken before its work is known (as a sign-in takes it
  // before it reads the user).
  auto a3 = queue.enter("a");
  ASSERT_TRUE(a3.has_value());
  hashes.add("b", "b1");
  // The room is full: "c" takes a's newest place, "d" the next.
  hashes.add("c", "c1");
  bool ran = false;
  EXPECT_FALSE(a3->run([&] { ran = true; }));
  EXPECT_FALSE(ran);
  hashes.add("d", "d1");
  ASSERT_TRUE(eventually([&] { return !hashes.refused().empty(); }));
  EXPECT_EQ(hashes.refused(), (std::vector<std::string>{"a2"}));
  // One place each: a new key is refused, and so is a key's second.
  EXPECT_FALSE(queue.enter("e").has_value());
  EXPECT_FALSE(queue.enter("a").has_value());
  ASSERT_TRUE(eventually([&] { return queue.ready() == 4; }));
  hashes.join();
  EXPECT_EQ(hashes.order(), (std::vector<std::string>{"busy", "a1", "b1", "c1", "d1"}));
}

TEST(PasswordHashing, APlaceGivenBackUnusedLeavesItsRoomAndItsKeysLine) {
  PasswordHashing queue(limits(1, 1, 2, 2));
  Hashes hashes(queue);
  hashes.add("busy", "busy", true);
  ASSERT_TRUE(eventually([&] { return hashes.started() == 1; }));
  auto first = queue.enter("a");
  auto second = queue.enter("b");
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(queue.enter("c").has_value());
  first.reset();
  EXPECT_TRUE(queue.enter("c").has_value());
  // A hash waits behind b's unused place; once that is given back, it runs in its turn.
  hashes.add("b", "b2");
  second.reset();
  hashes.join();
  EXPECT_EQ(hashes.order(), (std::vector<std::string>{"busy", "b2"}));
  EXPECT_TRUE(hashes.refused().empty());
}

}  // namespace unit_app_auth
