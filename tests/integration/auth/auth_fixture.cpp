/*
 * Gives the sign-in tests direct access to MySQL and Redis, users and tokens written straight into
 * the tables, and a server process to talk to. A test usually inserts a user, signs in over HTTP
 * with the plain password kept in TestUser, and then looks at what the server left in Redis. The
 * database pool and the Redis client are created on first use and shared by the whole test
 * process, while each Server has its own folder and port.
 */
#include "integration/auth/auth_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>

#include "domain/user.hpp"
#include "platform/json/record.hpp"
#include "shared/mfa/mfa.hpp"
#include "support/test_env.hpp"
#include "utils/id.hpp"
#include "utils/password_hash.hpp"
#include "utils/token.hpp"

namespace integration_auth {

using namespace vd;
using namespace vd::testing;

std::shared_ptr<mysql::Pool> db() {
  static auto pool = *mysql::Pool::open(dataSource());
  return pool;
}

// The options are built inside the static's initializer, so address and password are read once, at
// the first call.
redis::Client& redis() {
  static redis::Client client([] {
    redis::Options o;
    o.address = redisAddress();
    o.password = redisPassword();
    return o;
  }());
  return client;
}

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string upperCase(std::string s) {
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TestUser insertUser(const UserSpec& spec) {
  static std::atomic<int> counter{0};
  TestUser u;
  u.id = utils::NewID();
  // The counter separates users within this process, and the piece of the id separates runs that
  // share a database.
  const std::string tag = std::to_string(++counter) + "-" + u.id.substr(0, 8);
  u.email = spec.email.empty() ? "user" + tag + "@example.lv" : spec.email;
  u.username = "user" + tag;
  u.password = "pw-" + tag;
  if (spec.mfa) u.mfa_secret = mfa::newRandomBase32String(mfa::kSecretBytes).value();
  // Cost 4 keeps inserting quick; tests that need a slow password check overwrite the hash with
  // cost 12 or 13.
  auto hash = utils::HashPassword(u.password, 4);
  EXPECT_TRUE(hash.has_value());
  auto r = seed(*db(), "users",
                {{"id", u.id},
                 {"email", u.email},
                 {"role", spec.role},
                 {"password", hash.value_or("")},
                 {"storage", u.username},
                 {"username", u.username},
                 {"name", "Ada"},
                 {"lastname", "Admin"},
                 {"quota", "Unlimited"},
                 {"timezone",
                  "{\"automaticTimezone\":\"Europe/Helsinki\",\"manualTimezone\":\"\","
                  "\"useAutomaticTimezone\":\"true\"}"},
                 {"mfa_active", spec.mfa},
                 {"mfa_secret", u.mfa_secret},
                 {"created", now()},
                 {"deactivated_at", spec.deactivated_at}});
  // The message is evaluated only when the check fails, so error() is read only if there is one.
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return u;
}

std::string insertToken(const std::string& user_id, bool revoked) {
  const std::string token = utils::NewToken().value();
  auto r = seed(*db(), "user_tokens",
                {{"id", utils::NewID()},
                 {"token", token},
                 {"user_id", user_id},
                 {"revoked", revoked},
                 {"created_at", now()},
                 {"updated_at", now()},
                 {"deleted_at", revoked ? now() : 0}});
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return token;
}

// Reads every key and counts the records that decode as a session of this user; keys that vanish
// or hold something else are passed over.
std::size_t sessionCountOf(const std::string& user_id) {
  std::size_t n = 0;
  auto keys = redis().scanAll("*");
  EXPECT_TRUE(keys.has_value());
  for (const auto& k : keys.value_or(std::vector<std::string>{})) {
    auto v = redis().get(k);
    domain::SessionDetails s;
    if (v && *v && json::decode(**v, s) && s.UserID == user_id) ++n;
  }
  return n;
}

Server::Server(const std::map<std::string, std::map<std::string, std::string>>& config,
               const std::map<std::string, std::string>& env) {
  // The configuration has to be in the folder before the process starts in it.
  if (!config.empty()) dir_.writeConfig(config);
  port_ = freePort();
  process_ = std::make_unique<ServerProcess>(dir_.path(),
                                             std::vector<std::string>{"start", "--port", std::to_string(port_)}, env);
  // Waits until the port answers, so that callers can connect at once; on failure the process
  // output is shown.
  EXPECT_TRUE(process_->waitForPort(port_)) << process_->err() << process_->out();
}

HttpResponse signIn(HttpClient& c, const TestUser& u, const std::string& user_agent) {
  HeaderList headers;
  if (!user_agent.empty()) headers.emplace_back("User-Agent", user_agent);
  // The values are not JSON-escaped, so they must not contain quotes or backslashes.
  return c.post("/api/auth/login", R"({"email":")" + u.email + R"(","password":")" + u.password + "\"}", headers);
}

}  // namespace integration_auth
