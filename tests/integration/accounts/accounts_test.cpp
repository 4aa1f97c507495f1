// Accounts end to end: reset links, user administration, mails at a local
// SMTP sink, pictures. Callers authenticate with user API tokens inserted
// straight into the database.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <tuple>

#include "app/accounts.hpp"
#include "platform/mysql/pool.hpp"
#include "platform/redis/client.hpp"
#include "support/http_client.hpp"
#include "support/seed.hpp"
#include "support/smtp_sink.hpp"
#include "support/test_env.hpp"
#include "support/workdir.hpp"
#include "utils/id.hpp"
#include "utils/password_hash.hpp"
#include "utils/picture.hpp"
#include "utils/png.hpp"

namespace integration_accounts {

namespace fs = std::filesystem;
using vd::testing::HeaderList;
using vd::testing::HttpClient;
using vd::testing::HttpResponse;
using vd::testing::seed;
using vd::testing::ServerProcess;
using vd::testing::SmtpSink;
using vd::testing::WorkDir;

namespace accounts_test {

// Starts the server program in a folder of its own, drives it over HTTP, and checks the answers
// together with what is left in the database, in the pictures folder and at a local SMTP sink. The
// Accounts fixture runs one sink, one server, one administrator and one plain user for the whole
// suite; tests that change a user insert or create their own. A Server writes the sink's port into
// its configuration, so the sink has to be started first. mailTo waits for a mail and linkOf takes
// the reset link out of it, whose hash is what the database holds.
constexpr std::string_view kSender = "noreply@vd.test";
constexpr std::string_view kSiteUrl = "http://vd.test";
// The values are text throughout, the switch included: "true" in quotes, not a JSON boolean.
constexpr std::string_view kZone =
    R"({"automaticTimezone":"Europe/Helsinki","manualTimezone":"","useAutomaticTimezone":"true"})";

// The pool opens on the first call and is then shared by the helpers and tests. It reaches the
// same database as the servers under test, so rows seeded here are visible to them at once.
std::shared_ptr<vd::mysql::Pool> db() {
  static auto pool = *vd::mysql::Pool::open(vd::testing::dataSource());
  return pool;
}

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The password is kept in plain text because the row holds only its hash, while tests need the
// original to sign in or to change it.
struct TestUser {
  std::string id;
  std::string email;
  std::string password;
  std::string token;  // a user API token of the user
  HeaderList auth() const { return {{"Authorization", "Bearer " + token}}; }
};

// A user row with a cheap hash, and an API token for it.
TestUser insertUser(const std::string& role, const std::string& photo = "") {
  TestUser u;
  u.id = vd::utils::NewID();
  u.email = "u" + u.id.substr(0, 10) + "@vd.test";
  u.password = "Secret-" + u.id.substr(0, 6);
  u.token = "tok" + u.id;
  // Cost 4 is the lowest bcrypt accepts. Most tests insert users, and a normal cost would slow
  // each of them.
  auto hash = vd::utils::HashPassword(u.password, 4);
  EXPECT_TRUE(hash);
  EXPECT_TRUE(seed(*db(), "users",
                   {{"id", u.id},
                    {"email", u.email},
                    {"role", role},
                    {"password", *hash},
                    {"storage", "user" + u.id},
                    {"username", "user" + u.id},
                    {"name", "Test"},
                    {"lastname", "User"},
                    {"photo", photo},
                    {"timezone", kZone},
                    {"created", now()}}));
  // No role is given for the token, so it acts with the full rights of its user.
  EXPECT_TRUE(seed(*db(), "user_tokens",
                   {{"id", vd::utils::NewID()},
                    {"token", u.token},
                    {"user_id", u.id},
                    {"created_at", now()},
                    {"updated_at", now()}}));
  return u;
}

std::string column(const std::string& col, const std::string& id) {
  auto v = db()->optional<std::tuple<std::string>>("SELECT " + col + " FROM users WHERE id = ?", id);
  EXPECT_TRUE(v) << v.error().message;
  return v && *v ? std::get<0>(**v) : std::string("<none>");
}

// Counts each row of the user whether or not its link has expired.
std::int64_t resetRows(const std::string& user_id) {
  return *db()->scalar<std::int64_t>("SELECT COUNT(*) FROM password_resets WHERE user_id = ?", user_id);
}

// "Content-Type" and boundary of a form with one file part (none when file_part is empty).
std::pair<HeaderList, std::string> photoForm(const std::string& bytes, const std::string& file_part = "file",
                                             const std::string& id = "") {
  // The body is put together by hand so that the bytes go out exactly as given. The fixed boundary
  // must therefore not occur in them. The id part is added only when an id is passed, and then
  // stands before the file.
  std::string body;
  if (!id.empty()) body += "--B0undary\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n" + id + "\r\n";
  if (!file_part.empty()) {
    body += "--B0undary\r\nContent-Disposition: form-data; name=\"" + file_part +
            "\"; filename=\"me.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
  }
  body += "--B0undary--\r\n";
  return {{{"Content-Type", "multipart/form-data; boundary=B0undary"}}, body};
}

// Appends without looking for duplicates: a header present in both lists is sent twice.
HeaderList with(HeaderList a, const HeaderList& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The link text of a mail's action link.
std::string linkOf(const vd::testing::SinkMessage& m) {
  std::smatch match;
  // The match keeps iterators into this string, so it has to be a named variable that outlives the
  // use of match[1].
  const std::string body = m.body();
  // The pattern repeats the address in kSiteUrl with its dot escaped, so the two change together.
  // It asks for 40 hex digits and a closing quote; without a match the result is an empty string.
  if (!std::regex_search(body, match, std::regex("http://vd\\.test/reset/([0-9a-f]{40})\""))) return "";
  return match[1];
}

// Waits for the mail to `rcpt` at the sink.
std::optional<vd::testing::SinkMessage> mailTo(const SmtpSink& sink, const std::string& rcpt) {
  // Mail may arrive after the HTTP answer, so the sink is polled: 150 rounds of 100 ms, about 15
  // seconds, before giving up.
  for (int i = 0; i < 150; ++i) {
    for (auto& m : sink.messages()) {
      // The whole recipient list is compared, so a mail with a second recipient does not count.
      // The first match wins, which is why each test that reads a mail uses an address of its own.
      if (m.rcpt_to == std::vector<std::string>{rcpt}) return m;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// A server in its own working folder sending mail to `sink` in `security` mode.
struct Server {
  // Members are destroyed in reverse order, so the process handle goes before the folder the
  // process works in.
  WorkDir dir;
  int port = vd::testing::freePort();
  std::unique_ptr<ServerProcess> process;

  // Launches the process but does not wait until it listens; the caller has to call waitForPort
  // before the first request.
  Server(const SmtpSink& sink, const std::string& security, bool with_font = true) {
    // Values are raw JSON text, hence the inner quotes around strings and none around true. The
    // user name and password match what the sinks are given.
    dir.writeConfig({
        {"EmailSettings",
         {{"SMTPServer", "\"localhost\""},
          {"SMTPPort", "\"" + std::to_string(sink.port()) + "\""},
          {"SMTPUsername", "\"" + std::string(kSender) + "\""},
          {"SMTPPassword", "\"pw\""},
          {"ConnectionSecurity", "\"" + security + "\""},
          {"EnableSMTPAuth", "true"}}},
        {"ServerSettings", {{"SiteURL", "\"" + std::string(kSiteUrl) + "\""}}},
    });
    // The font is removed before the process starts, so the server never runs with it.
    if (!with_font) fs::remove(dir / "fonts/DejaVuSans.ttf");
    // SSL_CERT_FILE points the child's certificate check at the sink's own CA, which the STARTTLS
    // and TLS modes need.
    process = std::make_unique<ServerProcess>(
        dir.path(), std::vector<std::string>{"start", "--port", std::to_string(port)},
        std::map<std::string, std::string>{{"SSL_CERT_FILE", SmtpSink::caFile().string()}});
  }
  HttpClient client() const { return HttpClient("127.0.0.1", static_cast<std::uint16_t>(port)); }
};

// The state is static because starting a server for each test would be slow. Tests share admin_
// and user_ and must leave both rows unchanged; what they edit, deactivate or reset is a user of
// their own.
class Accounts : public ::testing::Test {
 protected:
  // The sink comes first because Server reads its port. A failed ASSERT returns at once and leaves
  // the later pointers null, which the deletes in TearDownTestSuite accept.
  static void SetUpTestSuite() {
    sink_ = new SmtpSink(SmtpSink::Options{SmtpSink::Mode::Plain, std::string(kSender), "pw"});
    ASSERT_TRUE(sink_->start()) << sink_->error();
    server_ = new Server(*sink_, "");
    ASSERT_TRUE(server_->process->waitForPort(server_->port)) << server_->process->err();
    admin_ = new TestUser(insertUser("system_admin"));
    user_ = new TestUser(insertUser("system_user"));
  }
  static void TearDownTestSuite() {
    // The server goes before the sink it sends mail to.
    delete server_;
    delete sink_;
    delete admin_;
    delete user_;
  }
  static HttpClient client() { return server_->client(); }
  // The folder may not exist before the first picture, so tests that write into it create it
  // themselves.
  static fs::path photos() { return server_->dir / "data/photos"; }

  // Creates a user through the API as the administrator.
  static HttpResponse create(const std::string& email, const std::string& name = "Ēriks") {
    // The body asks for system_admin on purpose: the account must still come out as system_user,
    // which the test of a created user checks in the answer and in the row.
    return client().post("/api/users/create-user",
                         R"({"Email":")" + email + R"(","Username":"u-)" + email + R"(","Name":")" + name +
                             R"(","LastName":"Bērziņš","Role":"system_admin"})",
                         admin_->auth());
  }

  static inline SmtpSink* sink_ = nullptr;
  static inline Server* server_ = nullptr;
  static inline TestUser* admin_ = nullptr;
  static inline TestUser* user_ = nullptr;
};

}  // namespace accounts_test

using accounts_test::Accounts;
using accounts_test::column;
using accounts_test::db;
using accounts_test::insertUser;
using accounts_test::now;
using accounts_test::photoForm;
using accounts_test::resetRows;
using accounts_test::with;

TEST_F(Accounts, ResetLinks) {
  const auto target = insertUser("system_user");
  // Despite its name, the `created` column holds the moment the link expires, so now() + 60 is a
  // live link and now() - 1 an expired one. The row stores the hash of the link text, as the
  // server does.
  auto addLink = [&](const std::string& text, std::int64_t expiry) {
    ASSERT_TRUE(seed(*db(), "password_resets",
                     {{"id", vd::utils::NewID()},
                      {"user_id", target.id},
                      {"token", vd::app::HashSha256(text)},
                      {"created", expiry}}));
  };
  const std::string live(40, 'a'), other(40, 'b'), expired(40, 'c');
  addLink(live, now() + 60);
  addLink(other, now() + 60);
  addLink(expired, now() - 1);

  auto c = client();
  // An expired link gets the same answer as one that never existed.
  struct Case {
    std::string link;
    int status;
    std::string body;
  } checks[] = {
      {live, 200, ""},
      {expired, 404, "Not found\n"},
      {std::string(40, 'd'), 404, "Not found\n"},
  };
  for (const auto& k : checks) {
    auto r = c.get("/api/res/" + k.link);
    EXPECT_EQ(r.status, k.status) << k.link;
    EXPECT_EQ(r.body, k.body) << k.link;
  }

  // Each row is refused, and for a different reason. The lower-case keys in the third row are read
  // like the capitalised ones. The long password has 8 + 70 = 78 characters, more than the 72
  // bytes bcrypt can take.
  struct SetCase {
    std::string link, body;
    int status;
    std::string answer;
  } sets[] = {
      {live, "not json", 400, "Bad request\n"},
      {live, R"({"Password":"Abcdef1!","ConfirmPassword":"Abcdef1?"})", 400, "Passwords don't match\n"},
      {live, R"({"password":"abcdef1!","confirmpassword":"abcdef1!"})", 400,
       "password must include uppercase and lowercase characters\n"},
      {live,
       R"({"Password":"Abcdef1!)" + std::string(70, 'x') + R"(","ConfirmPassword":"Abcdef1!)" + std::string(70, 'x') +
           R"("})",
       400, "password is too long\n"},
      {expired, R"({"Password":"Abcdef1!","ConfirmPassword":"Abcdef1!"})", 404, "Not found\n"},
  };
  // bcrypt salts each hash, so storing even the same password again would change this text; an
  // equal value means nothing was written.
  const std::string hash_before = column("password", target.id);
  for (const auto& s : sets) {
    auto r = c.post("/api/res/" + s.link + "/set-password", s.body);
    EXPECT_EQ(r.status, s.status) << s.body;
    EXPECT_EQ(r.body, s.answer) << s.body;
  }
  EXPECT_EQ(column("password", target.id), hash_before);
  EXPECT_EQ(c.get("/api/res/" + live).status, 200) << "a refused password keeps the link";

  auto r = c.post("/api/res/" + live + "/set-password", R"({"Password":"Abcdef1!","ConfirmPassword":"Abcdef1!"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(vd::utils::CheckPassword(column("password", target.id), "Abcdef1!"));
  for (const auto& [password, signs_in] :
       {std::pair{target.password, false}, std::pair{std::string("Abcdef1!"), true}}) {
    // A new client for each try, so no session cookie from an earlier one is sent along. The old
    // password must fail and the new one sign in.
    auto in = client().post("/api/auth/login", R"({"Email":")" + target.email + R"(","Password":")" + password + "\"}");
    EXPECT_EQ(in.status == 200, signs_in) << password << ": " << in.status << " " << in.body;
  }
  EXPECT_EQ(c.get("/api/res/" + live).status, 404) << "a used link ends";
  EXPECT_EQ(c.get("/api/res/" + other).status, 200) << "the user's other link stays";
}

