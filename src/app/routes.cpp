// Route drafts and route reads.

#include <utility>
#include <vector>

#include "app/routes.hpp"
#include "store/route_store.hpp"

namespace vd::app {

// Only references are kept, so the stores, the settings and the destinations must outlive this
// object.
Routes::Routes(store::RouteStore& routes, store::FederationStore& federation,
               store::AdministrationStore& administration, store::DepartmentStore& departments,
               store::SourceStore& sources, store::DestinationStore& destinations, Settings& settings,
               Destinations& destination_area)
    : routes_(routes),
      federation_(federation),
      administration_(administration),
      departments_(departments),
      sources_(sources),
      destinations_(destinations),
      settings_(settings),
      destination_area_(destination_area) {}

// The empty id alone decides between creating and updating. The user id goes to the store only on
// creation; an update passes just the route. A failure keeps the store's text and status 500,
// unlike the reads below, which go through Logged400.
std::expected<domain::Route, AppError> Routes::SaveRouteDraft(const domain::Route& route, std::string_view user_id) {
  auto saved = route.ID.empty() ? routes_.CreateDraftRoute(route, user_id) : routes_.UpdateDraftRoute(route);
  if (!saved) return std::unexpected(AppError{saved.error().message, 500});
  // Moves the route out of the store's result, whose error type differs from the one returned
  // here.
  return std::move(*saved);
}

std::expected<domain::Route, AppError> Routes::GetRouteByID(std::string_view id) {
  auto route = routes_.GetRouteByID(id);
  if (!route) return std::unexpected(Logged400(route.error().message));
  return std::move(*route);
}

// Reads through the shared lookup only, so an id that exists just among the own routes is not
// searched for there.
std::expected<domain::Route, AppError> Routes::GetFederationRouteByID(std::string_view id) {
  auto route = routes_.GetSharedRouteByID(id);
  if (!route) return std::unexpected(Logged400(route.error().message));
  return std::move(*route);
}

std::expected<std::vector<domain::FeedbackAssortment>, AppError> Routes::GetRouteAssortment(std::string_view cargo_id) {
  auto lines = routes_.GetRouteCargoAssortmentFeedbackByID(cargo_id);
  if (!lines) return std::unexpected(Logged400(lines.error().message));
  return std::move(*lines);
}

}  // namespace vd::app
