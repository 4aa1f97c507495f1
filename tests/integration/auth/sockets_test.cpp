// Notification websockets end with the access they were opened with: a
// signed-out or removed session, a deactivated user, a session found gone.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/session_names.hpp"
#include "integration/auth/auth_fixture.hpp"
#include "support/http_client.hpp"
#include "support/ws_client.hpp"

namespace integration_auth {

namespace sockets_test {

using vd::testing::HttpClient;
using vd::testing::WsClient;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kSocket = "/api/notifications/ws/notifications";

class Sockets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new Server(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::uint16_t port() { return server_->client().port(); }
  static HttpClient signedIn(const TestUser& u) {
    HttpClient c = server_->client();
    EXPECT_EQ(signIn(c, u).status, 200);
    return c;
  }
  static WsClient open(const vd::testing::HeaderList& headers, const std::string& tag) {
    WsClient ws(port(), kSocket, headers);
    EXPECT_EQ(ws.status(), 101) << tag;
    EXPECT_TRUE(ws.joined(tag)) << tag;
    return ws;
  }
  static WsClient open(HttpClient& c, const std::string& tag) {
    return open({{"Cookie", "VDAUTH=" + c.cookie("VDAUTH")}}, tag);
  }
  static Server* server_;
};
Server* Sockets::server_ = nullptr;

TEST_F(Sockets, EndingAccessClosesTheSocketsOpenedWithItWithinASecond) {
  enum class Ends { A, B, User };
  struct Case {
    std::string name;
    Ends ends;
    // Ends the access; a, b: the two browsers of the user, admin: a signed-in administrator.
    std::function<int(HttpClient& a, HttpClient& b, HttpClient& admin, const TestUser& u)> act;
    int status;  // of the request that ends the access
  } cases[] = {
      {"sign-out", Ends::A,
       [](HttpClient& a, HttpClient&, HttpClient&, const TestUser&) {
         return a.post("/api/auth/logout", "", {{"X-CSRF-TOKEN", a.cookie("VDCSRF")}}).status;
       },
       303},
      {"log-out from the session list", Ends::B,
       [](HttpClient& a, HttpClient& b, HttpClient&, const TestUser&) {
         const std::string handle = vd::app::SessionHandle(b.cookie("VDAUTH"));
         return a.post("/api/users/sessions/" + handle + "/log-out", "", {{"X-CSRF-TOKEN", a.cookie("VDCSRF")}}).status;
       },
       200},
      {"session found gone by its next request", Ends::B,
       [](HttpClient&, HttpClient& b, HttpClient&, const TestUser&) {
         EXPECT_TRUE(redis().del(b.cookie("VDAUTH")).has_value());
         return b.get("/api/auth/session").status;
       },
       401},
      {"deactivation", Ends::User,
       [](HttpClient&, HttpClient&, HttpClient& admin, const TestUser& u) {
         return admin.post("/api/users/deactivate-user/" + u.id, "", {{"X-CSRF-TOKEN", admin.cookie("VDCSRF")}}).status;
       },
       200},
  };
  const TestUser boss = insertUser({.role = "system_admin"});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const TestUser u = insertUser({});
    const TestUser other = insertUser({});
    HttpClient admin = signedIn(boss);
    HttpClient a = signedIn(u);
    HttpClient b = signedIn(u);
    HttpClient watcher_browser = signedIn(other);
    WsClient sa = open(a, "a " + k.name);
    WsClient sb = open(b, "b " + k.name);
    WsClient st = open({{"Authorization", "Bearer " + insertToken(u.id)}}, "token " + k.name);
    WsClient watcher = open(watcher_browser, "watcher " + k.name);

    const auto start = Clock::now();
    EXPECT_EQ(k.act(a, b, admin, u), k.status);
    // What an ended socket still manages to send reaches no one.
    WsClient& first_ended = k.ends == Ends::B ? sb : sa;
    (void)first_ended.send("late " + k.name);
    auto left = [&] {
      return std::chrono::duration_cast<milliseconds>(start + std::chrono::seconds(1) - Clock::now());
    };

    auto expect = [&](WsClient& ws, bool ends, const std::string& which) {
      if (ends) {
        EXPECT_TRUE(ws.endsWithin(left())) << which << " still open";
      } else {
        EXPECT_TRUE(ws.joined(which + " still " + k.name)) << which << " ended";
      }
    };
    expect(sa, k.ends != Ends::B, "a");
    expect(sb, k.ends != Ends::A, "b");
    expect(st, k.ends == Ends::User, "token");
    EXPECT_FALSE(watcher.waitFor("late " + k.name, milliseconds(500)));
  }
}

TEST_F(Sockets, ASocketOfATokenWithARoleOnlyListens) {
  const TestUser owner = insertUser({.role = "system_admin"});
  const TestUser other = insertUser({});
  const std::string role = "listener_" + owner.id.substr(0, 8);
  ASSERT_TRUE(seed(*db(), "roles",
                   {{"id", owner.id},
                    {"name", role},
                    {"display_name", role},
                    {"permissions", "view_routes"},
                    {"created_at", 1},
                    {"updated_at", 1}}));
  const std::string token = insertToken(owner.id);
  ASSERT_TRUE(db()->exec("UPDATE user_tokens SET role = ? WHERE token = ?", role, token));
  HttpClient browser = signedIn(other);
  WsClient speaker = open(browser, "speaker");

  WsClient listener(port(), kSocket, {{"Authorization", "Bearer " + token}});
  ASSERT_EQ(listener.status(), 101);
  // It hears the others (once the hub has it) ...
  std::atomic<bool> heard{false};
  std::thread talker([&] {
    while (!heard && speaker.send("to everyone")) std::this_thread::sleep_for(milliseconds(100));
  });
  const bool got = listener.waitFor("to everyone");
  heard = true;
  talker.join();
  ASSERT_TRUE(got);
  // ... and no one hears it.
  ASSERT_TRUE(listener.send("from the token"));
  EXPECT_FALSE(speaker.waitFor("from the token", milliseconds(500)));
}

// Sockets are capped per session and in all: the handshake beyond a cap is
// refused before the upgrade, and a closed socket gives its place back.
TEST(SocketCaps, PerSessionAndInAll) {
  Server server({{"ServerSettings", {{"MaxWebsockets", "3"}, {"MaxWebsocketsPerSession", "2"}}}});
  const std::uint16_t port = server.client().port();
  auto browser = [&] {
    HttpClient c = server.client();
    EXPECT_EQ(signIn(c, insertUser({})).status, 200);
    return c;
  };
  auto cookie = [](HttpClient& c) { return vd::testing::HeaderList{{"Cookie", "VDAUTH=" + c.cookie("VDAUTH")}}; };
  HttpClient a = browser();
  HttpClient b = browser();
  HttpClient c = browser();
  std::vector<std::unique_ptr<WsClient>> open;
  for (auto* who : {&a, &a, &b}) {
    open.push_back(std::make_unique<WsClient>(port, kSocket, cookie(*who)));
    ASSERT_EQ(open.back()->status(), 101);
    ASSERT_TRUE(open.back()->joined("joined " + std::to_string(open.size())));
  }
  // A refused handshake, as the HTTP answer it gets.
  const vd::testing::HeaderList handshake{{"Connection", "Upgrade"},
                                          {"Upgrade", "websocket"},
                                          {"Sec-WebSocket-Version", "13"},
                                          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  EXPECT_EQ(a.get(kSocket, handshake).status, 429);  // a third of one session
  EXPECT_EQ(c.get(kSocket, handshake).status, 503);  // a fourth in all
  EXPECT_TRUE(open[0]->joined("still relaying"));

  open.erase(open.begin());  // one of a's closes; its place comes back once the server saw it go
  int status = 0;
  for (int attempt = 0; attempt < 100 && status != 101; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(milliseconds(50));
    open.push_back(std::make_unique<WsClient>(port, kSocket, cookie(c)));
    status = open.back()->status();
    if (status != 101) open.pop_back();
  }
  ASSERT_EQ(status, 101);
  EXPECT_TRUE(open.back()->joined("c joined"));
  EXPECT_EQ(b.get(kSocket, handshake).status, 503);
}

// A user's sockets are capped over all its sessions and tokens together: one
// user with many tokens holds its share and no more, and another user's
// socket still opens.
TEST(SocketCaps, PerUserOverAllItsSessionsAndTokens) {
  Server server(
      {{"ServerSettings", {{"MaxWebsockets", "12"}, {"MaxWebsocketsPerSession", "2"}, {"MaxWebsocketsPerUser", "4"}}}});
  const std::uint16_t port = server.client().port();
  const TestUser many = insertUser({});
  std::vector<std::unique_ptr<WsClient>> open;
  for (int t = 0; t < 8; ++t) {
    const std::string token = insertToken(many.id);
    for (int i = 0; i < 2; ++i) {
      auto ws =
          std::make_unique<WsClient>(port, kSocket, vd::testing::HeaderList{{"Authorization", "Bearer " + token}});
      if (ws->status() == 101) open.push_back(std::move(ws));
    }
  }
  EXPECT_EQ(open.size(), 4u);
  // One more, through a token that holds none, is refused for the user's cap.
  const vd::testing::HeaderList handshake{{"Connection", "Upgrade"},
                                          {"Upgrade", "websocket"},
                                          {"Sec-WebSocket-Version", "13"},
                                          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                          {"Authorization", "Bearer " + insertToken(many.id)}};
  const auto refused = server.client().get(kSocket, handshake);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "Too many notification connections for this user\n");

  HttpClient other = server.client();
  ASSERT_EQ(signIn(other, insertUser({})).status, 200);
  WsClient theirs(port, kSocket, {{"Cookie", "VDAUTH=" + other.cookie("VDAUTH")}});
  EXPECT_EQ(theirs.status(), 101);
  EXPECT_TRUE(theirs.joined("the other user's socket"));
}

}  // namespace sockets_test

}  // namespace integration_auth