TEST_F(Accounts, AnySignedInUserListsTheUsersWithoutTheirSecrets) {
  auto r = client().get("/api/users/get-users", user_->auth());
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_FALSE(r.body.empty());
  EXPECT_EQ(r.body.front(), '[');
  // The match runs across id, email and role in one piece, so it also fixes the order of these
  // keys in the answer.
  EXPECT_NE(r.body.find(R"({"id":")" + admin_->id + R"(","email":")" + admin_->email + R"(","role":"system_admin",)"),
            std::string::npos)
      << r.body;
  EXPECT_EQ(r.body.find("\"password\""), std::string::npos);
  EXPECT_EQ(r.body.find("$2"), std::string::npos) << "no bcrypt hash leaves the server";
  EXPECT_EQ(client().get("/api/users/get-users").status, 401);
}

TEST_F(Accounts, CreateUserGates) {
  auto c = client();
  const std::string before = std::to_string(*db()->scalar<std::int64_t>("SELECT COUNT(*) FROM users"));
  // The rows show the order of the checks: the body is parsed first, so a plain user's "{" gives
  // 400; then comes the caller's role with 403, then the required fields one by one with 411. In
  // the last row the leading "u" from insertUser becomes "U": an address starting "u12" is sent as
  // "U12" and still counts as taken.
  struct Case {
    std::string name;
    const accounts_test::TestUser* caller;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"plain user", user_, R"({"Email":"x@vd.test","Username":"x","Name":"X","LastName":"Y"})", 403, "Forbidden\n"},
      {"not JSON, even from a plain user", user_, "{", 400, "Bad request\n"},
      {"no e-mail before anything else", admin_, "{}", 411, "Email is required\n"},
      {"no user name", admin_, R"({"Email":"x@vd.test","Name":"X","LastName":"Y"})", 411, "Username is required\n"},
      {"no name", admin_, R"({"Email":"x@vd.test","Username":"x","LastName":"Y"})", 411, "Name is required\n"},
      {"no last name", admin_, R"({"Email":"x@vd.test","Username":"x","Name":"X"})", 411, "LastName is required\n"},
      {"address of another user in other letter case", admin_,
       R"({"Email":"U)" + admin_->email.substr(1) + R"(","Username":"x","Name":"X","LastName":"Y"})", 409,
       std::string(vd::app::kEmailTaken) + "\n"},
  };
  for (const auto& k : cases) {
    auto r = c.post("/api/users/create-user", k.body, k.caller->auth());
    EXPECT_EQ(r.status, k.status) << k.name;
    EXPECT_EQ(r.body, k.answer) << k.name;
  }
  // An unchanged count shows that no refusal left a row behind. It holds only while nothing else
  // adds users to this database during the test.
  EXPECT_EQ(std::to_string(*db()->scalar<std::int64_t>("SELECT COUNT(*) FROM users")), before);
}

