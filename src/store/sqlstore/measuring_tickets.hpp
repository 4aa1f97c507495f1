/*
 * Gives the import its database access as free functions over a connection pool, with failures
 * returned as values in store::Result. ApplyMeasuringTicket combines the three single writes
 * (status, accepted amounts, answers) in one transaction and reprices the route as well. It does
 * not touch the import cursor, which the caller reads and stores through separate calls.
 */
#pragma once

// The measuring-ticket import's statements (sqlstore/measuring_tickets.cpp):
// the import cursor, the feedback lists and the writes of a ticket's
// application; store/route_store.hpp and store/administration_store.hpp say
// what each does.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/clients.hpp"
#include "domain/feedback.hpp"
#include "domain/measuring_tickets.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"
#include "store/route_store.hpp"

namespace vd::sqlstore::measuring_tickets {

store::Result<domain::KpdcSyncState> GetKpdcSyncState(mysql::Pool& db, std::string_view endpoint);
store::Result<void> UpsertKpdcSyncState(mysql::Pool& db, std::string_view endpoint, std::int64_t last_doc_id);

// The date range holds only when both bounds are given; otherwise the feedback whose status is not
// 2 is listed.
store::Result<std::unique_ptr<store::FeedbackRows>> GetRoutesFeedback(mysql::Pool& db, const domain::Client& company,
                                                                      std::optional<std::int64_t> date_from,
                                                                      std::optional<std::int64_t> date_to);
store::Result<std::vector<domain::FeedbackRoute>> GetUnprocessedRoutesFeedback(mysql::Pool& db);
store::Result<std::int64_t> GetOldestUnprocessedRouteDate(mysql::Pool& db);
store::Result<void> SetRouteCargoFeedbackStatus(mysql::Pool& db, std::string_view cargo_id, int status,
                                                std::int64_t date);
store::Result<void> UpdateAssortmentsAmountAccepted(mysql::Pool& db,
                                                    const std::vector<domain::FeedbackAssortment>& lines);
// Replaces the cargo's live answers instead of adding to them.
store::Result<void> InsertKpdcFeedback(mysql::Pool& db, std::string_view cargo_id,
                                       const std::vector<domain::TpAnswer>& answers);
// The caller's answers stay unchanged: the measured volumes are shared out on a copy.
store::Result<void> ApplyMeasuringTicket(mysql::Pool& db, std::string_view cargo_id, std::int64_t ticket_date,
                                         const std::vector<domain::TpAnswer>& answers);
store::Result<std::vector<domain::FeedbackAssortment>> GetAssortmentsForMerge(mysql::Pool& db,
                                                                              std::string_view cargo_id);

}  // namespace vd::sqlstore::measuring_tickets
