// The settings routes through the running server.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "platform/json/record.hpp"
#include "support/http_client.hpp"
#include "support/workdir.hpp"
#include "utils/id.hpp"
#include "utils/password_hash.hpp"
#include "utils/png.hpp"

namespace integration_settings {

namespace fs = std::filesystem;
using vd::testing::HeaderList;
using vd::testing::HttpClient;
using vd::testing::HttpResponse;
using vd::testing::ServerProcess;
using vd::testing::WorkDir;

namespace http_test {

// Drives the settings routes over HTTP against one server process shared by the whole suite. The
// set-up prepares the database, writes a configuration and a default logo into a working folder
// and starts the server there. Tests reach it through client(), without a session, or through
// Browser, which inserts a user, signs in and adds the CSRF header. They check the answers and
// also look at the configuration file and brand images on disk. Server, folder and database
// outlive each test, so a changed header or session length is still there for the tests that
// follow.
class Routes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Called for its side effect: the first use applies the schema. The server works on the same
    // database, where Browser later inserts the users it signs in as.
    settings_test::db();
    dir_ = new WorkDir(false);
    // Each value is JSON text, so a string brings its own quotes while the number 10 stands bare.
    // Both values differ from the defaults, which shows that the server has read this file.
    dir_->writeConfig({{"AppearanceSettings", {{"header", "\"Mill <1>\""}}},
                       {"PasswordSettings", {{"PasswordMinLength", "10"}}},
                       {"FileSettings", {{"BrandDir", "\"data/brand/\""}}}});
    // Tests write to and delete from this folder directly, so it has to exist before the first of
    // them runs. The relative BrandDir is resolved inside the server's working folder.
    fs::create_directories(dir_->path() / "data/brand");
    // Only the logo gets a default picture. Its plain text makes the fallback easy to recognise,
    // and the absent favicon gives the case with neither a custom nor a default image.
    dir_->write("frontend/dist/logo.png", "default logo");
    // Chosen before the process starts, because the number goes on its command line and client()
    // needs it too.
    port_ = vd::testing::freePort();
    server_ = new ServerProcess(dir_->path(), {"start", "--port", std::to_string(port_)});
    // A request sent before the server listens would fail, so the suite waits here. If the wait
    // fails, the process's own output becomes the message.
    ASSERT_TRUE(server_->waitForPort(port_)) << server_->err() << server_->out();
  }
  static void TearDownTestSuite() {
    // The server goes before the folder, since the process runs inside it.
    delete server_;
    delete dir_;
  }
  // Returns a new client each time, with no cookies from a Browser, so its requests carry no
  // session.
  HttpClient client() { return HttpClient("127.0.0.1", static_cast<std::uint16_t>(port_)); }

  // Static because the framework builds a new Routes object for each test, while the one server
  // and its folder must last through all of them. TearDownTestSuite frees both.
  static WorkDir* dir_;
  static ServerProcess* server_;
  static int port_;
};

WorkDir* Routes::dir_ = nullptr;
ServerProcess* Routes::server_ = nullptr;
int Routes::port_ = 0;

}  // namespace http_test

using http_test::Routes;

// Relies on the header from the suite's configuration, so it has to run before
// AppearanceAndEmailServerRoundTrips replaces it.
TEST_F(Routes, PublicReadsNeedNoSession) {
  auto c = client();
  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/api/settings/appearances", 200,
       "{\"header\":\"Mill \\u003c1\\u003e\",\"header_color\":\"#212121\",\"btn_color\":\"#7E57C2\"}\n"},
      {"/api/settings/password-policy", 200,
       "{\"PasswordMinLength\":10,\"UpperLowerCharacters\":true,\"NumericCharacters\":true,\"SpecialCharacters\":true}"
       "\n"},
      {"/api/settings/appearances/image/logo", 200, "default logo"},
      {"/api/settings/appearances/image/favicon", 404, "404 page not found\n"},  // neither custom nor default
      {"/api/settings/appearances/image/brand", 404, "404 page not found\n"},
      {"/api/settings/appearances/image/logo.png", 404, "404 page not found\n"},
  };
  for (const auto& k : cases) {
    auto r = c.get(k.target);
    EXPECT_EQ(r.status, k.status) << k.target;
    EXPECT_EQ(r.body, k.body) << k.target;
  }

  vd::utils::Image img(2, 2, vd::utils::PixelFormat::RGBA);
  auto bytes = *vd::utils::EncodePng(img);
  dir_->write("data/brand/logo.png", std::string(bytes.begin(), bytes.end()));
  // The same route answered with the default logo a moment ago. A file placed in the brand folder
  // now takes precedence, with no upload or restart in between.
  auto custom = c.get("/api/settings/appearances/image/logo");
  EXPECT_EQ(custom.status, 200);
  EXPECT_EQ(custom.header("Content-Type"), "image/png");
  EXPECT_EQ(custom.body.size(), bytes.size());
}

