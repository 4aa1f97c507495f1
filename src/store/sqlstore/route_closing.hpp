/*
 * Declares free functions that each take the connection pool as an argument, so no state is shared
 * between calls here. Failures come back through store::Result, so a caller has to test the result
 * before using its value.
 */
#pragma once

// Closing and reopening routes, the nightly closing and the route list
// (routesRepository calls them; store/route_store.hpp says what each does).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/route_closing.hpp"
#include "domain/routes.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"
#include "store/route_store.hpp"
#include "store/sqlstore/id_lists.hpp"

namespace vd::sqlstore::route_closing {

store::Result<std::vector<domain::RouteReadyToClose>> GetRoutesReadyToClose(mysql::Pool& db);
store::Result<std::vector<domain::RouteReadyToClose>> GetRoutesReadyToAutoClose(mysql::Pool& db);
store::Result<void> CloseRoutes(mysql::Pool& db, const std::vector<std::string>& ids);
// Unlike the ready-to-close lists, which come back as whole vectors, the rows arrive behind a
// unique_ptr, so the caller owns that object and its lifetime.
store::Result<std::unique_ptr<store::RouteRows>> GetClosedRoutes(mysql::Pool& db, std::int64_t from, std::int64_t to);
store::Result<void> AutoCloseOldRoutes(mysql::Pool& db);
store::Result<void> UncloseRoute(mysql::Pool& db, std::string_view id);
store::Result<std::int64_t> GetRouteClosedAtByAssortmentID(mysql::Pool& db, std::string_view assortment_id);

// Hands over ownership of the rows in the same way as GetClosedRoutes.
store::Result<std::unique_ptr<store::RouteRows>> GetRoutesTable(mysql::Pool& db, std::int64_t limit, std::int64_t from,
                                                                std::int64_t to);

}  // namespace vd::sqlstore::route_closing
