// Route creation, the route price recalculation and the public price
// calculator.

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/routes.hpp"
#include "app/settings.hpp"
#include "domain/route_price.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/federation_store.hpp"
#include "store/route_store.hpp"

namespace vd::app {

namespace detail_route_create_app {

constexpr std::string_view kCargoRequired = "route cargo is required";
constexpr std::string_view kLineIncomplete = "nav izvēlēts Kravas sortiments";
constexpr std::string_view kDuplicateLines = "duplicate assortments in route cargo";

AppError refused(std::string_view message) { return AppError{std::string(message), 400}; }

// No two lines of the cargo share a key; a repeat is logged under the
// handler's name.
std::expected<void, AppError> uniqueLines(const domain::RouteCargo& cargo, std::string_view handler) {
  if (!cargo.RouteCargoAssortments) return {};
  // Warehouse lines all read "warehouse" as their specification, so there
  // the attribute tells them apart.
  const bool warehouse = cargo.LogyardID == domain::kWarehouseCargo;
  std::set<std::string_view> seen;
  for (const domain::RouteCargoAssortment& line : *cargo.RouteCargoAssortments) {
    const std::string_view key = warehouse ? line.AttributeID : line.SpecificationID;
    if (key.empty()) continue;
    if (!seen.insert(key).second) {
      vdlog::plain::Println(std::string(handler) + ": duplicate assortments, logyard_id=", cargo.LogyardID);
      return std::unexpected(refused(kDuplicateLines));
    }
  }
  return {};
}

}  // namespace detail_route_create_app

namespace rca = detail_route_create_app;

std::expected<void, AppError> Routes::CheckRouteCargo(const domain::Route& route) {
  if (!route.Cargo || route.Cargo->empty()) return std::unexpected(rca::refused(rca::kCargoRequired));
  for (const domain::RouteCargo& cargo : *route.Cargo) {
    if (!cargo.RouteCargoAssortments) continue;
    for (const domain::RouteCargoAssortment& line : *cargo.RouteCargoAssortments) {
      if (line.Amount == 0 || line.SpecificationID.empty()) return std::unexpected(rca::refused(rca::kLineIncomplete));
    }
    if (auto unique = rca::uniqueLines(cargo, "createRoute"); !unique) return unique;
  }
  return {};
}

std::expected<void, AppError> Routes::CheckDuplicateRouteLines(const domain::Route& route, std::string_view handler) {
  if (!route.Cargo) return {};
  for (const domain::RouteCargo& cargo : *route.Cargo) {
    if (auto unique = rca::uniqueLines(cargo, handler); !unique) return unique;
  }
  return {};
}

std::expected<domain::Federation, AppError> Routes::RouteCreationHome() {
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(company.error());
  // A server without a federation identity stamps its mirror rows with an
  // empty id, which marks them as its own.
  auto token = federation_.GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  return domain::Federation{*token ? (*token)->ID : std::string(), company->Name};
}

std::expected<domain::Route, AppError> Routes::CreateRoute(domain::Route route, const domain::Federation& home,
                                                           const domain::User& user) {
  route.UserID = user.ID;
  if (auto valid = validateRouteWaypoints(route.Waypoints, {}, {}, user); !valid) {
    return std::unexpected(AppError{valid.error().message, 400});
  }
  // The route is priced in its own transaction: the total counts the sent
  // manual change, as every later repricing does; the answer shows the
  // route as stored, before pricing. A rate that cannot be read leaves the
  // route stored unpriced, and so does a total that is no number.
  auto rate = administration_.GetRateByID(route.RateID);
  std::optional<double> total;
  store::RouteStore::RoutePricer price;
  if (rate) {
    price = [&](const domain::Route& created) {
      domain::Route priced = created;
      priced.PriceChange = route.PriceChange;
      total = domain::CalculateRoutePrice(priced, rate->HourlyRate);
      return *total;
    };
  }
  auto created = routes_.Create(route, home, price);
  if (!created) return std::unexpected(Logged400(created.error().message));
  if (!rate) return std::unexpected(Logged400(rate.error().message, kRateNotLoaded));
  if (total) {
    vdlog::plain::Printf("Patching route price: RouteID=%v, BasePrice=%.2f, FinalPrice=%.2f", created->ID,
                         created->BasePrice, *total);
    if (!std::isfinite(created->BasePrice) || !std::isfinite(*total)) {
      vdlog::plain::Println("Error patching route price:", "route price is not a finite number");
      return std::unexpected(AppError{std::string(kBadRequestText), 400});
    }
  }
  return std::move(*created);
}

std::expected<void, AppError> Routes::recalculateRoutePrice(std::string_view route_id) {
  if (auto priced = routes_.RecalculateRoutePrice(route_id); !priced) {
    return std::unexpected(AppError{priced.error().message, 500});
  }
  return {};
}

std::expected<domain::PublicCalculatorData, AppError> Routes::GetPublicCalculatorData() {
  auto fuel = routes_.GetCurrentFuelPrice();
  if (!fuel) return std::unexpected(Logged400(fuel.error().message));
  auto rate = administration_.GetRateByName(domain::kPublicCalculatorRateName);
  if (!rate) return std::unexpected(Logged400(rate.error().message));
  return domain::PublicCalculatorData{std::move(*fuel), std::move(*rate)};
}

}  // namespace vd::app
