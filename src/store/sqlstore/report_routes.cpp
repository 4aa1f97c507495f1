// The rows of the cost reports: every live feedback of live cargo dated in a
// range, with the cargo (from the mirror), its route and its consumer. The
// cargo of the range are read when the report begins; their rows a batch of
// cargo at a time, a long batch in parts side by side (readBatch), all of a
// part in one read-only transaction: the feedback, cargo and routes in one
// statement, the lines of the cargo and of their routes' cargo in another,
// both on the part's ids as one JSON list. Each row is so made of what one
// state of the data holds.

#include "store/sqlstore/report_routes.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "platform/json/record.hpp"
#include "shared/tasks/side_work.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/id_lists.hpp"
#include "store/sqlstore/route_records.hpp"
#include "utils/id_pack.hpp"

namespace vd::sqlstore::report_routes {

namespace detail_report_routes {

// A cargo that was deleted while its feedback stayed live is not read: its
// feedback belongs to no delivered cargo. The rows are read in two steps:
// the cargo of the range, by date, when the report begins, then the rows of
// a batch of those cargo at a time (the range applied again, so that a cargo
// moved out of it since is left out).
#define VD_OWN_RANGE                                                                                                   \
  "FROM route_cargo_feedback rcf JOIN route_cargo rc ON rcf.cargo_id = rc.id "                                         \
  "WHERE rc.date BETWEEN ? AND ? AND rcf.deleted_at = 0 AND rc.deleted_at = 0"
#define VD_PEER_FEEDBACK " AND rcf.federation_id != ? AND rcf.connected_federation_id = ?"
// The cargo of the range in (date, id) order: a row per feedback, so the
// rows of one cargo come side by side. The peers' are found from the
// mirror's cargo of the range (by its date index), not from every feedback
// of the peers connected to this server: the database would start from
// those once a range holds some thousands of cargo, and read them all
// whatever the range (at 15,000 of them, 47 ms against 12 ms for four years).
#define VD_ORDER " ORDER BY rc.date, rc.id"
constexpr std::string_view kSelectOwnCargo = "SELECT rc.id " VD_OWN_RANGE VD_ORDER;
constexpr std::string_view kSelectPeerCargo =
    "SELECT STRAIGHT_JOIN rc.id FROM shared_route_cargo rc JOIN shared_route_cargo_feedback rcf "
    "ON rcf.cargo_id = rc.id "
    "WHERE rc.date BETWEEN ? AND ? AND rcf.deleted_at = 0 AND rc.deleted_at = 0" VD_PEER_FEEDBACK VD_ORDER;
#undef VD_ORDER
#undef VD_OWN_RANGE

// The ids of a JSON list (id_lists::asJson) as a table `k` of one column,
// `id`, compared in the tables' collation so that the joins use their indexes.
#define VD_KEYS "JSON_TABLE(?, '$[*]' COLUMNS (id VARCHAR(32) PATH '$')) k "
#define VD_KEY "= k.id COLLATE utf8mb4_unicode_ci"

// The rows of a batch's cargo (the JSON list of their ids, then from, to and
// for the peers' rows the own federation id twice): each live feedback of a
// cargo still live in the range (a row per feedback and range cargo: the
// mirror may hold a cargo from two peers), with the cargo's live mirror
// copies and each copy's route. A key's rows come by that key, and the
// copies of one row side by side in key order, the first of them counting
// (the statement is driven by the ids, each join an index lookup), so they
// need no ordering: a sort would cost the database more than the join.
#define VD_FEEDBACK_COLUMNS                                                                                            \
  "COALESCE(rcf.status, 0), IFNULL(rcf.certificates, ''), IFNULL(rcf.tdu_id, ''), IFNULL(rcf.kva_ids, ''), "
#define VD_CARGO_AND_ROUTE_COLUMNS                                                                                     \
  "COALESCE(rcf.measuring_ticket_date, 0), COALESCE(rcf.invoice_snapshot, ''), m.id, m.route_id, m.logyard_id, "       \
  "m.warehouse_id, m.destination_id, m.consumer_id, m.warehouse_client_id, m.invoice_nr, m.parent_invoice, "           \
  "m.fotoweb, m.date, m.created_at, r.id, r.car_id, r.rate_id, r.number, r.completed, r.closed_at, r.price, "          \
  "r.base_price, r.price_change, r.distance_empty, r.distance_loaded, r.sorting_minutes, r.idling_minutes, "           \
  "r.transfer_minutes, r.loading_minutes, r.driver_id, r.transporter_id, r.created_at "
#define VD_ROWS_WHERE "WHERE rc.date BETWEEN ? AND ? AND rc.deleted_at = 0 AND rcf.deleted_at = 0 AND m.deleted_at = 0"
constexpr std::string_view kSelectOwnRows =
    "SELECT STRAIGHT_JOIN rcf.cargo_id, rcf.id, '', '', " VD_FEEDBACK_COLUMNS "'', " VD_CARGO_AND_ROUTE_COLUMNS
    "FROM " VD_KEYS "JOIN route_cargo rc ON rc.id " VD_KEY
    " JOIN route_cargo_feedback rcf ON rcf.cargo_id = rc.id "
    "JOIN shared_route_cargo m ON m.id = rc.id JOIN routes r ON r.id = m.route_id " VD_ROWS_WHERE;
constexpr std::string_view kSelectPeerRows =
    "SELECT STRAIGHT_JOIN rcf.cargo_id, rcf.id, rcf.federation_id, rc.federation_id, " VD_FEEDBACK_COLUMNS
    "COALESCE(rcf.federation_name, ''), " VD_CARGO_AND_ROUTE_COLUMNS "FROM " VD_KEYS
    "JOIN shared_route_cargo rc ON rc.id " VD_KEY
    " JOIN shared_route_cargo_feedback rcf ON rcf.cargo_id = rc.id "
    "JOIN shared_route_cargo m ON m.id = rc.id JOIN shared_routes r ON r.id = m.route_id " VD_ROWS_WHERE
        VD_PEER_FEEDBACK;
#undef VD_FEEDBACK_COLUMNS
#undef VD_CARGO_AND_ROUTE_COLUMNS
#undef VD_ROWS_WHERE
// The feedback row's cargo id, key and copy, and the cargo's copy.
using RowKeyColumns = std::tuple<std::string, std::string, std::string, std::string>;
// Status, certificates, TDU, KVA ids, the peer's name, the ticket's date, the snapshot.
using FeedbackColumns =
    std::tuple<std::int64_t, std::string, std::string, std::string, std::string, std::int64_t, std::string>;
using CargoColumns = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string,
                                std::string, std::string, std::string, bool, std::int64_t, std::int64_t>;
using RouteColumns =
    std::tuple<std::string, std::string, std::string, std::string, bool, std::int64_t, double, double, double, double,
               double, double, double, double, double, std::string, std::string, std::int64_t>;
using RowColumns = decltype(std::tuple_cat(RowKeyColumns{}, FeedbackColumns{}, CargoColumns{}, RouteColumns{}));
constexpr std::size_t kFeedbackAt = std::tuple_size_v<RowKeyColumns>;
constexpr std::size_t kCargoAt = kFeedbackAt + std::tuple_size_v<FeedbackColumns>;
constexpr std::size_t kRouteAt = kCargoAt + std::tuple_size_v<CargoColumns>;

// What became of cargo of a batch that made no row (the range, for the
// peers' rows after the own federation id twice, then the JSON list of their
// ids): whether a feedback of the cargo is live in the range, whether the
// mirror holds the cargo live, and whether the cargo's route is live.
#define VD_MIRRORED "EXISTS (SELECT 1 FROM shared_route_cargo m WHERE m.id " VD_KEY " AND m.deleted_at = 0), "
#define VD_IN_RANGE "WHERE rc.id " VD_KEY " AND rc.deleted_at = 0 AND rc.date BETWEEN ? AND ?), "
constexpr std::string_view kSelectOwnLeftOut =
    "SELECT k.id, EXISTS (SELECT 1 FROM route_cargo rc JOIN route_cargo_feedback rcf ON rcf.cargo_id = rc.id "
    "AND rcf.deleted_at = 0 " VD_IN_RANGE VD_MIRRORED
    "EXISTS (SELECT 1 FROM route_cargo c JOIN routes r ON r.id = c.route_id AND r.deleted_at = 0 WHERE c.id " VD_KEY
    ") FROM " VD_KEYS;
constexpr std::string_view kSelectPeerLeftOut =
    "SELECT k.id, EXISTS (SELECT 1 FROM shared_route_cargo rc JOIN shared_route_cargo_feedback rcf "
    "ON rcf.cargo_id = rc.id AND rcf.deleted_at = 0" VD_PEER_FEEDBACK " " VD_IN_RANGE VD_MIRRORED
    "EXISTS (SELECT 1 FROM shared_route_cargo c JOIN shared_routes r ON r.id = c.route_id AND r.deleted_at = 0 "
    "WHERE c.id " VD_KEY ") FROM " VD_KEYS;
#undef VD_MIRRORED
#undef VD_IN_RANGE
#undef VD_PEER_FEEDBACK
using LeftOutColumns = std::tuple<std::string, bool, bool, bool>;

// The lines a batch needs, on two JSON lists of ids (its rows' cargo, then
// their routes): the live mirror lines of each cargo (first column 0), then the
// live cargo of each route, each with its live lines (one row without a line
// when it has none) from the route's own tables (first column 1). As above, the
// rows of one cargo or route come by it, in key order, as the reads of one
// cargo's lines and of one route's cargo and their lines give them.
#define VD_LINE_COLUMNS "a.specification_id, a.attribute_id, a.amount, a.amount_loaded, a.amount_accepted, a.price, "
#define VD_CARGO_LINES                                                                                                 \
  "SELECT 0, '', '', a.cargo_id, a.id, a.federation_id, " VD_LINE_COLUMNS                                              \
  "a.federation_name, a.created_at, a.updated_at, a.deleted_at FROM " VD_KEYS                                          \
  "JOIN shared_route_cargo_assortments a ON a.cargo_id " VD_KEY " AND a.deleted_at = 0 UNION ALL "
#define VD_ROUTE_CARGO "rc ON rc.route_id " VD_KEY " AND rc.deleted_at = 0 LEFT JOIN "
constexpr std::string_view kSelectOwnLines =
    VD_CARGO_LINES "SELECT STRAIGHT_JOIN 1, rc.route_id, '', rc.id, a.id, '', " VD_LINE_COLUMNS
                   "'', a.created_at, a.updated_at, a.deleted_at FROM " VD_KEYS "JOIN route_cargo " VD_ROUTE_CARGO
                   "route_cargo_assortments a ON a.cargo_id = rc.id AND a.deleted_at = 0";
constexpr std::string_view kSelectPeerLines = VD_CARGO_LINES
    "SELECT STRAIGHT_JOIN 1, rc.route_id, rc.federation_id, rc.id, a.id, a.federation_id, " VD_LINE_COLUMNS
    "a.federation_name, a.created_at, a.updated_at, a.deleted_at FROM " VD_KEYS
    "JOIN shared_route_cargo " VD_ROUTE_CARGO
    "shared_route_cargo_assortments a ON a.cargo_id = rc.id AND a.deleted_at = 0";
#undef VD_LINE_COLUMNS
#undef VD_CARGO_LINES
#undef VD_ROUTE_CARGO
#undef VD_KEYS
#undef VD_KEY
// Whether of a route; the route, the cargo's copy and id; then the line (none
// for a route's cargo without lines).
using LineKeyColumns = std::tuple<bool, std::string, std::string, std::string>;
using LineOnlyColumns =
    std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
               std::optional<std::string>, std::optional<double>, std::optional<double>, std::optional<double>,
               std::optional<double>, std::optional<std::string>, std::optional<std::int64_t>,
               std::optional<std::int64_t>, std::optional<std::int64_t>>;
using LineColumns = decltype(std::tuple_cat(LineKeyColumns{}, LineOnlyColumns{}));
constexpr std::size_t kLineAt = std::tuple_size_v<LineKeyColumns>;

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
  std::shared_ptr<const domain::InvoiceSnapshot> Snapshot;
};

// A feedback row's JSON that cannot be read: the line it writes (a label
// and a text) and the error.
struct FeedbackFailure {
  const char* label;
  std::string text;
  store::Error error;
};
using DecodedFeedback = std::expected<FeedbackRow, FeedbackFailure>;

std::optional<FeedbackFailure> decodeList(std::string& stored, std::vector<std::string>& out, const char* label) {
  if (stored.empty()) return std::nullopt;
  std::optional<std::vector<std::string>> list;
  if (auto parsed = json::decode(stored, list); !parsed) {
    return FeedbackFailure{label, std::move(stored), store::Error{parsed.error(), 0}};
  }
  if (list) out = std::move(*list);
  return std::nullopt;
}

// Writes nothing: the failure's line is written by whoever takes the row.
DecodedFeedback feedbackOf(std::string cargo_id, FeedbackColumns&& c) {
  auto& [status, certificates, tdu_id, kva_ids, federation_name, ticket_date, snapshot] = c;
  FeedbackRow f;
  f.CargoID = std::move(cargo_id);
  f.Status = static_cast<int>(status);
  f.TduID = std::move(tdu_id);
  f.FederationName = std::move(federation_name);
  f.MeasuringDate = ticket_date;
  if (auto failed = decodeList(certificates, f.Certificates, "Failed to parse certificates JSON:")) {
    return std::unexpected(std::move(*failed));
  }
  if (auto failed = decodeList(kva_ids, f.KvaIDs, "Failed to parse kva_ids JSON:")) {
    return std::unexpected(std::move(*failed));
  }
  if (!snapshot.empty() && snapshot != "null") {
    auto decoded = std::make_shared<domain::InvoiceSnapshot>();
    if (auto parsed = json::decode(snapshot, *decoded); !parsed) {
      return std::unexpected(
          FeedbackFailure{"Failed to parse invoice_snapshot JSON:", parsed.error(), store::Error{parsed.error(), 0}});
    }
    f.Snapshot = std::move(decoded);
  }
  return f;
}

// The feedback columns of a batch's rows (each with its cargo id) decoded
// beside the batch's read of its lines (tasks::SideWork), up to the first
// that cannot be read: the JSON of their lists and waybill snapshots is most
// of the work a row costs here.
class FeedbackDecoding {
 public:
  explicit FeedbackDecoding(std::vector<std::pair<std::string, FeedbackColumns>> columns)
      : columns_(std::move(columns)), work_([this] { decode(); }) {}

