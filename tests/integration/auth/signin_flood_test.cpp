// Sign-in beside a flood of wrong sign-ins: the password hashing serves client
// addresses in turn, each within its own share, so a flood from one address or
// from many leaves another address's sign-in answered.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/password_hashing.hpp"
#include "integration/auth/auth_fixture.hpp"
#include "support/http_client.hpp"
#include "utils/password_hash.hpp"

namespace integration_auth {

namespace signin_flood_test {

// Sign-ins with an unknown e-mail and a wrong password (each checked against
// a hash of the server's cost, as a known address's is), sent one after the
// other by `to`'s copies on `per_address` connections from each of
// `addresses` (with `headers`) until the flood is stopped; a refused one is
// sent again after `pause`.
class Flood {
 public:
  Flood(const HttpClient& to, const std::vector<std::string>& addresses, int per_address,
        std::chrono::milliseconds pause = std::chrono::milliseconds(20), const HeaderList& headers = {}) {
    for (const std::string& address : addresses) {
      for (int i = 0; i < per_address; ++i) {
        threads_.emplace_back([this, to, address, i, pause, headers] {
          const std::string body =
              R"({"email":"nobody-)" + std::to_string(i) + "@" + address + R"(.example.lv","password":"wrong"})";
          while (!stop_) {
            int status = 0;
            try {
              auto c = to;
              c.bindFrom(address);
              status = c.post("/api/auth/login", body, headers).status;
            } catch (const std::exception&) {
              status = 0;  // no connection or no answer
            }
            {
              std::lock_guard lk(mu_);
              ++answers_[status];
            }
            if (status != 401) std::this_thread::sleep_for(pause);
          }
        });
      }
    }
  }
  ~Flood() { stop(); }

  void stop() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  // Answers by status (0: none).
  std::map<int, int> answers() {
    std::lock_guard lk(mu_);
    return answers_;
  }
  // Waits (up to two minutes) until the flood has had both its first attempts
  // answered and some refused: it keeps its share of the hashing full.
  bool refused() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
      auto seen = answers();
      if (seen[503] > 0 && seen[401] > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::map<int, int> answers_;
  std::vector<std::thread> threads_;
};

// A server of each test's own: it ends with the test, and the hashes its
// flood left queued with it.
class SignInFlood : public ::testing::Test {
 protected:
  // The server's hashing limits on this machine, to size the floods by.
  static vd::app::PasswordHashing::Limits limits() {
    return vd::app::PasswordHashing::ForCores(std::thread::hardware_concurrency());
  }

  void SetUp() override {
    // 127.0.0.5 is a reverse proxy in front of the server.
    server_ = std::make_unique<Server>(std::map<std::string, std::map<std::string, std::string>>{
        {"ServerSettings", {{"TrustedProxies", R"(["127.0.0.5"])"}}}});
  }

  // Three sign-ins of a user one after the other from `from` (with
  // `headers`) during `flood`: each answered 200, in a time fit for a person
  // waiting (with a wide margin for a loaded machine).
  void signInBeside(Flood& flood, const std::string& from = "127.0.0.3", const HeaderList& headers = {}) {
    ASSERT_TRUE(flood.refused()) << "the flood never filled its share";
    const TestUser u = insertUser({});
    for (int i = 0; i < 3; ++i) {
      auto c = server_->client();
      c.bindFrom(from);
      const auto start = std::chrono::steady_clock::now();
      auto r = c.post("/api/auth/login", R"({"email":")" + u.email + R"(","password":")" + u.password + "\"}", headers);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(r.status, 200) << "attempt " << i << ": " << r.body;
      EXPECT_LT(took, std::chrono::seconds(60)) << "attempt " << i;
      EXPECT_FALSE(c.cookie("VDAUTH").empty());
    }
    // The flood was answered as well as refused: its own share was served.
    auto seen = flood.answers();
    EXPECT_GT(seen[401], 0);
    EXPECT_GT(seen[503], 0);
    server_.reset();
    flood.stop();
  }

