// The password hashing queue: keys served in turn, each key's share of the
// threads and of the waiting room, and the bound on keys waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/password_hashing.hpp"
#include "unit/platform/http/test_server.hpp"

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
// of its own; they record the order in which they ran and how many ended, and
// those added with `hold` wait while they run until they are let go.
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
        std::unique_lock lk(mu_);
        order_.push_back(name);
        ++started_;
        let_go_.wait(lk, [&] { return !hold || all_go_ || go_.contains(name); });
      });
      if (!ran) refuse(name);
      ++ended_;
    });
  }
  // Lets the held hash `name` end.
  void letGo(const std::string& name) {
    {
      std::lock_guard lk(mu_);
      go_.insert(name);
    }
    let_go_.notify_all();
  }
  void join() {
    {
      std::lock_guard lk(mu_);
      all_go_ = true;
    }
    let_go_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  std::size_t started() {
    std::lock_guard lk(mu_);
    return started_;
  }
  // Hashes whose callers have their answer (run or refused).
  std::size_t ended() const { return ended_.load(); }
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
  std::mutex mu_;
  std::condition_variable let_go_;
  std::set<std::string> go_;
  bool all_go_ = false;
  std::size_t started_ = 0;
  std::atomic<std::size_t> ended_{0};
  std::vector<std::string> order_, refused_;
  std::vector<std::thread> threads_;
};

// The queue's clock in the tests: it stands still until moved on, so that
// keys are as quiet as a test makes them.
class TestClock {
 public:
  std::function<PasswordHashing::Clock::time_point()> now() {
    return [this] { return PasswordHashing::Clock::time_point{} + std::chrono::hours(1) + elapsed_.load(); };
  }
  void advance(std::chrono::milliseconds by) { elapsed_ = elapsed_.load() + by; }

 private:
  std::atomic<std::chrono::milliseconds> elapsed_{std::chrono::milliseconds(0)};
};

PasswordHashing::Limits limits(std::size_t threads, std::size_t running_per_key, std::size_t waiting_per_key,
                               std::size_t room, std::size_t remembered = 64, TestClock* clock = nullptr) {
  static TestClock still;
  PasswordHashing::Limits l;
  l.threads = threads;
  l.running_per_key = running_per_key;
  l.waiting_per_key = waiting_per_key;
  l.room = room;
  l.remembered = remembered;
  l.now = (clock != nullptr ? clock : &still)->now();
  return l;
}

}  // namespace password_hashing_test

using password_hashing_test::eventually;
using password_hashing_test::Hashes;
using password_hashing_test::limits;
using password_hashing_test::TestClock;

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
      // Forgotten, it stands as every key not remembered (where the worst key
      // forgotten stood): with g and h, in the order they came.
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