TEST_F(Accounts, CreatedUserGetsLowerCaseAddressLinkMailAndPicture) {
  auto r = create("New.Person@Example.COM");
  ASSERT_EQ(r.status, 200) << r.body;
  std::smatch m;
  // The delimiter `re` is needed because the pattern itself contains a parenthesis followed by a
  // quote, which would end a plain raw string.
  ASSERT_TRUE(std::regex_search(r.body, m, std::regex(R"re("id":"([0-9a-f]{32})")re"))) << r.body;
  const std::string id = m[1];
  // The request carried mixed case and the administrator role; the answer must show the
  // lower-cased address and system_user.
  EXPECT_NE(r.body.find(R"("email":"new.person@example.com","role":"system_user")"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("password"), std::string::npos);
  EXPECT_EQ(column("email", id), "new.person@example.com");
  EXPECT_EQ(column("role", id), "system_user");
  ASSERT_EQ(resetRows(id), 1);

  auto mail = accounts_test::mailTo(*sink_, "new.person@example.com");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->mail_from, accounts_test::kSender);
  EXPECT_NE(mail->header("Subject").find("Welcome to verdane! Finish setting up your account!"), std::string::npos);
  const std::string link = accounts_test::linkOf(*mail);
  ASSERT_EQ(link.size(), 40u) << mail->body();
  auto token = db()->scalar<std::string>("SELECT token FROM password_resets WHERE user_id = ?", id);
  // The mail carries the link in plain text and the database its hash, so the two are compared by
  // hashing the mailed one.
  EXPECT_EQ(*token, vd::app::HashSha256(link));
  EXPECT_EQ(client().get("/api/res/" + link).status, 200);
  auto expiry = db()->scalar<std::int64_t>("SELECT created FROM password_resets WHERE user_id = ?", id);
  ASSERT_TRUE(expiry);
  // The expected expiry is taken from the current time, after the mail was awaited; the 60 seconds
  // of tolerance cover that delay.
  EXPECT_NEAR(static_cast<double>(*expiry), static_cast<double>(now() + 86400), 60.0) << "the link lives a day";

  // The picture: recorded only once written, 512 x 512 RGB on one of the colours.
  const std::string photo = column("photo", id);
  ASSERT_EQ(photo.rfind("Photo-", 0), 0u) << photo;
  // Read straight from the server's folder, to compare later with what the photo route delivers.
  std::ifstream in(photos() / photo, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A PNG opens with an 8-byte signature and an IHDR chunk of 4 + 4 + 13 + 4 = 25 bytes, 33
  // together. The colour type follows signature, chunk length and type, width, height and bit
  // depth: 8 + 8 + 4 + 4 + 1 = 25, so it is bytes[25].
  ASSERT_GT(bytes.size(), 33u);
  EXPECT_EQ(bytes[25], 2) << "colour type 2 (RGB, no alpha)";
  auto image = vd::utils::DecodePng(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 512u);
  EXPECT_EQ(image->height, 512u);
  // The corner lies outside the drawn letters, so its pixel shows the background, which must be
  // one of the listed colours.
  const std::uint8_t* corner = image->pixel(0, 0);
  bool known = false;
  for (const auto& colour : vd::utils::kPhotoColours) {
    known = known || (corner[0] == colour.red && corner[1] == colour.green && corner[2] == colour.blue);
  }
  EXPECT_TRUE(known);

  // The picture is served inline as what it is.
  auto served = client().get("/api/users/photo/" + photo, admin_->auth());
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.header("Content-Type"), "image/png");
  EXPECT_EQ(served.body, bytes);
}

