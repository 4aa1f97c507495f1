#pragma once

// The route data that peers pull with the map data: routes, the cargo and
// cargo lines this server publishes in the mirror tables, the receiver's
// feedback and the KPDC answers, each for a `since` cursor (since <= 0: the
// full set; otherwise the rows updated or deleted after since). The route
// repository calls these (store/route_store.hpp says what each selects).

#include <cstdint>
#include <string_view>
#include <vector>

#include "domain/feedback.hpp"
#include "domain/routes.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::route_exports {

store::Result<std::vector<domain::Route>> GetRoutes(mysql::Queries& q, std::int64_t since);
store::Result<std::vector<domain::RouteCargo>> GetRouteCargo(mysql::Queries& q, std::string_view federation_id,
                                                             std::int64_t since);
store::Result<std::vector<domain::RouteCargoAssortment>> GetRouteCargoAssortments(mysql::Queries& q,
                                                                                  std::string_view federation_id,
                                                                                  std::int64_t since);
store::Result<std::vector<domain::FeedbackRoute>> GetRoutesFeedbackForSharedTable(mysql::Queries& q,
                                                                                  std::string_view home_federation_id,
                                                                                  std::int64_t since);
store::Result<std::vector<domain::TpAnswer>> GetKpdcAnswers(mysql::Queries& q, std::int64_t since);

}  // namespace vd::sqlstore::route_exports
