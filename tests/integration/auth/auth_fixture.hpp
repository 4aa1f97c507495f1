#pragma once

// Users, tokens, a running server and Redis access for the auth tests.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/mysql/pool.hpp"
#include "platform/redis/client.hpp"
#include "support/http_client.hpp"
#include "support/seed.hpp"
#include "support/workdir.hpp"

namespace integration_auth {

using namespace vd;
using namespace vd::testing;

std::shared_ptr<mysql::Pool> db();
redis::Client& redis();
std::int64_t now();
std::string upperCase(std::string s);

struct UserSpec {
  std::string email;  // made unique when empty
  std::string role = "system_user";
  std::int64_t deactivated_at = 0;
  bool mfa = false;
};

struct TestUser {
  std::string id, email, username, password, mfa_secret;
};

// Inserts a user straight into the table, with a low-cost password hash.
TestUser insertUser(const UserSpec& spec);
// Inserts a live (or revoked) API token of the user; returns its text.
std::string insertToken(const std::string& user_id, bool revoked = false);
// Number of session records of the user in Redis.
std::size_t sessionCountOf(const std::string& user_id);

// `verdane start` in a working folder of its own.
class Server {
 public:
  explicit Server(const std::map<std::string, std::map<std::string, std::string>>& config = {},
                  const std::map<std::string, std::string>& env = {});
  HttpClient client() const { return HttpClient("127.0.0.1", static_cast<std::uint16_t>(port_)); }
  ServerProcess& process() { return *process_; }
  WorkDir& dir() { return dir_; }

 private:
  WorkDir dir_;
  int port_ = 0;
  std::unique_ptr<ServerProcess> process_;
};

HttpResponse signIn(HttpClient& c, const TestUser& u, const std::string& user_agent = "");

}  // namespace integration_auth