TEST_F(Accounts, MailArrivesInEachSecurityModeAndWithoutFontTheUserStaysPictureless) {
  // The suite's own server sends without encryption, so each encrypted mode gets a sink and a
  // server of its own.
  for (auto mode : {SmtpSink::Mode::StartTls, SmtpSink::Mode::Tls}) {
    const bool starttls = mode == SmtpSink::Mode::StartTls;
    SmtpSink sink(SmtpSink::Options{mode, std::string(accounts_test::kSender), "pw"});
    ASSERT_TRUE(sink.start()) << sink.error();
    // The font is present in the STARTTLS round and missing in the TLS round, so one loop covers
    // both matters.
    accounts_test::Server server(sink, starttls ? "STARTTLS" : "TLS", /*with_font=*/starttls);
    ASSERT_TRUE(server.process->waitForPort(server.port)) << server.process->err();

    const std::string email = std::string(starttls ? "starttls" : "tls") + "@vd.test";
    // The suite's administrator can call this server too, because its token lives in the database
    // both servers share.
    auto r = server.client().post(
        "/api/users/create-user",
        R"({"Email":")" + email + R"(","Username":")" + email + R"(","Name":"Anna","LastName":"Liepa"})",
        admin_->auth());
    ASSERT_EQ(r.status, 200) << r.body;
    auto mail = accounts_test::mailTo(sink, email);
    ASSERT_TRUE(mail) << server.process->out();
    EXPECT_TRUE(mail->tls);
    EXPECT_EQ(mail->auth, accounts_test::kSender);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.body, m, std::regex(R"re("id":"([0-9a-f]{32})")re")));
    auto token = db()->scalar<std::string>("SELECT token FROM password_resets WHERE user_id = ?", m[1].str());
    // The hash must match here as well: the link has to survive the encrypted transport unchanged.
    EXPECT_EQ(*token, vd::app::HashSha256(accounts_test::linkOf(*mail)));
    if (starttls) {
      EXPECT_EQ(column("photo", m[1]).rfind("Photo-", 0), 0u);
    } else {
      EXPECT_EQ(column("photo", m[1]), "") << "no font: no picture, user still made";
    }
  }
}