// Having no session is answered with 401. A signed-in user who lacks the role gets 403 instead,
// which OnlySystemAdminsChangeOrRevealSettings covers.
TEST_F(Routes, SessionRowsAreBehindTheSessionGate) {
  auto c = client();
  struct Case {
    std::string method, target;
  } cases[] = {
      {"POST", "/api/settings/appearances"},
      {"POST", "/api/settings/appearances/image"},
      {"DELETE", "/api/settings/appearances/image"},
      {"GET", "/api/settings/email-server"},
      {"POST", "/api/settings/email-server"},
      {"GET", "/api/settings/email-server/connection"},
      {"GET", "/api/settings/security-settings"},
      {"POST", "/api/settings/security-settings"},
      {"GET", "/api/settings/preferences"},
      {"POST", "/api/settings/preferences"},
      {"GET", "/api/settings/company"},
      {"POST", "/api/settings/company"},
      {"GET", "/api/users/me/preferences"},
      {"POST", "/api/users/me/preferences"},
  };
  for (const auto& k : cases) {
    auto r = c.request(k.method, k.target, "{}");
    // A 400 or 403 here would mean that the body or the role was judged before the session.
    EXPECT_EQ(r.status, 401) << k.method << " " << k.target;
    EXPECT_EQ(r.body, "Not authorized\n") << k.method << " " << k.target;
  }
}

namespace http_test {

// A signed-in browser: cookies kept, the CSRF header sent on every change.
class Browser {
 public:
  // Puts the account straight into the database, then signs in over HTTP like a real client. The
  // role is stored as given, so a test can act as system_admin or system_user. GoogleTest's ASSERT
  // macros cannot be used in a constructor, hence EXPECT: after a failed login the object still
  // exists, and its later requests fail as well.
  Browser(int port, const std::string& role) : c_("127.0.0.1", static_cast<std::uint16_t>(port)) {
    // A new id for each Browser, used in the e-mail address and the username too, keeps accounts
    // from several tests apart in the shared table.
    id_ = vd::utils::NewID();
    const std::string email = id_ + "@example.com";
    // The table holds the hash, so it must be made from the same password that the login below
    // sends in clear.
    auto hash = vd::utils::HashPassword("Passw0rd!", 4);
    EXPECT_TRUE(hash);
    auto r = seed(*settings_test::db(), "users",
                  {{"id", id_},
                   {"email", email},
                   {"role", role},
                   {"password", hash.value_or("")},
                   {"username", id_},
                   {"name", "Test"},
                   {"lastname", "User"},
                   {"timezone", "{}"},
                   {"created", 1}});
    EXPECT_TRUE(r) << r.error().message;
    // Signing in fills the cookies of c_, from which send() takes the CSRF value.
    auto in = c_.post("/api/auth/login", R"({"Email":")" + email + R"(","Password":"Passw0rd!"})");
    EXPECT_EQ(in.status, 200) << in.body;
  }
  // Tests put this into request bodies as user_id, to name the caller's own preferences or
  // somebody else's.
  const std::string& id() const { return id_; }

  HttpResponse send(const std::string& method, const std::string& target, const std::string& body = "",
                    HeaderList headers = {}) {
    // Read from the cookie on every call, so the header follows the cookie if an answer renews it.
    // It goes with reads as well as changes. The list was taken by value, so the caller's headers
    // stay as they were.
    headers.emplace_back("X-CSRF-TOKEN", c_.cookie("VDCSRF"));
    return c_.request(method, target, body, headers);
  }

