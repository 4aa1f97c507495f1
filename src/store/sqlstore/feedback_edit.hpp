#pragma once

// The route repository's feedback acceptance, closed-route line writes, KPDC
// answer edits and the document ids kept on a cargo's feedback row
// (sqlstore/feedback_edit.cpp); store/route_store.hpp says what each does.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/clients.hpp"
#include "domain/federation.hpp"
#include "domain/feedback.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::feedback_edit {

// The feedback's consumer name (the company's own for its id) and its
// logyard's or warehouse's name, each from the own table, else the mirror,
// where a missing row fails; `log` writes each failure under its read.
store::Result<void> FillFeedbackNames(mysql::Pool& db, const domain::Client& company, domain::FeedbackRoute& f,
                                      bool log);
store::Result<domain::FeedbackRoute> GetRoutesFeedbackByID(mysql::Pool& db, const domain::Client& company,
                                                           std::string_view cargo_id);
store::Result<domain::FeedbackRoute> PatchRoutesFeedback(mysql::Pool& db, const domain::FeedbackRoute& feedback,
                                                         const domain::Federation& home);
store::Result<void> PatchClosedRouteAssortments(mysql::Pool& db, std::string_view cargo_id,
                                                const std::vector<domain::FeedbackAssortment>& lines);
store::Result<domain::TpAnswer> PatchFeedback(mysql::Pool& db, domain::TpAnswer answer);
store::Result<std::pair<std::string, std::vector<std::string>>> GetTduAndKvaByCargoID(mysql::Pool& db,
                                                                                      std::string_view cargo_id);
store::Result<void> ClearTduFromRoutesFeedback(mysql::Pool& db, std::string_view cargo_id);
store::Result<void> ClearDeliveryDocumentsFromRoutesFeedback(mysql::Pool& db, std::string_view cargo_id);
store::Result<void> PatchPfInRoutesFeedback(mysql::Pool& db, std::string_view cargo_id, std::string_view pf_id);
store::Result<void> ClearPfFromRoutesFeedback(mysql::Pool& db, std::string_view cargo_id);
store::Result<void> PatchMeasuringTicketDate(mysql::Pool& db, std::string_view cargo_id, std::int64_t date);

}  // namespace vd::sqlstore::feedback_edit
