// Closing and reopening routes, the nightly closing, the route list.

#include "app/app.hpp"
#include "app/results.hpp"

namespace vd::app {

std::expected<std::vector<domain::RouteReadyToClose>, AppError> App::GetRoutesReadyToClose() {
  return orLogged400(Store.Routes->GetRoutesReadyToClose());
}

std::expected<std::vector<domain::RouteReadyToClose>, AppError> App::GetRoutesReadyToAutoClose() {
  return orLogged400(Store.Routes->GetRoutesReadyToAutoClose());
}

std::expected<std::vector<domain::Route>, AppError> App::GetClosedRoutes(std::int64_t from, std::int64_t to) {
  return orLogged400(Store.Routes->GetClosedRoutes(from, to));
}

std::expected<void, AppError> App::CloseRoutes(const std::vector<std::string>& ids) {
  return orLogged400(Store.Routes->CloseRoutes(ids));
}

std::expected<void, AppError> App::UncloseRoute(std::string_view id) {
  return orLogged400(Store.Routes->UncloseRoute(id));
}

std::expected<void, std::string> App::AutoCloseOldRoutes() {
  if (auto closed = Store.Routes->AutoCloseOldRoutes(); !closed) return std::unexpected(closed.error().message);
  return {};
}

std::expected<void, AppError> App::GetWholeRoutesTable(const std::function<bool(const domain::Route&)>& each) {
  auto read = Store.Routes->GetWholeRoutesTable([&](std::vector<domain::Route>&& routes) {
    for (const domain::Route& r : routes) {
      if (!each(r)) return false;
    }
    return true;
  });
  if (!read) return std::unexpected(Logged400(read.error().message));
  return {};
}

std::expected<std::vector<domain::Route>, AppError> App::GetRoutesTable(std::int64_t limit, std::int64_t from,
                                                                        std::int64_t to) {
  return orLogged400(Store.Routes->GetRoutesTable(limit, from, to));
}

}  // namespace vd::app
