/*
 * Tests the plug-in host against a real child process, which is this same test binary started
 * again with an environment variable set. In the child, EchoPlugin answers requests with text
 * describing what reached it; in the parent, the fixture launches the child, forwards requests
 * through the hooks and compares that text. Calls also run the other way, from the plug-in to the
 * FakeAPI held by the parent. The remaining tests exercise the status check, number encoding,
 * manifest JSON and stream multiplexing without a child process.
 */
#include "plugin/plugin.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/json/record.hpp"

namespace unit_plugin {

using namespace vd;
using namespace vd::plugin;

namespace {

// ---- the plug-in program: this test binary started again with VD_TEST_PLUGIN=1

class EchoPlugin final : public Impl, public SetsAPI, public Activates, public ServesHTTP, public Tests {
 public:
  void SetAPI(std::shared_ptr<API> api) override { api_ = std::move(api); }
  void Activate() override { activated_ = true; }
  // Needs SetAPI to have run first. The result is dropped because the parent sees the effect in
  // FakeAPI's list.
  void Test() override { (void)api_->DeactivateUser("called-from-test-hook"); }

  void ServeHTTP(ResponseWriter& w, Request& r) override {
    const std::string& path = r.Forwarded.URL;
    if (path == "/body") {
      // Reads of 0, then 3 bytes at a time; each read is shown between bars.
      std::string out;
      // The buffer is smaller than the seven-byte test body, so reading takes several calls:
      // "abc", "def", then the short "g".
      char buf[3];
      // A failed read would show up as "zero=99" in the output, which can't be mistaken for a read
      // of nothing.
      auto zero = r.Body->Read(std::span<char>(buf, 0));
      out += "zero=" + std::to_string(zero.value_or(99)) + "|";
      // Zero bytes from a non-empty buffer mean the end of the body; an error ends the loop too.
      for (;;) {
        auto n = r.Body->Read(buf);
        if (!n || *n == 0) break;
        out += std::string(buf, *n) + "|";
      }
      (void)w.Write(out);
      return;
    }
    if (path == "/api") {
      // This is the state before activation, when the plug-in has not been given an API yet.
      if (!api_) {
        (void)w.Write("no api");
        return;
      }
      // Results and errors are joined into one line, so a single comparison in the parent covers
      // three API calls and the activation flag.
      std::string out = activated_ ? "activated;" : "not activated;";
      auto cfg = api_->GetConfig();
      out += cfg ? "port=" + cfg->ServerSettings.Port.value_or("") + ";" : "config error=" + cfg.error() + ";";
      auto user = api_->GetUserByID("missing");
      out += user ? "user found;" : "user error=" + user.error() + ";";
      auto servers = api_->GetFederationServers();
      out += servers ? "servers=" + std::to_string(servers->size()) + ":" + servers->front().ServerAddress
                     : "servers error=" + servers.error();
      (void)w.Write(out);
      return;
    }
    // Header changes stay in the plug-in; status, method and bytes arrive.
    w.Header()["X-From-Plugin"] = {"yes"};
    // The status goes out before the body. The line written next echoes X-Seen, which the parent
    // set on its own writer, to show that existing headers reach the plug-in.
    w.WriteHeader(201);
    (void)w.Write(r.Forwarded.Method + " " + path + " host=" + r.Forwarded.Host +
                  " header=" + (w.Header().count("X-Seen") ? w.Header()["X-Seen"].front() : std::string("none")));
  }

