/*
 * Runs the Redis client against a live server whose address and password come from the test
 * environment. The tests start from the same base options and change only the fields they are
 * about, such as pool_size, password or address. Results come back as values that hold either a
 * reply or an error, so failures are checked as data and not as exceptions. Keys left on the
 * server were written with a 60 second expiry and vanish by themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/redis/client.hpp"
#include "support/test_env.hpp"

namespace integration_platform_redis {

using namespace vd;
using namespace vd::redis;

namespace {

Options testOptions() {
  Options o;
  o.address = vd::testing::redisAddress();
  o.password = vd::testing::redisPassword();
  return o;
}

// The scan test passes its pattern through here too, so the prefix must hold no glob characters
// such as * or [.
std::string key(const std::string& name) { return vd::testing::redisKeyPrefix() + name; }

TEST(RedisClientTest, GetSetTtlDel) {
  Client c(testOptions());
  auto pong = c.ping();
  ASSERT_TRUE(pong.has_value()) << pong.error().message;
  EXPECT_EQ(*pong, "PONG");

  // Two levels: the outer value says the call worked, the inner optional whether the key exists. A
  // missing key is no error.
  auto missing = c.get(key("missing"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  auto ttl_missing = c.ttl(key("missing"));
  ASSERT_TRUE(ttl_missing.has_value());
  EXPECT_EQ(*ttl_missing, -2);

  // The explicit length stops the constructor from ending at the embedded zero byte. The 13 bytes
  // are twelve written characters plus the literal's closing zero.
  const std::string binary("a\0b\r\n{\"x\":1}", 13);
  ASSERT_TRUE(c.set(key("s"), binary, std::chrono::seconds(100)).has_value());
  auto got = c.get(key("s"));
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(**got, binary);
  auto ttl = c.ttl(key("s"));
  ASSERT_TRUE(ttl.has_value());
  EXPECT_GT(*ttl, 90);
  EXPECT_LE(*ttl, 100);

  // KEEPTTL replaces the value and leaves the expiry; a plain SET drops it.
  ASSERT_TRUE(c.setKeepTTL(key("s"), "second").has_value());
  EXPECT_EQ(*c.get(key("s")), std::optional<std::string>("second"));
  EXPECT_GT(*c.ttl(key("s")), 90);
  // Zero seconds means no expiry, so TTL answers -1 (key without expiry), unlike the -2 of a
  // missing key above.
  ASSERT_TRUE(c.set(key("s"), "third", std::chrono::seconds(0)).has_value());
  EXPECT_EQ(*c.ttl(key("s")), -1);

  auto removed = c.del(key("s"));
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, 1);
  EXPECT_EQ(*c.del(key("s")), 0);
}

TEST(RedisClientTest, ScanVisitsEveryMatchingKey) {
  Client c(testOptions());
  std::set<std::string> made;
  for (int i = 0; i < 250; ++i) {
    std::string k = key("scan:" + std::to_string(i));
    ASSERT_TRUE(c.set(k, "v", std::chrono::seconds(60)).has_value());
    made.insert(k);
  }
  ASSERT_TRUE(c.set(key("other"), "v", std::chrono::seconds(60)).has_value());
  // Compared as a set because SCAN may return a key more than once. The match is exact, so a stray
  // key under "scan:" fails it, while "other" lies outside the pattern.
  auto found = c.scanAll(key("scan:*"), 20);
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_EQ(std::set<std::string>(found->begin(), found->end()), made);

  std::vector<std::string> all(made.begin(), made.end());
  auto n = c.del(all);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 250);
}

TEST(RedisClientTest, PoolServesManyThreadsWithFewConnections) {
  Options o = testOptions();
  o.pool_size = 3;
  Client c(o);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads run. Each thread has its
    // own key, so a reply handed to the wrong caller shows up as a wrong value.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::string k = key("pool:" + std::to_string(t));
        std::string v = std::to_string(i);
        if (!c.set(k, v, std::chrono::seconds(60))) ++failures;
        auto g = c.get(k);
        if (!g || *g != std::optional<std::string>(v)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(c.openConnections(), 3u);
}

TEST(RedisClientTest, ConnectionProblemsAreErrors) {
  Options wrong = testOptions();
  wrong.password = "not-the-password";
  Client bad_auth(wrong);
  auto r = bad_auth.ping();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("WRONGPASS"), std::string::npos) << r.error().message;

  Options closed = testOptions();
  // Nothing is expected to listen on port 1, so the dial is refused at once instead of timing out.
  closed.address = "127.0.0.1:1";
  Client nowhere(closed);
  auto p = nowhere.ping();
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message, "dial tcp 127.0.0.1:1: Connection refused");
  EXPECT_EQ(nowhere.openConnections(), 0u);

  // A server error reply is an error and leaves the connection usable.
  Client c(testOptions());
  ASSERT_TRUE(c.set(key("str"), "x", std::chrono::seconds(60)).has_value());
  auto wrongtype = c.command({"LPUSH", key("str"), "y"});
  ASSERT_FALSE(wrongtype.has_value());
  EXPECT_EQ(wrongtype.error().message.rfind("WRONGTYPE", 0), 0u);
  EXPECT_TRUE(c.ping().has_value());
}

TEST(RedisClientTest, ReplacesAConnectionTheServerClosed) {
  Options o = testOptions();
  // With a single slot, the second CLIENT ID cannot be served by another pooled connection. Redis
  // does not reuse client ids, so a different id proves a new connection.
  o.pool_size = 1;
  Client c(o);
  auto id = c.command({"CLIENT", "ID"});
  ASSERT_TRUE(id.has_value());
  Client killer(testOptions());
  std::string victim = std::to_string(id->integer);
  auto killed = killer.command({"CLIENT", "KILL", "ID", victim});
  ASSERT_TRUE(killed.has_value()) << killed.error().message;
  EXPECT_EQ(killed->integer, 1);
  // The pooled connection is closed now; the next call must still succeed.
  auto again = c.command({"CLIENT", "ID"});
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_NE(again->integer, id->integer);
}

// A caller that waited in vain for a pooled connection is told the server is
// busy; a server that cannot be reached, or that refuses a command, failed.
TEST(RedisClientTest, FailuresSayWhetherTheServerWasBusy) {
  Options one = testOptions();
  one.pool_size = 1;
  one.pool_timeout = std::chrono::milliseconds(100);
  Client c(one);
  // BLPOP on a list nobody fills keeps the only connection for 1 second, ten times the 100 ms that
  // ping may wait. The loop below holds ping back until that connection is open.
  std::thread holder([&] { (void)c.command({"BLPOP", key("never-filled"), "1"}); });
  while (c.openConnections() == 0) std::this_thread::yield();
  auto waited = c.ping();
  // Joined before the assertions: an ASSERT returns at once, and destroying a thread that is still
  // joinable ends the process.
  holder.join();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().message, "redis: connection pool timeout");
  EXPECT_EQ(waited.error().kind, failure::Kind::busy);

  Options closed = testOptions();
  closed.address = "127.0.0.1:1";
  auto refused = Client(closed).ping();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, failure::Kind::failed);

  ASSERT_TRUE(c.set(key("text"), "x", std::chrono::seconds(60)).has_value());
  auto wrongtype = c.command({"LPUSH", key("text"), "y"});
  ASSERT_FALSE(wrongtype.has_value());
  EXPECT_EQ(wrongtype.error().kind, failure::Kind::failed);
}

}  // namespace

}  // namespace integration_platform_redis
