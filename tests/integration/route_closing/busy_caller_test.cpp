// One user's many requests of a long list, while its places among the answers
// in production are all held by readers that stopped reading: the server
// refuses them with little work each, so that another user is served as
// before and the server's threads stay few.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "support/http_client.hpp"
#include "support/workdir.hpp"

namespace integration_route_closing {

namespace route_closing_test {

// A connection that asks for `target` and then reads nothing, with a small
// receive buffer so that the answer stalls early.
class StalledReader {
 public:
  StalledReader(int port, const std::string& target, const std::string& token) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    connected_ = connected_ && ::send(fd_, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size());
  }
  ~StalledReader() { ::close(fd_); }
  // The status of the answer, from its first line; nothing more is read.
  int status() {
    std::string line;
    char c = 0;
    while (line.size() < 64 && ::recv(fd_, &c, 1, 0) == 1 && c != '\n') line.push_back(c);
    return line.starts_with("HTTP/1.1 ") ? std::atoi(line.c_str() + 9) : 0;
  }
  StalledReader(const StalledReader&) = delete;
  StalledReader& operator=(const StalledReader&) = delete;
  bool connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

int threadsOf(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(BusyCaller, ManyRefusedRequestsOfOneUserLeaveOthersServedAndThreadsFew) {
  clearRoutes();
  // A list of about 12 MB: more than the connections of the readers below take in.
  const std::string notes(3000, 'x');
  for (int chunk = 0; chunk < 8; ++chunk) {
    std::string sql =
        "INSERT INTO routes (id, car_id, rate_id, number, date, route, waypoints, notes, driver_notes, completed, "
        "created_at) "
        "VALUES ";
    for (int i = chunk * 500 + 1; i <= (chunk + 1) * 500; ++i) {
      const std::string n = std::to_string(i);
      sql += (i > chunk * 500 + 1 ? "," : "") + std::string("('busy") + std::string(28 - n.size(), '0') + n +
             "', 'car', 'rate', '20261213-0042', " + n + ", 'null', 'null', '" + notes + "', '', 1, " + n + ")";
    }
    exec(sql);
  }
  ASSERT_EQ(scalar("SELECT COUNT(*) FROM routes"), 4000);
  const Caller busy = callerWith("view_routes"), other = callerWith("view_routes");
  vd::testing::WorkDir dir;
  dir.writeConfig({{"ServerSettings", {{"MaxConnectionsPerAddress", "2000"}}}});
  const int port = vd::testing::freePort();
  vd::testing::ServerProcess server(dir.path(), {"start", "--port", std::to_string(port)});
  ASSERT_TRUE(server.waitForPort(port)) << server.err();
  const std::string whole = "/api/fendo/routes/get?limit=0", few = "/api/fendo/routes/get?limit=5";
  auto get = [&](const Caller& who, const std::string& target) {
    vd::testing::HttpClient c("127.0.0.1", static_cast<std::uint16_t>(port));
    try {
      return c.get(target, {{"Authorization", "Bearer " + who.token}});
    } catch (const std::exception& e) {
      return vd::testing::HttpResponse{0, {}, e.what()};
    }
  };

  // The busy user's places all held by readers that stopped reading.
  std::vector<std::unique_ptr<StalledReader>> stalled;
  while (stalled.size() < vd::domain::kDefaultMaxStreamedAnswersPerUser) {
    auto reader = std::make_unique<StalledReader>(port, whole, busy.token);
    ASSERT_TRUE(reader->connected());
    const int status = reader->status();
    ASSERT_TRUE(status == 200 || status == 503) << status;
    if (status == 200) stalled.push_back(std::move(reader));
  }
  const auto refused = get(busy, whole);
  ASSERT_EQ(refused.status, 503) << refused.body.substr(0, 200);
  const int at_rest = threadsOf(server.pid());

  // Many of its requests at once, beside the other user's.
  std::atomic<bool> flooding{true};
  std::atomic<int> most_threads{0}, other_failed{0}, other_served{0}, busy_not_refused{0};
  std::thread watch([&] {
    while (flooding) {
      most_threads = std::max(most_threads.load(), threadsOf(server.pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::thread other_user([&] {
    while (flooding) {
      const auto r = get(other, few);
      ++(r.status == 200 ? other_served : other_failed);
    }
  });
  std::vector<std::thread> requests;
  for (int i = 0; i < 300; ++i) {
    requests.emplace_back([&] {
      const auto r = get(busy, whole);
      if (r.status != 503 || r.body != "Server busy\n") {
        ++busy_not_refused;
        ADD_FAILURE() << r.status << " " << r.body.substr(0, 80);
      }
    });
  }
  for (auto& t : requests) t.join();
  flooding = false;
  watch.join();
  other_user.join();

  EXPECT_EQ(busy_not_refused, 0);
  EXPECT_GT(other_served, 0);
  EXPECT_EQ(other_failed, 0);
  // The busy user's turns, those waiting for one (while nobody else waits,
  // up to half of the 256 handler threads) and the other user's requests,
  // not a thread per refused request (which took every handler thread there
  // is).
  EXPECT_LT(most_threads, at_rest + 128 + 24) << "at rest " << at_rest;
  EXPECT_EQ(get(other, whole).status, 200);
}

}  // namespace route_closing_test

}  // namespace integration_route_closing