 private:
  std::shared_ptr<API> api_;
  std::atomic<bool> activated_{false};
};

// Initializing this constant runs before main, so the child turns into the plug-in without
// starting any tests. _Exit ends it with Serve's result and skips the exit handlers and static
// destructors. In the parent the variable is unset and startup goes on normally.
[[maybe_unused]] const bool kRunAsPlugin = [] {
  if (std::getenv("VD_TEST_PLUGIN") != nullptr) std::_Exit(Serve(std::make_shared<EchoPlugin>()));
  return false;
}();

// ---- the server's side ----------------------------------------------------------

class FakeAPI final : public API {
 public:
  Result<UserRecord> CreateUser(const NewUserRecord&) override { return std::unexpected("db down"); }
  Result<void> DeactivateUser(const std::string& id) override {
    // The lock guards the list between the call coming from the plug-in and the test reading it.
    std::lock_guard lk(mu);
    deactivated.push_back(id);
    return {};
  }
  Result<CompanyRecord> GetCompanyDetails() override { return json::Value(json::Object{{"name", "Own"}}); }
  Result<domain::ServerConfig> GetConfig() override {
    domain::ServerConfig c;
    c.ServerSettings.Port = "4321";
    return c;
  }
  Result<UserRecord> GetCurrentUser(const std::string&) override { return std::unexpected("no session"); }
  Result<domain::FederationAccessToken> GetFederationAccessToken() override { return domain::FederationAccessToken{}; }
  Result<std::vector<domain::FederationServer>> GetFederationServers() override {
    domain::FederationServer s;
    s.ServerAddress = "https://peer.example/";
    return std::vector<domain::FederationServer>{s};
  }
  Result<UserRecord> GetUserByID(const std::string&) override {
    // The text is deliberately detailed: the activation test expects the plug-in to receive just
    // "user not found".
    return std::unexpected("sql: no rows in result set (internal detail)");
  }
  Result<std::vector<UserRecord>> GetUsers() override { return std::vector<UserRecord>{}; }
  Result<void> UpdateUser(const UserRecord&) override { return {}; }

  std::mutex mu;
  std::vector<std::string> deactivated;
};

class PluginHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // /proc/self/exe is the running test binary, and the variable makes the new process take the
    // plug-in path. If the launch fails, the assertion keeps the test body from running with null
    // pointers.
    auto c = PluginClient::Launch("/proc/self/exe", {}, {"VD_TEST_PLUGIN=1"});
    ASSERT_TRUE(c.has_value()) << c.error();
    client = std::move(*c);
    hooks = client->Hooks(api);
  }
  void TearDown() override {
    // Ends the client while the hooks object still exists. Left to the destructor, the members
    // would go in reverse order of declaration, hooks first.
    client.reset();
    hooks.reset();
  }

  // Sends one request through the plug-in and returns the body. The writer stays in "last", so a
  // test can look at status and headers afterwards; each call replaces it. EXPECT is used because
  // ASSERT macros need a function returning void.
  std::string serve(const std::string& method, const std::string& target, const std::string& body = "") {
    auto r = http::Request::make(method, target);
    EXPECT_TRUE(r.has_value());
    r->headers().add("Host", "example.test");
    r->body() = body;
    last = http::ResponseWriter();
    last.headers().set("X-Seen", "server-header");
    auto served = hooks->ServeHTTP(last, *r);
    EXPECT_TRUE(served.has_value()) << (served ? "" : served.error());
    return last.body();
  }

  std::shared_ptr<FakeAPI> api = std::make_shared<FakeAPI>();
  std::unique_ptr<PluginClient> client;
  std::unique_ptr<HooksRPC> hooks;
  http::ResponseWriter last;
};

TEST_F(PluginHost, ForwardsTheRequestAndKeepsPluginHeaderChangesOut) {
  EXPECT_EQ(serve("GET", "/hello"), "GET /hello host=example.test header=server-header");
  EXPECT_EQ(last.status(), 201);
  EXPECT_FALSE(last.sentHeaders().has("X-From-Plugin"));
}

TEST_F(PluginHost, ServesTheBodyInTheReadsThePluginAsksFor) {
  // A zero-byte read asks for nothing and the body still follows; the short
  // last read gets the rest, then the end.
  EXPECT_EQ(serve("POST", "/body", "abcdefg"), "zero=0|abc|def|g|");
  EXPECT_EQ(serve("POST", "/body"), "zero=0|");
}

// The order matters: the first request runs before Activate and must find no API. Activate then
// both hands over the API and sets the flag, as the "activated;port=4321" answer shows.
TEST_F(PluginHost, ActivationGivesThePluginTheAPIWithFixedFailureTexts) {
  EXPECT_EQ(serve("GET", "/api"), "no api");
  ASSERT_TRUE(hooks->Activate().has_value());
  EXPECT_EQ(serve("GET", "/api"), "activated;port=4321;user error=user not found;servers=1:https://peer.example/");
  // The check below follows at once, so Test must not return before the plug-in's own call back to
  // the API has been handled.
  hooks->Test();
  std::lock_guard lk(api->mu);
  EXPECT_EQ(api->deactivated, std::vector<std::string>{"called-from-test-hook"});
}

