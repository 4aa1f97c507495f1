// The rows of the cost reports: every live feedback of live cargo dated in a
// range, with the cargo (from the mirror), its route and its consumer. The
// cargo of the range are read when the report begins; their rows a batch of
// cargo at a time, with a few statements on id lists each.

#include "store/sqlstore/report_routes.hpp"

#include <algorithm>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "platform/failure/failure.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/id_lists.hpp"
#include "store/sqlstore/route_records.hpp"
#include "utils/id_pack.hpp"

namespace vd::sqlstore::report_routes {

namespace detail_report_routes {

// A cargo that was deleted while its feedback stayed live is not read: its
// feedback belongs to no delivered cargo. The rows are read in two steps:
// the cargo of the range, by date, when the report begins, then the feedback
// rows of a batch of those cargo at a time (the range applied again, so that
// a cargo moved out of it since is left out).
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
// The cargo of the range in (date, id) order: a row per feedback, so the
// rows of one cargo come side by side.
#define VD_CARGO_COLUMNS "SELECT rc.id "
#define VD_ORDER " ORDER BY rc.date, rc.id"
constexpr std::string_view kSelectOwnCargo = VD_CARGO_COLUMNS VD_OWN_RANGE VD_ORDER;
constexpr std::string_view kSelectPeerCargo = VD_CARGO_COLUMNS VD_PEER_RANGE VD_ORDER;
#undef VD_CARGO_COLUMNS
#undef VD_ORDER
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

// What one report's read keeps from batch to batch: its arguments, and the
// specifications, attributes and consumers the batches share.
struct Read {
  Read(mysql::Pool& pool, bool of_peers, std::optional<domain::Client> own_company, std::string federation_id,
       std::int64_t range_from, std::int64_t range_to)
      : db(pool),
        peers(of_peers),
        company(std::move(own_company)),
        own_federation_id(std::move(federation_id)),
        from(range_from),
        to(range_to) {}
  mysql::Pool& db;
  bool peers;
  std::optional<domain::Client> company;  // own rows only
  std::string own_federation_id;          // peers' rows only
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

// Whether a cargo's take failed as a cargo deleted meanwhile would make it
// fail: no live cargo in the mirror, or none of its lines live.
bool goneOrEmpty(const store::Result<std::optional<domain::FeedbackRoute>>& taken) {
  if (!taken) return route_records::isNoLines(taken.error());
  return !*taken;
}

// The rows of the feedback of a batch of cargo, in the order of the cargo
// (a cargo's rows in feedback row order).
//
// The statements of a batch run one after another, each on the data as it
// stands then, so a route deleted or edited meanwhile (in one transaction:
// its feedback, cargo, their mirror twins and lines) may be live to the
// feedback statement and gone to the cargo statement that follows. A cargo
// whose cargo or lines are missing is therefore looked at again: when its
// feedback is no longer live in the range, it is left out as deleted; only
// a cargo whose feedback is still live fails the batch, as a row that
// cannot be made.
store::Result<std::vector<domain::ReportRoute>> readBatch(Read& read, const std::vector<std::string>& cargo_ids) {
  // The feedback rows (and their snapshots) are read beside the cargo; the
  // cargo's routes and consumers after it.
  auto feedback_read = std::async(std::launch::async, [&, scope = failure::currentScope()] {
    const failure::Join join(scope);
    return readFeedback(read, cargo_ids);
  });
  auto loaded = read.cargo.load(cargo_ids);
  store::Result<store::ByID<route_records::ReportRouteRecord>> routes = store::ByID<route_records::ReportRouteRecord>{};
  store::Result<void> consumers;
  if (loaded) {
    std::vector<std::string> route_ids, consumer_ids;
    for (const auto& id : cargo_ids) {
      if (const domain::FeedbackRoute* c = read.cargo.find(id)) {
        route_ids.push_back(c->RouteID);
        if (read.peers || c->ConsumerID != read.company->ID) consumer_ids.push_back(c->ConsumerID);
      }
    }
    routes = route_records::ReadReportRoutes(read.db, read.peers, id_lists::distinct(route_ids));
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

  // In the order of the cargo.
  std::unordered_map<std::string_view, std::size_t> place;
  for (std::size_t i = 0; i < cargo_ids.size(); ++i) place.try_emplace(cargo_ids[i], i);
  std::ranges::stable_sort(
      *feedback, [&](const FeedbackRow& a, const FeedbackRow& b) { return place.at(a.CargoID) < place.at(b.CargoID); });
  std::vector<std::string> feedback_cargo;
  for (const FeedbackRow& f : *feedback) feedback_cargo.push_back(f.CargoID);
  read.cargo.expectTakes(feedback_cargo);
  std::vector<store::Result<std::optional<domain::FeedbackRoute>>> cargo;
  cargo.reserve(feedback->size());
  std::vector<std::string> unreadable;
  for (const FeedbackRow& f : *feedback) {
    cargo.push_back(read.cargo.take(f.CargoID, domain::kFeedbackAccepted));
    if (goneOrEmpty(cargo.back())) unreadable.push_back(f.CargoID);
  }
  std::set<std::string, std::less<>> gone;
  if (!unreadable.empty()) {
    auto again = readFeedback(read, id_lists::distinct(unreadable));
    if (!again) return std::unexpected(again.error());
    gone.insert(unreadable.begin(), unreadable.end());
    for (const FeedbackRow& f : *again) gone.erase(f.CargoID);
    for (const std::string& id : gone) vdlog::plain::Println("No route cargo found for cargoID: " + id);
  }

  std::vector<domain::ReportRoute> out;
  out.reserve(feedback->size());
  for (std::size_t i = 0; i < feedback->size(); ++i) {
    FeedbackRow& f = (*feedback)[i];
    if (gone.contains(f.CargoID)) continue;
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
      // Deleted since its cargo was read: left out.
      vdlog::plain::Println("No route found for cargoID: " + f.CargoID);
      continue;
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

// The cargo of the range, each once, in (date, id) order; with `at_most`,
// those of its first `at_most` feedback rows (`cut` then says whether there
// are more).
store::Result<utils::IdPack> readCargo(const Read& r, std::optional<std::size_t> at_most = std::nullopt,
                                       bool* cut = nullptr) {
  utils::IdPack keys;
  std::size_t rows = 0;
  auto each = [&](std::string&& id) {
    ++rows;
    if (keys.empty() || keys.back() != id) keys.push_back(id);
  };
  std::string sql(r.peers ? kSelectPeerCargo : kSelectOwnCargo);
  if (at_most) sql += " LIMIT " + std::to_string(*at_most);
  auto read = r.peers ? r.db.forEachRow<std::string>(sql, each, r.from, r.to, r.own_federation_id, r.own_federation_id)
                      : r.db.forEachRow<std::string>(sql, each, r.from, r.to);
  if (!read) {
    vdlog::plain::Println(
        r.peers ? "Error fetching shared route cargo feedback:" : "Error fetching route cargo feedback:",
        read.error().message);
    return std::unexpected(read.error());
  }
  if (cut != nullptr) *cut = at_most && rows >= *at_most;
  keys.shrink_to_fit();
  return keys;
}

// The rows of the range's cargo, `at_least` cargo a batch or more; the cargo
// are read when first needed (endsWithin reads a few to tell).
class ReportBatches final : public store::ReportRows {
 public:
  ReportBatches(std::unique_ptr<Read> read, std::size_t at_least)
      : read_(std::move(read)), at_least_(std::max<std::size_t>(at_least, 1)) {}

  store::Result<bool> endsWithin(std::size_t keys) override {
    if (!keys_) {
      // Whether any are left is asked right before they are read: all of
      // them read at once, not one first and then all again.
      bool cut = false;
      auto first = keys == 0 ? readCargo(*read_) : readCargo(*read_, keys + 1, &cut);
      if (!first) return std::unexpected(first.error());
      if (cut) return false;
      keys_ = std::move(*first);
    }
    return keys_->size() - at_ <= keys;
  }

  store::Result<std::vector<domain::ReportRoute>> next(std::size_t keys) override {
    if (!keys_) {
      auto all = readCargo(*read_);
      if (!all) return std::unexpected(all.error());
      keys_ = std::move(*all);
    }
    const std::size_t n = std::min(std::max(keys, at_least_), keys_->size() - at_);
    std::vector<std::string> batch;
    batch.reserve(n);
    for (std::size_t i = at_; i < at_ + n; ++i) batch.emplace_back((*keys_)[i]);
    at_ += n;
    return readBatch(*read_, batch);
  }
  bool done() const override { return keys_ && at_ >= keys_->size(); }
  std::size_t heldBytes() const override {
    // The consumers the batches share, at about a name and a number each.
    constexpr std::size_t kConsumer = 160;
    return sizeof(*this) + sizeof(Read) + (keys_ ? keys_->heldBytes() : 0) +
           (read_->consumers.size() + read_->not_in_clients.size()) * kConsumer;
  }

 private:
  std::unique_ptr<Read> read_;
  std::optional<utils::IdPack> keys_;  // none until read
  std::size_t at_ = 0;
  std::size_t at_least_;
};

store::Result<std::unique_ptr<store::ReportRows>> rowsOf(std::unique_ptr<Read> read, std::size_t at_least) {
  return std::make_unique<ReportBatches>(std::move(read), at_least);
}

}  // namespace detail_report_routes

namespace drr = detail_report_routes;

store::Result<std::unique_ptr<store::ReportRows>> GetReportsRoutes(mysql::Pool& db, const domain::Client& company,
                                                                   std::int64_t from, std::int64_t to,
                                                                   std::size_t batch) {
  return drr::rowsOf(std::make_unique<drr::Read>(db, false, company, std::string(), from, to), batch);
}

store::Result<std::unique_ptr<store::ReportRows>> GetSharedConnectedReportsRoutes(mysql::Pool& db,
                                                                                  std::string_view own_federation_id,
                                                                                  std::int64_t from, std::int64_t to,
                                                                                  std::size_t batch) {
  return drr::rowsOf(std::make_unique<drr::Read>(db, true, std::nullopt, std::string(own_federation_id), from, to),
                     batch);
}

}  // namespace vd::sqlstore::report_routes