  std::vector<DecodedFeedback> take() {
    work_.wait();
    return std::move(decoded_);
  }

 private:
  void decode() {
    decoded_.reserve(columns_.size());
    for (auto& [cargo_id, c] : columns_) {
      decoded_.push_back(feedbackOf(std::move(cargo_id), std::move(c)));
      if (!decoded_.back()) break;
    }
    columns_.clear();
  }

  std::vector<std::pair<std::string, FeedbackColumns>> columns_;
  std::vector<DecodedFeedback> decoded_;
  tasks::SideWork work_;  // last: done before the members it uses go
};

// The columns of a row from `Offset` on that make up a `Part`.
template <class Part, std::size_t Offset, class Row>
Part partOf(Row& row) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) { return Part{std::move(std::get<Offset + I>(row))...}; }
  (std::make_index_sequence<std::tuple_size_v<Part>>{});
}

// The cargo as getRouteCargoByInvoiceNR reads it, without its lines.
domain::FeedbackRoute cargoOf(CargoColumns&& c) {
  domain::FeedbackRoute f;
  std::tie(f.RouteCargoID, f.RouteID, f.LogyardID, f.WarehouseID, f.DestinationID, f.ConsumerID, f.WarehouseClientID,
           f.InvoiceNR, f.ParentInvoice, f.Fotoweb, f.Date, f.CreatedAt) = std::move(c);
  return f;
}

