// Request bodies as callers without an account and signed-in users send
// them: the bodies of the routes that need no sign-in are small and held
// apart, so that no number of addresses refuses a user's write or another
// address's sign-in; a signed-in user's bodies count under its own share.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/handlers.hpp"
#include "support/test_env.hpp"
#include "support/workdir.hpp"
#include "unit/platform/http/test_server.hpp"

namespace integration_server {

namespace bodies_test {

using unit_platform_http::RawSocket;
using vd::testing::ServerProcess;
using vd::testing::WorkDir;

// The status of the first answer in `answer` (0 when there is none).
int statusOf(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

class Bodies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new WorkDir();
    port_ = vd::testing::freePort();
    server_ = new ServerProcess(dir_->path(), {"start", "--port", std::to_string(port_)});
    ASSERT_TRUE(server_->waitForPort(port_)) << server_->err() << server_->out();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  static std::uint16_t port() { return static_cast<std::uint16_t>(port_); }

  // Sends the head of a request with `Expect: 100-continue` from `from` and
  // reads the first answer: 100 when its body may come.
  static std::unique_ptr<RawSocket> announce(const char* from, const std::string& head, int& status) {
    auto sock = std::make_unique<RawSocket>(port(), from);
    sock->send(head + "Expect: 100-continue\r\n\r\n");
    status = statusOf(sock->readUntil("\r\n\r\n"));
    return sock;
  }

  static int statusFrom(const char* from, const std::string& request) {
    RawSocket sock(port(), from);
    sock.send(request);
    return statusOf(sock.readUntil("\r\n"));
  }

  static WorkDir* dir_;
  static ServerProcess* server_;
  static int port_;
};

WorkDir* Bodies::dir_ = nullptr;
ServerProcess* Bodies::server_ = nullptr;
int Bodies::port_ = 0;

}  // namespace bodies_test

using bodies_test::Bodies;
using bodies_test::statusOf;
using unit_platform_http::RawSocket;

// Eight addresses, each with 16 connections announcing 1 MiB on the sign-in
// (as much as 128 MiB of bodies) and 16 announcing the most the sign-in
// takes, all sending slowly: a user's write and another address's sign-in
// are answered meanwhile.
TEST_F(Bodies, SlowAnonymousBodiesFromEightAddressesLeaveAUsersWriteAndAnotherSignIn) {
  const std::string email = vd::utils::NewID() + "@bodies.lv";
  vd::testing::handlers::addUser(email);
  const auto writer = vd::testing::handlers::admin();

  const std::vector<std::string> addresses = {"127.0.0.20", "127.0.0.21", "127.0.0.22", "127.0.0.23",
                                              "127.0.0.24", "127.0.0.25", "127.0.0.26", "127.0.0.27"};
  std::vector<std::unique_ptr<RawSocket>> slow;
  std::map<std::string, std::map<int, int>> seen;  // first answers by announced length and status
  for (const std::string& address : addresses) {
    for (const char* length : {"1048576", "4096"}) {
      for (int i = 0; i < 16; ++i) {
        int status = 0;
        slow.push_back(Bodies::announce(address.c_str(),
                                        "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                        "Content-Length: " +
                                            std::string(length) + "\r\n",
                                        status));
        ++seen[length][status];
        if (status == 100) slow.back()->send(std::string(1024, '{'));
      }
    }
  }
  EXPECT_EQ(seen["1048576"], (std::map<int, int>{{413, 128}})) << "past the sign-in's limit";
  EXPECT_EQ(seen["4096"], (std::map<int, int>{{100, 128}})) << "each within its address's share";

  const std::string login = R"({"email":")" + email + R"(","password":"pw"})";
  EXPECT_EQ(statusFrom("127.0.0.30",
                       "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                       "Content-Length: " +
                           std::to_string(login.size()) + "\r\n\r\n" + login),
            200);
  const std::string department = R"({"name":"Bodies"})";
  EXPECT_EQ(
      statusFrom("127.0.0.20", "POST /api/fendo/departments/create HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                   writer.token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(department.size()) + "\r\n\r\n" + department),
      200);
}

// Two colleagues behind one address upload a 9 MiB picture each at once:
// each upload counts under its own user, and both are answered.
TEST_F(Bodies, TwoUsersUploadsFromOneAddressAreBothAnswered) {
  const std::string file(9u << 20, 'p');
  const std::string form =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.png\"\r\n"
      "Content-Type: image/png\r\n\r\n" +
      file + "\r\n--b--\r\n";
  std::vector<std::unique_ptr<RawSocket>> uploads;
  for (int i = 0; i < 2; ++i) {
    const auto user = vd::testing::handlers::callerFor(vd::testing::handlers::addUser(vd::utils::NewID() + "@up.lv"));
    int status = 0;
    uploads.push_back(Bodies::announce(
        "127.0.0.40",
        "POST /api/users/upload-photo HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + user.token +
            "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " + std::to_string(form.size()) +
            "\r\n",
        status));
    EXPECT_EQ(status, 100) << "upload " << i;
  }
  for (auto& sock : uploads) sock->send(form);
  for (auto& sock : uploads) EXPECT_EQ(statusOf(sock->readUntil("\r\n")), 200);
}

}  // namespace integration_server