TEST(ResponseWriterService, AcceptsStatusesFrom100To999Only) {
  struct Case {
    int status;
    bool ok;
  };
  for (auto c : {Case{99, false}, Case{100, true}, Case{999, true}, Case{1000, false}}) {
    http::ResponseWriter w;
    auto methods = httpResponseWriterRPCServer(w).methods();
    // Calls the handler directly with a JSON number, the way a remote WriteHeader would arrive, on
    // both sides of each limit.
    auto r = methods.at("WriteHeader")(json::Value(c.status));
    EXPECT_EQ(r.has_value(), c.ok) << c.status;
    if (c.ok) {
      // 100 is informational: passed on, but not the final status.
      if (c.status == 999) {
        EXPECT_EQ(w.status(), 999);
      }
    } else {
      EXPECT_EQ(r.error(), "invalid http status code");
      // A refused status must leave the writer untouched, so that a valid one can still be sent.
      EXPECT_FALSE(w.wroteHeader());
    }
  }
}

// The number is doubled, then written low seven bits first, with the top bit set while more
// follow. 64 becomes 128: its low seven bits are 0, giving 0x80, and the rest is 1. Zero is
// compared with a one-byte string because the literal "\0" would convert to an empty one.
TEST(Varint, DoublesAndWritesSevenBitsAtATime) {
  EXPECT_EQ(putVarint(0), std::string(1, '\0'));
  EXPECT_EQ(putVarint(3), "\x06");
  EXPECT_EQ(putVarint(64), "\x80\x01");
  EXPECT_EQ(putVarint(4096), "\x80\x40");
}

TEST(Manifest, LeavesOutEmptyOptionalKeys) {
  PluginManifest m;
  m.Id = "p";
  m.Name = "P";
  m.Version = "1";
  EXPECT_EQ(json::encode(m).value_or(""), R"({"id":"p","name":"P","version":"1"})");
  // The second field is filled in, yet the expected JSON has just the bundle path, so the hash
  // stays out of the encoded manifest.
  m.Webapp = ManifestWebapp{"dist/main.js", "hash"};
  EXPECT_EQ(json::encode(m).value_or(""),
            R"({"id":"p","name":"P","version":"1","webapp":{"bundle_path":"dist/main.js"}})");
}

TEST(PluginMapTest, HoldsTheHooksKind) {
  ASSERT_EQ(PluginMap().size(), 1u);
  EXPECT_EQ(PluginMap().begin()->first, "hooks");
}

// A stream opened after the accept for it gave up is closed at once, so the
// side that opened it sees the end instead of waiting for an answer forever.
TEST(Mux, AStreamOpenedAfterItsAcceptGaveUpIsClosed) {
  int fds[2];
  // The two connected sockets let both ends of the multiplexed link live in one process.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto host = Connection::make(fds[0]);
  auto guest = Connection::make(fds[1]);

  // Nobody has opened stream 7 yet, so this accept has to time out.
  auto gave_up = host->accept(7, std::chrono::milliseconds(10));
  ASSERT_FALSE(gave_up.has_value());
  EXPECT_EQ(gave_up.error(), "timeout waiting for accept");

  // Opening the stream still succeeds on the guest's side; the closing shows at the read, which
  // returns zero bytes without an error. If the host left the stream open, that read would block.
  auto late = guest->dial(7);
  ASSERT_TRUE(late.has_value());
  char buf[8];
  auto got = (*late)->read(buf);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, 0u);

  // Other ids still pair up as before.
  auto opened = guest->dial(8);
  ASSERT_TRUE(opened.has_value());
  // Here the stream is opened before the accept, so the host has to keep it until it is asked for.
  auto accepted = host->accept(8, std::chrono::seconds(10));
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  ASSERT_TRUE((*opened)->write("hi").has_value());
  ASSERT_TRUE((*accepted)->readFull(std::span<char>(buf, 2)).has_value());
  EXPECT_EQ(std::string(buf, 2), "hi");
}

}  // namespace

}  // namespace unit_plugin
