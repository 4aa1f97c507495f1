// Departments on peer servers: the peer endpoint on a second instance of this
// server, the calls to peers, and peer failures played by a fake peer.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "api/api.hpp"
#include "api/files.hpp"
#include "app/departments.hpp"
#include "app/federation_pull.hpp"
#include "home.hpp"
#include "platform/json/record.hpp"
#include "store/redisstore/redisstore.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "support/app.hpp"
#include "support/fake_peer.hpp"
#include "support/gzip.hpp"
#include "support/peer.hpp"
#include "utils/id.hpp"
#include "utils/token.hpp"

namespace integration_departments {

namespace departments_test {

using vd::domain::Department;
using vd::testing::FakePeer;
using vd::testing::PeerAnswer;
using vd::testing::PeerServer;

// Checks how departments are created on other servers and how files are relayed from them,
// covering both success and failure. Three servers run for the suite: the home server, a real peer
// started from the home folder, and a fake peer whose answers each test scripts. Calls start from
// an API object in this process over the home database, and settings() rebuilds it when a test
// needs other limits. Rows are then counted in the home or peer database to see where data ended
// up.
class Peers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new Home();
    ASSERT_TRUE(home_->start());
    peer_ = new PeerServer();
    // The peer is started with the home server's folder, so home has to be up first.
    ASSERT_TRUE(peer_->start(home_->dir));
    fake_ = new FakePeer();
    // Registers the fake peer in the home database with its token; the id this returns is how
    // departments address it later.
    auto added = vd::sqlstore::NewFederationRepository(db())->CreateServer(fake_->address(), "fake-token");
    ASSERT_TRUE(added) << added.error().message;
    fake_id_ = new std::string(added->ID);
  }
  static void TearDownTestSuite() {
    // The peer goes before home, whose folder it was started with.
    delete fake_;
    delete fake_id_;
    delete peer_;
    delete home_;
  }

  // The home server's API object in this process, over the home database,
  // with the default settings.
  void SetUp() override { settings({}); }

  // Makes the API object anew over these server settings.
  void settings(const vd::domain::ServerSettings& server) {
    // Fields not named in the argument keep their default values, so settings({}) gives a default
    // configuration.
    vd::domain::ServerConfig cfg;
    cfg.ServerSettings = server;
    vd::store::Store store;
    store.db = db();
    vd::sqlstore::FillRepositories(store);
    store.redis = vd::store::NewRedisClient(vd::testing::redisAddress(), vd::testing::redisPassword());
    store.Auth = vd::redisstore::NewRedisRepository(store.redis);
    // The old API was built on *app_, so it has to go before app_ is replaced.
    api_.reset();
    app_ = vd::testing::makeApp(std::move(store),
                                std::make_unique<vd::config::ConfigStore>(home_->dir / "config/unused.json", cfg));
    api_ = std::make_unique<vd::api::API>(*app_);
  }

  // Looked up in app_ on each call, so it follows settings(); a reference kept from before that
  // call would belong to the replaced app.
  vd::app::Departments& departments() { return vd::testing::operations<vd::app::Departments>(*app_); }
  vd::app::FederationPull& federationPull() { return vd::testing::operations<vd::app::FederationPull>(*app_); }

  // Takes the pool as an argument so the same count can run against the home or the peer database.
  std::int64_t named(const std::shared_ptr<vd::mysql::Pool>& pool, const std::string& name) {
    return count(pool, "SELECT COUNT(*) FROM departments WHERE name = ?", name);
  }

  static Home* home_;
  static PeerServer* peer_;
  static FakePeer* fake_;
  static std::string* fake_id_;
  vd::testing::AppPtr app_;
  std::unique_ptr<vd::api::API> api_;
};

Home* Peers::home_ = nullptr;
PeerServer* Peers::peer_ = nullptr;
FakePeer* Peers::fake_ = nullptr;
std::string* Peers::fake_id_ = nullptr;

