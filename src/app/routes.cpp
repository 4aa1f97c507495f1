// Route drafts and route reads.

#include <utility>
#include <vector>

#include "app/app.hpp"

namespace vd::app {

std::expected<domain::Route, AppError> App::SaveRouteDraft(const domain::Route& route, std::string_view user_id) {
  auto saved =
      route.ID.empty() ? Store.Routes->CreateDraftRoute(route, user_id) : Store.Routes->UpdateDraftRoute(route);
  if (!saved) return std::unexpected(AppError{saved.error().message, 500});
  return std::move(*saved);
}

std::expected<domain::Route, AppError> App::GetRouteByID(std::string_view id) {
  auto route = Store.Routes->GetRouteByID(id);
  if (!route) return std::unexpected(Logged400(route.error().message));
  return std::move(*route);
}

std::expected<domain::Route, AppError> App::GetFederationRouteByID(std::string_view id) {
  auto route = Store.Routes->GetSharedRouteByID(id);
  if (!route) return std::unexpected(Logged400(route.error().message));
  return std::move(*route);
}

std::expected<std::vector<domain::FeedbackAssortment>, AppError> App::GetRouteAssortment(std::string_view cargo_id) {
  auto lines = Store.Routes->GetRouteCargoAssortmentFeedbackByID(cargo_id);
  if (!lines) return std::unexpected(Logged400(lines.error().message));
  return std::move(*lines);
}

}  // namespace vd::app
