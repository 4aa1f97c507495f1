// Route patching, cargo dates, route deletion and added cargo.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "domain/route_price.hpp"
#include "platform/json/record.hpp"

namespace vd::app {

namespace detail_route_patch_app {

constexpr std::string_view kRouteClosed = "Route is closed";

AppError closedOr400(const store::Error& e) {
  if (store::isRouteClosedError(e)) return AppError{std::string(kRouteClosed), 403};
  return Logged400(e.message);
}

}  // namespace detail_route_patch_app

namespace drpa = detail_route_patch_app;

std::expected<App::RoutePatchPlan, AppError> App::PrepareRoutePatch(domain::Route sent, const domain::User& user) {
  auto stored = Store.Routes->GetRouteByID(sent.ID);
  if (!stored) return std::unexpected(Logged400(stored.error().message));
  if (stored->ClosedAt > 0) return std::unexpected(AppError{std::string(drpa::kRouteClosed), 403});
  if (auto lines = CheckDuplicateRouteLines(sent, "patchRoute"); !lines) return std::unexpected(lines.error());
  auto home = RouteCreationHome();
  if (!home) return std::unexpected(home.error());
  sent.UserID = user.ID;
  if (auto valid = ValidateRouteCargoPointsOnPatch(sent, *stored, user); !valid) return std::unexpected(valid.error());
  // A patch writes only the route's own cargo; the store checks this again
  // under the route's lock, here it keeps documents from being withdrawn
  // for a patch that cannot apply.
  if (sent.Cargo) {
    for (const domain::RouteCargo& cargo : *sent.Cargo) {
      if (cargo.ID.empty()) continue;
      const bool own = stored->Cargo && std::ranges::any_of(*stored->Cargo, [&](const domain::RouteCargo& live) {
                         return live.ID == cargo.ID;
                       });
      if (!own) return std::unexpected(Logged400("patchRoute: cargo " + cargo.ID + " is not a live cargo of the route"));
    }
  }
  auto own = ownCompanyClient();
  if (!own) return std::unexpected(own.error());
  // The live cargo the sent route no longer names.
  std::vector<domain::RouteCargo> dropped = std::move(stored->Cargo).value_or(std::vector<domain::RouteCargo>{});
  std::erase_if(dropped, [&](const domain::RouteCargo& live) {
    return sent.Cargo && std::ranges::any_of(*sent.Cargo, [&](const domain::RouteCargo& c) { return c.ID == live.ID; });
  });
  auto withdrawals = cargoWithdrawals(*own, std::move(dropped));
  if (!withdrawals) return std::unexpected(withdrawals.error());
  auto rate = Store.Administration->GetRateByID(sent.RateID);
  if (!rate) return std::unexpected(Logged400(rate.error().message, kRateNotLoaded));
  const double hourly_rate = rate->HourlyRate;
  return RoutePatchPlan{std::move(sent), std::move(*home), std::move(*withdrawals), hourly_rate};
}

std::expected<domain::Route, AppError> App::PatchRoute(const RoutePatchPlan& plan) {
  // The total is written with the route's columns, in the patch's own
  // transaction, from the route as the patch answers it.
  auto patched = Store.Routes->Patch(plan.route, plan.home, [&](const domain::Route& route) {
    const double total = domain::CalculateRoutePrice(route, plan.hourly_rate);
    vdlog::plain::Printf("Patching route price: RouteID=%v, BasePrice=%.2f, FinalPrice=%.2f", route.ID,
                         route.BasePrice, total);
    return total;
  });
  if (!patched) return std::unexpected(drpa::closedOr400(patched.error()));
  return std::move(*patched);
}

std::expected<std::vector<App::CargoWithdrawal>, AppError> App::PrepareRouteDeletion(std::string_view route_id) {
  auto route = Store.Routes->GetRouteByID(route_id);
  if (!route) return std::unexpected(Logged400(route.error().message));
  if (route->ClosedAt > 0) return std::unexpected(AppError{std::string(drpa::kRouteClosed), 403});
  std::vector<domain::RouteCargo> cargo = std::move(route->Cargo).value_or(std::vector<domain::RouteCargo>{});
  auto own = ownCompanyClient();
  if (!own) return std::unexpected(own.error());
  vdlog::plain::Println("routeCargos", json::encode(cargo).value_or("null"));
  return cargoWithdrawals(*own, std::move(cargo));
}

std::expected<void, AppError> App::DeleteRoute(std::string_view route_id) {
  if (auto deleted = Store.Routes->DeleteRoute(route_id); !deleted) {
    return std::unexpected(Logged400(deleted.error().message, deleted.error().message));
  }
  return {};
}

std::expected<domain::Client, AppError> App::ownCompanyClient() {
  auto company = GetCompanyDetails();
  if (!company) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  return CompanyAsClient(*company);
}

std::expected<std::vector<App::CargoWithdrawal>, AppError> App::cargoWithdrawals(
    const domain::Client& own, std::vector<domain::RouteCargo> cargo) {
  std::vector<CargoWithdrawal> out;
  for (domain::RouteCargo& c : cargo) {
    auto feedback = Store.Routes->GetRoutesFeedbackByID(own, c.ID);
    if (!feedback) return std::unexpected(Logged400(feedback.error().message));
    if (feedback->PfID.empty() && feedback->TduID.empty()) continue;
    out.push_back(CargoWithdrawal{std::move(c), std::move(*feedback)});
  }
  return out;
}

std::expected<void, AppError> App::SetRouteCargoDate(std::string_view cargo_id) {
  if (auto set = Store.Routes->SetRouteCargoDate(cargo_id); !set) {
    return std::unexpected(Logged500(set.error().message, "Failed to set route cargo date"));
  }
  return {};
}

std::expected<domain::RouteCargo, AppError> App::CreateRouteCargo(const domain::RouteCargo& cargo) {
  auto home = RouteCreationHome();
  if (!home) return std::unexpected(home.error());
  auto created = Store.Routes->CreateRouteCargo(cargo, *home);
  if (!created) return std::unexpected(drpa::closedOr400(created.error()));
  return std::move(*created);
}

}  // namespace vd::app
