// Route data for peers' map-data pulls. Every list is read by one statement
// (the full set's or the change set's, cut at a cursor time or not), or a
// page at a time by id; the feedback takes two more per read (the owners of
// its rows' destinations).

#include "store/sqlstore/route_exports.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "store/sqlstore/tables.hpp"

namespace vd::sqlstore::route_exports {

namespace detail_route_exports {

using domain::FeedbackRoute;
using domain::Route;
using domain::RouteCargo;
using domain::RouteCargoAssortment;
using domain::TpAnswer;

// Every list has its statements in two rules: the full set's (`live`: of
// routes only live ones) and the change set's (`all`). A range of cursor
// times (after a time, up to one) is written as one range on each time
// index, merged, so a window of a few rows reads a few rows; the rows of one
// cursor time go by id (the order within a second), a range on each time
// index too.
struct RuleStatements {
  // Up to a time (one bind), and after one and up to one (A, B, A, B, B, B).
  std::string range, range_from;
  std::string range_keys, range_keys_from;
  // The rows of one time by id: the time four times, the id after, a flag
  // (1: no upper id) and the upper id, the limit.
  std::string second, second_keys;
  // The cursor times, ascending: of the rows whose updated_at is the later
  // time (in the order of its index) and of the others (deleted_at's);
  // without and with a time they come after. `live` has no deleted ones.
  std::string times_updated, times_updated_from, times_deleted, times_deleted_from;
};

struct WindowStatements {
  RuleStatements all, live;
  // "... WHERE <base> AND id IN (", for the placeholders and ")".
  std::string by_ids;
};

struct WindowSpec {
  std::string select;      // "SELECT <columns> FROM <tables>"
  std::string from;        // " FROM <tables>", for the times and the keys
  std::string base;        // the list's own condition (its binds come first), or empty
  std::string prefix;      // of the time and id columns ("f.")
  bool nullable = false;   // the times may be NULL, read as 0
  bool live_only = false;  // the full set holds live rows only
  std::string order;       // the list's own order, or empty
  // The times' " FROM <tables>" where the planner needs to be told to take
  // the range of a time index after its first column (else `from`).
  std::string times_updated_from, times_deleted_from;
};

std::string whereOf(std::initializer_list<std::string> conditions) {
  std::string out;
  for (const auto& c : conditions) {
    if (c.empty()) continue;
    out += out.empty() ? " WHERE " : " AND ";
    out += c;
  }
  return out;
}

WindowStatements windowStatements(const WindowSpec& s) {
  const std::string u = s.prefix + "updated_at", d = s.prefix + "deleted_at", id = s.prefix + "id";
  const std::string u0 = s.nullable ? "COALESCE(" + u + ", 0)" : u;
  const std::string d0 = s.nullable ? "COALESCE(" + d + ", 0)" : d;
  auto atMost = [&](const std::string& c) {
    return s.nullable ? "(" + c + " IS NULL OR " + c + " <= ?)" : c + " <= ?";
  };
  const std::string keys = "SELECT " + id + s.from;
  auto rule = [&](bool live) {
    const std::string alive = live ? d + " = 0" : "";
    // (A, B] on either time, both at most B.
    const std::string upto = atMost(u) + " AND " + atMost(d);
    const std::string from = "((" + u + " > ? AND " + u + " <= ?) OR (" + d + " > ? AND " + d + " <= ?))";
    const std::string range = whereOf({s.base, alive, upto});
    const std::string range_from = whereOf({s.base, alive, from, upto});
    // The cursor time is that second: one time is it, the other not later.
    const std::string second =
        whereOf({s.base, alive, "((" + u + " = ? AND " + atMost(d) + ") OR (" + d + " = ? AND " + atMost(u) + "))",
                 id + " > ?", "(? OR " + id + " <= ?)"}) +
        " ORDER BY " + id + " LIMIT ?";
    RuleStatements r;
    r.range = s.select + range + s.order;
    r.range_from = s.select + range_from + s.order;
    r.range_keys = keys + range + s.order;
    r.range_keys_from = keys + range_from + s.order;
    r.second = s.select + second;
    r.second_keys = keys + second;
    const std::string by_updated = u0 + " >= " + d0, by_deleted = d0 + " > " + u0;
    const std::string times_updated = "SELECT " + u0 + (s.times_updated_from.empty() ? s.from : s.times_updated_from);
    r.times_updated = times_updated + whereOf({s.base, alive, by_updated}) + " ORDER BY " + u + " LIMIT ?";
    r.times_updated_from =
        times_updated + whereOf({s.base, alive, by_updated, u + " > ?"}) + " ORDER BY " + u + " LIMIT ?";
    // Live rows (deleted_at 0) come first in the deletion index: the range
    // starts after them.
    if (!live) {
      const std::string times_deleted = "SELECT " + d0 + (s.times_deleted_from.empty() ? s.from : s.times_deleted_from);
      r.times_deleted = times_deleted + whereOf({s.base, by_deleted, d + " > 0"}) + " ORDER BY " + d + " LIMIT ?";
      r.times_deleted_from = times_deleted + whereOf({s.base, by_deleted, d + " > ?"}) + " ORDER BY " + d + " LIMIT ?";
    }
    return r;
  };
  WindowStatements w;
  w.all = rule(false);
  w.live = s.live_only ? rule(true) : w.all;
  w.by_ids = s.select + whereOf({s.base, id + " IN ("});
  return w;
}

constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

// The statement's rule and its start after a time, if any.
const RuleStatements& ruleOf(const WindowStatements& s, const store::ExportWindow& w) {
  return w.since <= 0 ? s.live : s.all;
}
std::optional<std::int64_t> startOf(const store::ExportWindow& w) {
  if (w.since <= 0) return w.from;
  return w.from ? std::max(w.since, *w.from) : w.since;
}

// Runs the statement of the window (rows or keys): `run(sql, binds...)` adds
// the list's own binds in front, `runIDs(sql, args)` runs an id list.
template <class Run, class RunIDs>
auto readWindow(const WindowStatements& s, const store::ExportWindow& w, bool keys, Run run, RunIDs runIDs) {
  if (!w.ids.empty()) return runIDs(s.by_ids + mysql::placeholders(w.ids.size()) + ")", mysql::Args::of(w.ids));
  const RuleStatements& r = ruleOf(s, w);
  if (w.second) {
    const std::int64_t t = *w.second;
    const std::int64_t open = w.upto_id ? 0 : 1;
    const std::int64_t page = w.page == 0 ? kNoLimit : static_cast<std::int64_t>(w.page);
    const std::string& upto_id = w.upto_id ? *w.upto_id : w.after;
    return run(keys ? r.second_keys : r.second, t, t, t, t, w.after, open, upto_id, page);
  }
  const std::int64_t b = w.upto.value_or(kNoLimit);
  if (auto a = startOf(w)) return run(keys ? r.range_keys_from : r.range_from, *a, b, *a, b, b, b);
  return run(keys ? r.range_keys : r.range, b, b);
}

// The first `limit` cursor times of the window's rows, ascending.
template <class Run>
store::Result<std::vector<std::int64_t>> readTimes(const WindowStatements& s, const store::ExportWindow& w,
                                                   std::size_t limit, Run run) {
  const auto n = static_cast<std::int64_t>(limit);
  const RuleStatements& r = ruleOf(s, w);
  const auto start = startOf(w);
  auto updated = start ? run(r.times_updated_from, *start, n) : run(r.times_updated, n);
  if (!updated) return updated;
  const std::string& by_deleted = start ? r.times_deleted_from : r.times_deleted;
  if (by_deleted.empty()) return updated;
  auto deleted = start ? run(by_deleted, *start, n) : run(by_deleted, n);
  if (!deleted) return deleted;
  std::vector<std::int64_t> times;
  times.reserve(updated->size() + deleted->size());
  std::merge(updated->begin(), updated->end(), deleted->begin(), deleted->end(), std::back_inserter(times));
  if (times.size() > limit) times.resize(limit);
  return times;
}

// Never a draft or an invoice-only route; the full set only live routes, a
// change set also those deleted after since. Without the routing result and
// the waypoints.
constexpr auto kRouteRow = tables::kRoutes.without(&Route::RouteData, &Route::Waypoints);
const WindowStatements kRoutes = windowStatements({.select = kRouteRow.select(),
                                                   .from = " FROM routes",
                                                   .base = "rate_id <> ? AND draft = 0",
                                                   .live_only = true,
                                                   .order = " ORDER BY created_at DESC"});

// The times by (federation_id, time): left to itself the planner reads the
// federation's whole index from its start for "ORDER BY time LIMIT n".
const WindowStatements kCargo =
    windowStatements({.select = tables::kSharedCargo.select(),
                      .from = " FROM shared_route_cargo",
                      .base = "federation_id = ?",
                      .times_updated_from = " FROM shared_route_cargo FORCE INDEX (idx_shared_route_cargo_changed)",
                      .times_deleted_from = " FROM shared_route_cargo FORCE INDEX (idx_shared_route_cargo_deleted)"});
const WindowStatements kLines = windowStatements(
    {.select = tables::kSharedCargoLines.select(),
     .from = " FROM shared_route_cargo_assortments",
     .base = "federation_id = ?",
     .times_updated_from =
         " FROM shared_route_cargo_assortments FORCE INDEX (idx_shared_route_cargo_assortments_changed)",
     .times_deleted_from =
         " FROM shared_route_cargo_assortments FORCE INDEX (idx_shared_route_cargo_assortments_deleted)"});

// Rows stored before the columns had defaults may hold NULL, read as empty.
constexpr auto kAnswerColumns =
    mysql::Columns<TpAnswer>::only(&TpAnswer::ID, &TpAnswer::RouteCargoID, &TpAnswer::Amount, &TpAnswer::PapinetCode,
                                   &TpAnswer::CreatedAt, &TpAnswer::UpdatedAt, &TpAnswer::DeletedAt);
const WindowStatements kAnswers = windowStatements(
    {.select = "SELECT id, cargo_id, amount, COALESCE(papinet_code, ''), created_at, COALESCE(updated_at, 0), "
               "COALESCE(deleted_at, 0) FROM kpdc_feedback",
     .from = " FROM kpdc_feedback",
     .nullable = true,
     .order = " ORDER BY created_at ASC"});

// A feedback row with its cargo's destination; the lists and the snapshot
// still JSON text, NULL read as empty. Kept apart from the record: the
// texts are decoded with errors that name the feedback, and any column may
// be NULL.
struct FeedbackRow {
  std::string id, cargo_id;
  std::int64_t status = 0;
  std::string tdu_name, tdu_id, kva_ids, pf_id, certificates, eudr_ids;
  std::int64_t created_at = 0, updated_at = 0, deleted_at = 0;
  std::string destination_id;
  std::int64_t measuring_ticket_date = 0, closed_at = 0;
  std::string invoice_snapshot;