TEST_F(Accounts, AGeneratedPictureThatCannotBeWrittenIsNotRecorded) {
  // A plain file where the pictures folder belongs: the picture cannot be written.
  const fs::path aside = photos().string() + ".aside";
  // Makes sure there is a folder to move aside, even when no picture has been written yet.
  fs::create_directories(photos());
  fs::rename(photos(), aside);
  { std::ofstream(photos()) << "not a folder"; }
  auto r = create("nofolder@vd.test");
  // The folder is put back before the first assertion. An ASSERT that failed earlier would return
  // and leave the shared server without its pictures folder for the tests that follow.
  fs::remove(photos());
  fs::rename(aside, photos());

  ASSERT_EQ(r.status, 200) << r.body;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.body, m, std::regex(R"re("id":"([0-9a-f]{32})")re"))) << r.body;
  EXPECT_EQ(column("photo", m[1]), "") << "no name of a file that was never written";
  EXPECT_EQ(resetRows(m[1]), 1) << "the user is made all the same";
}

TEST_F(Accounts, ResetUserPasswordSendsANewLink) {
  const auto target = insertUser("system_user");
  auto c = client();
  // Refused before anything is stored: the count below finds exactly one link, the one from the
  // administrator's call.
  EXPECT_EQ(c.post("/api/users/reset-password", R"({"ID":")" + target.id + "\"}", user_->auth()).status, 403);
  auto unknown = c.post("/api/users/reset-password", R"({"ID":"nosuchuser"})", admin_->auth());
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "Error\n");

  // The key is written `id` here and `ID` above; both spellings are read.
  auto r = c.post("/api/users/reset-password", R"({"id":")" + target.id + "\"}", admin_->auth());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(resetRows(target.id), 1);
  auto mail = accounts_test::mailTo(*sink_, target.email);
  ASSERT_TRUE(mail);
  EXPECT_NE(mail->header("Subject").find("Password reset"), std::string::npos);
  EXPECT_EQ(c.get("/api/res/" + accounts_test::linkOf(*mail)).status, 200);
}

