// The measuring-ticket import: its cursor, the feedback it reads and the
// writes of one ticket's application.

#include "store/sqlstore/measuring_tickets.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

#include "domain/measuring_tickets.hpp"
#include "domain/routes.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/feedback_list_rows.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/route_records.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::measuring_tickets {

namespace detail_measuring_tickets {

// ---- the cursor
constexpr std::string_view kSelectSyncState =
    "SELECT id, endpoint, last_doc_id, created_at, updated_at FROM kpdc_sync_state WHERE endpoint = ?";
// A row that collides on a unique key keeps its id, endpoint and created_at, and only the cursor
// and updated_at change. The document id and the time are bound twice, once for each branch, so
// seven values go in.
constexpr std::string_view kUpsertSyncState =
    "INSERT INTO kpdc_sync_state (id, endpoint, last_doc_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?) "
    "ON DUPLICATE KEY UPDATE last_doc_id = ?, updated_at = ?";

// ---- the feedback lists
#define VD_OWN_FEEDBACK                                                                                                \
  "SELECT f.id, f.cargo_id FROM route_cargo_feedback f JOIN route_cargo c ON c.id = f.cargo_id "                       \
  "WHERE f.deleted_at = 0 AND "
// BETWEEN includes both end dates, and the status plays no part here. The text has to end with its
// ORDER BY, because GetRoutesFeedback may append a LIMIT.
constexpr std::string_view kSelectFeedbackInRange = VD_OWN_FEEDBACK "c.date BETWEEN ? AND ? ORDER BY c.date DESC";
constexpr std::string_view kSelectFeedbackNotAccepted = VD_OWN_FEEDBACK "f.status <> 2 ORDER BY c.date DESC";
#undef VD_OWN_FEEDBACK
// Shared by the list and the oldest-date query, so both look at the same rows. Unlike the lists
// above, it also requires the cargo itself to be live.
#define VD_UNPROCESSED                                                                                                 \
  "FROM route_cargo_feedback f JOIN route_cargo c ON c.id = f.cargo_id AND c.deleted_at = 0 "                          \
  "WHERE f.deleted_at = 0 AND f.status = 0 AND f.tdu_id IS NOT NULL AND f.tdu_id <> ''"
constexpr std::string_view kSelectUnprocessed = "SELECT f.cargo_id, f.status, c.invoice_nr " VD_UNPROCESSED;
// MIN over no rows is NULL, which COALESCE turns into 0 so that a plain integer can be read.
// Undated cargo is left out: dates 0, 500 and 300 give 300, where without the last condition they
// would give 0.
constexpr std::string_view kSelectOldestUnprocessed =
    "SELECT COALESCE(MIN(c.date), 0) " VD_UNPROCESSED " AND c.date > 0";
#undef VD_UNPROCESSED

// ---- a ticket's writes
constexpr std::string_view kSetStatusClosed =
    "UPDATE route_cargo_feedback SET status = ?, updated_at = ?, measuring_ticket_date = ?, closed_at = ? "
    "WHERE cargo_id = ? AND deleted_at = 0";
// Leaves closed_at alone, so a closing time written earlier survives a later change of status.
constexpr std::string_view kSetStatus =
    "UPDATE route_cargo_feedback SET status = ?, updated_at = ?, measuring_ticket_date = ? "
    "WHERE cargo_id = ? AND deleted_at = 0";
constexpr std::string_view kSetAccepted =
    "UPDATE route_cargo_assortments SET amount_accepted = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kSetSharedAccepted =
    "UPDATE shared_route_cargo_assortments SET amount_accepted = ?, updated_at = ? WHERE id = ?";
// A soft delete: answers deleted earlier keep the time of their own deletion.
constexpr std::string_view kDeleteAnswers =
    "UPDATE kpdc_feedback SET deleted_at = ? WHERE cargo_id = ? AND deleted_at = 0";
constexpr std::string_view kInsertAnswer =
    "INSERT INTO kpdc_feedback (id, cargo_id, amount, papinet_code, is_accepted, created_at, updated_at, deleted_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, 0)";

// Only the accepted status also writes closed_at, and it gets the time of the write, not the
// ticket's date. The date goes to measuring_ticket_date in both cases.
store::Result<void> setStatus(mysql::Queries& q, std::string_view cargo_id, int status, std::int64_t date,
                              std::int64_t now) {
  auto r = status == domain::kFeedbackAccepted ? q.exec(kSetStatusClosed, status, now, date, now, cargo_id)
                                               : q.exec(kSetStatus, status, now, date, cargo_id);
  if (!r) return std::unexpected(r.error());
  return {};
}

// Runs two updates for each line, the own row's and then the shared one's, so three lines make six
// statements. An update that matches no row is not a failure. The first error ends the loop with
// the earlier updates already made, so callers run this inside a transaction.
store::Result<void> writeAccepted(mysql::Queries& q, const std::vector<domain::FeedbackAssortment>& lines,
                                  std::int64_t now) {
  for (const domain::FeedbackAssortment& line : lines) {
    for (std::string_view sql : {kSetAccepted, kSetSharedAccepted}) {
      if (auto r = q.exec(sql, line.AmountAccepted, now, line.ID); !r) return std::unexpected(r.error());
    }
  }
  return {};
}

// The delete must come first: it hits every live answer of the cargo, and after the inserts it
// would take the new ones too. An empty list therefore just clears the cargo's answers.
store::Result<void> replaceAnswers(mysql::Queries& q, std::string_view cargo_id,
                                   const std::vector<domain::TpAnswer>& answers, std::int64_t now) {
  if (auto r = q.exec(kDeleteAnswers, now, cargo_id); !r) return std::unexpected(r.error());
  for (const domain::TpAnswer& a : answers) {
    auto r = q.exec(kInsertAnswer, utils::NewID(), cargo_id, a.Amount, a.PapinetCode, a.IsAccepted, now, now);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

// A failed step of a ticket's application: "<step>: <cause>".
template <class T>
store::Result<T> stepFailed(std::string_view step, const store::Error& cause) {
  // The cause's code is carried over, so a caller that tests the code still recognises the failure
  // behind the longer text.
  return std::unexpected(store::Error{std::string(step) + ": " + cause.message, cause.code});
}

}  // namespace detail_measuring_tickets

namespace dmt = detail_measuring_tickets;

// An endpoint without a row is not an error: the state comes back with its Endpoint filled in and
// the other fields at their defaults.
store::Result<domain::KpdcSyncState> GetKpdcSyncState(mysql::Pool& db, std::string_view endpoint) {
  auto row = db.optional<std::tuple<std::string, std::string, std::int64_t, std::int64_t, std::int64_t>>(
      dmt::kSelectSyncState, endpoint);
  if (!row) return std::unexpected(row.error());
  domain::KpdcSyncState state;
  state.Endpoint = std::string(endpoint);
  // The order here must follow the SELECT's column list. The three integers share a type, so a
  // swapped pair would compile and mix up the cursor with a time.
  if (*row) std::tie(state.ID, state.Endpoint, state.LastDocID, state.CreatedAt, state.UpdatedAt) = std::move(**row);
  return state;
}

// Stores the cursor as given, without comparing it to the old one, so a smaller document id moves
// it back. The new id is used only if the row is inserted.
store::Result<void> UpsertKpdcSyncState(mysql::Pool& db, std::string_view endpoint, std::int64_t last_doc_id) {
  const std::int64_t now = unixNow();
  auto r = db.exec(dmt::kUpsertSyncState, utils::NewID(), endpoint, last_doc_id, now, now, last_doc_id, now);
  if (!r) return std::unexpected(r.error());
  return {};
}

// Dates filter only as a pair; with a single bound the list falls back to the status filter after
// a warning. Presence counts and not value, so a given 0 is a bound. No key is read here: the
// lambda does that when called, and it holds the pool by reference, so the pool must outlive it.
store::Result<std::unique_ptr<store::FeedbackRows>> GetRoutesFeedback(mysql::Pool& db, const domain::Client& company,
                                                                      std::optional<std::int64_t> date_from,
                                                                      std::optional<std::int64_t> date_to) {
  const bool ranged = date_from && date_to;
  if (!ranged && (date_from || date_to)) {
    vdlog::plain::Println(
        "Warning: Both dateFrom and dateTo must be provided for date filtering. Using default status != 2");
  }
  // The entries' keys when first needed, in the list's order as it stood then.
  auto keys = [&db, ranged, from = date_from.value_or(0), to = date_to.value_or(0)](
                  std::optional<std::size_t> at_most, feedback_list_rows::Keys& into) -> store::Result<void> {
    // The limit applies after the sort by date, so a limit of 50 yields the 50 newest entries.
    // Without a limit the whole list is read.
    const std::string limit = at_most ? " LIMIT " + std::to_string(*at_most) : std::string();
    // The two vectors grow together: the same index in both belongs to one feedback row and its
    // cargo.
    auto add = [&into](std::tuple<std::string, std::string>&& key) {
      into.ids.push_back(std::get<0>(key));
      into.cargo.push_back(std::get<1>(key));
    };
    using Key = std::tuple<std::string, std::string>;
    return ranged ? db.forEachRow<Key>(std::string(dmt::kSelectFeedbackInRange) + limit, add, from, to)
                  : db.forEachRow<Key>(std::string(dmt::kSelectFeedbackNotAccepted) + limit, add);
  };
  return feedback_list_rows::Rows(db, feedback_list_rows::Side::Own, company, std::move(keys));
}

// Reads the whole list at once. Only the three selected fields are set in each entry, and no order
// is promised because the query has none.
store::Result<std::vector<domain::FeedbackRoute>> GetUnprocessedRoutesFeedback(mysql::Pool& db) {
  auto rows = db.query<std::tuple<std::string, std::int64_t, std::string>>(dmt::kSelectUnprocessed);
  if (!rows) return std::unexpected(rows.error());
  std::vector<domain::FeedbackRoute> out;
  for (auto& [cargo_id, status, invoice_nr] : *rows) {
    domain::FeedbackRoute f;
    f.RouteCargoID = std::move(cargo_id);
    f.Status = static_cast<int>(status);
    f.InvoiceNR = std::move(invoice_nr);
    out.push_back(std::move(f));
  }
  return out;
}

// Answers 0 when no unprocessed feedback has a dated cargo, so callers must not take 0 for a real
// date.
store::Result<std::int64_t> GetOldestUnprocessedRouteDate(mysql::Pool& db) {
  return db.scalar<std::int64_t>(dmt::kSelectOldestUnprocessed);
}

store::Result<void> SetRouteCargoFeedbackStatus(mysql::Pool& db, std::string_view cargo_id, int status,
                                                std::int64_t date) {
  return Publish(db, [&](mysql::Tx& tx, std::int64_t now) { return dmt::setStatus(tx, cargo_id, status, date, now); });
}

// Writes the amounts alone. The route's price is not recalculated here, as it is in
// ApplyMeasuringTicket.
store::Result<void> UpdateAssortmentsAmountAccepted(mysql::Pool& db,
                                                    const std::vector<domain::FeedbackAssortment>& lines) {
  return Publish(db, [&](mysql::Tx& tx, std::int64_t now) { return dmt::writeAccepted(tx, lines, now); });
}

store::Result<void> InsertKpdcFeedback(mysql::Pool& db, std::string_view cargo_id,
                                       const std::vector<domain::TpAnswer>& answers) {
  return Publish(db, [&](mysql::Tx& tx, std::int64_t now) { return dmt::replaceAnswers(tx, cargo_id, answers, now); });
}

// The route is looked up before the transaction because its id is needed to take the locks.
// Inside, the lines are read only after route and cargo are locked, and every later step works on
// that reading. A failed step returns before commit() is reached, with the step's name in front of
// the cause.
store::Result<void> ApplyMeasuringTicket(mysql::Pool& db, std::string_view cargo_id, std::int64_t ticket_date,
                                         const std::vector<domain::TpAnswer>& sent) {
  auto route_id = route_records::RouteOfLiveCargo(db, cargo_id);
  if (!route_id) return dmt::stepFailed<void>("GetRouteIDByCargoID", route_id.error());
  return route_records::RetryOnDeadlock([&]() -> store::Result<void> {
    // A fresh copy for each attempt: the sharing below gets it as a mutable argument, and changes
    // from a run that deadlocked must not carry over into the next.
    std::vector<domain::TpAnswer> answers = sent;
    auto pub = Publishing::Begin(db);
    if (!pub) return std::unexpected(pub.error());
    mysql::Tx& tx = pub->tx();
    const std::int64_t now = pub->stamp();
    if (auto locked = route_records::LockRouteAndCargo(tx, *route_id, cargo_id); !locked) {
      return dmt::stepFailed<void>("GetRouteIDByCargoID", locked.error());
    }
    auto lines = route_records::GetRouteCargoAssortmentFeedbackByID(tx, cargo_id);
    if (!lines) return dmt::stepFailed<void>("GetAssortmentsForMerge", lines.error());
    // Has to precede both writes, since the accepted amounts are then stored from the lines and
    // the answers from this copy.
    domain::ShareMeasuredVolumes(*lines, answers);
    if (auto r = dmt::writeAccepted(tx, *lines, now); !r) {
      return dmt::stepFailed<void>("UpdateAssortmentsAmountAccepted", r.error());
    }
    if (auto r = dmt::replaceAnswers(tx, cargo_id, answers, now); !r) {
      return dmt::stepFailed<void>("InsertKpdcFeedback", r.error());
    }
    // Runs in the same transaction after the accepted amounts are written, so its reads can see
    // them before the commit.
    if (auto r = route_records::RepriceRoute(tx, *route_id, now); !r) {
      return dmt::stepFailed<void>("recalculateRoutePrice", r.error());
    }
    if (auto r = dmt::setStatus(tx, cargo_id, domain::kFeedbackTicketApplied, ticket_date, now); !r) {
      return dmt::stepFailed<void>("SetRouteCargoFeedbackStatus", r.error());
    }
    return pub->commit();
  });
}

// Reads through the pool without the locks, so the result may be outdated by the time it is used.
// ApplyMeasuringTicket reads the lines again for itself.
store::Result<std::vector<domain::FeedbackAssortment>> GetAssortmentsForMerge(mysql::Pool& db,
                                                                              std::string_view cargo_id) {
  return route_records::GetRouteCargoAssortmentFeedbackByID(db, cargo_id);
}

}  // namespace vd::sqlstore::measuring_tickets