  static constexpr auto fields() {
    using R = FeedbackRow;
    return vd::json::FieldList{
        json::field("id", &R::id),
        json::field("cargo_id", &R::cargo_id),
        json::field("status", &R::status),
        json::field("tdu_name", &R::tdu_name),
        json::field("tdu_id", &R::tdu_id),
        json::field("kva_ids", &R::kva_ids),
        json::field("pf_id", &R::pf_id),
        json::field("certificates", &R::certificates),
        json::field("eudr_ids", &R::eudr_ids),
        json::field("created_at", &R::created_at),
        json::field("updated_at", &R::updated_at),
        json::field("deleted_at", &R::deleted_at),
        json::field("destination_id", &R::destination_id),
        json::field("measuring_ticket_date", &R::measuring_ticket_date),
        json::field("closed_at", &R::closed_at),
        json::field("invoice_snapshot", &R::invoice_snapshot),
    };
  }
};
// Only feedback whose cargo row exists; a change set by the feedback's own times.
constexpr std::string_view kSelectFeedbackRows =
    "SELECT COALESCE(f.id, ''), COALESCE(f.cargo_id, ''), COALESCE(f.status, 0), COALESCE(f.tdu_name, ''), "
    "COALESCE(f.tdu_id, ''), COALESCE(f.kva_ids, ''), COALESCE(f.pf_id, ''), COALESCE(f.certificates, ''), "
    "COALESCE(f.eudr_ids, ''), COALESCE(f.created_at, 0), COALESCE(f.updated_at, 0), COALESCE(f.deleted_at, 0), "
    "COALESCE(rc.destination_id, ''), COALESCE(f.measuring_ticket_date, 0), COALESCE(f.closed_at, 0), "
    "COALESCE(f.invoice_snapshot, '')";
constexpr std::string_view kFeedbackFrom = " FROM route_cargo_feedback f JOIN route_cargo rc ON f.cargo_id = rc.id";
const WindowStatements kFeedback =
    windowStatements({.select = std::string(kSelectFeedbackRows) + std::string(kFeedbackFrom),
                      .from = std::string(kFeedbackFrom),
                      .prefix = "f.",
                      .nullable = true});
constexpr std::string_view kSelectOwnDestinationsHead = "SELECT id FROM destinations WHERE id IN (";
constexpr std::string_view kSelectDestinationOwnersHead =
    "SELECT id, federation_id FROM shared_destinations WHERE id IN (";

// A JSON list of texts; an empty text is an empty list.
store::Result<void> decodeList(const std::string& text, std::vector<std::string>& out, std::string_view what,
                               const std::string& feedback_id) {
  if (text.empty()) return {};
  if (auto decoded = json::decode(text, out); !decoded) {
    return std::unexpected(
        store::Error{text::format("failed to parse %s for feedback %s: %v", what, feedback_id, decoded.error()), 0});
  }
  return {};
}

store::Result<FeedbackRoute> toFeedback(FeedbackRow&& row) {
  FeedbackRoute f;
  if (auto r = decodeList(row.kva_ids, f.KvaIDs, "kva_ids", row.id); !r) return std::unexpected(r.error());
  if (auto r = decodeList(row.certificates, f.InvoiceCertificates, "certificates", row.id); !r)
    return std::unexpected(r.error());
  if (auto r = decodeList(row.eudr_ids, f.EudrIDs, "eudr_ids", row.id); !r) return std::unexpected(r.error());
  if (!row.invoice_snapshot.empty() && row.invoice_snapshot != "null") {
    domain::InvoiceSnapshot snapshot;
    if (auto decoded = json::decode(row.invoice_snapshot, snapshot); !decoded) {
      return std::unexpected(store::Error{
          text::format("failed to parse invoice_snapshot for feedback %s: %v", row.id, decoded.error()), 0});
    }
    f.Snapshot = std::move(snapshot);
  }
  f.ID = std::move(row.id);
  f.RouteCargoID = std::move(row.cargo_id);
  f.Status = static_cast<int>(row.status);
  f.TduName = std::move(row.tdu_name);
  f.TduID = std::move(row.tdu_id);
  f.PfID = std::move(row.pf_id);
  f.CreatedAt = row.created_at;
  f.UpdatedAt = row.updated_at;
  f.DeletedAt = row.deleted_at;
  f.DestinationID = std::move(row.destination_id);
  f.MeasuringTicketDate = row.measuring_ticket_date;
  f.ClosedAt = row.closed_at;
  return f;
}

}  // namespace detail_route_exports

namespace d = detail_route_exports;

store::Result<std::vector<domain::Route>> GetRoutes(mysql::Queries& q, const store::ExportWindow& w) {
  constexpr auto columns = d::kRouteRow.columns();
  return d::readWindow(
      d::kRoutes, w, false,
      [&](std::string_view sql, const auto&... binds) {
        return q.query(columns, sql, domain::kInvoiceOnlyRateID, binds...);
      },
      [&](const std::string& sql, const mysql::Args& ids) {
        return q.query(columns, sql, domain::kInvoiceOnlyRateID, ids);
      });
}

store::Result<std::vector<domain::RouteCargo>> GetRouteCargo(mysql::Queries& q, std::string_view federation_id,
                                                             const store::ExportWindow& w) {
  constexpr auto columns = tables::kSharedCargo.columns();
  auto run = [&](std::string_view sql, const auto&... binds) { return q.query(columns, sql, federation_id, binds...); };
  return d::readWindow(d::kCargo, w, false, run, run);
}

store::Result<std::vector<domain::RouteCargoAssortment>> GetRouteCargoAssortments(mysql::Queries& q,
                                                                                  std::string_view federation_id,
                                                                                  const store::ExportWindow& w) {
  constexpr auto columns = tables::kSharedCargoLines.columns();
  auto run = [&](std::string_view sql, const auto&... binds) { return q.query(columns, sql, federation_id, binds...); };
  return d::readWindow(d::kLines, w, false, run, run);
}

store::Result<std::vector<domain::FeedbackRoute>> GetRoutesFeedbackForSharedTable(mysql::Queries& q,
                                                                                  std::string_view home_federation_id,
                                                                                  const store::ExportWindow& w) {
  auto run = [&](std::string_view sql, const auto&... binds) { return q.query<d::FeedbackRow>(sql, binds...); };
  auto rows = d::readWindow(d::kFeedback, w, false, run, run);
  if (!rows) return std::unexpected(rows.error());
  std::vector<domain::FeedbackRoute> out;
  out.reserve(rows->size());
  std::set<std::string> destinations;
  for (auto& row : *rows) {
    auto f = d::toFeedback(std::move(row));
    if (!f) return std::unexpected(f.error());
    if (!f->DestinationID.empty()) destinations.insert(f->DestinationID);
    out.push_back(std::move(*f));
  }

  // The owner of each destination: this server for its own ones, else the
  // peer whose copy carries it.
  std::set<std::string> own;
  if (!destinations.empty()) {
    const std::string sql = std::string(d::kSelectOwnDestinationsHead) + mysql::placeholders(destinations.size()) + ")";
    auto ids = q.query<std::string>(sql, mysql::Args::of(destinations));
    if (!ids) return std::unexpected(ids.error());
    own.insert(ids->begin(), ids->end());
  }
  std::vector<std::string> mirrored;
  for (const auto& id : destinations)
    if (!own.contains(id) && id != domain::kInvoiceOnlyDestinationID) mirrored.push_back(id);
  std::map<std::string, std::string, std::less<>> owner;
  if (!mirrored.empty()) {
    const std::string sql = std::string(d::kSelectDestinationOwnersHead) + mysql::placeholders(mirrored.size()) + ")";
    auto pairs = q.query<std::tuple<std::string, std::string>>(sql, mysql::Args::of(mirrored));
    if (!pairs) return std::unexpected(pairs.error());
    for (auto& [id, federation_id] : *pairs)
      if (!federation_id.empty()) owner.try_emplace(std::move(id), std::move(federation_id));
  }

  for (auto& f : out) {
    auto found = owner.find(f.DestinationID);
    f.ConnectedFederationID = found != owner.end() ? found->second : std::string(home_federation_id);
  }
  return out;
}

store::Result<std::vector<domain::TpAnswer>> GetKpdcAnswers(mysql::Queries& q, const store::ExportWindow& w) {
  auto run = [&](std::string_view sql, const auto&... binds) { return q.query(d::kAnswerColumns, sql, binds...); };
  return d::readWindow(d::kAnswers, w, false, run, run);
}

store::Result<std::vector<std::string>> GetExportKeys(mysql::Queries& q, store::RouteExport list,
                                                      std::string_view federation_id, const store::ExportWindow& w) {
  auto plain = [&](std::string_view sql, const auto&... binds) { return q.query<std::string>(sql, binds...); };
  auto federated = [&](std::string_view sql, const auto&... binds) {
    return q.query<std::string>(sql, federation_id, binds...);
  };
  auto routes = [&](std::string_view sql, const auto&... binds) {
    return q.query<std::string>(sql, domain::kInvoiceOnlyRateID, binds...);
  };
  switch (list) {
    case store::RouteExport::Routes: return d::readWindow(d::kRoutes, w, true, routes, routes);
    case store::RouteExport::Cargo: return d::readWindow(d::kCargo, w, true, federated, federated);
    case store::RouteExport::CargoLines: return d::readWindow(d::kLines, w, true, federated, federated);
    case store::RouteExport::Feedback: return d::readWindow(d::kFeedback, w, true, plain, plain);
    case store::RouteExport::KpdcAnswers: return d::readWindow(d::kAnswers, w, true, plain, plain);
  }
  return std::vector<std::string>{};
}

store::Result<std::vector<std::int64_t>> GetExportCursorTimes(mysql::Queries& q, store::RouteExport list,
                                                              std::string_view federation_id,
                                                              const store::ExportWindow& w, std::size_t limit) {
  auto plain = [&](std::string_view sql, const auto&... binds) { return q.query<std::int64_t>(sql, binds...); };
  auto federated = [&](std::string_view sql, const auto&... binds) {
    return q.query<std::int64_t>(sql, federation_id, binds...);
  };
  switch (list) {
    case store::RouteExport::Routes:
      return d::readTimes(d::kRoutes, w, limit, [&](std::string_view sql, const auto&... binds) {
        return q.query<std::int64_t>(sql, domain::kInvoiceOnlyRateID, binds...);
      });
    case store::RouteExport::Cargo: return d::readTimes(d::kCargo, w, limit, federated);
    case store::RouteExport::CargoLines: return d::readTimes(d::kLines, w, limit, federated);
    case store::RouteExport::Feedback: return d::readTimes(d::kFeedback, w, limit, plain);
    case store::RouteExport::KpdcAnswers: return d::readTimes(d::kAnswers, w, limit, plain);
  }
  return std::vector<std::int64_t>{};
}

}  // namespace vd::sqlstore::route_exports
