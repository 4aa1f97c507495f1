// Route patching, cargo dates, route deletion and added cargo.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/clients.hpp"
#include "app/delivery.hpp"
#include "app/route_patch.hpp"
#include "app/routes.hpp"
#include "app/settings.hpp"
#include "domain/bounds.hpp"
#include "domain/route_price.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/route_store.hpp"

namespace vd::app {

namespace detail_route_patch_app {

constexpr std::string_view kRouteClosed = "Route is closed";

// A route can be closed between the check made while preparing and the store's write. That one
// store error keeps its own 403 answer; all others are logged and become a 400.
AppError closedOr400(const store::Error& e) {
  if (store::isRouteClosedError(e)) return AppError{std::string(kRouteClosed), 403};
  return Logged400(e.message);
}

}  // namespace detail_route_patch_app

namespace drpa = detail_route_patch_app;

// All six collaborators are held by reference, so each must outlive this object.
RoutePatch::RoutePatch(store::RouteStore& routes, store::AdministrationStore& administration, Settings& settings,
                       Papinet& papinet, Delivery& delivery, Routes& route_ops)
    : routes_(routes),
      administration_(administration),
      settings_(settings),
      papinet_(papinet),
      delivery_(delivery),
      route_ops_(route_ops) {}

std::expected<domain::Route, AppError> RoutePatch::PatchRouteWithWithdrawals(domain::Route sent,
                                                                             const domain::User& user) {
  auto plan = PrepareRoutePatch(std::move(sent), user);
  if (!plan) return std::unexpected(plan.error());
  // Nothing has been written to the route yet, so a failed withdrawal returns with the stored
  // route unpatched. Cancellations are not taken back by a later failure, which is why the checks
  // belong in PrepareRoutePatch.
  if (auto withdrawn = withdrawAll(plan->withdrawals); !withdrawn) return std::unexpected(withdrawn.error());
  return PatchRoute(*plan);
}

std::expected<void, AppError> RoutePatch::DeleteRouteWithWithdrawals(std::string_view route_id) {
  auto withdrawals = PrepareRouteDeletion(route_id);
  if (!withdrawals) return std::unexpected(withdrawals.error());
  // The list is empty when no cargo has documents; withdrawAll then succeeds at once and the
  // deletion follows directly.
  if (auto withdrawn = withdrawAll(*withdrawals); !withdrawn) return std::unexpected(withdrawn.error());
  return DeleteRoute(route_id);
}

// The ShipmentStatus first, then the DeliveryInstruction with its messages,
// each withdrawn only where the feedback holds its id.
std::expected<void, DocumentError> RoutePatch::withdrawCargoDocuments(const domain::RouteCargo& cargo,
                                                                      const domain::FeedbackRoute& feedback) {
  // The two ids are tested independently, so a cargo may need one document cancelled or both. When
  // the ShipmentStatus fails, the return below leaves the DeliveryInstruction untried.
  if (!feedback.PfID.empty()) {
    if (auto sent = papinet_.generateShipmentStatus("Cancelled", "", cargo.ID); !sent) {
      vdlog::plain::Println(sent.error().cause);
      return sent;
    }
  }
  if (feedback.TduID.empty()) return {};
  auto sent = delivery_.generateDeliveryInstruction("Cancelled", cargo.InvoiceNR, cargo.ID);
  if (!sent) vdlog::plain::Println(sent.error().cause);
  return sent;
}

std::expected<void, AppError> RoutePatch::withdrawAll(const std::vector<CargoWithdrawal>& withdrawals) {
  for (const CargoWithdrawal& each : withdrawals) {
    auto withdrawn = withdrawCargoDocuments(each.cargo, each.feedback);
    if (withdrawn) continue;
    vdlog::plain::Println("withdrawing the documents of cargo", each.cargo.ID, "failed");
    return std::unexpected(withdrawn.error().answer.value_or(AppError{std::string(kBadRequestText), 400}));
  }
  return {};
}

std::expected<RoutePatch::RoutePatchPlan, AppError> RoutePatch::PrepareRoutePatch(domain::Route sent,
                                                                                  const domain::User& user) {
  auto stored = routes_.GetRouteByID(sent.ID);
  // The price check runs before the result of the read is looked at. With a failed read it gets
  // nullptr, so there is no stored price to exempt the sent one, and an unbounded price is refused
  // first either way.
  if (!domain::RoutePricesInBounds(sent.BasePrice, sent.Price, stored ? &*stored : nullptr)) {
    return std::unexpected(Logged400(domain::kUnboundedRefusal));
  }
  if (!stored) return std::unexpected(Logged400(stored.error().message));
  // ClosedAt doubles as the closed flag: zero or less means open.
  if (stored->ClosedAt > 0) return std::unexpected(AppError{std::string(drpa::kRouteClosed), 403});
  if (auto lines = route_ops_.CheckDuplicateRouteLines(sent, "patchRoute"); !lines)
    return std::unexpected(lines.error());
  // PatchRoute is what uses the home, but reading it here lets a failed read end the patch before
  // any document is cancelled.
  auto home = route_ops_.RouteCreationHome();
  if (!home) return std::unexpected(home.error());
  // Whatever user id the sent route carried is overwritten before the validation and the plan see
  // it.
  sent.UserID = user.ID;
  if (auto valid = route_ops_.ValidateRouteCargoPointsOnPatch(sent, *stored, user); !valid)
    return std::unexpected(valid.error());
  // A patch writes only the route's own cargo; the store checks this again
  // under the route's lock, here it keeps documents from being withdrawn
  // for a patch that cannot apply.
  if (sent.Cargo) {
    for (const domain::RouteCargo& cargo : *sent.Cargo) {
      // A cargo without an id cannot be matched against the live ones, so it passes here and goes
      // to the store with the plan.
      if (cargo.ID.empty()) continue;
      // This search needs the stored cargo list intact, so it must stay ahead of the move into
      // `dropped` below.
      const bool own = stored->Cargo && std::ranges::any_of(*stored->Cargo, [&](const domain::RouteCargo& live) {
                         return live.ID == cargo.ID;
                       });
      if (!own)
        return std::unexpected(Logged400("patchRoute: cargo " + cargo.ID + " is not a live cargo of the route"));
    }
  }
  auto own = ownCompanyClient();
  if (!own) return std::unexpected(own.error());
  // The live cargo the sent route no longer names.
  std::vector<domain::RouteCargo> dropped = std::move(stored->Cargo).value_or(std::vector<domain::RouteCargo>{});
  // With live cargo A, B and C and a sent route naming A and C, B alone stays in the list. When
  // the sent route has no cargo list at all, the test is false for each live cargo, nothing is
  // erased and all of them count as dropped.
  std::erase_if(dropped, [&](const domain::RouteCargo& live) {
    return sent.Cargo && std::ranges::any_of(*sent.Cargo, [&](const domain::RouteCargo& c) { return c.ID == live.ID; });
  });
  auto withdrawals = cargoWithdrawals(*own, std::move(dropped));
  if (!withdrawals) return std::unexpected(withdrawals.error());
  // The rate is looked up by the sent RateID, not the stored one, so a patch that changes the rate
  // is priced at the new one.
  auto rate = administration_.GetRateByID(sent.RateID);
  if (!rate) return std::unexpected(Logged400(rate.error().message, Routes::kRateNotLoaded));
  const double hourly_rate = rate->HourlyRate;
  return RoutePatchPlan{std::move(sent), std::move(*home), std::move(*withdrawals), hourly_rate};
}

std::expected<domain::Route, AppError> RoutePatch::PatchRoute(const RoutePatchPlan& plan) {
  // The total is written with the route's columns, in the patch's own
  // transaction, from the route as the patch answers it.
  auto patched = routes_.Patch(plan.route, plan.home, [&](const domain::Route& route) {
    // The hourly rate comes from the plan, so pricing inside the store's transaction needs no
    // further read that could fail.
    const double total = domain::CalculateRoutePrice(route, plan.hourly_rate);
    vdlog::plain::Printf("Patching route price: RouteID=%v, BasePrice=%.2f, FinalPrice=%.2f", route.ID, route.BasePrice,
                         total);
    return total;
  });
  if (!patched) return std::unexpected(drpa::closedOr400(patched.error()));
  return std::move(*patched);
}

std::expected<std::vector<RoutePatch::CargoWithdrawal>, AppError> RoutePatch::PrepareRouteDeletion(
    std::string_view route_id) {
  auto route = routes_.GetRouteByID(route_id);
  if (!route) return std::unexpected(Logged400(route.error().message));
  // Checked before the feedback is read, so a closed route never reaches the withdrawals.
  if (route->ClosedAt > 0) return std::unexpected(AppError{std::string(drpa::kRouteClosed), 403});
  std::vector<domain::RouteCargo> cargo = std::move(route->Cargo).value_or(std::vector<domain::RouteCargo>{});
  auto own = ownCompanyClient();
  if (!own) return std::unexpected(own.error());
  // The list must be logged before the next statement moves it away. An encoding failure prints
  // "null" and does not stop the deletion.
  vdlog::plain::Println("routeCargos", json::encode(cargo).value_or("null"));
  return cargoWithdrawals(*own, std::move(cargo));
}

std::expected<void, AppError> RoutePatch::DeleteRoute(std::string_view route_id) {
  if (auto deleted = routes_.DeleteRoute(route_id); !deleted) {
    // The message is passed twice: once as the logged cause and once as the text of the answer,
    // which would otherwise be the general one.
    return std::unexpected(Logged400(deleted.error().message, deleted.error().message));
  }
  return {};
}

std::expected<domain::Client, AppError> RoutePatch::ownCompanyClient() {
  auto company = settings_.GetCompanyDetails();
  // The settings error is replaced by a plain 400 here, whereas RouteCreationHome hands it on
  // unchanged.
  if (!company) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  return Clients::CompanyAsClient(*company);
}

std::expected<std::vector<RoutePatch::CargoWithdrawal>, AppError> RoutePatch::cargoWithdrawals(
    const domain::Client& own, std::vector<domain::RouteCargo> cargo) {
  std::vector<CargoWithdrawal> out;
  for (domain::RouteCargo& c : cargo) {
    // Each cargo costs one feedback read, and a single failed read refuses the whole patch or
    // deletion, since it is then unknown whether that cargo has documents.
    auto feedback = routes_.GetRoutesFeedbackByID(own, c.ID);
    if (!feedback) return std::unexpected(Logged400(feedback.error().message));
    // One id is enough to keep a cargo: a filled PfID with an empty TduID still yields an entry,
    // and withdrawCargoDocuments then sends the ShipmentStatus alone.
    if (feedback->PfID.empty() && feedback->TduID.empty()) continue;
    out.push_back(CargoWithdrawal{std::move(c), std::move(*feedback)});
  }
  return out;
}

std::expected<void, AppError> RoutePatch::SetRouteCargoDate(std::string_view cargo_id) {
  if (auto set = routes_.SetRouteCargoDate(cargo_id); !set) {
    return std::unexpected(Logged500(set.error().message, "Failed to set route cargo date"));
  }
  return {};
}

std::expected<domain::RouteCargo, AppError> RoutePatch::CreateRouteCargo(const domain::RouteCargo& cargo) {
  auto home = route_ops_.RouteCreationHome();
  if (!home) return std::unexpected(home.error());
  auto created = routes_.CreateRouteCargo(cargo, *home);
  // No closed check precedes the write in this method; the 403 for a closed route rests on the
  // store's own error.
  if (!created) return std::unexpected(drpa::closedOr400(created.error()));
  return std::move(*created);
}

std::expected<bool, std::string> RoutePatch::IsRouteClosedByCargo(std::string_view cargo_id) {
  // Two reads lead from the cargo to its route and then to the route's row. The row is read
  // without its cargo because ClosedAt is all that is needed.
  auto route_id = routes_.GetRouteIDByCargoID(cargo_id);
  if (!route_id) return std::unexpected(route_id.error().message);
  auto route = routes_.GetRouteByIDWithoutRouteCargo(*route_id);
  if (!route) return std::unexpected(route.error().message);
  return route->ClosedAt > 0;
}

std::expected<void, AppError> RoutePatch::CargoRouteOpen(std::string_view cargo_id) {
  auto closed = IsRouteClosedByCargo(cargo_id);
  // IsRouteClosedByCargo returns the store's text without logging it, so it is logged here and the
  // caller sees the general answer. An unreadable route is thus refused, not taken as open.
  if (!closed) {
    vdlog::plain::Println(closed.error());
    return std::unexpected(AppError{"Bad request", 400});
  }
  if (*closed) return std::unexpected(AppError{"Route is closed", 403});
  return {};
}

}  // namespace vd::app
