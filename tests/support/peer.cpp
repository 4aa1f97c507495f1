/*
 * Builds a second server instance for tests and makes it known to a home server. The start call
 * runs in a fixed order: a new database, a work folder whose config names that database, the
 * server process, a federation token made in that folder, then the registration in the home
 * folder. Each step uses what the one before left in the members, and the first failure ends the
 * sequence with its message. The destructor takes down whatever part was reached.
 */
#include "support/peer.hpp"

#include <atomic>
#include <cstdlib>
#include <regex>

#include "support/test_env.hpp"

namespace vd::testing {

namespace detail_peer_server {

// Settings are written as raw JSON, so a plain string must bring its own quotes: a"b becomes
// "a\"b". Only quotes and backslashes are escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The counter is raised before use, so the first peer of a process gets the suffix _peer1 and
// later ones never share a name.
std::string nextDatabaseName() {
  static std::atomic<int> counter{0};
  return vd::testing::databaseName() + "_peer" + std::to_string(++counter);
}

}  // namespace detail_peer_server

PeerServer::PeerServer() = default;

PeerServer::~PeerServer() {
  // The server and its pool go first, so the database is dropped after its users. admin_ is null
  // when start never got a connection, and then there is nothing to drop.
  process_.reset();
  db_.reset();
  if (admin_ && std::getenv("VD_TEST_KEEP_DB") == nullptr)
    (void)admin_->exec("DROP DATABASE IF EXISTS `" + database_ + "`");
}

std::string PeerServer::address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

::testing::AssertionResult PeerServer::start(const WorkDir& home,
                                             const std::map<std::string, std::string>& server_settings) {
  auto admin = mysql::Pool::open(serverDataSource());
  if (!admin) return ::testing::AssertionFailure() << admin.error().message;
  admin_ = *admin;
  // The name is made here, never taken from input.
  database_ = detail_peer_server::nextDatabaseName();
  if (auto r = admin_->exec("CREATE DATABASE `" + database_ + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"); !r)
    return ::testing::AssertionFailure() << r.error().message;
  // The database name is appended directly, so the server's data source has to end where a name
  // can follow.
  const std::string source = serverDataSource() + database_;
  auto db = mysql::Pool::open(source);
  if (!db) return ::testing::AssertionFailure() << db.error().message;
  db_ = *db;

  dir_ = std::make_unique<WorkDir>(false);
  dir_->writeConfig(
      {{"SqlSettings", {{"DataSource", detail_peer_server::quoted(source)}}}, {"ServerSettings", server_settings}});
  port_ = freePort();
  process_ =
      std::make_unique<ServerProcess>(dir_->path(), std::vector<std::string>{"start", "--port", std::to_string(port_)});
  if (!process_->waitForPort(port_)) return ::testing::AssertionFailure() << "peer did not start: " << process_->err();

  auto created = runVerdane(dir_->path(), {"federation", "create"});
  // The command prints the token on its error stream; the capture group takes the hex digits
  // without the label or the line end.
  std::smatch m;
  if (created.exit_status != 0 || !std::regex_search(created.err, m, std::regex("token: ([0-9a-f]+)\n")))
    return ::testing::AssertionFailure() << "federation create: " << created.err;
  token_ = m[1];

  auto added = runVerdane(home.path(), {"federation", "add", "--server", address(), "--token", token_});
  if (added.exit_status != 0) return ::testing::AssertionFailure() << "federation add: " << added.err;

  auto home_db = mysql::Pool::open(dataSource());
  if (!home_db) return ::testing::AssertionFailure() << home_db.error().message;
  // address() gives the same text that was passed to the add command, so the lookup matches the
  // stored row; rows marked as deleted are passed over.
  auto id = (*home_db)->single<std::string>(
      "SELECT id FROM federation_servers WHERE server_address = ? AND deleted_at = 0", address());
  if (!id) return ::testing::AssertionFailure() << id.error().message;
  server_id_ = *id;
  return ::testing::AssertionSuccess();
}

}  // namespace vd::testing
