// Closing and reopening routes, the nightly closing, the route list.

#include <optional>

#include "app/route_closing.hpp"

#include "app/results.hpp"
#include "store/route_store.hpp"
#include "utils/freed_memory.hpp"

namespace vd::app {

std::expected<std::vector<domain::RouteReadyToClose>, AppError> RouteClosing::GetRoutesReadyToClose() {
  return orLogged400(routes_.GetRoutesReadyToClose());
}

std::expected<std::vector<domain::RouteReadyToClose>, AppError> RouteClosing::GetRoutesReadyToAutoClose() {
  return orLogged400(routes_.GetRoutesReadyToAutoClose());
}

std::expected<void, AppError> RouteClosing::GetClosedRoutes(std::int64_t from, std::int64_t to,
                                                            const std::function<bool(const domain::Route&)>& each) {
  auto read = routes_.GetClosedRoutes(from, to, [&](std::vector<domain::Route>&& routes) {
    for (const domain::Route& r : routes) {
      if (!each(r)) return false;
    }
    return true;
  });
  if (!read) return std::unexpected(Logged400(read.error().message));
  return {};
}

std::expected<void, AppError> RouteClosing::CloseRoutes(const std::vector<std::string>& ids) {
  return orLogged400(routes_.CloseRoutes(ids));
}

std::expected<void, AppError> RouteClosing::UncloseRoute(std::string_view id) {
  return orLogged400(routes_.UncloseRoute(id));
}

std::expected<void, std::string> RouteClosing::AutoCloseOldRoutes() {
  if (auto closed = routes_.AutoCloseOldRoutes(); !closed) return std::unexpected(closed.error().message);
  return {};
}

std::expected<void, AppError> RouteClosing::GetRoutesTable(std::int64_t limit, std::int64_t from, std::int64_t to,
                                                           const std::function<bool(const domain::Route&)>& each) {
  // A list longer than one batch hands the memory its batches took back to
  // the system when it ends.
  std::optional<utils::FreedMemoryReturned> returned;
  int batches = 0;
  auto read = routes_.GetRoutesTable(limit, from, to, [&](std::vector<domain::Route>&& routes) {
    if (++batches == 2) returned.emplace();
    for (const domain::Route& r : routes) {
      if (!each(r)) return false;
    }
    return true;
  });
  if (!read) return std::unexpected(Logged400(read.error().message));
  return {};
}

}  // namespace vd::app