TEST_F(Accounts, DeactivationSwitchesAndEndsSessions) {
  const auto target = insertUser("system_user");
  vd::redis::Options opts;
  opts.address = vd::testing::redisAddress();
  opts.password = vd::testing::redisPassword();
  vd::redis::Client redis(opts);
  const std::string key = vd::testing::redisKeyPrefix() + "session-" + target.id;
  // The session is written by hand in the form the server stores, so its keys have to follow that
  // form when it changes. It is still valid for an hour, so its disappearance below is due to the
  // deactivation and not to expiry.
  const std::string session = R"({"key":")" + key + R"(","user_id":")" + target.id +
                              R"(","ip":"","device_id":"","authorized":true,"browser":"","csrf":"c","created":0,)"
                              R"("last_activity":0,"expires":)" +
                              std::to_string(now() + 3600) + "}";
  ASSERT_TRUE(redis.set(key, session, std::chrono::seconds(3600)));

  auto c = client();
  // This refusal must not switch anything: the route toggles, so a change here would turn the
  // administrator's first call into a reactivation.
  EXPECT_EQ(c.post("/api/users/deactivate-user/" + target.id, "", user_->auth()).status, 403);
  auto missing = c.post("/api/users/deactivate-user/nosuchuser", "", admin_->auth());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Not found\n");

  const std::int64_t before = now();
  auto off = c.post("/api/users/deactivate-user/" + target.id, "", admin_->auth());
  ASSERT_EQ(off.status, 200) << off.body;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(off.body, m, std::regex(R"("deactivated_at":(\d+))")));
  EXPECT_GE(std::stoll(m[1]), before);
  EXPECT_FALSE(*redis.get(key)) << "the user's session ends";

  // The same request again reverses the first one: the time of deactivation goes back to 0.
  auto on = c.post("/api/users/deactivate-user/" + target.id, "", admin_->auth());
  EXPECT_EQ(on.status, 200);
  EXPECT_NE(on.body.find(R"("deactivated_at":0})"), std::string::npos) << on.body;
  EXPECT_EQ(column("deactivated_at", target.id), "0");
}

TEST_F(Accounts, EditAndSelfService) {
  const auto target = insertUser("system_user");
  const accounts_test::TestUser* self = &target;
  const std::string t = target.id;
  auto c = client();
  // The rows run in order on one user and build on each other. For the edit route the body is
  // parsed before the caller's role is checked, so a plain user's "[" gives 400 and not 403. The
  // administrator's edit must stay last: it makes the target a system_admin, and the checks after
  // the loop expect its values.
  struct Case {
    std::string name, path;
    const accounts_test::TestUser* caller;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"edit by plain user", "/api/users/edit-user", user_, R"({"ID":"x"})", 403, "Forbidden\n"},
      {"edit, body first", "/api/users/edit-user", user_, "[", 400, "Bad request\n"},
      {"edit without role", "/api/users/edit-user", admin_, R"({"ID":"x","Email":"a@b"})", 411, "Role is required\n"},
      {"edit without last name", "/api/users/edit-user", admin_, R"({"ID":"x","Email":"a@b","Role":"r","Name":"n"})",
       411, "Last name is required\n"},
      {"edit unknown id", "/api/users/edit-user", admin_,
       R"({"ID":"nosuch","Email":"nobody@vd.test","Role":"r","Name":"n","LastName":"l"})", 200, "null\n"},
      {"edit to a taken address", "/api/users/edit-user", admin_,
       R"({"ID":")" + t + R"(","Email":")" + user_->email + R"(","Role":"r","Name":"n","LastName":"l"})", 409,
       std::string(vd::app::kEmailTaken) + "\n"},
      {"name of another user", "/api/users/update-name", user_, R"({"ID":")" + t + R"(","Name":"A","Lastname":"B"})",
       403, "Forbidden\n"},
      {"empty name", "/api/users/update-name", self, R"({"ID":")" + t + R"(","Lastname":"B"})", 411,
       "Name is required\n"},
      {"empty last name", "/api/users/update-name", self, R"({"ID":")" + t + R"(","Name":"A"})", 411,
       "Lastname is required\n"},
      {"own name", "/api/users/update-name", self, R"({"id":")" + t + R"(","name":"Jānis","lastname":"Kalns"})", 200,
       R"({"ID":")" + t +
           R"(","Name":"Jānis","Lastname":"Kalns"})"
           "\n"},
      {"e-mail of another user", "/api/users/update-email", user_, R"({"ID":")" + t + R"(","Email":"z@vd.test"})", 403,
       "Forbidden\n"},
      {"empty e-mail", "/api/users/update-email", self, R"({"ID":")" + t + R"("})", 411, "Email is required\n"},
      {"taken e-mail", "/api/users/update-email", self, R"({"ID":")" + t + R"(","Email":")" + admin_->email + "\"}",
       409, std::string(vd::app::kEmailTaken) + "\n"},
      {"own e-mail, stored lower-cased", "/api/users/update-email", self,
       R"({"ID":")" + t + R"(","Email":"Own.Box@VD.test"})", 200,
       R"({"ID":")" + t +
           R"(","Email":"own.box@vd.test"})"
           "\n"},
      {"admin edits", "/api/users/edit-user", admin_,
       R"({"ID":")" + t + R"(","Email":"Edited@VD.test","Role":"system_admin","Name":"E","LastName":"L","Quota":"5"})",
       200, "*"},
  };
  for (const auto& k : cases) {
    auto r = c.post(k.path, k.body, k.caller->auth());
    EXPECT_EQ(r.status, k.status) << k.name << ": " << r.body;
    // "*" marks a row whose answer is not compared; its effect is read from the database below.
    if (k.answer != "*") {
      EXPECT_EQ(r.body, k.answer) << k.name;
    }
  }
  // The name was "Jānis" after the user's own change; "E" shows that the administrator's later
  // edit replaced it.
  EXPECT_EQ(column("name", t), "E");
  EXPECT_EQ(column("email", t), "edited@vd.test");
  EXPECT_EQ(column("role", t), "system_admin");
  EXPECT_EQ(column("quota", t), "5");
}