TEST_F(Peers, PeerEndpointCreatesTheDepartmentWithItsSeriesBehindTheFederationToken) {
  vd::testing::HttpClient c("127.0.0.1", static_cast<std::uint16_t>(peer_->port()));
  const std::string path = "/api/federation/departments/create";
  const std::string body = R"({"id":"mine","name":"Sent here","parent_id":"","federation":{"id":"x","name":"y"}})";

  // Without a token the request stops at 401, though its body is valid.
  EXPECT_EQ(c.post(path, body).status, 401);
  auto bad = c.post(path, "{\"name\":5}", {{"Authorization", "Bearer " + peer_->token()}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Bad request\n");
  // The request without a token carried this very name, so no row may exist yet.
  EXPECT_EQ(named(peer_->db(), "Sent here"), 0);

  auto r = c.post(path, body, {{"Authorization", "Bearer " + peer_->token()}});
  ASSERT_EQ(r.status, 200) << r.body;
  Department created;
  ASSERT_TRUE(vd::json::decode(r.body, created)) << r.body;
  // The id "mine" that was sent is replaced by a generated one.
  EXPECT_TRUE(std::regex_match(created.ID, std::regex("[0-9a-f]{32}"))) << r.body;
  EXPECT_EQ(created.Name, "Sent here");
  EXPECT_EQ(named(peer_->db(), "Sent here"), 1);
  // The peer also creates the department's numbering row and marks it with mother_department = 1.
  EXPECT_EQ(
      count(peer_->db(), "SELECT COUNT(*) FROM invoice_numbering WHERE department_id = ? AND mother_department = 1",
            created.ID),
      1);
}

TEST_F(Peers, CreatingOnAPeerStoresTheDepartmentOnlyThere) {
  // The federation id selects the peer to ask, and the result must carry the same id.
  auto created =
      departments().createDepartmentOnPeer(Department{.Name = "On the peer", .Federation = {peer_->serverID(), ""}});
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_TRUE(std::regex_match(created->ID, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(created->Federation.ID, peer_->serverID());
  // The department and its numbering row must exist on the peer and have no copy at home.
  EXPECT_EQ(named(peer_->db(), "On the peer"), 1);
  EXPECT_EQ(count(peer_->db(), "SELECT COUNT(*) FROM invoice_numbering WHERE department_id = ?", created->ID), 1);
  EXPECT_EQ(named(db(), "On the peer"), 0);
  EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM invoice_numbering WHERE department_id = ?", created->ID), 0);

  // An id that matches no known peer is refused with 400, and neither database gets a row.
  auto unknown =
      departments().createDepartmentOnPeer(Department{.Name = "Nowhere", .Federation = {"no-such-peer", ""}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().status, 400);
  EXPECT_EQ(unknown.error().message, "Bad request");
  EXPECT_EQ(named(peer_->db(), "Nowhere"), 0);
  EXPECT_EQ(named(db(), "Nowhere"), 0);
}

TEST_F(Peers, PeerAnswersOtherThanADepartmentAreRefused) {
  const std::string create = "/api/federation/departments/create";
  const std::string details = "/api/federation/federation-details";
  const std::string department = R"({"id":"0123456789abcdef0123456789abcdef","name":"Made there"})";
  // Each case scripts two answers: one for the POST that creates the department, one for the GET
  // that fetches the peer's name. Where the creation answer alone decides the outcome, details
  // stays at its default.
  struct Case {
    std::string what;
    PeerAnswer create, details;
    int status;  // 200: success
    // Holds the expected error message when the case fails and the expected federation name when
    // it succeeds.
    std::string message_or_name;
  } cases[] = {
      {"server error", {500, "boom"}, {}, 400, "Bad request"},
      {"created but not 200", {201, department}, {}, 400, "Bad request"},
      {"empty answer", {200, ""}, {}, 500, "No response data"},
      {"not JSON", {200, "<html>"}, {}, 500, "Failed to parse response data"},
      {"details not JSON", {200, department}, {200, "oops"}, 500, "Failed to get federation name"},
      {"details refused", {200, department}, {401, "Not authorized\n"}, 200, ""},
      {"details without a name", {200, department}, {200, R"({"id":"f"})"}, 200, ""},
      {"details with a name", {200, department}, {200, R"({"name":"Peer SIA"})"}, 200, "Peer SIA"},
  };
  // The name lookup is forgiving only in part: a 401 or an answer without a name still succeeds
  // with an empty name, but a 200 with unparsable text turns the whole call into a 500. For
  // creation only status 200 counts, so a 201 with a valid department is refused.
  for (const auto& c : cases) {
    fake_->on("POST", create, c.create);
    fake_->on("GET", details, c.details);
    auto got = departments().createDepartmentOnPeer(Department{.Name = "Asked", .Federation = {*fake_id_, "ignored"}});
    // On success the federation name comes from the peer's details; the "ignored" that was passed
    // in must not reappear.
    if (c.status == 200) {
      ASSERT_TRUE(got) << c.what << ": " << got.error().message;
      EXPECT_EQ(got->ID, "0123456789abcdef0123456789abcdef") << c.what;
      EXPECT_EQ(got->Federation.ID, *fake_id_) << c.what;
      EXPECT_EQ(got->Federation.Name, c.message_or_name) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().status, c.status) << c.what;
      EXPECT_EQ(got.error().message, c.message_or_name) << c.what;
    }
  }

  // What the peer was sent: every field of the department, with the peer's token.
  vd::testing::PeerRequest sent;
  // Keeps the last POST, skipping the GET requests for details that the fake peer received in
  // between.
  for (const auto& r : fake_->requests())
    if (r.method == "POST") sent = r;
  EXPECT_EQ(sent.target, create);
  EXPECT_EQ(sent.header("Authorization"), "Bearer fake-token");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  // Empty and zero fields are sent too, and the federation name goes out just as the caller gave
  // it.
  EXPECT_EQ(sent.body, R"({"id":"","parent_id":"","name":"Asked","description":"","address":"","payment_order":"",)"
                       R"("invoice_footer":"","created_at":0,"updated_at":0,"deleted_at":0,"admin_department":false,)"
                       R"("federation":{"id":")" +
                           *fake_id_ + R"(","name":"ignored"}})");
  // Some of the cases succeeded, and even those leave nothing in the home database.
  EXPECT_EQ(named(db(), "Asked"), 0);
}

using Clock = std::chrono::steady_clock;

TEST_F(Peers, PeerReadsSucceedOnlyWith200AndStayWithinTheirLimits) {
  // Unzips to 1048576 bytes, exactly the limit used below, and must pass. The 8 MiB one is small
  // on the wire but too large once unzipped, and /large is a single byte over at 1048577. So the
  // limit is inclusive and applies to the decompressed body.
  const std::string zipped = vd::testing::gzipZeros(1 << 20);
  fake_->on("GET", "/empty", {200, ""});
  fake_->on("GET", "/missing", {404, "404 page not found\n"});
  fake_->on("GET", "/silent", {.hang = true});
  fake_->on("GET", "/zipped", {200, zipped, false, {{"Content-Encoding", "gzip"}}});
  fake_->on("GET", "/bomb", {200, vd::testing::gzipZeros(8 << 20), false, {{"Content-Encoding", "gzip"}}});
  fake_->on("GET", "/large", {200, std::string((1 << 20) + 1, 'x')});
  // Handed straight to the static request functions, so the server settings play no part in these
  // cases.
  const vd::app::PeerLimits limits{std::chrono::seconds(3), 1 << 20};

  struct Case {
    std::string path;
    std::string body_or_error;  // the body, or a part of the error text
    bool ok;
  } cases[] = {
      {"empty", "", true},
      {"missing", "HTTP get request failed with status code: 404", false},
      {"zipped", std::string(1 << 20, '\0'), true},
      {"bomb", "answer body larger than 1048576 bytes", false},
      {"large", "answer body larger than 1048576 bytes", false},
      {"silent", "Timeout was reached", false},
  };
  for (const auto& c : cases) {
    const auto start = Clock::now();
    auto got = vd::app::FederationPull::DoGetRequest(fake_->address(c.path), "t", limits);
    // The silent peer uses up the 3 second deadline; the bound of 6 leaves room for a slow machine
    // while still catching a request that hangs.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(6)) << c.path;
    if (c.ok) {
      ASSERT_TRUE(got) << c.path << ": " << got.error();
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing a megabyte of zeros.
      EXPECT_TRUE(*got == c.body_or_error) << c.path;
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_NE(got.error().find(c.body_or_error), std::string::npos) << c.path << ": " << got.error();
    }
  }
  // Only GET was scripted for this path, yet a POST gets 404 as well; the error text names the
  // method that failed.
  auto posted = vd::app::FederationPull::DoPostRequest(fake_->address("missing"), "t", "{}", limits);
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error(), "HTTP post request failed with status code: 404");

  // The bounds come from the settings; a value below 1 counts as the default.
  settings({.PeerRequestTimeoutSeconds = 7, .MaxPeerAnswerSizeMB = 3, .MaxConcurrentPeerRelays = 5});
  // Seconds are taken over as they are and megabytes become bytes: 3 turns into 3 << 20, which is
  // 3145728.
  EXPECT_EQ(federationPull().peerLimits().deadline, std::chrono::seconds(7));
  EXPECT_EQ(federationPull().peerLimits().max_answer, 3u << 20);
  EXPECT_EQ(federationPull().maxPeerRelays(), 5);
  settings({.PeerRequestTimeoutSeconds = 0, .MaxPeerAnswerSizeMB = -1, .MaxConcurrentPeerRelays = 0});
  // 0, -1 and 0 are all below 1, so the defaults apply: 30 seconds, 32 MiB and 16 relays at once.
  EXPECT_EQ(federationPull().peerLimits().deadline, std::chrono::seconds(30));
  EXPECT_EQ(federationPull().peerLimits().max_answer, 32u << 20);
  EXPECT_EQ(federationPull().maxPeerRelays(), 16);
}

