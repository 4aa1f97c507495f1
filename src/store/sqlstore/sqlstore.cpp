/*
 * Builds the store's repositories over its own pool; `s.db` must be set first, because the
 * factories take the shared pointer by value and a later change of `s.db` would not reach them.
 */
#include "store/sqlstore/sqlstore.hpp"

namespace vd::sqlstore {

void FillRepositories(store::Store& s) {
  s.Federation = NewFederationRepository(s.db);
  s.PasswordReset = NewPasswordResetRepository(s.db);
  // No generator is passed, so `drawPrefix` takes its empty default.
  s.Departments = NewDepartmentRepository(s.db);
  s.Settings = NewSettingsRepository(s.db);
  s.Clients = NewClientRepository(s.db);
  s.User = NewUserRepository(s.db);
  s.Administration = NewAdministrationRepository(s.db);
  s.Notifications = NewNotificationRepository(s.db);
  s.ClientData = NewClientDataRepository(s.db);
  s.Products = NewProductRepository(s.db);
  s.Contracts = NewContractsRepository(s.db);
  s.Destinations = NewDestinationRepository(s.db);
  s.Routes = NewRouteRepository(s.db);
  s.Sources = NewSourceRepository(s.db);
  s.Locks = NewLockRepository(s.db);
}

}  // namespace vd::sqlstore