  std::unique_ptr<Server> server_;
};

}  // namespace signin_flood_test

using signin_flood_test::Flood;
using signin_flood_test::SignInFlood;

TEST_F(SignInFlood, OneAddressFloodingLeavesAnotherAddressSignedIn) {
  // More sign-ins at once than the hashing threads and the whole waiting room
  // hold, which an address alone may fill.
  const auto l = limits();
  Flood flood(server_->client(), {"127.0.0.2"}, static_cast<int>(std::min<std::size_t>(l.threads + l.room + 2, 120)));
  signInBeside(flood);
}

// Behind a trusted proxy every client comes from the proxy's address: each
// counts by the address the proxy names, so one outsider's flood through it
// refuses that outsider alone.
TEST_F(SignInFlood, BehindATrustedProxyOneForwardedOutsiderFloodingLeavesAnotherClientSignedIn) {
  const auto l = limits();
  Flood flood(server_->client(), {"127.0.0.5"}, static_cast<int>(std::min<std::size_t>(l.threads + l.room + 2, 120)),
              std::chrono::milliseconds(20), {{"X-Forwarded-For", "198.51.100.1"}});
  // A forged entry left of the client's own address changes nothing.
  signInBeside(flood, "127.0.0.5", {{"X-Forwarded-For", "198.51.100.1, 203.0.113.7"}});
}

TEST_F(SignInFlood, AFloodFromManyAddressesSlowsAnotherAddressButDoesNotRefuseIt) {
  // Eight addresses, each past its share.
  const auto l = limits();
  std::vector<std::string> addresses;
  for (int i = 10; i < 18; ++i) addresses.push_back("127.0.0." + std::to_string(i));
  Flood flood(server_->client(), addresses,
              static_cast<int>(std::min<std::size_t>(l.running_per_key + l.waiting_per_key + 2, 120)));
  signInBeside(flood);
}

TEST_F(SignInFlood, AnIdleServerAnswersThirtySignInsFromOneAddressAtOnce) {
  // Colleagues behind one address (an office's NAT) signing in together, with
  // passwords that take a while to check.
  const TestUser u = insertUser({});
  ASSERT_TRUE(
      db()->exec("UPDATE users SET password = ? WHERE id = ?", vd::utils::HashPassword(u.password, 10).value(), u.id));
  std::vector<int> statuses(30);
  std::latch go(static_cast<std::ptrdiff_t>(statuses.size()));
  std::vector<std::thread> colleagues;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    colleagues.emplace_back([&, i] {
      auto c = server_->client();
      c.bindFrom("127.0.0.4");
      go.arrive_and_wait();
      statuses[i] = signIn(c, u).status;
    });
  }
  for (auto& t : colleagues) t.join();
  EXPECT_EQ(statuses, std::vector<int>(statuses.size(), 200));
}

TEST_F(SignInFlood, ANewcomerSignsInDuringAFloodFromFourHundredAddresses) {
  // Four hundred addresses, one connection each, that have signed in (wrongly)
  // before, as those of a flood that goes on have: more than the waiting room
  // holds, one place each.
  std::vector<std::string> addresses;
  for (int i = 0; i < 400; ++i)
    addresses.push_back("127.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1));
  const TestUser known = insertUser({});
  std::vector<std::thread> warming;
  for (std::size_t t = 0; t < 16; ++t) {
    warming.emplace_back([&, t] {
      for (std::size_t i = t; i < addresses.size(); i += 16) {
        auto c = server_->client();
        c.bindFrom(addresses[i]);
        c.post("/api/auth/login", R"({"email":")" + known.email + R"(","password":"wrong"})");
      }
    });
  }
  for (auto& t : warming) t.join();
  Flood flood(server_->client(), addresses, 1, std::chrono::milliseconds(200));
  ASSERT_TRUE(flood.refused()) << "the flood never filled the waiting room";
  // Newcomers, each from an address of its own, are answered in their turn.
  const TestUser u = insertUser({});
  for (const char* newcomer : {"127.0.1.1", "127.0.1.2", "127.0.1.3"}) {
    auto c = server_->client();
    c.bindFrom(newcomer);
    const auto start = std::chrono::steady_clock::now();
    auto r = signIn(c, u);
    EXPECT_EQ(r.status, 200) << newcomer << ": " << r.body;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << newcomer;
  }
  auto seen = flood.answers();
  EXPECT_GT(seen[503], 0) << "the flooders' attempts past the room are refused";
  server_.reset();
  flood.stop();
}

}  // namespace integration_auth