// The route without its cargo, with the columns the report reads and its
// number shown as GetRouteByID (own) or GetSharedRouteByID (a peer's) shows
// it.
domain::Route routeOf(RouteColumns&& c, bool peers) {
  domain::Route r;
  std::tie(r.ID, r.CarID, r.RateID, r.Number, r.Completed, r.ClosedAt, r.Price, r.BasePrice, r.PriceChange,
           r.DistanceEmpty, r.DistanceLoaded, r.SortingMinutes, r.IdlingMinutes, r.TransferMinutes, r.LoadingMinutes,
           r.DriverID, r.TransporterID, r.CreatedAt) = std::move(c);
  if (auto shown = domain::RouteNumberDisplay(r.Number)) {
    r.Number = std::move(*shown);
  } else if (!peers) {
    r.Number = std::string(domain::kInvalidRouteNumber);
  }
  return r;
}

// A line of a cargo (FeedbackAssortment) or of a route's cargo
// (RouteCargoAssortment) from the columns of a line that has one.
template <class Line>
Line lineOf(LineColumns&& c) {
  auto [id, line_copy, specification, attribute, amount, loaded, accepted, price, federation_name, created_at,
        updated_at, deleted_at] = partOf<LineOnlyColumns, kLineAt>(c);
  Line l;
  l.ID = id.value_or("");
  l.RouteCargoID = std::move(std::get<3>(c));
  l.SpecificationID = specification.value_or("");
  l.AttributeID = attribute.value_or("");
  l.Amount = amount.value_or(0);
  l.AmountLoaded = loaded.value_or(0);
  l.AmountAccepted = accepted.value_or(0);
  l.Price = price.value_or(0);
  l.FederationID = line_copy.value_or("");
  l.FederationName = federation_name.value_or("");
  l.CreatedAt = created_at.value_or(0);
  l.UpdatedAt = updated_at.value_or(0);
  l.DeletedAt = deleted_at.value_or(0);
  return l;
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
        to(range_to) {
    for (std::size_t i = 0; i < kPartsAtMost; ++i) cargo.emplace_back(db);
  }
  // The parts of a batch read side by side at most (readBatch).
  static constexpr std::size_t kPartsAtMost = 3;
  mysql::Pool& db;
  bool peers;
  std::optional<domain::Client> company;  // own rows only
  std::string own_federation_id;          // peers' rows only
  std::int64_t from, to;
  // One for each part of a batch that is read side by side with the others
  // (readBatch): its specifications and attributes, kept from batch to batch.
  std::deque<route_records::FeedbackCargoReader> cargo;
  // By consumer id: its columns, or none when neither table holds it (the
  // one-row reads then fail).
  std::map<std::string, std::optional<ConsumerColumns>, std::less<>> consumers;
  // Own rows' consumers found only in the mirror or nowhere, not reported yet.
  std::set<std::string, std::less<>> not_in_clients;
};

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

