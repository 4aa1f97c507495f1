// The server binary end to end: start-up, the router frame, the federation
// gate and the federation commands, against this binary's own database.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>

#include "platform/mysql/pool.hpp"
#include "support/handlers.hpp"
#include "support/http_client.hpp"
#include "support/test_env.hpp"
#include "support/workdir.hpp"
#include "unit/platform/http/test_server.hpp"

namespace integration_server {

namespace fs = std::filesystem;
using vd::testing::HttpClient;
using vd::testing::runVerdane;
using vd::testing::ServerProcess;
using vd::testing::WorkDir;

namespace server_test {

// The pool is opened on the first call and kept in a function-local static, so later calls share
// it.
std::shared_ptr<vd::mysql::Pool> db() {
  static auto pool = *vd::mysql::Pool::open(vd::testing::dataSource());
  return pool;
}

// One server process serves the whole suite: it is started once before the first test and removed
// after the last. The tests therefore share its database and its collected output, and a row or
// log line left by one is visible to the next.
class Frame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new WorkDir();
    // The text before the first digit, console.log(', is 13 bytes long, so the ten digits sit at
    // offsets 13 to 22. The range request below relies on this.
    dir_->write("frontend/dist/x.js", "console.log('0123456789');\n");
    port_ = vd::testing::freePort();
    // The environment variable names a path whose handler throws, which gives the suite a failing
    // request to send.
    server_ = new ServerProcess(dir_->path(), {"start", "--port", std::to_string(port_)},
                                {{"VD_TEST_THROW_PATH", "/api/test/throw"}});
    ASSERT_TRUE(server_->waitForPort(port_)) << server_->err() << server_->out();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  HttpClient client() { return HttpClient("127.0.0.1", static_cast<std::uint16_t>(port_)); }

  static WorkDir* dir_;
  static ServerProcess* server_;
  static int port_;
};

WorkDir* Frame::dir_ = nullptr;
ServerProcess* Frame::server_ = nullptr;
int Frame::port_ = 0;

}  // namespace server_test

using server_test::db;
using server_test::Frame;

TEST_F(Frame, StartAppliedTheMigrationsAndLogsTheListeningLine) {
  // One row holds the current version, whatever the number of migrations, and a set dirty flag
  // would mean that one of them stopped halfway.
  auto rows = db()->query<std::tuple<std::int64_t, bool>>("SELECT version, dirty FROM schema_migrations");
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_GT(std::get<0>(rows->front()), 0);
  EXPECT_FALSE(std::get<1>(rows->front()));
  // The line is waited for, because the output of another process may be read later than its port
  // is seen open.
  EXPECT_TRUE(server_->waitForOutput("Server listening on port :" + std::to_string(port_)));
  EXPECT_NE(dir_->read("logs/verdane.log").find("\"msg\":\"Scheduled job: Next run at "), std::string::npos);
}

