// The shares of the handler threads and database connections, drawn around
// the right callers: a peer by its federation token from whatever addresses
// it calls, the peers together within their own number, and one caller alone
// on an idle server using what nobody else wants.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/handlers.hpp"
#include "support/http_client.hpp"
#include "support/workdir.hpp"

namespace integration_shares {

namespace caller_shares_test {

using namespace vd::testing::handlers;
using vd::testing::statusFrom;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A service that takes connections and never answers: the kernel completes
// them and nothing reads them, until it is closed.
class SilentService {
 public:
  SilentService() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&at), size);
    ::listen(fd_, 4096);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
  }
  ~SilentService() { close(); }
  SilentService(const SilentService&) = delete;
  SilentService& operator=(const SilentService&) = delete;
  int port() const { return port_; }
  // The connections waiting in it are reset.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string federationToken() {
  const std::string token = "fed" + vd::utils::NewID();
  seed("federation_access_tokens", {{"id", vd::utils::NewID()},
                                    {"token", token},
                                    {"revoked", 0},
                                    {"created_at", now()},
                                    {"updated_at", now()},
                                    {"deleted_at", 0}});
  return token;
}

// The server in a working folder whose KPDC service is `kpdc_port`.
struct Server {
  explicit Server(int kpdc_port) {
    db();
    dir.write("config/services.json",
              R"({"KpdcSettings":{"BaseURL":"http://127.0.0.1:)" + std::to_string(kpdc_port) + R"(/"}})");
    port = vd::testing::freePort();
    process = std::make_unique<vd::testing::ServerProcess>(
        dir.path(), std::vector<std::string>{"start", "--port", std::to_string(port)});
    EXPECT_TRUE(process->waitForPort(port)) << process->err();
  }
  vd::testing::HttpClient client() const { return {"127.0.0.1", static_cast<std::uint16_t>(port)}; }

  vd::testing::WorkDir dir;
  int port = 0;
  std::unique_ptr<vd::testing::ServerProcess> process;
};

// One federation token sends requests that wait for an outside service from
// 16 addresses, 20 from each: more than the server's handler threads if each
// address had a share of its own. A user's short request and another peer
// (its own token, its own address) are still answered within a second.
TEST(CallerShares, OneTokenFromManyAddressesLeavesUsersAndOtherPeersServed) {
  SilentService kpdc;
  seed("kpdc_access_token",
       {{"id", vd::utils::NewID()}, {"token", "kt"}, {"refresh_token", "r"}, {"created_at", now()}});
  const std::string flood_token = federationToken(), partner_token = federationToken();
  const Caller user = callerWith("");
  Server server(kpdc.port());

  const std::string body = R"({"from_company_id":"1","to_company_id":"2","matrix_type":"public_matrix",)"
                           R"("assortment_ids":[["1"]],"supply_address":0})";
  const std::string matrix = "POST /api/federation/matrix HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + flood_token +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body;
  constexpr int kAddresses = 16, kEach = 20;
  std::atomic<int> sent{0};
  std::map<int, int> statuses;
  std::mutex statuses_mu;
  std::vector<std::thread> flood;
  for (int i = 0; i < kAddresses * kEach; ++i) {
    flood.emplace_back([&, i] {
      const std::string source = "127.0.0." + std::to_string(2 + i % kAddresses);
      ++sent;
      const int status = statusFrom(source, server.port, matrix, std::chrono::seconds(120));
      std::lock_guard lock(statuses_mu);
      ++statuses[status];
    });
  }
  while (sent < kAddresses * kEach) std::this_thread::sleep_for(milliseconds(10));
  std::this_thread::sleep_for(milliseconds(500));

  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    auto c = server.client();
    const auto answer = c.get("/api/users/get-users", {{"Authorization", "Bearer " + user.token}});
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 200);
    EXPECT_LT(Clock::now() - start, milliseconds(1000)) << "the user's request, round " << round;

    const auto peer_start = Clock::now();
    const int peer = statusFrom("127.0.0.200", server.port,
                                "POST /api/federation/test HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                    partner_token + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                                std::chrono::seconds(60));
    EXPECT_EQ(peer, 200);
    EXPECT_LT(Clock::now() - peer_start, milliseconds(1000)) << "the other peer's request, round " << round;
  }

  // The token's requests beyond its share were refused as busy, whatever
  // their address; the held ones end once the service is gone.
  kpdc.close();
  for (auto& t : flood) t.join();
  EXPECT_GE(statuses[503], kAddresses * kEach - 2 * vd::domain::kDefaultMaxConcurrentRequestsPerPeer);
  EXPECT_EQ(statuses[0], 0);
}

// One caller alone on an idle server: its requests beyond its share use the
// threads and connections nobody else wants, and none is refused.
TEST(CallerShares, OneCallerOnAnIdleServerIsNeverRefused) {
  SilentService unused;
  for (int i = 0; i < 300; ++i) addUser(vd::utils::NewID() + "@many.lv");
  const Caller reader = callerWith("");
  const Caller administrator = admin();
  const Caller employee = callerWith("");
  const std::string role = addRole("view_routes");
  Server server(unused.port());

  struct Case {
    const char* what;
    int parallel, each;
    std::string method, target, body;
    const Caller* who;
  };
  const std::vector<Case> cases = {
      {"64 parallel lists of users", 64, 8, "GET", "/api/users/get-users", "", &reader},
      {"40 replacements of one user's roles", 40, 1, "POST", "/api/fendo/roles/user/" + employee.user_id + "/update",
       R"({"Roles":[")" + role + R"("],"Departments":[]})", &administrator},
  };
  for (const auto& c : cases) {
    std::atomic<int> ready{0};
    std::map<int, int> statuses;
    std::mutex statuses_mu;
    std::vector<std::thread> callers;
    for (int i = 0; i < c.parallel; ++i) {
      callers.emplace_back([&] {
        auto client = server.client();
        ++ready;
        while (ready < c.parallel) std::this_thread::yield();
        for (int n = 0; n < c.each; ++n) {
          const auto answer =
              client.request(c.method, c.target, c.body,
                             {{"Authorization", "Bearer " + c.who->token}, {"Content-Type", "application/json"}});
          std::lock_guard lock(statuses_mu);
          ++statuses[answer.status];
        }
      });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(statuses[200], c.parallel * c.each)
        << c.what << ": " << statuses.size() << " statuses, 503 " << statuses[503];
  }
}

}  // namespace caller_shares_test

}  // namespace integration_shares