// What a batch reads in its one snapshot: each row's columns (the first of
// its copies), in the order of the cargo, and the lines of the rows' cargo
// and of their routes' cargo.
struct Snapshot {
  std::vector<RowColumns> rows;           // their feedback columns moved to `feedback`
  std::vector<DecodedFeedback> feedback;  // each row's, up to the first that failed
  std::vector<LineColumns> lines;
};

// Writes the line of each cargo of the batch that made no row, and fails
// the batch for one that cannot be made as it stands (a live feedback whose
// cargo the mirror does not hold).
store::Result<void> reportLeftOut(const Read& read, mysql::Queries& tx, const std::vector<std::string>& cargo_ids,
                                  const std::vector<RowColumns>& rows) {
  std::set<std::string, std::less<>> made;
  for (const RowColumns& c : rows) made.insert(std::get<0>(c));
  std::vector<std::string> left_out;
  for (const std::string& id : cargo_ids) {
    if (!made.contains(id)) left_out.push_back(id);
  }
  if (left_out.empty()) return {};
  const std::string ids = id_lists::asJson(left_out);
  auto why = read.peers ? tx.query<LeftOutColumns>(kSelectPeerLeftOut, read.own_federation_id, read.own_federation_id,
                                                   read.from, read.to, ids)
                        : tx.query<LeftOutColumns>(kSelectOwnLeftOut, read.from, read.to, ids);
  if (!why) {
    vdlog::plain::Println(
        read.peers ? "Error fetching shared route cargo feedback:" : "Error fetching route cargo feedback:",
        why.error().message);
    return std::unexpected(why.error());
  }
  for (const auto& [id, has_feedback, mirrored, route_live] : *why) {
    if (has_feedback && !mirrored) return std::unexpected(logged("No route cargo found for cargoID: " + id));
    // A live feedback of a mirrored cargo makes no row only without its
    // route; a route deleted marks its feedback and cargo too.
    if (has_feedback || !route_live) {
      vdlog::plain::Println("No route found for cargoID: " + id);
    } else {
      vdlog::plain::Println("No route cargo found for cargoID: " + id);
    }
  }
  return {};
}