TEST(PasswordHashing, AKeyAloneBorrowsEveryThreadButOneAndTheRoomAndIsHeldToItsShareOnceAnotherWaits) {
  PasswordHashing queue(limits(4, 2, 2, 8));
  Hashes hashes(queue);
  // Alone, a key's burst runs on three of the four threads and waits past its
  // waiting share: none refused.
  for (const char* name : {"a1", "a2", "a3", "a4", "a5", "a6"}) hashes.add("a", name, true);
  ASSERT_TRUE(eventually([&] { return hashes.started() == 3 && queue.ready() == 3; }));
  EXPECT_TRUE(hashes.refused().empty());

  // Another key waits (it has its place and reads its user): "a" takes no
  // more than its share, neither a thread that frees nor a place past its waiting share.
  auto b = queue.enter("b");
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(queue.enter("a").has_value());
  hashes.letGo("a1");
  ASSERT_TRUE(eventually([&] { return hashes.ended() == 1; }));
  EXPECT_EQ(hashes.started(), 3u) << "a2 and a3 run: a's share";
  // The other key's hash starts at once, on a free thread.
  EXPECT_TRUE(b->run([] {}));

  // Alone again, "a" borrows again.
  ASSERT_TRUE(eventually([&] { return hashes.started() == 4; }));
  EXPECT_TRUE(queue.enter("a").has_value());
  hashes.join();
  EXPECT_EQ(hashes.order().size(), 6u);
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

// A hash whose client's connection gave its place up (at the server's
// connection limit) leaves its place unmade, and its caller is answered at
// once, while the thread is still busy; the hash beside it runs in its turn.
TEST(PasswordHashing, AHashWhoseConnectionGaveWayLeavesItsPlaceUnmade) {
  PasswordHashing queue(limits(1, 1, 4, 4));
  Hashes hashes(queue);
  hashes.add("busy", "busy", true);
  ASSERT_TRUE(eventually([&] { return hashes.started() == 1; }));
  std::atomic<int> made{0};
  vd::http::ServerOptions opt;
  opt.max_connections = 2;
  unit_platform_http::RunningServer server(
      [&](vd::http::ResponseWriter& w, vd::http::Request& r) {
        if (r.path() != "/sign-in") return w.write("ok");
        auto place = queue.enter("address");
        w.write(place && place->run([&] { ++made; }) ? "made" : "refused");
      },
      opt);
  using unit_platform_http::RawSocket;
  std::vector<std::unique_ptr<RawSocket>> signing_in;
  for (int i = 0; i < 2; ++i) {
    signing_in.push_back(std::make_unique<RawSocket>(server.server().port(), "127.0.0.2"));
    signing_in.back()->send("GET /sign-in HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  ASSERT_TRUE(eventually([&] { return queue.ready() == 2; }));

  RawSocket newcomer(server.server().port(), "127.0.0.3");
  newcomer.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(newcomer.readUntil("ok").find("ok"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return queue.ready() == 1; }));
  std::string answers;
  for (auto& sock : signing_in) {
    sock->setTimeout(std::chrono::milliseconds(300));
    answers += sock->readUntil("refused");
  }
  EXPECT_NE(answers.find("refused"), std::string::npos) << answers;
  hashes.join();
  EXPECT_TRUE(eventually([&] { return made == 1; }));
}

TEST(PasswordHashing, AFullRoomTakesTheQuieterNewcomerInThePlaceOfAFlooderAndServesItFirst) {
  using std::chrono::milliseconds;
  TestClock clock;
  PasswordHashing queue(limits(1, 1, 1, 3, 64, &clock));
  Hashes hashes(queue);
  hashes.add("x", "x0", true);
  ASSERT_TRUE(eventually([&] { return hashes.started() == 1; }));
  // A flood begins: three keys hold the room, and the flooders, no different
  // from them yet, are refused (a refusal is an attempt all the same).
  std::vector<std::optional<PasswordHashing::Place>> first;
  for (const char* p : {"p1", "p2", "p3"}) first.push_back(queue.enter(p));
  for (const char* f : {"f0", "f1", "f2", "f3", "f4", "m"}) hashes.add(f, std::string(f) + "a");
  // The room frees and flooders trying again 20 ms later take it; the others,
  // no quieter than them, are refused.
  first.clear();
  clock.advance(milliseconds(20));
  for (const char* f : {"f1", "f2", "f3", "f4", "f0"}) hashes.add(f, std::string(f) + "b");
  // A newcomer takes the newest of the flooders' places (f3's).
  hashes.add("n", "n1");
  ASSERT_TRUE(eventually([&] { return hashes.refused().size() == 9; }));
  // The flooders' attempts that follow are refused, and none takes the
  // newcomer's place. A key quiet for a second takes the newest flooder's
  // place that is left (f2's).
  hashes.add("f3", "f3c");
  hashes.add("f4", "f4c");
  clock.advance(milliseconds(1000));
  hashes.add("m", "m1");
  ASSERT_TRUE(eventually([&] { return hashes.refused().size() == 12; }));
  EXPECT_EQ(hashes.refused(), (std::vector<std::string>{"f0a", "f1a", "f2a", "f3a", "f4a", "ma", "f4b", "f0b", "f3b",
                                                        "f3c", "f4c", "f2b"}));
  ASSERT_TRUE(eventually([&] { return queue.ready() == 3; }));
  hashes.join();
  // Served before the flooder that came before them.
  EXPECT_EQ(hashes.order(), (std::vector<std::string>{"x0", "n1", "m1", "f1b"}));
}

TEST(PasswordHashing, AKeyForgottenIsNoQuieterThanItWasAndTheIdleKeysRememberedAreBounded) {
  // A flooder refused and then forgotten comes back as active as it was (the
  // latest of those forgotten): it cannot take the place of a key as quiet as
  // itself, as one never seen could.
  for (const std::size_t remembered : {64, 1}) {
    TestClock clock;
    PasswordHashing queue(limits(2, 2, 1, 1, remembered, &clock));
    Hashes hashes(queue);
    hashes.add("a", "a0", true);
    ASSERT_TRUE(eventually([&] { return hashes.started() == 1; }));
    hashes.add("x", "x0", true);
    ASSERT_TRUE(eventually([&] { return hashes.started() == 2; }));
    auto filler = queue.enter("p");
    ASSERT_TRUE(filler.has_value());
    EXPECT_FALSE(queue.enter("f").has_value());
    filler.reset();
    EXPECT_EQ(queue.remembered(), remembered == 1 ? 1u : 2u);
    clock.advance(std::chrono::milliseconds(100));
    hashes.add("a", "a1");
    hashes.add("f", "f1");
    ASSERT_TRUE(eventually([&] { return queue.ready() == 1; }));
    hashes.join();
    EXPECT_EQ(hashes.refused(), std::vector<std::string>{"f1"}) << "remembered " << remembered;
    EXPECT_LE(queue.remembered(), remembered);
  }
}

}  // namespace unit_app_auth