TEST_F(Accounts, UpdatePasswordAndTimezone) {
  const auto target = insertUser("system_user");
  auto c = client();
  // Missing or wrong passwords answer 411, breaches of the password rules 400. The last two rows
  // send the correct old password, so it is the new one that is refused: "Ab1!x" has 5 characters,
  // the long one 78.
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"OldPassword":"x"})", 411, "Password is required\n"},
      {R"({"Password":"x"})", 411, "Old password is required\n"},
      {R"({"Password":"Abcdef1!","OldPassword":"wrong"})", 411, "Old password is incorrect\n"},
      {R"({"Password":"Ab1!x","OldPassword":")" + target.password + "\"}", 400, "password is too short\n"},
      {R"({"Password":"Abcdef1!)" + std::string(70, 'x') + R"(","OldPassword":")" + target.password + "\"}", 400,
       "password is too long\n"},
  };
  const std::string hash_before = column("password", target.id);
  for (const auto& k : cases) {
    auto r = c.post("/api/users/update-password", k.body, target.auth());
    EXPECT_EQ(r.status, k.status) << k.body;
    EXPECT_EQ(r.body, k.answer) << k.body;
  }
  EXPECT_EQ(column("password", target.id), hash_before) << "refusals store nothing";
  // The same old password as in the refused rows, now with an acceptable new one.
  auto ok = c.post("/api/users/update-password", R"({"Password":"Newpass1!","OldPassword":")" + target.password + "\"}",
                   target.auth());
  EXPECT_EQ(ok.status, 200);
  EXPECT_TRUE(vd::utils::CheckPassword(column("password", target.id), "Newpass1!"));

  // Fields left out are stored as empty text; the zone the user was inserted with is not kept.
  auto tz = c.post("/api/users/timezone", "{}", target.auth());
  EXPECT_EQ(tz.status, 200) << tz.body;
  EXPECT_EQ(column("timezone", target.id), R"({"automaticTimezone":"","manualTimezone":"","useAutomaticTimezone":""})");
  tz = c.post("/api/users/timezone",
              R"({"AutomaticTimezone":"Europe/Riga","ManualTimezone":"UTC","UseAutomaticTimezone":"false",)"
              R"("ClockDisplay":"24h"})",
              target.auth());
  EXPECT_EQ(tz.status, 200) << tz.body;
  EXPECT_EQ(column("timezone", target.id),
            R"({"automaticTimezone":"Europe/Riga","manualTimezone":"UTC","useAutomaticTimezone":"false"})");
  // ClockDisplay came with the same request but is kept as a preference row, not in the timezone
  // column.
  auto clock = db()->scalar<std::string>(
      "SELECT value FROM preferences WHERE user_id = ? AND category = 'display_settings' AND name = 'clock_display'",
      target.id);
  ASSERT_TRUE(clock) << clock.error().message;
  EXPECT_EQ(*clock, "24h");
}

