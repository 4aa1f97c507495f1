#pragma once

// Route patching, cargo dates, route deletion and added cargo
// (app/route_patch.cpp).
//
// A patch and a deletion withdraw the KPDC documents of the cargo they take
// out of service before they write: the ShipmentStatus and the
// DeliveryInstruction with its messages, both "Cancelled".

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "app/papinet.hpp"
#include "domain/clients.hpp"
#include "domain/federation.hpp"
#include "domain/feedback.hpp"
#include "domain/routes.hpp"
#include "domain/user.hpp"

namespace vd::store {
class AdministrationStore;
class RouteStore;
}  // namespace vd::store

namespace vd::app {

class Delivery;
class Routes;
class Settings;

class RoutePatch {
 public:
  RoutePatch(store::RouteStore& routes, store::AdministrationStore& administration, Settings& settings,
             Papinet& papinet, Delivery& delivery, Routes& route_ops);
  RoutePatch(const RoutePatch&) = delete;
  RoutePatch& operator=(const RoutePatch&) = delete;

  // The patch endpoint: PrepareRoutePatch, the withdrawal of the documents of
  // the dropped cargo (withdrawAll), then PatchRoute. Answers the route as
  // the store's patch answers it; errors as those steps give them.
  std::expected<domain::Route, AppError> PatchRouteWithWithdrawals(domain::Route sent, const domain::User& user);
  // The deletion endpoint: PrepareRouteDeletion, the withdrawal of the
  // documents of the route's cargo (withdrawAll), then DeleteRoute; errors as
  // those steps give them.
  std::expected<void, AppError> DeleteRouteWithWithdrawals(std::string_view route_id);

  // The own company as the feedback reads take it: its id and name only.
  // Error: 400 "Bad request".
  std::expected<domain::Client, AppError> ownCompanyClient();

  // Stamps the cargo's date once. Error: 500 "Failed to set route cargo date".
  std::expected<void, AppError> SetRouteCargoDate(std::string_view cargo_id);
  // Adds the cargo to its open route with its twin. Errors: 400 "Bad request"
  // (no live route of that id, a failed read or store), 403 "Route is closed".
  std::expected<domain::RouteCargo, AppError> CreateRouteCargo(const domain::RouteCargo& cargo);

  // Whether the route of the cargo (an own live route) is closed; the store's
  // error text when the cargo or its route cannot be read.
  std::expected<bool, std::string> IsRouteClosedByCargo(std::string_view cargo_id);

  // Refuses a change to a cargo whose route is closed: 403 "Route is closed";
  // a route that cannot be read is 400 "Bad request" (the cause is logged).
  std::expected<void, AppError> CargoRouteOpen(std::string_view cargo_id);

 private:
  // A cargo leaving service whose feedback holds a PF id or a TDU id, so its
  // documents must be withdrawn first.
  struct CargoWithdrawal {
    domain::RouteCargo cargo;
    domain::FeedbackRoute feedback;
  };

  // A patch ready to apply: the sent route made by the patching user, the
  // stamp of its mirror rows, the dropped cargo that have documents, and the
  // hourly rate of the sent rate that prices the patched route.
  struct RoutePatchPlan {
    domain::Route route;
    domain::Federation home;
    std::vector<CargoWithdrawal> withdrawals;
    double hourly_rate = 0;
  };

  // Reads the stored route, refuses a base price or price beyond its bound
  // unless it is the stored one (RoutePricesInBounds; 400 "Bad request"), a
  // route that cannot be read (400 "Bad request") and a closed one (403 "Route
  // is closed"), checks the sent lines (400 "duplicate
  // assortments in route cargo"), reads the home federation (400 "Bad
  // request"), checks the waypoints with the stored route's points exempt (400
  // with the check's message), finds the dropped cargo and their feedback
  // (400 "Bad request"; also for a sent cargo id that is no live cargo of the
  // route) and reads the sent rate (400 "neizdevās ielādēt tarifu"), so that
  // no document is withdrawn for a patch that cannot be priced.
  std::expected<RoutePatchPlan, AppError> PrepareRoutePatch(domain::Route sent, const domain::User& user);
  // Applies the plan with the route's total priced from the sent amounts, in
  // the patch's own transaction. Answers the route as the store's patch
  // answers it. Errors: 403 "Route is closed" (closed meanwhile), 400 "Bad
  // request".
  std::expected<domain::Route, AppError> PatchRoute(const RoutePatchPlan& plan);

  // The live cargo of a route about to be deleted that have documents.
  // Errors: 400 "Bad request" (the route, its cargo, the company or a
  // feedback unreadable), 403 "Route is closed".
  std::expected<std::vector<CargoWithdrawal>, AppError> PrepareRouteDeletion(std::string_view route_id);
  // Error: 400 with the store's text.
  std::expected<void, AppError> DeleteRoute(std::string_view route_id);

  // Of the cargo, those whose feedback (read as `own` sees it) holds a PF id
  // or a TDU id. Error: 400 "Bad request" (logged).
  std::expected<std::vector<CargoWithdrawal>, AppError> cargoWithdrawals(const domain::Client& own,
                                                                         std::vector<domain::RouteCargo> cargo);

  // Withdraws the KPDC documents sent for a cargo that leaves service (dropped
  // by a patch or deleted with its route): the ShipmentStatus when its
  // feedback holds a PF id, then the DeliveryInstruction when it holds a TDU
  // id, both "Cancelled". The error is that of the sender that failed (its
  // cause logged).
  std::expected<void, DocumentError> withdrawCargoDocuments(const domain::RouteCargo& cargo,
                                                            const domain::FeedbackRoute& feedback);
  // Withdraws the documents of every cargo in turn; the first failure ends
  // the run with the failed sender's answer, or 400 "Bad request" when it has
  // none. Withdrawals already made stay made.
  std::expected<void, AppError> withdrawAll(const std::vector<CargoWithdrawal>& withdrawals);

  store::RouteStore& routes_;
  store::AdministrationStore& administration_;
  Settings& settings_;
  Papinet& papinet_;
  Delivery& delivery_;
  Routes& route_ops_;
};

}  // namespace vd::app