 private:
  HttpClient c_;
  std::string id_;
};

// Encodes a real square PNG, as the upload refuses content that is no picture. The string is built
// from a range, so zero bytes inside the image do not cut it short.
std::string pngBytes(std::uint32_t side) {
  vd::utils::Image img(side, side, vd::utils::PixelFormat::RGBA);
  auto bytes = *vd::utils::EncodePng(img);
  return std::string(bytes.begin(), bytes.end());
}

// A multipart form of files: field name -> content.
std::pair<std::string, HeaderList> form(const std::vector<std::pair<std::string, std::string>>& files) {
  // This text must not occur inside a file's content, or the part would end there. The
  // Content-Type header has to name the same boundary.
  const std::string boundary = "b0undary7f";
  std::string body;
  // Each part opens with two dashes and the boundary and ends with CRLF. The field gives both
  // names, so `logo` is sent as the file logo.png. Parts keep the order of the given list.
  for (const auto& [field, content] : files)
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + field +
            ".png\"\r\nContent-Type: image/png\r\n\r\n" + content + "\r\n";
  // The last boundary carries two extra dashes, which mark the end of the form.
  body += "--" + boundary + "--\r\n";
  return {body, {{"Content-Type", "multipart/form-data; boundary=" + boundary}}};
}

}  // namespace http_test

using http_test::Browser;
using http_test::form;
using http_test::pngBytes;

TEST_F(Routes, OnlySystemAdminsChangeOrRevealSettings) {
  Browser user(port_, "system_user");
  // The upload is a valid form with a real picture, so its refusal comes from the role and not
  // from the content.
  auto [upload, upload_headers] = form({{"logo", pngBytes(2)}});
  struct Case {
    std::string method, target, body;
    HeaderList headers;
  } admin_only[] = {
      {"POST", "/api/settings/appearances", R"({"AppearanceSettings":{"header":"x"}})", {}},
      {"POST", "/api/settings/appearances/image", upload, upload_headers},
      {"DELETE", "/api/settings/appearances/image", R"({"Image":"logo"})", {}},
      {"GET", "/api/settings/email-server", "", {}},
      {"POST", "/api/settings/email-server", "{}", {}},
      {"GET", "/api/settings/email-server/connection", "", {}},
      {"GET", "/api/settings/security-settings", "", {}},
      {"POST", "/api/settings/security-settings", R"({"SessionLength":"3"})", {}},
      {"POST", "/api/settings/preferences", R"({"Preferences":[]})", {}},
      {"POST", "/api/settings/company", R"({"name":"x"})", {}},
  };
  // A refusal must also leave the disk alone, so both files are read before and after the loop. An
  // accepted DELETE, for example, would remove the logo that PublicReadsNeedNoSession put there.
  const std::string config_before = dir_->read("config/config.json");
  const std::string logo_before = dir_->read("data/brand/logo.png");
  for (const auto& k : admin_only) {
    auto r = user.send(k.method, k.target, k.body, k.headers);
    EXPECT_EQ(r.status, 403) << k.method << " " << k.target;
    EXPECT_EQ(r.body, "Forbidden\n") << k.method << " " << k.target;
  }
  EXPECT_EQ(dir_->read("config/config.json"), config_before);
  EXPECT_EQ(dir_->read("data/brand/logo.png"), logo_before);

  // Reading these is open to any signed-in user, although a POST to the first two paths is for
  // administrators only.
  for (std::string target : {"/api/settings/company", "/api/settings/preferences", "/api/users/me/preferences"})
    EXPECT_EQ(user.send("GET", target).status, 200) << target;
}

