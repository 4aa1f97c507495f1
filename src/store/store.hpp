#pragma once

// The repository record `Store` and its assembly.
//
// Every repository sits behind one of sixteen interfaces. `Auth` lives in
// Redis; the fifteen others share one MySQL pool. The record also keeps the
// pool (`db`) and the Redis client (`redis`) themselves, which the
// repositories are built over.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/mysql/pool.hpp"
#include "platform/redis/client.hpp"
#include "store/administration_store.hpp"
#include "store/auth_store.hpp"
#include "store/client_data_store.hpp"
#include "store/client_store.hpp"
#include "store/contracts_store.hpp"
#include "store/department_store.hpp"
#include "store/destination_store.hpp"
#include "store/federation_store.hpp"
#include "store/lock_store.hpp"
#include "store/notification_store.hpp"
#include "store/password_reset_store.hpp"
#include "store/product_store.hpp"
#include "store/result.hpp"
#include "store/route_store.hpp"
#include "store/settings_store.hpp"
#include "store/source_store.hpp"
#include "store/user_store.hpp"

namespace vd::config {
class ConfigStore;
}
namespace vd::domain {
struct ServerConfig;
}

namespace vd::store {

struct Store {
  std::shared_ptr<AuthStore> Auth;
  std::shared_ptr<SettingsStore> Settings;
  std::shared_ptr<UserStore> User;
  std::shared_ptr<NotificationStore> Notifications;
  std::shared_ptr<PasswordResetStore> PasswordReset;
  std::shared_ptr<FederationStore> Federation;
  std::shared_ptr<DestinationStore> Destinations;
  std::shared_ptr<DepartmentStore> Departments;
  std::shared_ptr<SourceStore> Sources;
  std::shared_ptr<ClientStore> Clients;
  std::shared_ptr<ClientDataStore> ClientData;
  std::shared_ptr<AdministrationStore> Administration;
  std::shared_ptr<ProductStore> Products;
  std::shared_ptr<RouteStore> Routes;
  std::shared_ptr<ContractsStore> Contracts;
  std::shared_ptr<LockStore> Locks;

  std::shared_ptr<mysql::Pool> db;       // the shared pool of the relational repositories
  std::shared_ptr<redis::Client> redis;  // the client of the session repository
};

// How long a request's call waits for the database's answer (the read
// time-out of the pool the requests share): a request has no deadline of its
// own, and this is the longest wait any of its calls has. It is longer than
// the database's own bound on a statement's wait for a row lock (InnoDB's
// lock wait, 50 s by default), so that the database answers such a statement
// itself, and than the 30 s a call waits for a free connection; the waits
// the code asks of the database (a named lock's) go in parts shorter than
// it. A connection whose answer does not come within it is closed (the
// database rolls back what it had not committed) and replaced, and the call
// fails.
inline constexpr std::chrono::seconds kDatabaseAnswerWait{60};

// Opens a pool on the data source (with "multiStatements=true" added in
// multi-statement mode, the migrations': their statements may take longer
// than a request's) and tests it: up to 18 attempts 10 s apart, each with a
// 10 s limit, warning after each failure. After the 18th failure the process
// ends with exit status 102. A malformed data source is the error. The
// requests' pool waits kDatabaseAnswerWait for an answer, unless the data
// source's readTimeout says otherwise.
Result<std::shared_ptr<mysql::Pool>> SetupConnection(std::string_view dataSource, bool multiStatements);

// A Redis client on database 0, reached with PING: up to 18 attempts 10 s
// apart, then exit status 102.
std::shared_ptr<redis::Client> NewRedisClient(std::string_view address, std::string_view password);

// Builds the store: Redis first, then the MySQL pool. Only the "mysql" driver
// is supported; any other DriverName is an error.
Result<Store> NewNewStore(const domain::ServerConfig& cfg);

// Applies the pending migrations of <working directory>/migrations over a
// pool of its own. Failures are logged through the migration logger and
// returned; "no change" is a success.
Result<void> migrateUp(const config::ConfigStore& cfg);
Result<void> migrateUp(const domain::ServerConfig& cfg);

}  // namespace vd::store
