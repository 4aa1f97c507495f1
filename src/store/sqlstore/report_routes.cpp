// The rows of the cost reports: every live feedback of live cargo dated in a
// range, with the cargo (from the mirror), its route and its consumer, read
// a few thousand cargo at a time with a few statements on id lists each.

#include "store/sqlstore/report_routes.hpp"

#include <algorithm>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/id_lists.hpp"
#include "store/sqlstore/route_records.hpp"

namespace vd::sqlstore::report_routes {

namespace detail_report_routes {

// A cargo that was deleted while its feedback stayed live is not read: its
// feedback belongs to no delivered cargo. The rows are read in two steps:
// the cargo of the range, by date, then the feedback rows of a few thousand
// of those cargo at a time.
#define VD_OWN_RANGE                                                                                                   \
  "FROM route_cargo_feedback rcf JOIN route_cargo rc ON rcf.cargo_id = rc.id "                                         \
  "WHERE rc.date BETWEEN ? AND ? AND rcf.deleted_at = 0 AND rc.deleted_at = 0"
#define VD_PEER_RANGE                                                                                                  \
  "FROM shared_route_cargo_feedback rcf JOIN shared_route_cargo rc ON rcf.cargo_id = rc.id "                           \
  "WHERE rc.date BETWEEN ? AND ? AND rcf.deleted_at = 0 AND rc.deleted_at = 0 "                                        \
  "AND rcf.federation_id != ? AND rcf.connected_federation_id = ?"
#define VD_FEEDBACK_COLUMNS                                                                                            \
  "SELECT rcf.cargo_id, COALESCE(rcf.status, 0), IFNULL(rcf.certificates, ''), IFNULL(rcf.tdu_id, ''), "               \
  "IFNULL(rcf.kva_ids, ''), "
#define VD_FEEDBACK_TAIL "COALESCE(rcf.measuring_ticket_date, 0), COALESCE(rcf.invoice_snapshot, '') "
// With each cargo its route, as far as the range's table says: read ahead
// of the cargo itself, whose route (its mirror row's) is the one that counts.
// A page at a time in (date, id) order, each page after the last row of the
// one before, so that what a report holds does not grow with its range.
#define VD_CARGO_COLUMNS "SELECT rc.id, rc.route_id, rc.date "
#define VD_AFTER " AND (rc.date > ? OR (rc.date = ? AND rc.id > ?))"
#define VD_PAGE " ORDER BY rc.date, rc.id LIMIT ?"
constexpr std::string_view kSelectOwnCargo = VD_CARGO_COLUMNS VD_OWN_RANGE VD_PAGE;
constexpr std::string_view kSelectOwnCargoAfter = VD_CARGO_COLUMNS VD_OWN_RANGE VD_AFTER VD_PAGE;
constexpr std::string_view kSelectPeerCargo = VD_CARGO_COLUMNS VD_PEER_RANGE VD_PAGE;
constexpr std::string_view kSelectPeerCargoAfter = VD_CARGO_COLUMNS VD_PEER_RANGE VD_AFTER VD_PAGE;
#undef VD_CARGO_COLUMNS
#undef VD_AFTER
#undef VD_PAGE
constexpr std::string_view kSelectOwnFeedbackHead =
    VD_FEEDBACK_COLUMNS "'', " VD_FEEDBACK_TAIL VD_OWN_RANGE " AND rc.id IN (";
constexpr std::string_view kSelectPeerFeedbackHead =
    VD_FEEDBACK_COLUMNS "COALESCE(rcf.federation_name, ''), " VD_FEEDBACK_TAIL VD_PEER_RANGE " AND rc.id IN (";
#undef VD_OWN_RANGE
#undef VD_PEER_RANGE
#undef VD_FEEDBACK_COLUMNS
#undef VD_FEEDBACK_TAIL
using FeedbackColumns = std::tuple<std::string, std::int64_t, std::string, std::string, std::string, std::string,
                                   std::int64_t, std::string>;

// The consumers' name, e-invoice flag and registration number, many at once;
// of the mirror, the first row of each id in key order.
constexpr std::string_view kSelectConsumersHead =
    "SELECT id, COALESCE(name, ''), COALESCE(e_invoice, 0), COALESCE(reg_no, '') FROM clients WHERE id IN (";
constexpr std::string_view kSelectSharedConsumersHead =
    "SELECT id, COALESCE(name, ''), COALESCE(e_invoice, 0), COALESCE(reg_no, '') FROM shared_clients WHERE id IN (";
constexpr std::string_view kSharedConsumersTail = ") ORDER BY id, federation_id";
using ConsumerColumns = std::tuple<std::string, bool, std::string>;

store::Error logged(std::string message) {
  vdlog::plain::Println(message);
  return store::Error{std::move(message), 0};
}

// One feedback row as the report reads it: only the columns it needs, NULLs read as empty, JSON decoded.
struct FeedbackRow {
  std::string CargoID;
  int Status = 0;
  std::vector<std::string> Certificates;
  std::string TduID;
  std::vector<std::string> KvaIDs;
  std::string FederationName;
  std::int64_t MeasuringDate = 0;
  std::optional<domain::InvoiceSnapshot> Snapshot;
};

store::Result<void> decodeList(const std::string& stored, std::vector<std::string>& out, const char* label) {
  if (stored.empty()) return {};
  std::optional<std::vector<std::string>> list;
  if (auto parsed = json::decode(stored, list); !parsed) {
    vdlog::plain::Println(label, stored);
    return std::unexpected(store::Error{parsed.error(), 0});
  }
  if (list) out = std::move(*list);
  return {};
}

// The parts of one read that stay the same from chunk to chunk.
struct Read {
  mysql::Pool& db;
  bool peers;
  const domain::Client* company;
  std::string_view own_federation_id;
  std::int64_t from, to;
  route_records::FeedbackCargoReader cargo{db};
  // By consumer id: its columns, or none when neither table holds it (the
  // one-row reads then fail).
  std::map<std::string, std::optional<ConsumerColumns>, std::less<>> consumers;
  // Own rows' consumers found only in the mirror or nowhere, not reported yet.
  std::set<std::string, std::less<>> not_in_clients;
};

store::Result<std::vector<FeedbackRow>> readFeedback(const Read& read, const std::vector<std::string>& cargo_ids) {
  std::vector<FeedbackColumns> rows;
  auto r = id_lists::forEachChunk(cargo_ids, [&](const auto& in_list, const auto& args) -> store::Result<void> {
    auto chunk = read.peers
                     ? read.db.query<FeedbackColumns>(id_lists::onIds(kSelectPeerFeedbackHead, in_list, ")"), read.from,
                                                      read.to, read.own_federation_id, read.own_federation_id, args)
                     : read.db.query<FeedbackColumns>(id_lists::onIds(kSelectOwnFeedbackHead, in_list, ")"), read.from,
                                                      read.to, args);
    if (!chunk) return std::unexpected(chunk.error());
    std::move(chunk->begin(), chunk->end(), std::back_inserter(rows));
    return {};
  });
  if (!r) {
    vdlog::plain::Println(
        read.peers ? "Error fetching shared route cargo feedback:" : "Error fetching route cargo feedback:",
        r.error().message);
    return std::unexpected(r.error());
  }
  std::vector<FeedbackRow> out;
  out.reserve(rows.size());
  for (auto& [cargo_id, status, certificates, tdu_id, kva_ids, federation_name, ticket_date, snapshot] : rows) {
    FeedbackRow f;
    f.CargoID = std::move(cargo_id);
    f.Status = static_cast<int>(status);
    f.TduID = std::move(tdu_id);
    f.FederationName = std::move(federation_name);
    f.MeasuringDate = ticket_date;
    if (auto d = decodeList(certificates, f.Certificates, "Failed to parse certificates JSON:"); !d) {
      return std::unexpected(d.error());
    }
    if (auto d = decodeList(kva_ids, f.KvaIDs, "Failed to parse kva_ids JSON:"); !d) return std::unexpected(d.error());
    if (!snapshot.empty() && snapshot != "null") {
      domain::InvoiceSnapshot decoded;
      if (auto parsed = json::decode(snapshot, decoded); !parsed) {
        vdlog::plain::Println("Failed to parse invoice_snapshot JSON:", parsed.error());
        return std::unexpected(store::Error{parsed.error(), 0});
      }
      f.Snapshot = std::move(decoded);
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Reads the consumers of the ids not read yet: own rows from `clients`,
// else `shared_clients`; peers' rows from `shared_clients` only.
store::Result<void> readConsumers(Read& read, std::vector<std::string> ids) {
  std::erase_if(ids, [&](const std::string& id) { return read.consumers.contains(id); });
  ids = id_lists::distinct(ids);
  for (const bool mirror : {false, true}) {
    if (!mirror && read.peers) continue;
    auto r = id_lists::forEachChunk(ids, [&](const auto& in_list, const auto& args) -> store::Result<void> {
      auto rows = read.db.query<std::tuple<std::string, std::string, bool, std::string>>(
          id_lists::onIds(mirror ? kSelectSharedConsumersHead : kSelectConsumersHead, in_list,
                          mirror ? kSharedConsumersTail : ")"),
          args);
      if (!rows) return std::unexpected(rows.error());
      for (auto& [id, name, e_invoice, reg_no] : *rows) {
        read.consumers.try_emplace(std::move(id), ConsumerColumns{std::move(name), e_invoice, std::move(reg_no)});
      }
      return {};
    });
    if (!r) {
      vdlog::plain::Println(read.peers ? "Error fetching consumer name from shared_clients:"
                            : mirror   ? "Error fetching consumer name:"
                                       : "Error fetching consumer name from clients:",
                            r.error().message);
      return r;
    }
    if (!mirror) {
      for (const auto& id : ids) {
        if (!read.consumers.contains(id)) read.not_in_clients.insert(id);
      }
    }
    std::erase_if(ids, [&](const std::string& id) { return read.consumers.contains(id); });
  }
  for (const auto& id : ids) read.consumers.try_emplace(id, std::nullopt);
  return {};
}

// The consumer's name, e-invoice flag and registration number.
store::Result<void> fillConsumer(Read& read, domain::ReportRoute& row) {
  if (!read.peers && row.ConsumerID == read.company->ID) {
    row.ConsumerName = read.company->Name;
    row.ConsumerEInvoice = read.company->Einvoice;
    row.ConsumerRegNr = read.company->Vat;
    return {};
  }
  if (auto missing = read.not_in_clients.find(row.ConsumerID); missing != read.not_in_clients.end()) {
    vdlog::plain::Printf("No consumer found in clients for id=%s, in route=%s", row.ConsumerID, row.RouteCargoID);
    read.not_in_clients.erase(missing);
  }
  const auto& known = read.consumers.find(row.ConsumerID)->second;
  if (!known) {
    const auto missing = mysql::noRowsError();
    if (read.peers) {
      vdlog::plain::Println("Error fetching consumer name from shared_clients:", missing.message);
    } else {
      vdlog::plain::Printf("No consumer found in shared_clients for id=%s", row.ConsumerID);
      vdlog::plain::Println("Error fetching consumer name:", missing.message);
    }
    return std::unexpected(missing);
  }
  std::tie(row.ConsumerName, row.ConsumerEInvoice, row.ConsumerRegNr) = *known;
  return {};
}

// The rows of the feedback of one chunk of cargo, in feedback row order.
store::Result<std::vector<domain::ReportRoute>> readChunk(Read& read, const std::vector<std::string>& cargo_ids,
                                                          const std::vector<std::string>& route_ids) {
  // The feedback rows (and their snapshots) and the routes are read beside
  // the cargo; a cargo whose route was not among those is read after.
  auto feedback_read = std::async(std::launch::async, [&] { return readFeedback(read, cargo_ids); });
  auto routes_read =
      std::async(std::launch::async, [&] { return route_records::ReadReportRoutes(read.db, read.peers, route_ids); });
  auto loaded = read.cargo.load(cargo_ids);
  auto routes = routes_read.get();
  store::Result<void> consumers;
  if (loaded && routes) {
    std::vector<std::string> other_routes, consumer_ids;
    for (const auto& id : cargo_ids) {
      if (const domain::FeedbackRoute* c = read.cargo.find(id)) {
        if (!routes->contains(c->RouteID)) other_routes.push_back(c->RouteID);
        if (read.peers || c->ConsumerID != read.company->ID) consumer_ids.push_back(c->ConsumerID);
      }
    }
    if (!other_routes.empty()) {
      auto more = route_records::ReadReportRoutes(read.db, read.peers, other_routes);
      if (!more) {
        routes = std::unexpected(more.error());
      } else {
        routes->merge(*more);
      }
    }
    if (routes) consumers = readConsumers(read, std::move(consumer_ids));
  }
  auto feedback = feedback_read.get();
  if (!feedback) return std::unexpected(feedback.error());
  if (!loaded) {
    vdlog::plain::Println(
        read.peers ? "Error fetching route cargo by invoice number:" : "Error fetching route cargo by ID:",
        loaded.error().message);
    return std::unexpected(loaded.error());
  }
  if (!routes) {
    vdlog::plain::Println(read.peers ? "Error fetching shared route by ID:" : "Error fetching route by ID1:",
                          routes.error().message);
    return std::unexpected(routes.error());
  }
  if (!consumers) return std::unexpected(consumers.error());
  std::vector<std::string> feedback_cargo;
  for (const FeedbackRow& f : *feedback) feedback_cargo.push_back(f.CargoID);
  read.cargo.expectTakes(feedback_cargo);
  std::vector<store::Result<std::optional<domain::FeedbackRoute>>> cargo;
  cargo.reserve(feedback->size());
  for (const FeedbackRow& f : *feedback) cargo.push_back(read.cargo.take(f.CargoID, domain::kFeedbackAccepted));

  std::vector<domain::ReportRoute> out;
  out.reserve(feedback->size());
  for (std::size_t i = 0; i < feedback->size(); ++i) {
    FeedbackRow& f = (*feedback)[i];
    auto& read_cargo = cargo[i];
    if (!read_cargo) {
      vdlog::plain::Println(
          read.peers ? "Error fetching route cargo by invoice number:" : "Error fetching route cargo by ID:",
          read_cargo.error().message);
      return std::unexpected(read_cargo.error());
    }
    if (!*read_cargo) return std::unexpected(logged("No route cargo found for cargoID: " + f.CargoID));
    domain::FeedbackRoute& c = **read_cargo;
    auto known = routes->find(c.RouteID);
    if (known == routes->end()) {
      const auto missing = mysql::noRowsError();
      vdlog::plain::Println(read.peers ? "Error fetching shared route by ID:" : "Error fetching route by ID1:",
                            missing.message);
      return std::unexpected(missing);
    }
    const domain::Route& route = known->second.route;
    domain::ReportRoute row;
    row.RouteID = c.RouteID;
    row.Number = route.Number;
    row.RouteStatus = std::string(domain::ReportRouteStatus(route));
    row.RouteRecord = route;
    row.RouteAmount = known->second.amount;
    row.RouteCargoID = c.RouteCargoID;
    row.LogyardID = c.LogyardID;
    row.WarehouseID = c.WarehouseID;
    row.OrganizationName = read.peers ? f.FederationName : read.company->Name;
    row.DestinationID = c.DestinationID;
    row.ConsumerID = c.ConsumerID;
    row.WarehouseClientID = c.WarehouseClientID;
    row.InvoiceNR = c.InvoiceNR;
    row.ParentInvoice = c.ParentInvoice;
    if (c.RouteCargoAssortments) row.RouteCargoAssortments = std::move(*c.RouteCargoAssortments);
    row.Status = f.Status;
    row.TduID = std::move(f.TduID);
    row.KvaIDs = std::move(f.KvaIDs);
    row.InvoiceCertificates = std::move(f.Certificates);
    row.CreatedAt = c.Date;
    row.MeasuringDate = f.MeasuringDate;
    row.Fotoweb = c.Fotoweb;
    if (f.Snapshot) row.Snapshot = std::make_shared<const domain::InvoiceSnapshot>(std::move(*f.Snapshot));
    if (auto r = fillConsumer(read, row); !r) return std::unexpected(r.error());
    domain::FillReportSnapshotNames(row);
    out.push_back(std::move(row));
  }
  return out;
}

// Cargo per chunk: two chunks are held at once (one read while the other is
// handed on), each small enough that a report of any length stays within a
// few hundred MB, and large enough for a few dozen statements a quarter.
constexpr std::size_t kChunk = 2048;
// Rows of the range's cargo read at once.
constexpr std::int64_t kCargoPage = 4096;

// The cargo of the range with its route, each once, in (date, id) order, a
// page read whenever fewer than a chunk are waiting.
class CargoPages {
 public:
  explicit CargoPages(const Read& read) : read_(read) {}

  // The next `n` cargo (fewer at the end), as (cargo id, route id).
  store::Result<std::vector<std::pair<std::string, std::string>>> take(std::size_t n) {
    while (!ended_ && waiting_.size() < n) {
      if (auto r = readPage(); !r) return std::unexpected(r.error());
    }
    const std::size_t count = std::min(n, waiting_.size());
    std::vector<std::pair<std::string, std::string>> out(std::make_move_iterator(waiting_.begin()),
                                                         std::make_move_iterator(waiting_.begin() + count));
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
    return out;
  }

 private:
  using Columns = std::tuple<std::string, std::string, std::int64_t>;

  store::Result<void> readPage() {
    const Read& r = read_;
    store::Result<std::vector<Columns>> rows =
        !last_ ? (r.peers ? r.db.query<Columns>(kSelectPeerCargo, r.from, r.to, r.own_federation_id,
                                                r.own_federation_id, kCargoPage)
                          : r.db.query<Columns>(kSelectOwnCargo, r.from, r.to, kCargoPage))
               : (r.peers
                      ? r.db.query<Columns>(kSelectPeerCargoAfter, r.from, r.to, r.own_federation_id,
                                            r.own_federation_id, last_->second, last_->second, last_->first, kCargoPage)
                      : r.db.query<Columns>(kSelectOwnCargoAfter, r.from, r.to, last_->second, last_->second,
                                            last_->first, kCargoPage));
    if (!rows) {
      vdlog::plain::Println(
          r.peers ? "Error fetching shared route cargo feedback:" : "Error fetching route cargo feedback:",
          rows.error().message);
      return std::unexpected(rows.error());
    }
    ended_ = rows->size() < static_cast<std::size_t>(kCargoPage);
    // A cargo has a row per feedback, side by side: each cargo once.
    for (auto& [cargo_id, route_id, date] : *rows) {
      if (last_ && last_->first == cargo_id) continue;
      last_.emplace(cargo_id, date);
      waiting_.emplace_back(std::move(cargo_id), std::move(route_id));
    }
    return {};
  }

  const Read& read_;
  std::vector<std::pair<std::string, std::string>> waiting_;
  std::optional<std::pair<std::string, std::int64_t>> last_;  // the last cargo read: id, date
  bool ended_ = false;
};

store::Result<void> read(Read& read, const ReportRowsSink& each) {
  CargoPages pages(read);
  // The rows of the next chunk of cargo; none at the end.
  auto nextChunk = [&]() -> store::Result<std::optional<std::vector<domain::ReportRoute>>> {
    auto cargo = pages.take(kChunk);
    if (!cargo) return std::unexpected(cargo.error());
    if (cargo->empty()) return std::nullopt;
    std::vector<std::string> chunk, route_ids;
    chunk.reserve(cargo->size());
    route_ids.reserve(cargo->size());
    for (auto& [cargo_id, route_id] : *cargo) {
      chunk.push_back(std::move(cargo_id));
      route_ids.push_back(std::move(route_id));
    }
    auto rows = readChunk(read, chunk, route_ids);
    if (!rows) return std::unexpected(rows.error());
    return std::move(*rows);
  };
  // The next chunk is read while the rows of this one are handed on.
  auto rows = nextChunk();
  for (;;) {
    if (!rows) return std::unexpected(rows.error());
    if (!*rows) break;
    auto next = std::async(std::launch::async, nextChunk);
    const bool going = each(std::move(**rows));
    rows = next.get();
    if (!going) break;
  }
  return {};
}

}  // namespace detail_report_routes

namespace drr = detail_report_routes;

store::Result<void> GetReportsRoutes(mysql::Pool& db, const domain::Client& company, std::int64_t from, std::int64_t to,
                                     const ReportRowsSink& each) {
  drr::Read read{db, false, &company, {}, from, to};
  return drr::read(read, each);
}

store::Result<void> GetSharedConnectedReportsRoutes(mysql::Pool& db, std::string_view own_federation_id,
                                                    std::int64_t from, std::int64_t to, const ReportRowsSink& each) {
  drr::Read read{db, true, nullptr, own_federation_id, from, to};
  return drr::read(read, each);
}

}  // namespace vd::sqlstore::report_routes