TEST_F(Accounts, PhotoUploadAndServing) {
  const auto owner = insertUser("system_user", "Photo-old");
  const auto other = insertUser("system_user");
  fs::create_directories(photos());
  { std::ofstream(photos() / "Photo-old") << "old"; }
  auto c = client();

  // A page uploaded as a picture is stored as sent but only ever downloaded.
  const std::string page = "<html><script>alert(1)</script></html>";
  // `type` holds the form's header list and `body` the encoded form; with() adds the caller's
  // token to the former.
  auto [type, body] = photoForm(page);
  auto r = c.post("/api/users/upload-photo", body, with(type, owner.auth()));
  ASSERT_EQ(r.status, 200) << r.body;
  std::smatch m;
  // The whole answer is one JSON string and a newline. The name is "Photo-" and 36 characters,
  // without an extension or a trace of the uploaded file name.
  ASSERT_TRUE(std::regex_search(r.body, m, std::regex(R"re(^"(Photo-[0-9a-f-]{36})"\n$)re"))) << r.body;
  const std::string name = m[1];
  EXPECT_EQ(column("photo", owner.id), name);
  EXPECT_FALSE(fs::exists(photos() / "Photo-old")) << "the old picture goes once the new one is recorded";
  struct stat st {};
  ASSERT_EQ(::stat((photos() / name).c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: full access for the file's owner
  // and none for others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Fetched by another user, since pictures are not limited to the one who uploaded them.
  auto served = c.get("/api/users/photo/" + name, other.auth());
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, page);
  // With this type, the attachment disposition and nosniff, a browser saves the page instead of
  // running its script.
  EXPECT_EQ(served.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(served.header("Content-Disposition"), "attachment");
  EXPECT_EQ(served.header("X-Content-Type-Options"), "nosniff");

  // Refusals leave the picture and its record alone.
  struct Case {
    std::string name;
    HeaderList headers;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"no file part", photoForm("x", "other").first, photoForm("x", "other").second, 500, "Error while uploading\n"},
      {"not a form", {{"Content-Type", "application/json"}}, "{}", 413, "File too big\n"},
      {"over 10 MiB", photoForm("").first, photoForm(std::string((10u << 20) + 1, 'x')).second, 413, "File too big\n"},
  };
  // The large form carries 10 x 1048576 + 1 = 10485761 bytes of content. A body that is no form at
  // all gets the same 413 answer, while a form without a part named `file` gets 500.
  for (const auto& k : cases) {
    auto res = c.post("/api/users/upload-photo", k.body, with(k.headers, owner.auth()));
    EXPECT_EQ(res.status, k.status) << k.name;
    EXPECT_EQ(res.body, k.answer) << k.name;
  }
  EXPECT_EQ(column("photo", owner.id), name);
  EXPECT_TRUE(fs::exists(photos() / name));

  // Names that must not reach the folder, and a missing file.
  // (Dot segments are cleaned by the router before any handler sees them.)
  EXPECT_EQ(c.get("/api/users/photo/a%5Cb", other.auth()).status, 400);
  // %2F is a slash and %2E a dot. The exact status depends on where the path is cleaned, so the
  // test asks only that it is not 200 and that no text of the configuration comes out.
  for (std::string bad : {"..", "..%2Fconfig%2Fconfig.json", "%2E%2E"}) {
    auto res = c.get("/api/users/photo/" + bad, other.auth());
    EXPECT_NE(res.status, 200) << bad;
    EXPECT_EQ(res.body.find("DataSource"), std::string::npos) << bad;
  }
  EXPECT_EQ(c.get("/api/users/photo/Photo-none", other.auth()).status, 404);

  // An administrator replaces another user's picture; the id may come in the form.
  auto png = vd::utils::CreatePhoto("", "Z", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  ASSERT_TRUE(png);
  const std::string png_bytes(png->begin(), png->end());
  auto [t2, b2] = photoForm(png_bytes, "file", other.id);
  // The same form is sent again by the administrator below, so the caller alone decides between
  // 403 and 200.
  EXPECT_EQ(c.post("/api/users/upload-users-photo", b2, with(t2, user_->auth())).status, 403);
  auto [t3, b3] = photoForm(png_bytes, "file", "nosuchuser");
  auto none = c.post("/api/users/upload-users-photo", b3, with(t3, admin_->auth()));
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "Not found\n");
  auto done = c.post("/api/users/upload-users-photo", b2, with(t2, admin_->auth()));
  ASSERT_EQ(done.status, 200) << done.body;
  const std::string other_photo = column("photo", other.id);
  EXPECT_EQ("\"" + other_photo + "\"\n", done.body);
  auto img = c.get("/api/users/photo/" + other_photo, owner.auth());
  // The form labelled these bytes application/octet-stream and the stored name has no extension,
  // so image/png follows from the content.
  EXPECT_EQ(img.header("Content-Type"), "image/png");
  EXPECT_EQ(img.body, png_bytes);
}

TEST_F(Accounts, AnUploadThatCannotBeWrittenKeepsTheOldPicture) {
  // A server whose files may not grow past 64 KiB, so a larger upload cannot be written.
  WorkDir dir;
  const int port = vd::testing::freePort();
  // Writing past the size limit raises SIGXFSZ, which ends a process by default. An ignored signal
  // stays ignored in a started program, so the server gets a failed write instead and can answer.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // 64 << 10 is 65536 bytes. Only the soft limit is lowered; with the hard limit untouched, the
  // test can raise its own limit again.
  small.rlim_cur = 64 << 10;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The child inherits the limit and the ignored signal when it starts. Both are restored in the
  // test process right afterwards, before an assertion could return early.
  ServerProcess server(dir.path(), {"start", "--port", std::to_string(port)});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(server.waitForPort(port)) << server.err();

  const auto owner = insertUser("system_user", "Photo-kept");
  const fs::path folder = dir / "data/photos";
  fs::create_directories(folder);
  { std::ofstream(folder / "Photo-kept") << "old"; }
  // 100 << 10 is 102400 bytes, above the limit of 65536 but far below the 10 MiB a form may have,
  // so it is the write that fails and not the size check.
  auto [type, body] = photoForm(std::string(100 << 10, 'x'));
  auto r = HttpClient("127.0.0.1", static_cast<std::uint16_t>(port))
               .post("/api/users/upload-photo", body, with(type, owner.auth()));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Error while uploading\n");
  EXPECT_EQ(column("photo", owner.id), "Photo-kept");
  std::ifstream in(folder / "Photo-kept");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "old");
  // The single entry is Photo-kept itself; a partly written upload would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no partial file stays";
}

}  // namespace integration_accounts