// Reads the rows of a batch of cargo and the lines they need in one
// read-only transaction, on a connection held only while it reads. Reads
// only `read`'s arguments, so that the parts of a batch can be read side by
// side.
store::Result<Snapshot> readSnapshot(const Read& read, const std::vector<std::string>& cargo_ids) {
  const char* const failed =
      read.peers ? "Error fetching shared route cargo feedback:" : "Error fetching route cargo feedback:";
  auto tx = read.db.beginSnapshot();
  if (!tx.ok()) {
    vdlog::plain::Println(failed, tx.error()->message);
    return std::unexpected(*tx.error());
  }
  // Each key's rows, the first of each row's copies.
  std::unordered_map<std::string_view, std::size_t> place;
  for (std::size_t i = 0; i < cargo_ids.size(); ++i) place.try_emplace(cargo_ids[i], i);
  std::vector<std::vector<RowColumns>> of_key(cargo_ids.size());
  auto keep = [&](RowColumns&& c) {
    auto key = [](const RowColumns& r) {
      return std::tie(std::get<0>(r), std::get<1>(r), std::get<2>(r), std::get<3>(r));
    };
    auto at = place.find(std::get<0>(c));
    if (at == place.end()) return;
    std::vector<RowColumns>& rows = of_key[at->second];
    if (std::ranges::none_of(rows, [&](const RowColumns& r) { return key(r) == key(c); })) {
      rows.push_back(std::move(c));
    }
  };
  auto rows = read.peers
                  ? tx.forEachRow<RowColumns>(kSelectPeerRows, keep, id_lists::asJson(cargo_ids), read.from, read.to,
                                              read.own_federation_id, read.own_federation_id)
                  : tx.forEachRow<RowColumns>(kSelectOwnRows, keep, id_lists::asJson(cargo_ids), read.from, read.to);
  Snapshot out;
  for (auto& rows_of_key : of_key) std::ranges::move(rows_of_key, std::back_inserter(out.rows));
  of_key.clear();
  if (!rows) {
    vdlog::plain::Println(failed, rows.error().message);
    return std::unexpected(rows.error());
  }
  std::vector<std::pair<std::string, FeedbackColumns>> feedback;
  feedback.reserve(out.rows.size());
  for (RowColumns& c : out.rows) feedback.emplace_back(std::get<0>(c), partOf<FeedbackColumns, kFeedbackAt>(c));
  FeedbackDecoding decoding(std::move(feedback));
  if (auto left_out = reportLeftOut(read, tx, cargo_ids, out.rows); !left_out) {
    return std::unexpected(left_out.error());
  }
  if (!out.rows.empty()) {
    std::vector<std::string> cargo, routes;
    for (const RowColumns& c : out.rows) {
      cargo.push_back(std::get<0>(c));
      routes.push_back(std::get<kCargoAt + 1>(c));  // the route of the cargo's first mirror copy
    }
    auto lines = tx.query<LineColumns>(read.peers ? kSelectPeerLines : kSelectOwnLines,
                                       id_lists::asJson(id_lists::distinct(cargo)),
                                       id_lists::asJson(id_lists::distinct(routes)));
    if (!lines) {
      vdlog::plain::Println(
          read.peers ? "Error fetching route cargo by invoice number:" : "Error fetching route cargo by ID:",
          lines.error().message);
      return std::unexpected(lines.error());
    }
    out.lines = std::move(*lines);
  }
  if (auto done = tx.commit(); !done) return std::unexpected(done.error());
  out.feedback = decoding.take();
  return out;
}

