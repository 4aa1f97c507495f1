// Closing and reopening routes, the nightly closing, the route list.

#include "app/route_closing.hpp"

#include "app/results.hpp"
#include "store/route_store.hpp"

namespace vd::app {

std::expected<std::vector<domain::RouteReadyToClose>, AppError> RouteClosing::GetRoutesReadyToClose() {
  return orLogged400(routes_.GetRoutesReadyToClose());
}

std::expected<std::vector<domain::RouteReadyToClose>, AppError> RouteClosing::GetRoutesReadyToAutoClose() {
  return orLogged400(routes_.GetRoutesReadyToAutoClose());
}

// The result is a batched Rows reader that the caller owns through the unique_ptr, not a finished
// vector, so rowsOrLogged400 takes the place of orLogged400.
std::expected<std::unique_ptr<Rows<domain::Route>>, AppError> RouteClosing::GetClosedRoutes(std::int64_t from,
                                                                                            std::int64_t to) {
  return rowsOrLogged400(routes_.GetClosedRoutes(from, to));
}

// Nothing is checked here: an empty list, a repeated id or a route already closed goes to the
// store as it is.
std::expected<void, AppError> RouteClosing::CloseRoutes(const std::vector<std::string>& ids) {
  return orLogged400(routes_.CloseRoutes(ids));
}

std::expected<void, AppError> RouteClosing::UncloseRoute(std::string_view id) {
  return orLogged400(routes_.UncloseRoute(id));
}

std::expected<void, std::string> RouteClosing::AutoCloseOldRoutes() {
  // The failure is passed on as bare text, neither logged nor made an AppError here, so reporting
  // it is left to the caller.
  if (auto closed = routes_.AutoCloseOldRoutes(); !closed) return std::unexpected(closed.error().message);
  return {};
}

// All three arguments are std::int64_t, so swapped ones still compile; the limit comes before the
// two bounds.
std::expected<std::unique_ptr<Rows<domain::Route>>, AppError> RouteClosing::GetRoutesTable(std::int64_t limit,
                                                                                           std::int64_t from,
                                                                                           std::int64_t to) {
  return rowsOrLogged400(routes_.GetRoutesTable(limit, from, to));
}

}  // namespace vd::app