TEST_F(Frame, IndexPageStaticFilesAndDispatch) {
  const std::string index = dir_->read("frontend/dist/index.html");
  auto c = client();
  // The rows separate three outcomes: a path that matches no route falls back to the index page, a
  // known path with the wrong method gives 405, and a route behind the session gate gives 401.
  struct Case {
    std::string method, target;
    int status;
    std::string body;  // "<index>" for the index page
  } cases[] = {
      {"GET", "/", 200, "<index>"},
      {"GET", "/favicon.ico", 200, "<index>"},
      {"GET", "/api/nosuch", 200, "<index>"},
      {"GET", "/api/users/no-such-route", 200, "<index>"},
      {"GET", "/index.html", 200, "<index>"},
      {"GET", "/api/users/create-user", 405, ""},
      {"GET", "/api/fendo/routes/create", 401,
       "Not authorized\n"},  // reaches GET /routes/{id}, behind the session gate
      {"POST", "/api/auth/logout", 401, "Not authorized\n"},
      {"GET", "/api/users/get-users/", 200, "<index>"},  // the trailing slash matches no route
  };
  for (const auto& k : cases) {
    auto r = c.request(k.method, k.target);
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.target;
    EXPECT_EQ(r.body, k.body == "<index>" ? index : k.body) << k.method << " " << k.target;
    if (k.body == "<index>") {
      EXPECT_EQ(r.header("Cache-Control"), "no-cache") << k.target;
      EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8") << k.target;
    }
  }

  // The relative location ./ resolves to /a/ for this path. The root's own /index.html is listed
  // above with a 200, so it is not redirected.
  auto redirect = c.get("/a/index.html");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.header("Location"), "./");

  auto doubled = c.get("/api/users//get-users?x=1&y=2");
  EXPECT_EQ(doubled.status, 301);
  EXPECT_EQ(doubled.header("Location"), "/api/users/get-users?x=1&y=2");

  auto js = c.get("/static/x.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.header("Content-Type"), "text/javascript; charset=utf-8");
  // Both ends of a byte range are inclusive, so 13-22 asks for 22 - 13 + 1 = 10 bytes, the digits
  // written in SetUpTestSuite.
  auto part = c.get("/static/x.js", {{"Range", "bytes=13-22"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "0123456789");
  // A missing file under /static/ gets a plain 404 text, unlike the unknown paths above, which get
  // the index page.
  EXPECT_EQ(c.get("/static/missing.js").body, "404 page not found\n");
}

TEST_F(Frame, NoRequestEndsTheServer) {
  auto c = client();
  // 66,000 bytes is 465 over the 65,535 named in the first case, so this value alone breaks the
  // limit.
  const std::string big(66000, 'a');
  struct Case {
    std::string what;
    vd::testing::HeaderList headers;
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"one header value over 65,535 bytes", {{"X-Big", big}}, "/", 431, "431 Request Header Fields Too Large"},
      {"a long token", {{"Authorization", "Bearer " + big}}, "/api/users/get-users", 431, ""},
      {"a long cookie", {{"Cookie", "VDAUTH=" + big}}, "/api/auth/session", 431, ""},
      {"a cleaned path whose location is too long",
       {},
       "/api//settings?" + std::string(70000, 'q'),
       414,
       "URI Too Long\n"},
      {"a static redirect whose location is too long",
       {},
       "/static/index.html?" + std::string(70000, 'q'),
       414,
       "URI Too Long\n"},
      {"a handler that fails", {{"X-Secret", "s3cret"}}, "/api/test/throw?token=t0k", 500, "Internal Server Error\n"},
  };
  for (const auto& k : cases) {
    auto r = c.get(k.target, k.headers);
    EXPECT_EQ(r.status, k.status) << k.what;
    // An empty expected body means unchecked here, unlike in the dispatch test, where it means an
    // empty answer.
    if (!k.body.empty()) {
      EXPECT_EQ(r.body, k.body) << k.what;
    }
    // The same client sends an ordinary request after each bad one, so a server that stopped or
    // hung is reported with the case that caused it.
    EXPECT_EQ(c.get("/api/settings/password-policy").status, 200) << "after " << k.what;
  }
  EXPECT_TRUE(server_->waitForOutput("http: panic serving GET /api/test/throw HTTP/1.1: test failure\n"));
  // These searches mean something only after the wait above: before the failure is logged, the
  // secrets would be absent anyway.
  EXPECT_EQ(server_->err().find("s3cret"), std::string::npos);
  EXPECT_EQ(server_->err().find("t0k"), std::string::npos);
  EXPECT_TRUE(server_->running());
}

TEST_F(Frame, BodyLimitsFollowTheRoute) {
  auto c = client();
  // A declared length over the sign-in's 4 KiB is refused before the body comes.
  auto login = c.raw("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 4097\r\n\r\n");
  EXPECT_EQ(login.at(0).status, 413);
  // An upload route asks for its session before it takes a 2 MiB body, and a
  // client that sends the body at once still reads the refusal.
  EXPECT_EQ(c.post("/api/users/upload-photo", std::string(2u << 20, 'x')).status, 401);
}

// 128 connections of one address (as many as it may open) each announce the
// largest sign-in body and send it a little at a time: they hold only their
// own small bodies, and another address still signs in and writes.
TEST_F(Frame, OneAddressSlowBodiesLeaveAnotherAddressServed) {
  using unit_platform_http::RawSocket;
  // A fresh id in the address keeps this user apart from accounts that earlier runs or tests left
  // in the database.
  const std::string email = vd::utils::NewID() + "@bodies.lv";
  vd::testing::handlers::addUser(email);
  const auto admin = vd::testing::handlers::admin();
  const auto port = static_cast<std::uint16_t>(port_);

  // The vector keeps the sockets open until the test ends; closing one early would take its
  // unfinished body off the server.
  std::vector<std::unique_ptr<RawSocket>> slow;
  std::map<int, int> seen;  // first answers of the slow senders, by status
  for (int i = 0; i < 128; ++i) {
    slow.push_back(std::make_unique<RawSocket>(port, "127.0.0.2"));
    slow.back()->send(
        "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        "Content-Length: 4096\r\nExpect: 100-continue\r\n\r\n");
    // With Expect: 100-continue the server's first answer comes before the body, so its decision
    // on the announced 4096 bytes can be read here.
    const std::string first = slow.back()->readUntil("\r\n\r\n");
    // In "HTTP/1.1 100" the status digits take offsets 9 to 11, so 12 characters are needed. A
    // shorter or empty answer is counted under 0 instead of being parsed.
    ++seen[first.size() >= 12 ? std::stoi(first.substr(9, 3)) : 0];
    // Sending 1024 of the 4096 announced bytes leaves the request waiting for 3072 more.
    slow.back()->send(std::string(1024, '{'));
  }
  // The map must equal the single entry of 128 answers with status 100, so one refused connection
  // would show as a second key. 128 * 4096 bytes is 524,288, or 512 KiB.
  EXPECT_EQ(seen, (std::map<int, int>{{100, 128}})) << "512 KiB of one address's bodies at once";

  auto statusFrom = [&](const std::string& request) {
    RawSocket sock(port, "127.0.0.3");
    sock.send(request);
    const std::string answer = sock.readUntil("\r\n");
    return answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
  };
  const std::string login = R"({"email":")" + email + R"(","password":"pw"})";
  EXPECT_EQ(statusFrom("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                       "Content-Length: " +
                       std::to_string(login.size()) + "\r\n\r\n" + login),
            200);
  const std::string department = R"({"name":"Bodies"})";
  EXPECT_EQ(statusFrom("POST /api/fendo/departments/create HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                       admin.token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(department.size()) + "\r\n\r\n" + department),
            200);
}

TEST_F(Frame, FederationGateAdmitsOnlyThisServersToken) {
  auto c = client();
  const std::string path = "/api/federation/federation-details";

  // This refusal and the next both answer 401 to the client, and the log line tells which of them
  // happened.
  auto none = c.get(path);
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body, "Not authorized\n");
  EXPECT_TRUE(server_->waitForOutput("no authorization header is set"));
  EXPECT_EQ(c.get(path, {{"Authorization", "Basic abc"}}).status, 401);
  EXPECT_TRUE(server_->waitForOutput("authorization token is not present"));

  // A separate process creates the token while the server runs; the 200 answers below show that no
  // restart is needed for it to count.
  auto created = runVerdane(dir_->path(), {"federation", "create"});
  ASSERT_EQ(created.exit_status, 0) << created.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(created.err, m, std::regex("your server acces token: ([0-9a-f]{42})\n")))
      << created.err;
  const std::string token = m[1];
  EXPECT_NE(created.err.find("please save this token in a safe place"), std::string::npos);

  // The refused rows each change one thing: a character too many, a character too few, and a
  // lower-case scheme.
  struct Case {
    std::string header;
    int status;
  } cases[] = {
      {"Bearer " + token, 200},                   // admitted
      {"junk Bearer " + token, 200},              // text before the first "Bearer " is ignored
      {"Bearer " + token + "Bearer other", 200},  // a second "Bearer " ends the token
      {"Bearer " + token + "x", 401},
      {"Bearer " + token.substr(1), 401},
      {"bearer " + token, 401},
  };
  for (const auto& k : cases) EXPECT_EQ(c.get(path, {{"Authorization", k.header}}).status, k.status) << k.header;
  EXPECT_TRUE(server_->waitForOutput("authorization token does not match known federation access token"));
}

TEST_F(Frame, FederationAddStoresThePeerAsGiven) {
  // Without --token the command must fail before it stores anything, which the count of zero
  // confirms. That count assumes that no other test has added a peer to this database.
  auto refused = runVerdane(dir_->path(), {"federation", "add", "--server", "http://p"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_TRUE(refused.err.starts_with("Error:")) << refused.err;
  auto count = db()->scalar<std::int64_t>("SELECT COUNT(*) FROM federation_servers");
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0);

  auto added = runVerdane(dir_->path(), {"federation", "add", "--server", "http://p", "--token", "t"});
  EXPECT_EQ(added.exit_status, 0) << added.err;
  EXPECT_NE(added.err.find("server http://p added\n"), std::string::npos) << added.err;
  auto rows = db()->query<std::tuple<std::string, std::string>>("SELECT server_address, token FROM federation_servers");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(std::get<0>(rows->front()), "http://p");
  EXPECT_EQ(std::get<1>(rows->front()), "t");
}

TEST(Start, SecondStartLogsNothingAboutMigrationsAndSigintStopsCleanly) {
  WorkDir dir;
  // The suite's server already migrated this database (or this start does).
  auto first = runVerdane(dir.path(), {"config"});
  ASSERT_EQ(first.exit_status, 0);
  int port = vd::testing::freePort();
  ServerProcess p(dir.path(), {"start", "--port", std::to_string(port)});
  ASSERT_TRUE(p.waitForPort(port)) << p.err();
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_NE(dir.read("logs/verdane.log").find("request for server to shutdown"), std::string::npos);

  ServerProcess again(dir.path(), {"start", "--port", std::to_string(port)});
  ASSERT_TRUE(again.waitForPort(port)) << again.err();
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait(), 0);
  // Both streams are searched after the exit, so the message cannot be missed by looking too early
  // or in the wrong place.
  EXPECT_EQ(again.err().find("database version updated"), std::string::npos) << again.err();
  EXPECT_EQ(again.out().find("database version updated"), std::string::npos);
}

TEST(Start, HttpsOnlyWithBothCertificateAndKey) {
  WorkDir dir;
  const std::string cert = (dir.path() / "c.pem").string();
  const std::string key = (dir.path() / "k.pem").string();
  // The certificate is self-signed and -nodes leaves the key unencrypted, so no passphrase is
  // needed to load it. The test needs the openssl program on the path.
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 -keyout " + key + " -out " +
                    cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  int port = vd::testing::freePort();
  ServerProcess tls(dir.path(), {"start", "--cert", cert, "--key", key, "--port", std::to_string(port)});
  ASSERT_TRUE(tls.waitForPort(port)) << tls.err();
  auto secure = HttpClient("127.0.0.1", static_cast<std::uint16_t>(port), true).get("/");
  EXPECT_EQ(secure.status, 200);
  tls.signal(SIGINT);
  EXPECT_EQ(tls.wait(), 0);

  int plain_port = vd::testing::freePort();
  // With --cert alone the server still starts, and the plain request below shows that it falls
  // back to HTTP.
  ServerProcess plain(dir.path(), {"start", "--cert", cert, "--port", std::to_string(plain_port)});
  ASSERT_TRUE(plain.waitForPort(plain_port)) << plain.err();
  EXPECT_EQ(HttpClient("127.0.0.1", static_cast<std::uint16_t>(plain_port)).get("/").status, 200);
  plain.signal(SIGINT);
  EXPECT_EQ(plain.wait(), 0);
}

TEST(Install, PreparesFoldersAndPrintsTheAccessToken) {
  WorkDir dir;
  auto r = runVerdane(dir.path(), {"install"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("your server access token: [0-9a-f]{42}\n"))) << r.err;
  EXPECT_NE(r.err.find("please save this token in a safe place, you will need it to register your server"),
            std::string::npos);
  for (const char* sub :
       {"data/photos", "data/brand", "data/permits", "data/licenses", "data/signatures", "data/documents"})
    EXPECT_TRUE(fs::is_directory(dir.path() / sub)) << sub;
  // Masking with perms::all leaves the nine permission bits, which must equal 0700: the owner may
  // do everything, group and others nothing.
  EXPECT_EQ(fs::status(dir.path() / "data/photos").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir.path() / "data/brand").permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace integration_server
