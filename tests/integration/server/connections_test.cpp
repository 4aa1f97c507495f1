// The connections of the server binary at its connection limit (made small):
// cheap callers holding connections (slow bodies, sign-ins waiting for their
// hashes, one kept-alive connection from each of many addresses) leave room
// for a newcomer, and every request they sent is answered.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/handlers.hpp"
#include "support/http_client.hpp"
#include "support/test_env.hpp"
#include "support/workdir.hpp"
#include "unit/platform/http/test_server.hpp"

namespace integration_server {

namespace connections_test {

using vd::testing::ServerProcess;
using vd::testing::WorkDir;

// Requests sent again and again, each caller on a kept-alive connection of
// its own from one of its addresses, opened again whenever the server closes
// it. A slow caller sends its body a byte a second. Counts the answers by
// status, and the requests on which the server closed the connection without
// an answer (under 0). A connection found closed (or answered unasked) before a request
// goes out is opened again first, as browsers do with kept-alive connections.
class Callers {
 public:
  Callers(std::uint16_t port, const std::vector<std::string>& addresses, int per_address, std::string head,
          std::string body, bool slow)
      : port_(port), head_(std::move(head)), body_(std::move(body)), slow_(slow) {
    for (const std::string& from : addresses)
      for (int i = 0; i < per_address; ++i) callers_.emplace_back([this, from] { call(from); });
  }
  ~Callers() { stop(); }

  void stop() {
    stop_ = true;
    callers_.clear();  // joins them
  }
  // The answers by status, and (under 0) the requests closed on without one.
  std::map<int, int> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  void call(const std::string& from) {
    int fd = -1;
    while (!stop_) {
      if (fd >= 0 && !stillOpen(fd)) {
        ::close(fd);
        fd = -1;
      }
      if (fd < 0 && (fd = connect(from)) < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      bool closes = true;
      const int status = exchange(fd, closes);
      if (status < 0) break;  // stopped
      count(status);
      if (status == 0 || closes) {
        ::close(fd);
        fd = -1;
      }
      if (status != 401) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fd >= 0) ::close(fd);
  }

  // False when the server closed the connection, or answered on it unasked
  // (that answer counted).
  bool stillOpen(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) return true;
    bool closes = true;
    if (const int status = readAnswer(fd, closes); status > 0) count(status);
    return false;
  }

  void count(int status) {
    std::lock_guard lk(mu_);
    ++seen_[status];
  }

  // A connection from `from`, reading with a time limit of a second, or -1.
  int connect(const std::string& from) const {
    const int fd = vd::testing::connectFrom(from, port_);
    const timeval second{1, 0};
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
    return fd;
  }

  // Sends the request and reads its answer: its status, 0 when the
  // connection closed without one, -1 when stopped meanwhile.
  int exchange(int fd, bool& closes) {
    ::send(fd, head_.data(), head_.size(), MSG_NOSIGNAL);
    if (!slow_) {
      ::send(fd, body_.data(), body_.size(), MSG_NOSIGNAL);
    } else {
      for (char c : body_) {
        pollfd p{fd, POLLIN, 0};
        for (int waited = 0; waited < 10 && !stop_ && ::poll(&p, 1, 100) == 0; ++waited) {
        }
        if (stop_) return -1;
        if (p.revents != 0) break;  // answered (or closed) before the whole body
        ::send(fd, &c, 1, MSG_NOSIGNAL);
      }
    }
    return readAnswer(fd, closes);
  }

  // The status of the answer on the connection (read whole), 0 when it
  // closed without one, -1 when stopped meanwhile.
  int readAnswer(int fd, bool& closes) {
    std::string got;
    std::size_t head_end = std::string::npos, length = 0;
    char buf[4096];
    while (head_end == std::string::npos || got.size() < head_end + 4 + length) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
      if (n < 0) {
        if (stop_) return -1;
        continue;
      }
      got.append(buf, static_cast<std::size_t>(n));
      if (head_end == std::string::npos && (head_end = got.find("\r\n\r\n")) != std::string::npos) {
        const auto at = got.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) length = std::stoul(got.substr(at + 16));
      }
    }
    if (got.size() < 12 || !got.starts_with("HTTP/1.1 ")) return 0;
    closes = got.find("Connection: close\r\n") < head_end;
    return std::stoi(got.substr(9, 3));
  }

