/*
 * Declares free functions that keep no state between calls: each takes the connection pool, and
 * reports failure through store::Result. The reads return plain domain values, and GetDriverRoutes
 * yields at most one route, with an empty optional when the car has no open one. The updates take
 * the row's id together with its new values.
 */
#pragma once

// The driver's views and updates and the waybill certificate lists on a
// cargo's feedback (routesRepository calls them; store/route_store.hpp says
// what each does).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/driver_views.hpp"
#include "domain/fleet.hpp"
#include "domain/routes.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::driver_views {

store::Result<std::vector<std::string>> GetCarDrivers(mysql::Pool& db, std::string_view car_id);
store::Result<std::vector<domain::TransporterCar>> GetDriverCars(mysql::Pool& db, std::string_view user_id);
store::Result<std::optional<domain::Route>> GetDriverRoutes(mysql::Pool& db, std::string_view car_id);
store::Result<std::vector<domain::Route>> GetRoutesByUser(mysql::Pool& db, std::string_view user_id);
store::Result<void> UpdateDriverRoute(mysql::Pool& db, const domain::DriverRouteUpdate& u);
store::Result<void> UpdateDriverRouteTrailer(mysql::Pool& db, const domain::DriverRouteTrailerUpdate& u);
store::Result<domain::RouteCargoAssortment> PatchAmountLoaded(mysql::Pool& db, std::string_view line_id, double amount);
// "new" fills in lists only while no certificates are stored, "refresh" overwrites them, and other
// actions are refused.
store::Result<void> PatchCertsInRoutesFeedback(mysql::Pool& db, std::string_view cargo_id, std::string_view action,
                                               const std::vector<std::string>& certificates,
                                               const std::vector<std::string>& eudr_ids);

}  // namespace vd::sqlstore::driver_views