// The rows of a snapshot made but for their consumers, which are read and
// filled in the order of the batch's parts (finishRows): the rows, the
// consumers they need, and the first row that cannot be made, whose lines
// are written after the rows before it are finished.
struct MadeRows {
  std::vector<domain::ReportRoute> rows;
  std::vector<std::string> consumer_ids;
  struct Failure {
    std::string lines;  // kept (vdlog::plain::Kept)
    store::Error error;
  };
  std::optional<Failure> failed;  // the row after `rows`
};

// The rows of the feedback of a batch of cargo, in the order of the cargo
// (a cargo's rows in feedback row order), each made of what one snapshot of
// the data holds: its feedback, cargo and lines, and its route with the
// route's volume. A cargo that makes no row (its feedback, cargo or route
// gone, or the cargo moved out of the range, since the report began) is
// left out with its line; one that cannot be made as the snapshot holds it
// (a live cargo without live lines or missing from the mirror, a missing
// consumer) fails the batch. Made from the batch's snapshot (readSnapshot)
// with `cargo_reader`, which no other part uses meanwhile; with room for the
// rows of `parts` parts of about its size, which are to join them.
store::Result<MadeRows> makeRows(const Read& read, route_records::FeedbackCargoReader& cargo_reader,
                                 store::Result<Snapshot>&& snapshot, std::size_t parts = 1) {
  if (!snapshot) return std::unexpected(snapshot.error());

  // The feedback rows; each cargo, and each route, as its first row has it.
  MadeRows made;
  std::vector<FeedbackRow> feedback;
  feedback.reserve(snapshot->rows.size());
  std::vector<domain::FeedbackRoute> cargo;
  struct RouteRead {
    domain::Route route;
    std::vector<domain::RouteCargo> cargo;  // all its live cargo with their live lines
    std::expected<double, std::string> amount = 0.0;
  };
  std::map<std::string, RouteRead, std::less<>> routes;
  for (std::size_t i = 0; i < snapshot->rows.size(); ++i) {
    RowColumns& c = snapshot->rows[i];
    const std::string& cargo_id = std::get<0>(c);
    DecodedFeedback& f = snapshot->feedback[i];
    if (!f) {
      vdlog::plain::Println(f.error().label, f.error().text);
      return std::unexpected(std::move(f.error().error));
    }
    feedback.push_back(std::move(*f));
    if (cargo.empty() || cargo.back().RouteCargoID != cargo_id) {
      cargo.push_back(cargoOf(partOf<CargoColumns, kCargoAt>(c)));
      if (read.peers || cargo.back().ConsumerID != read.company->ID) {
        made.consumer_ids.push_back(cargo.back().ConsumerID);
      }
    }
    auto route = partOf<RouteColumns, kRouteAt>(c);
    if (!routes.contains(std::get<0>(route))) {
      std::string id = std::get<0>(route);
      routes.emplace(std::move(id), RouteRead{routeOf(std::move(route), read.peers), {}, 0.0});
    }
  }
  snapshot->rows.clear();

  // The cargo's lines, and every line of each route's cargo.
  std::vector<domain::FeedbackAssortment> cargo_lines;
  for (LineColumns& l : snapshot->lines) {
    const auto& [of_route, route_id, cargo_copy, cargo_id] =
        std::tie(std::get<0>(l), std::get<1>(l), std::get<2>(l), std::get<3>(l));
    if (!of_route) {
      cargo_lines.push_back(lineOf<domain::FeedbackAssortment>(std::move(l)));
      continue;
    }
    auto route = routes.find(route_id);
    if (route == routes.end()) continue;
    std::vector<domain::RouteCargo>& of = route->second.cargo;
    auto known = std::ranges::find_if(
        of, [&](const domain::RouteCargo& c) { return c.ID == cargo_id && c.FederationID == cargo_copy; });
    if (known == of.end()) {
      known = of.emplace(of.end());
      known->ID = cargo_id;
      known->FederationID = cargo_copy;
    }
    if (!std::get<kLineAt>(l)) continue;  // a cargo without live lines
    if (!known->RouteCargoAssortments) known->RouteCargoAssortments.emplace();
    known->RouteCargoAssortments->push_back(lineOf<domain::RouteCargoAssortment>(std::move(l)));
  }
  snapshot->lines.clear();
  // The volume as SumRouteAmounts gives it for the whole route.
  for (auto& [id, r] : routes) {
    if (!r.cargo.empty()) r.route.Cargo = std::move(r.cargo);
    r.amount = domain::SumRouteAmounts(r.route);
    r.route.Cargo.reset();
  }

  const char* const cargo_failed =
      read.peers ? "Error fetching route cargo by invoice number:" : "Error fetching route cargo by ID:";
  std::vector<std::string> feedback_cargo;
  feedback_cargo.reserve(feedback.size());
  for (const FeedbackRow& f : feedback) feedback_cargo.push_back(f.CargoID);
  if (auto held = cargo_reader.hold(std::move(cargo), std::move(cargo_lines)); !held) {
    vdlog::plain::Println(cargo_failed, held.error().message);
    return std::unexpected(held.error());
  }
  cargo_reader.expectTakes(feedback_cargo);

  made.rows.reserve(feedback.size() * parts);
  for (FeedbackRow& f : feedback) {
    // A row that cannot be made: its lines are kept for finishRows.
    vdlog::plain::Kept kept;
    auto read_cargo = cargo_reader.take(f.CargoID, domain::kFeedbackAccepted);
    if (!read_cargo) {
      vdlog::plain::Println(cargo_failed, read_cargo.error().message);
      made.failed.emplace(kept.take(), read_cargo.error());
      break;
    }
    if (!*read_cargo) {
      store::Error error = logged("No route cargo found for cargoID: " + f.CargoID);
      made.failed.emplace(kept.take(), std::move(error));
      break;
    }
    domain::FeedbackRoute& c = **read_cargo;
    const RouteRead& known = routes.at(c.RouteID);
    const domain::Route& route = known.route;
    domain::ReportRoute& row = made.rows.emplace_back();
    row.RouteID = c.RouteID;
    row.Number = route.Number;
    row.RouteStatus = std::string(domain::ReportRouteStatus(route));
    row.RouteRecord = route;
    row.RouteAmount = known.amount;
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
    row.Snapshot = std::move(f.Snapshot);
  }
  return made;
}