  const std::uint16_t port_;
  const std::string head_, body_;
  const bool slow_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::map<int, int> seen_;
  std::vector<std::jthread> callers_;
};

// Addresses `prefix` + first .. first + count - 1.
std::vector<std::string> addresses(const std::string& prefix, int first, int count) {
  std::vector<std::string> out;
  for (int i = first; i < first + count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

std::string signInHead(std::size_t body_length) {
  return "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body_length) + "\r\n\r\n";
}

// A wrong sign-in (an unknown address: a hash of the server's cost all the same).
const std::string kWrongSignIn = R"({"email":"nobody@connections.lv","password":"wrong"})";

// `verdane start` with a connection limit of `limit`.
class Connections : public ::testing::Test {
 protected:
  // `header_seconds`: its HeaderTimeoutSeconds (0: the default).
  void startWithLimit(int limit, int header_seconds = 0) {
    std::map<std::string, std::string> settings{{"MaxConnections", std::to_string(limit)}};
    if (header_seconds > 0) settings["HeaderTimeoutSeconds"] = std::to_string(header_seconds);
    dir_.writeConfig({{"ServerSettings", settings}});
    port_ = vd::testing::freePort();
    server_ = std::make_unique<ServerProcess>(dir_.path(),
                                              std::vector<std::string>{"start", "--port", std::to_string(port_)});
    ASSERT_TRUE(server_->waitForPort(port_)) << server_->err();
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }

  WorkDir dir_;
  int port_ = 0;
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace connections_test

using connections_test::addresses;
using connections_test::Callers;
using connections_test::Connections;
using connections_test::kWrongSignIn;
using connections_test::signInHead;
using vd::testing::statusFrom;

// Two addresses' slow sign-in bodies and a third's sign-ins waiting for their
// hashes hold every connection: a signed-in user's write and another
// address's sign-in are answered all the same, in a time fit for a person.
TEST_F(Connections, SlowBodiesAndWaitingSignInsLeaveAUsersWriteAndAnotherSignInAnswered) {
  startWithLimit(48);
  const std::string email = vd::utils::NewID() + "@connections.lv";
  vd::testing::handlers::addUser(email);
  const auto writer = vd::testing::handlers::admin();

  Callers bodies(port(), addresses("127.0.0.", 50, 2), 16, signInHead(4000), std::string(4000, ' '), true);
  Callers sign_ins(port(), addresses("127.0.0.", 52, 1), 16, signInHead(kWrongSignIn.size()), kWrongSignIn, false);
  std::this_thread::sleep_for(std::chrono::seconds(2));

  const std::string department = R"({"name":"Connections"})";
  EXPECT_EQ(statusFrom("127.0.0.53", port_,
                       "POST /api/fendo/departments/create HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                           writer.token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(department.size()) + "\r\n\r\n" + department,
                       std::chrono::seconds(6)),
            200);
  const std::string login = R"({"email":")" + email + R"(","password":"pw"})";
  EXPECT_EQ(statusFrom("127.0.0.54", port_, signInHead(login.size()) + login, std::chrono::seconds(6)), 200);
  // The flood's own sign-ins are answered too, in their turn: their hashes
  // come after the newcomer's, below the request threads' priority (on a
  // busy machine of two processors, seconds each).
  for (int i = 0; i < 300 && sign_ins.seen()[401] == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  bodies.stop();
  sign_ins.stop();
  EXPECT_GT(sign_ins.seen()[401], 0);
}

// One kept-alive connection from each of more addresses than the limit, each
// signing in wrongly again and again: a newcomer's sign-in and another's page
// are answered during the flood, and no request of the flood is closed on
// without an answer (those that gave their places up are answered 503).
TEST_F(Connections, OneConnectionFromEachOfMoreAddressesThanTheLimitLeavesNewcomersAnswered) {
  startWithLimit(24);
  const std::string email = vd::utils::NewID() + "@connections.lv";
  vd::testing::handlers::addUser(email);

  Callers flood(port(), addresses("127.0.1.", 1, 32), 1, signInHead(kWrongSignIn.size()), kWrongSignIn, false);
  std::this_thread::sleep_for(std::chrono::seconds(3));

  const std::string login = R"({"email":")" + email + R"(","password":"pw"})";
  EXPECT_EQ(statusFrom("127.0.2.1", port_, signInHead(login.size()) + login, std::chrono::seconds(15)), 200);
  EXPECT_EQ(statusFrom("127.0.2.2", port_, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", std::chrono::seconds(5)), 200);
  flood.stop();
  auto seen = flood.seen();
  EXPECT_GT(seen[401], 0);
  EXPECT_EQ(seen[0], 0) << "requests of the flood closed on without an answer";
}

// Sign-ins whose clients reset their connections while the sign-ins wait for
// their hashes give their places up at once, whatever their hashes do: right
// after such a churn of a dozen addresses, twenty new connections of one
// address are all served within a second.
TEST_F(Connections, SignInsResetWhileTheyWaitGiveTheirPlacesUpAtOnce) {
  startWithLimit(24);
  {
    std::atomic<bool> stop{false};
    std::vector<std::jthread> churn;
    for (int a = 1; a <= 12; ++a) {
      churn.emplace_back([&, a] {
        const std::string sign_in = signInHead(kWrongSignIn.size()) + kWrongSignIn;
        while (!stop) {
          const int fd = vd::testing::connectFrom("127.0.4." + std::to_string(a), port_);
          if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
          }
          ::send(fd, sign_in.data(), sign_in.size(), MSG_NOSIGNAL);
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          const linger at_once{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
          ::close(fd);
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop = true;
  }
  std::vector<int> statuses(20);
  {
    std::vector<std::jthread> newcomers;
    for (int i = 0; i < 20; ++i) {
      newcomers.emplace_back([&, i] {
        statuses[i] = statusFrom("127.0.4.100", port_, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", std::chrono::seconds(1));
      });
    }
  }
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 20);
}

// At the connection limit a user that holds its share of the connections (an
// eighth of them, at least 8) with requests in progress is refused one more
// before it is made: a token deleted on a ninth connection, the last place,
// is answered 503 and still signs in; below the limit the same request
// deletes it.
TEST_F(Connections, ARequestPastItsCallersShareIsRefusedBeforeItsWork) {
  startWithLimit(16, 60);
  const auto user = vd::testing::handlers::admin();
  const std::string spare_id = vd::utils::NewID(), spare = "tok" + vd::utils::NewID();
  ASSERT_TRUE(vd::testing::handlers::seed(
      "user_tokens",
      {{"id", spare_id}, {"token", spare}, {"user_id", user.user_id}, {"created_at", 1}, {"updated_at", 1}}));
  auto request = [](const std::string& token, const std::string& line) {
    return line + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n";
  };
  auto session = [&](const std::string& token) {
    return statusFrom("127.0.3.9", port_, request(token, "GET /api/auth/session") + "\r\n", std::chrono::seconds(5));
  };
  ASSERT_EQ(session(spare), 200);
  // Eight uploads whose bodies the server is waiting for, checked as the user's.
  std::vector<std::unique_ptr<unit_platform_http::RawSocket>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<unit_platform_http::RawSocket>(port(), "127.0.3.1"));
    held.back()->send(request(user.token, "POST /api/users/upload-photo") +
                      "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000\r\n"
                      "Expect: 100-continue\r\n\r\n");
    ASSERT_NE(held.back()->readUntil("\r\n\r\n").find(" 100 "), std::string::npos) << i;
  }
  // New connections that send nothing yet hold all places but one.
  std::vector<std::unique_ptr<unit_platform_http::RawSocket>> others;
  for (int i = 0; i < 7; ++i) others.push_back(std::make_unique<unit_platform_http::RawSocket>(port(), "127.0.3.5"));
  const std::string remove = request(user.token, "POST /api/users/token/" + spare_id + "/delete") + "\r\n";
  EXPECT_EQ(statusFrom("127.0.3.2", port_, remove, std::chrono::seconds(5)), 503);
  // The uploads given up, their connections leave as the server reads their
  // ends (a refusal lingers up to 2 s), below the limit.
  held.clear();
  int status = 0;
  for (int i = 0; i < 40 && (status = session(spare)) == 503; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(status, 200) << "the refused request was made all the same";
  EXPECT_EQ(statusFrom("127.0.3.2", port_, remove, std::chrono::seconds(5)), 200);
  EXPECT_EQ(session(spare), 401);
}

}  // namespace integration_server
