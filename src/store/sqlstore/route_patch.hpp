#pragma once

// Route patching, cargo dates, route deletion and added cargo
// (routesRepository calls them; store/route_store.hpp says what each does).

#include <string_view>
#include <vector>

#include "domain/federation.hpp"
#include "domain/routes.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"
#include "store/route_store.hpp"

namespace vd::sqlstore::route_patch {

store::Result<domain::Route> Patch(mysql::Pool& db, const domain::Route& sent, const domain::Federation& home,
                                   const store::RouteStore::PatchPricer& price);
store::Result<void> SetRouteCargoDate(mysql::Pool& db, std::string_view cargo_id);
store::Result<void> DeleteRoute(mysql::Pool& db, std::string_view route_id);
store::Result<domain::RouteCargo> CreateRouteCargo(mysql::Pool& db, const domain::RouteCargo& cargo,
                                                   const domain::Federation& home);

}  // namespace vd::sqlstore::route_patch
