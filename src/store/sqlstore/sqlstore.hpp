#pragma once

// The MySQL repositories, each made over the one shared pool.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/mysql/pool.hpp"
#include "store/store.hpp"

namespace vd::sqlstore {

// The current time in whole seconds since the Unix epoch.
inline std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::shared_ptr<store::FederationStore> NewFederationRepository(std::shared_ptr<mysql::Pool> db);
std::shared_ptr<store::PasswordResetStore> NewPasswordResetRepository(std::shared_ptr<mysql::Pool> db);
std::shared_ptr<store::UserStore> NewUserRepository(std::shared_ptr<mysql::Pool> db);
std::shared_ptr<store::AdministrationStore> NewAdministrationRepository(std::shared_ptr<mysql::Pool> db);
std::shared_ptr<store::SettingsStore> NewSettingsRepository(std::shared_ptr<mysql::Pool> db);
std::shared_ptr<store::ClientStore> NewClientRepository(std::shared_ptr<mysql::Pool> db);
std::shared_ptr<store::NotificationStore> NewNotificationRepository(std::shared_ptr<mysql::Pool> db);
std::shared_ptr<store::ProductStore> NewProductRepository(std::shared_ptr<mysql::Pool> db);
std::shared_ptr<store::ClientDataStore> NewClientDataRepository(std::shared_ptr<mysql::Pool> db);
std::shared_ptr<store::ContractsStore> NewContractsRepository(std::shared_ptr<mysql::Pool> db);
std::shared_ptr<store::RouteStore> NewRouteRepository(std::shared_ptr<mysql::Pool> db);
std::shared_ptr<store::SourceStore> NewSourceRepository(std::shared_ptr<mysql::Pool> db);
// The prefix generator draws three capital letters; tests may pass their own.
std::shared_ptr<store::DepartmentStore> NewDepartmentRepository(std::shared_ptr<mysql::Pool> db,
                                                                std::function<std::string()> drawPrefix = {});
std::shared_ptr<store::ContractsStore> NewContractsRepository(std::shared_ptr<mysql::Pool> db);
std::shared_ptr<store::DestinationStore> NewDestinationRepository(std::shared_ptr<mysql::Pool> db);
std::shared_ptr<store::LockStore> NewLockRepository(std::shared_ptr<mysql::Pool> db);

// Fills every relational repository of the store over its pool.
void FillRepositories(store::Store& s);

}  // namespace vd::sqlstore
