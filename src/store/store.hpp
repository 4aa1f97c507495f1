#pragma once

// The repository record `Store` and its assembly.
//
// Every repository sits behind one of fifteen interfaces. `Auth` lives in
// Redis; the fourteen others share one MySQL pool. The record also keeps the
// pool (`db`) and the Redis client (`redis`) themselves, which the
// repositories are built over.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/federation.hpp"
#include "platform/mysql/error.hpp"
#include "platform/mysql/pool.hpp"
#include "platform/redis/client.hpp"

namespace vd::config {
class ConfigStore;
}
namespace vd::domain {
struct ServerConfig;
}

namespace vd::store {

using mysql::Error;
template <class T>
using Result = mysql::Result<T>;

// Repository interfaces; each owning area adds its operations.
class AuthStore {
 public:
  virtual ~AuthStore() = default;
};
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
};
class UserStore {
 public:
  virtual ~UserStore() = default;
};
class NotificationStore {
 public:
  virtual ~NotificationStore() = default;
};
class PasswordResetStore {
 public:
  virtual ~PasswordResetStore() = default;
};
class FederationStore {
 public:
  virtual ~FederationStore() = default;
  // Stores a new identity token of this server (the address is not used).
  virtual Result<domain::FederationAccessToken> CreateAccessToken(std::string_view address, std::string_view token) = 0;
  // Registers a peer; the address is stored exactly as given.
  virtual Result<domain::FederationServer> CreateServer(std::string_view address, std::string_view token) = 0;
  // This server's identity: the oldest live, unrevoked token; none when there is none.
  virtual Result<std::optional<domain::FederationAccessToken>> GetAccessToken() = 0;
  // Every live, unrevoked token, oldest first (peers may present any of them).
  virtual Result<std::vector<domain::FederationAccessToken>> GetAccessTokens() = 0;
  // The live peers.
  virtual Result<std::vector<domain::FederationServer>> GetServers() = 0;
};
class DestinationStore {
 public:
  virtual ~DestinationStore() = default;
};
class DepartmentStore {
 public:
  virtual ~DepartmentStore() = default;
};
class SourceStore {
 public:
  virtual ~SourceStore() = default;
};
class ClientStore {
 public:
  virtual ~ClientStore() = default;
};
class ClientDataStore {
 public:
  virtual ~ClientDataStore() = default;
};
class AdministrationStore {
 public:
  virtual ~AdministrationStore() = default;
};
class ProductStore {
 public:
  virtual ~ProductStore() = default;
};
class RouteStore {
 public:
  virtual ~RouteStore() = default;
};
class ContractsStore {
 public:
  virtual ~ContractsStore() = default;
};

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

  std::shared_ptr<mysql::Pool> db;       // the shared pool of the relational repositories
  std::shared_ptr<redis::Client> redis;  // the client of the session repository
};

// Opens a pool on the data source (with "multiStatements=true" added in
// multi-statement mode) and tests it: up to 18 attempts 10 s apart, each with
// a 10 s limit, warning after each failure. After the 18th failure the
// process ends with exit status 102. A malformed data source is the error.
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
