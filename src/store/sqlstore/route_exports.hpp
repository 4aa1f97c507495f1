#pragma once

// The route data that peers pull with the map data: routes, the cargo and
// cargo lines this server publishes in the mirror tables, the receiver's
// feedback and the KPDC answers, each for a window of a `since` cursor
// (store/export_window.hpp). The route repository calls these
// (store/route_store.hpp says what each selects).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/feedback.hpp"
#include "domain/routes.hpp"
#include "platform/mysql/pool.hpp"
#include "store/export_window.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::route_exports {

store::Result<std::vector<domain::Route>> GetRoutes(mysql::Queries& q, const store::ExportWindow& w);
store::Result<std::vector<domain::RouteCargo>> GetRouteCargo(mysql::Queries& q, std::string_view federation_id,
                                                             const store::ExportWindow& w);
store::Result<std::vector<domain::RouteCargoAssortment>> GetRouteCargoAssortments(mysql::Queries& q,
                                                                                  std::string_view federation_id,
                                                                                  const store::ExportWindow& w);
store::Result<std::vector<domain::FeedbackRoute>> GetRoutesFeedbackForSharedTable(mysql::Queries& q,
                                                                                  std::string_view home_federation_id,
                                                                                  const store::ExportWindow& w);
store::Result<std::vector<domain::TpAnswer>> GetKpdcAnswers(mysql::Queries& q, const store::ExportWindow& w);
// The ids of the list's rows of the window, in the order its read gives them
// (the federation id selects the cargo and line mirror rows).
store::Result<std::vector<std::string>> GetExportKeys(mysql::Queries& q, store::RouteExport list,
                                                      std::string_view federation_id, const store::ExportWindow& w);
// The cursor times of the list's rows after the window's start, ascending,
// at most `limit` of them.
store::Result<std::vector<std::int64_t>> GetExportCursorTimes(mysql::Queries& q, store::RouteExport list,
                                                              std::string_view federation_id,
                                                              const store::ExportWindow& w, std::size_t limit);

}  // namespace vd::sqlstore::route_exports
