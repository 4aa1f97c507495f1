// The settings routes through the running server.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixture.hpp"
#include "support/http_client.hpp"
#include "support/workdir.hpp"
#include "utils/png.hpp"

namespace fs = std::filesystem;
using vd::testing::HttpClient;
using vd::testing::ServerProcess;
using vd::testing::WorkDir;

namespace http_test {

class Routes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    settings_test::db();
    dir_ = new WorkDir(false);
    dir_->writeConfig({{"AppearanceSettings", {{"header", "\"Mill <1>\""}}},
                       {"PasswordSettings", {{"PasswordMinLength", "10"}}},
                       {"FileSettings", {{"BrandDir", "\"data/brand/\""}}}});
    fs::create_directories(dir_->path() / "data/brand");
    dir_->write("frontend/dist/logo.png", "default logo");
    port_ = vd::testing::freePort();
    server_ = new ServerProcess(dir_->path(), {"start", "--port", std::to_string(port_)});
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

WorkDir* Routes::dir_ = nullptr;
ServerProcess* Routes::server_ = nullptr;
int Routes::port_ = 0;

}  // namespace http_test

using http_test::Routes;

TEST_F(Routes, PublicReadsNeedNoSession) {
  auto c = client();
  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/api/settings/appearances", 200, "{\"header\":\"Mill \\u003c1\\u003e\",\"header_color\":\"#212121\",\"btn_color\":\"#7E57C2\"}\n"},
      {"/api/settings/password-policy", 200,
       "{\"PasswordMinLength\":10,\"UpperLowerCharacters\":true,\"NumericCharacters\":true,\"SpecialCharacters\":true}\n"},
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
  auto custom = c.get("/api/settings/appearances/image/logo");
  EXPECT_EQ(custom.status, 200);
  EXPECT_EQ(custom.header("Content-Type"), "image/png");
  EXPECT_EQ(custom.body.size(), bytes.size());
}

TEST_F(Routes, SessionRowsAreBehindTheSessionGate) {
  auto c = client();
  struct Case {
    std::string method, target;
  } cases[] = {
      {"POST", "/api/settings/appearances"},       {"POST", "/api/settings/appearances/image"},
      {"DELETE", "/api/settings/appearances/image"}, {"GET", "/api/settings/email-server"},
      {"POST", "/api/settings/email-server"},       {"GET", "/api/settings/email-server/connection"},
      {"GET", "/api/settings/security-settings"},   {"POST", "/api/settings/security-settings"},
      {"GET", "/api/settings/preferences"},         {"POST", "/api/settings/preferences"},
      {"GET", "/api/settings/company"},             {"POST", "/api/settings/company"},
      {"GET", "/api/users/me/preferences"},         {"POST", "/api/users/me/preferences"},
  };
  for (const auto& k : cases) {
    auto r = c.request(k.method, k.target, "{}");
    EXPECT_EQ(r.status, 401) << k.method << " " << k.target;
    EXPECT_EQ(r.body, "Not authorized\n") << k.method << " " << k.target;
  }
}