TEST_F(Peers, FileRelayAsksEveryPeerAtOnceWithinItsLimits) {
  // An administrator's API token as the caller.
  const std::string user = vd::utils::NewID(), token = *vd::utils::NewToken();
  ASSERT_TRUE(seed(*db(), "users",
                   {{"id", user},
                    {"email", user + "@x.lv"},
                    {"role", "system_admin"},
                    {"username", user},
                    {"name", "T"},
                    {"lastname", "U"},
                    {"timezone", "{}"},
                    {"created", 1}}));
  ASSERT_TRUE(
      seed(*db(), "user_tokens",
           {{"id", vd::utils::NewID()}, {"token", token}, {"user_id", user}, {"created_at", 1}, {"updated_at", 1}}));
  // Besides the answer, the elapsed time is kept, because most checks below are about how long a
  // relay waits.
  struct Reply {
    int status;
    std::string body, disposition;
    Clock::duration took;
  };
  // Uses api_ at the time of each call, so relays made after settings() run under the new limits.
  // The path values are set by hand because no router is involved.
  auto relay = [&] {
    auto r = vd::http::Request::make("GET", "/api/fendo/federation/fed1/file-request/doc1");
    r->headers().set("Authorization", "Bearer " + token);
    r->setPathValues({{"federationID", "fed1"}, {"fid", "doc1"}});
    vd::http::ResponseWriter w;
    const auto start = Clock::now();
    api_->area<vd::api::Files>().federationFileRequest(w, *r);
    return Reply{w.status(), w.body(), std::string(w.sentHeaders().get("Content-Disposition")), Clock::now() - start};
  };

  // Two peers never answer (the fake peer listed already and one more); a
  // third holds the file.
  const std::string path = "/api/federation/fed1/download/doc1";
  fake_->on("GET", path, {.hang = true});
  FakePeer silent, owner;
  silent.on("GET", path, {.hang = true});
  auto federation = vd::sqlstore::NewFederationRepository(db());
  ASSERT_TRUE(federation->CreateServer(silent.address(), "silent-token"));
  ASSERT_TRUE(federation->CreateServer(owner.address(), "owner-token"));
  owner.on("GET", path, {200, "%PDF-1.4 relayed", false, {{"Content-Disposition", "attachment; filename=a.pdf"}}});
  // The timings below follow from these values: a 3 second deadline, answers of at most 1 MiB and
  // two relays at a time.
  settings({.PeerRequestTimeoutSeconds = 3, .MaxPeerAnswerSizeMB = 1, .MaxConcurrentPeerRelays = 2});

  auto served = relay();
  EXPECT_EQ(served.status, 200) << served.body;
  EXPECT_EQ(served.body, "%PDF-1.4 relayed");
  EXPECT_EQ(served.disposition, "attachment; filename=a.pdf");
  // The limit lies below the 3 second deadline, so passing it means the relay returned while the
  // silent peers were still pending.
  EXPECT_LT(served.took, std::chrono::milliseconds(2500)) << "the silent peers are not waited for";
  // Each peer is asked with the token stored for it.
  EXPECT_EQ(owner.requests().back().header("Authorization"), "Bearer owner-token");

  // An answer past the size limit once decompressed is a failed peer; the
  // silent ones, asked at the same time, hold the relay until the deadline
  // and no longer.
  owner.on("GET", path, {200, vd::testing::gzipZeros(8 << 20), false, {{"Content-Encoding", "gzip"}}});
  auto bomb = relay();
  EXPECT_EQ(bomb.status, 404);
  EXPECT_EQ(bomb.body, "File not found on any server\n");
  // The lower bound shows that the relay really waited for the silent peers. The upper one shows
  // they were asked side by side, since two deadlines one after the other would take 6 seconds.
  EXPECT_GE(bomb.took, std::chrono::milliseconds(2900));
  EXPECT_LT(bomb.took, std::chrono::milliseconds(5500));

  // Two relays held by the silent peers fill the places; a third is refused at once.
  owner.on("GET", path, {404, "404 page not found\n"});
  std::vector<std::thread> held;
  // Sized before the threads start, so each thread writes only its own element and the vector
  // never reallocates under them.
  std::vector<Reply> held_replies(2);
  // The index is captured by value because the loop changes it while the threads are running.
  for (int i = 0; i < 2; ++i) held.emplace_back([&, i] { held_replies[i] = relay(); });
  // Gives both relays time to take their places, and leaves them about two of their three seconds
  // to hold them.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // From here to the joins only EXPECT is used: an early return would destroy joinable threads,
  // which ends the program.
  auto refused = relay();
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "Too many peer file requests\n");
  // Well under the deadline, so the third relay didn't wait for a place or for a peer.
  EXPECT_LT(refused.took, std::chrono::seconds(1));
  // The replies may be read only after the joins.
  for (auto& t : held) t.join();
  for (const auto& r : held_replies) EXPECT_EQ(r.status, 404) << r.body;
  // A 404 instead of 503 means that the relay got a place and asked the peers again.
  EXPECT_EQ(relay().status, 404) << "the places are free again";
}

TEST(PeerUrls, IdsBecomeSingleEscapedPathSegments) {
  // Letters, digits and - . _ ~ stay as they are, while other bytes become a percent sign and two
  // uppercase hex digits. In "../x" the dots remain but the slash turns into %2F, so the id can't
  // climb to another path. "ā" is two bytes in UTF-8 and gives two escapes.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"0123456789abcdef", "0123456789abcdef"}, {"a-b.c_d~e", "a-b.c_d~e"},         {"../x", "..%2Fx"},
      {"a/b?c=d#e", "a%2Fb%3Fc%3Dd%23e"},       {"with space%", "with%20space%25"}, {"ā", "%C4%81"},
  };
  for (const auto& c : cases) EXPECT_EQ(vd::app::FederationPull::PathSegment(c.in), c.out) << c.in;
}

}  // namespace departments_test

}  // namespace integration_departments
