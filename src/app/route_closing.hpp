#pragma once

// Closing and reopening routes, the nightly closing, the route list
// (app/route_closing.cpp).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "app/results.hpp"
#include "domain/route_closing.hpp"
#include "domain/routes.hpp"

namespace vd::store {
class RouteStore;
}

namespace vd::app {

class RouteClosing {
 public:
  explicit RouteClosing(store::RouteStore& routes) : routes_(routes) {}
  RouteClosing(const RouteClosing&) = delete;
  RouteClosing& operator=(const RouteClosing&) = delete;

  // Store failures of these operations are written to the diagnostic log and
  // answer 400 "Bad request".
  std::expected<std::vector<domain::RouteReadyToClose>, AppError> GetRoutesReadyToClose();
  std::expected<std::vector<domain::RouteReadyToClose>, AppError> GetRoutesReadyToAutoClose();
  // The closed routes, read a batch at a time.
  std::expected<std::unique_ptr<Rows<domain::Route>>, AppError> GetClosedRoutes(std::int64_t from, std::int64_t to);
  std::expected<void, AppError> CloseRoutes(const std::vector<std::string>& ids);
  std::expected<void, AppError> UncloseRoute(std::string_view id);
  // The nightly closing of old single-cargo routes; the store's error text.
  std::expected<void, std::string> AutoCloseOldRoutes();
  // The route list (store::RouteStore::GetRoutesTable), read a batch at a
  // time. A failed read: 400 "Bad request" (one after routes were sent ends
  // the list there).
  std::expected<std::unique_ptr<Rows<domain::Route>>, AppError> GetRoutesTable(std::int64_t limit, std::int64_t from,
                                                                               std::int64_t to);

 private:
  store::RouteStore& routes_;
};

}  // namespace vd::app
