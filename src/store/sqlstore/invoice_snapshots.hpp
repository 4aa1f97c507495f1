/*
 * Snapshot functions work on a cargo's live feedback rows, which CreateRouteCargoFeedback writes
 * with or without a snapshot. Rows left without one are found by the missing-snapshot query and
 * filled once; refresh replaces a snapshot and clear makes it missing again. Parking returns the
 * row ids that the later restore must be given. The sender look-ups are separate reads that end in
 * a department, from own or shared tables.
 */
#pragma once

// The route repository's sender-department look-ups, feedback creation and
// invoice-snapshot statements (sqlstore/invoice_snapshots.cpp); the
// repository (sqlstore/routes.cpp) calls them, store/route_store.hpp says
// what each does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/departments.hpp"
#include "domain/feedback.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::invoice_snapshots {

store::Result<domain::Department> GetRouteSenderInfo(mysql::Pool& db, std::string_view logyard_id);
store::Result<domain::Department> GetFederationRouteSenderInfo(mysql::Pool& db, std::string_view logyard_id);
store::Result<domain::Department> GetRouteWarehouseSenderInfo(mysql::Pool& db, std::string_view warehouse_id,
                                                              std::string_view client_id);
store::Result<domain::Department> GetFederationRouteWarehouseSenderInfo(mysql::Pool& db, std::string_view warehouse_id,
                                                                        std::string_view client_id);

// May be called again for the same cargo: later calls update ids only, and an empty tdu_id keeps
// the stored one.
store::Result<void> CreateRouteCargoFeedback(mysql::Pool& db, std::string_view cargo_id, std::string_view tdu_id,
                                             const std::optional<std::vector<std::string>>& kva_ids, int status,
                                             std::int64_t measuring_ticket_date,
                                             const std::optional<domain::InvoiceSnapshot>& snapshot);
store::Result<std::string> GetRouteIDByCargoID(mysql::Pool& db, std::string_view cargo_id);

// Returns cargo ids, not feedback ids, ready for the setter below.
store::Result<std::vector<std::string>> GetRouteCargoIDsMissingInvoiceSnapshot(mysql::Pool& db);
// Fails if a snapshot is already stored.
store::Result<void> SetInvoiceSnapshotForRouteCargoFeedback(mysql::Pool& db, std::string_view cargo_id,
                                                            const domain::InvoiceSnapshot& snapshot);
// Fails only for want of a live row, not because a snapshot exists.
store::Result<void> RefreshInvoiceSnapshotForRouteCargoFeedback(mysql::Pool& db, std::string_view cargo_id,
                                                                const domain::InvoiceSnapshot& snapshot);
store::Result<void> ClearInvoiceSnapshotForRouteCargoFeedback(mysql::Pool& db, std::string_view cargo_id);
store::Result<std::vector<std::string>> ParkRouteCargoFeedback(mysql::Pool& db, std::string_view cargo_id);
// An empty list is meaningful: it deletes all live feedback of the cargo.
store::Result<void> RestoreRouteCargoFeedback(mysql::Pool& db, std::string_view cargo_id,
                                              const std::vector<std::string>& ids);

}  // namespace vd::sqlstore::invoice_snapshots