TEST_F(Routes, AppearanceAndEmailServerRoundTrips) {
  Browser admin(port_, "system_admin");
  // The group is named in lower case and is still recognised, so the case of the key does not
  // matter. Only the header is sent; the colours are answered with their defaults.
  auto set = admin.send("POST", "/api/settings/appearances", R"({"appearancesettings":{"header":"<Saw & Co>"}})");
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.body, "");
  EXPECT_EQ(admin.send("GET", "/api/settings/appearances").body,
            "{\"header\":\"\\u003cSaw \\u0026 Co\\u003e\",\"header_color\":\"#212121\",\"btn_color\":\"#7E57C2\"}\n");
  // The file keeps the escapes as well. The raw string searches for literal backslashes, and the
  // space after the colon belongs to the file's layout; the HTTP answer has none.
  EXPECT_NE(dir_->read("config/config.json").find(R"("header": "\u003cSaw \u0026 Co\u003e")"), std::string::npos);

  // The password is answered as the mask even though the suite's configuration sets none. The
  // other fields show their defaults.
  auto shown = admin.send("GET", "/api/settings/email-server");
  EXPECT_EQ(
      shown.body,
      R"({"SMTPUsername":"","SMTPPassword":"********","SMTPServer":"","SMTPPort":"","ConnectionSecurity":"TLS","EnableSMTPAuth":true})"
      "\n");
  // The route shows only the mask, so the stored password has to be read from the file. `<unset>`
  // keeps an absent password apart from an empty one.
  auto stored_password = [&] {
    vd::domain::ServerConfig cfg;
    EXPECT_TRUE(vd::json::decode(dir_->read("config/config.json"), cfg));
    return cfg.EmailSettings.SMTPPassword.value_or("<unset>");
  };
  // The rows build on each other: hunter2 is stored, the mask sent back keeps it, and an empty
  // string clears it. The mask row would have nothing to keep if it came first.
  struct Case {
    std::string sent, stored;
  } cases[] = {{"hunter2", "hunter2"}, {"********", "hunter2"}, {"", ""}};
  for (const auto& k : cases) {
    auto r =
        admin.send("POST", "/api/settings/email-server",
                   R"({"SMTPUsername":"u","SMTPPassword":")" + k.sent + R"(","SMTPServer":"smtp","SMTPPort":"25"})");
    EXPECT_EQ(r.status, 200) << k.sent;
    EXPECT_EQ(stored_password(), k.stored) << k.sent;
    // The clear password must not appear in the answer, even right after it was set.
    EXPECT_EQ(admin.send("GET", "/api/settings/email-server").body.find("hunter2"), std::string::npos);
  }
  // The port is text in this API. The rows above send "25", while the bare number 25 cannot be
  // decoded and is refused.
  auto bad = admin.send("POST", "/api/settings/email-server", R"({"SMTPPort":25})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Bad request\n");
}

TEST_F(Routes, SecuritySettingsRefuseASessionLengthThatIsNoWholeNumberOfDays) {
  Browser admin(port_, "system_admin");
  // The minimum length of 10 comes from the suite's configuration; the three flags and the 30 days
  // are defaults.
  EXPECT_EQ(admin.send("GET", "/api/settings/security-settings").body,
            R"({"PasswordSettings":{"PasswordMinLength":10,"UpperLowerCharacters":true,"NumericCharacters":true,)"
            R"("SpecialCharacters":true},"SessionLength":"30"})"
            "\n");
  // Refused are zero days, a body without a session length, and text after the number. The second
  // case shows that a password policy cannot be sent alone.
  for (std::string body : {R"({"SessionLength":"0"})", R"({"PasswordSettings":{}})", R"({"SessionLength":"2 days"})"}) {
    auto r = admin.send("POST", "/api/settings/security-settings", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, "Bad request\n") << body;
  }
  // The configured minimum length is sent again, so this step changes only the session length,
  // from 30 to 14.
  auto ok = admin.send("POST", "/api/settings/security-settings",
                       R"({"PasswordSettings":{"PasswordMinLength":10},"SessionLength":"14"})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_NE(admin.send("GET", "/api/settings/security-settings").body.find(R"("SessionLength":"14")"),
            std::string::npos);
  // The admin's own session still works afterwards.
  EXPECT_EQ(admin.send("GET", "/api/settings/company").status, 200);
}

TEST_F(Routes, BrandImageUploadAndRemoval) {
  Browser admin(port_, "system_admin");
  const fs::path brand = dir_->path() / "data/brand";
  // An earlier test may have left a logo here, which would satisfy the check for a saved one
  // below. Removing a file that does not exist is no error for fs::remove.
  fs::remove(brand / "logo.png");
  fs::remove(brand / "favicon.png");

  // An upload is not all or nothing: the bad favicon makes the answer 400, yet the valid logo sent
  // with it stays.
  auto [both, headers] = form({{"logo", pngBytes(3)}, {"favicon", "not a picture"}});
  auto partly = admin.send("POST", "/api/settings/appearances/image", both, headers);
  EXPECT_EQ(partly.status, 400);
  EXPECT_EQ(partly.body, "Failed to save image\n");
  EXPECT_TRUE(fs::exists(brand / "logo.png"));  // saved before the favicon failed
  EXPECT_FALSE(fs::exists(brand / "favicon.png"));

  auto [favicon, fheaders] = form({{"favicon", pngBytes(4)}});
  EXPECT_EQ(admin.send("POST", "/api/settings/appearances/image", favicon, fheaders).status, 200);
  // There is no default favicon, so this answer can only be the uploaded picture.
  auto served = admin.send("GET", "/api/settings/appearances/image/favicon");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.header("Content-Type"), "image/png");

  // A body that is no form saves nothing and still succeeds.
  EXPECT_EQ(admin.send("POST", "/api/settings/appearances/image", "plain").status, 200);

  // The order counts: the first row deletes the favicon uploaded above, so the second finds no
  // custom image and gets 403. The others are refused for the name itself, which is empty, a path,
  // or a number instead of text.
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } removals[] = {
      {R"({"Image":"favicon"})", 200, ""},       {R"({"Image":"favicon"})", 403, "can't remove default logo\n"},
      {R"({"Image":""})", 400, "Bad request\n"}, {R"({"Image":"../brand"})", 400, "Bad request\n"},
      {R"({"Image":1})", 400, "Bad request\n"},
  };
  for (const auto& k : removals) {
    auto r = admin.send("DELETE", "/api/settings/appearances/image", k.body);
    EXPECT_EQ(r.status, k.status) << k.body;
    EXPECT_EQ(r.body, k.answer) << k.body;
  }
  // Seen from inside the brand folder, `../brand` is that folder itself, so it must still be
  // there. The logo stays because no row names it.
  EXPECT_TRUE(fs::is_directory(brand));
  EXPECT_TRUE(fs::exists(brand / "logo.png"));
}