// The rows made, with their consumers (read when not read yet) and the
// names their snapshots give, up to the row that could not be made.
store::Result<std::vector<domain::ReportRoute>> finishRows(Read& read, store::Result<MadeRows>&& made) {
  if (!made) return std::unexpected(made.error());
  if (auto consumers = readConsumers(read, std::move(made->consumer_ids)); !consumers) {
    return std::unexpected(consumers.error());
  }
  for (domain::ReportRoute& row : made->rows) {
    if (auto r = fillConsumer(read, row); !r) return std::unexpected(r.error());
    domain::FillReportSnapshotNames(row);
  }
  if (made->failed) {
    vdlog::plain::WriteKept(std::move(made->failed->lines));
    return std::unexpected(std::move(made->failed->error));
  }
  return std::move(made->rows);
}

// A batch is read in parts side by side, each of at least this many cargo
// and in a snapshot and on a connection of its own, and its rows made
// there: the database's work on a part and the making of its rows (most of
// a batch's time) are then done beside the others', not after them. Each
// row is still made of what one snapshot holds. Only while at least half of
// the database connections are free: a busy server reads a batch in one
// part, on one connection, as other answers' batches do.
constexpr std::size_t kPartAtLeast = 64;

// The rows of a batch of cargo, its parts read and made side by side; each
// part's lines go out, and its consumers are filled, in the order of the
// parts, and the batch fails with its first part that fails.
store::Result<std::vector<domain::ReportRoute>> readBatch(Read& read, std::vector<std::string> cargo_ids) {
  std::size_t parts = std::clamp<std::size_t>(cargo_ids.size() / kPartAtLeast, 1, read.cargo.size());
  if (const mysql::Pool::Room room = read.db.room(); parts > 1 && room.free < room.most / 2) parts = 1;
  std::vector<std::vector<std::string>> ids(parts);
  for (std::size_t p = 0, at = 0; p < parts; ++p) {
    const std::size_t n = (cargo_ids.size() - at) / (parts - p);
    ids[p].assign(std::make_move_iterator(cargo_ids.begin() + static_cast<std::ptrdiff_t>(at)),
                  std::make_move_iterator(cargo_ids.begin() + static_cast<std::ptrdiff_t>(at + n)));
    at += n;
  }
  const auto make = [&read, &ids, parts](std::size_t p) {
    return makeRows(read, read.cargo[p], readSnapshot(read, ids[p]), p == 0 ? parts : 1);
  };
  struct Beside {
    std::optional<store::Result<MadeRows>> made;
    std::string lines;                    // kept, to go out in the order of the parts
    std::optional<tasks::SideWork> work;  // last: done before the members it fills go
  };
  std::vector<Beside> beside(parts);
  for (std::size_t p = 1; p < parts; ++p) {
    beside[p].work.emplace([&make, &part = beside[p], p] {
      vdlog::plain::Kept kept;
      part.made = make(p);
      part.lines = kept.take();
    });
  }
  std::vector<domain::ReportRoute> out;
  for (std::size_t p = 0; p < parts; ++p) {
    Beside& part = beside[p];
    if (part.work) {
      part.work->wait();
      vdlog::plain::WriteKept(std::move(part.lines));
    } else {
      part.made = make(p);
    }
    auto rows = finishRows(read, std::move(*part.made));
    if (!rows) return std::unexpected(rows.error());
    if (out.empty()) {
      out = std::move(*rows);
    } else {
      std::ranges::move(*rows, std::back_inserter(out));
    }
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
    return readBatch(*read_, std::move(batch));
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