TEST_F(Routes, CompanyDetailsAndPreferences) {
  // The first check expects that no company has been entered, and the shared database may hold one
  // from another test.
  settings_test::sql("DELETE FROM company");
  Browser admin(port_, "system_admin");
  Browser user(port_, "system_user");

  // With no row stored the answer is still a complete object of empty strings, zeros and false,
  // not null or a 404.
  auto empty = user.send("GET", "/api/settings/company");
  EXPECT_EQ(empty.body,
            R"({"id":"","name":"","vat_nr":"","line1":"","line2":"","city":"","zip_code":"","state":"","country":"",)"
            R"("bank_id":"","account":"","e_invoice":false,"global_id":"","phone":"","email":"","created_at":0,)"
            R"("updated_at":0})"
            "\n");
  EXPECT_EQ(admin.send("POST", "/api/settings/company", R"({"name":"Mill","state":"Kurzeme","e_invoice":true})").status,
            200);
  vd::domain::Company got;
  ASSERT_TRUE(vd::json::decode(user.send("GET", "/api/settings/company").body, got));
  EXPECT_EQ(got.Name, "Mill");
  EXPECT_EQ(got.State, "Kurzeme");
  // No id was sent; the server gave the new company one of 32 characters.
  EXPECT_EQ(got.ID.size(), 32u);
  EXPECT_EQ(admin.send("POST", "/api/settings/company", R"({"name":)").status, 400);

  // Company preferences carry user id 0. The first entry is therefore valid, while the second
  // names the administrator's own id and spoils the whole request.
  auto foreign = admin.send("POST", "/api/settings/preferences",
                            R"({"Preferences":[{"user_id":"0","category":"notifications","name":"a","value":"1"},)"
                            R"({"user_id":")" +
                                admin.id() + R"(","category":"notifications","name":"b","value":"1"}]})");
  EXPECT_EQ(foreign.status, 400);
  EXPECT_EQ(foreign.body, "Invalid user id\n");
  // Counts both names, because the valid entry `a` must not be stored either.
  EXPECT_EQ(*settings_test::db()->scalar<std::int64_t>("SELECT COUNT(*) FROM preferences WHERE name IN ('a', 'b')"), 0);

  auto mine = user.send("POST", "/api/users/me/preferences",
                        R"({"preferences":[{"user_id":")" + user.id() +
                            R"(","category":"notifications","name":"send_email_notifications","value":"never"}]})");
  EXPECT_EQ(mine.status, 200);
  vd::domain::Preferences prefs;
  ASSERT_TRUE(vd::json::decode(user.send("GET", "/api/users/me/preferences").body, prefs));
  // The stored choice takes the place of the default with the same name, so the number stays at 35
  // and the stored row comes first.
  ASSERT_EQ(prefs.Notifications.size(), 35u);
  EXPECT_EQ(prefs.Notifications[0].Name, "send_email_notifications");
  EXPECT_EQ(prefs.Notifications[0].Value, "never");
  // The user_id must be the caller's own, so one user cannot write another's preferences.
  auto others =
      user.send("POST", "/api/users/me/preferences",
                R"({"Preferences":[{"user_id":")" + admin.id() + R"(","category":"c","name":"n","value":"v"}]})");
  EXPECT_EQ(others.status, 400);
  EXPECT_EQ(others.body, "Invalid user id\n");
}

}  // namespace integration_settings
