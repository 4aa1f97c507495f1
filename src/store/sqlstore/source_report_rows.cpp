// The source report's rows: one row per live feedback of live cargo loaded at
// the given logyards of one source, with the cargo's lines and their
// attribute names, and the whole route that carried it. The report's cargo,
// own and mirrored, are read first (its keys); then the rows of a batch of
// them at a time, with one main statement and a few follow-up statements on
// id lists, all of a batch in one read-only transaction: each row is made of
// what one state of the data holds.

#include "store/sqlstore/source_report_rows.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "domain/products.hpp"
#include "domain/source_report.hpp"
#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "shared/tasks/side_work.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/id_lists.hpp"
#include "utils/id_pack.hpp"

namespace vd::sqlstore::source_report_rows {

namespace detail_source_report_rows {

// The tables one read takes its routes, cargo, feedback, lines and cars
// from; the key columns that order rows of equal times (their key order,
// which a read of the whole list gave them), of the lines alone and joined to
// their cargo; and what tells two copies of one cargo apart (the mirror holds
// a cargo from each peer that sent it).
struct Tables {
  bool peers;
  std::string_view routes, cargo, feedback, lines, cars, line_key, cargo_key, joined_line_key, cargo_copy;
};
constexpr Tables kOwn{
    false,   "routes", "route_cargo", "route_cargo_feedback", "route_cargo_assortments", "transporter_cars", "id",
    "rc.id", "a.id",   "''"};
constexpr Tables kMirror{true,
                         "shared_routes",
                         "shared_route_cargo",
                         "shared_route_cargo_feedback",
                         "shared_route_cargo_assortments",
                         "shared_transporter_cars",
                         "id, federation_id",
                         "rc.id, rc.federation_id",
                         "a.id, a.federation_id",
                         "rc.federation_id"};

constexpr std::string_view kRouteColumns =
    "r.id, r.number, r.created_at, r.price, r.base_price, r.price_change, r.distance_empty, r.distance_loaded, "
    "r.sorting_minutes, r.transfer_minutes, r.idling_minutes, r.loading_minutes, r.driver_id, r.transporter_id, "
    "r.rate_id, r.car_id, ";
constexpr std::string_view kCargoColumns =
    "rc.id, rc.logyard_id, rc.warehouse_id, rc.warehouse_client_id, rc.invoice_nr, rc.parent_invoice, rc.date, "
    "rc.fotoweb, rc.destination_id, rc.consumer_id";
// The source's, the feedback's, the consumer's and the car's columns of a row.
constexpr std::string_view kRowTailColumns =
    "s.id, s.code, s.department_id, rcf.certificates, rcf.tdu_id, rcf.kva_ids, rcf.tdu_name, rcf.status, "
    "rcf.invoice_snapshot, c.name, tc.license_plate";
constexpr std::string_view kLineColumns =
    "SELECT id, cargo_id, specification_id, attribute_id, amount, amount_loaded, amount_accepted, price, created_at, "
    "updated_at, deleted_at FROM ";
constexpr std::string_view kSelectSpecifications = "SELECT id, attributes_id FROM source_specifications WHERE id IN (";
constexpr std::string_view kSelectAttributes =
    "SELECT ta.id, ta.timber_properties, ta.length, ta.min_diameter, ta.max_diameter, ta.code, ta.disabled_at, "
    "t.code AS timber_code, t.description, t.group_id, t.papinet_code FROM timber_attributes ta "
    "JOIN timbers t ON ta.timber_id = t.id WHERE ta.deleted_at = 0 AND ta.id IN (";

using RouteColumns = std::tuple<std::string, std::string, std::int64_t, double, double, double, double, double, double,
                                double, double, double, std::string, std::string, std::string, std::string>;
using CargoColumns = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string,
                                std::int64_t, bool, std::string, std::string>;
using SourceColumns = std::tuple<std::string, std::string, std::string>;
using FeedbackColumns = std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                                   std::optional<std::string>, std::optional<std::int64_t>, std::optional<std::string>,
                                   std::optional<std::string>, std::optional<std::string>>;
using LineColumns = std::tuple<std::string, std::string, std::string, std::string, double, double, double, double,
                               std::int64_t, std::int64_t, std::int64_t>;

std::string inList(std::size_t n) { return mysql::placeholders(n) + ")"; }

store::Error wrapped(std::string_view format, const store::Error& cause) {
  return store::Error{text::format(std::string(format), cause.message), cause.code};
}

// A failed statement as `query_error`, one whose row could not be read as `scan_error`.
store::Error readFailure(const store::Error& e, std::string_view query_error, std::string_view scan_error) {
  const bool scan = e.message.find("Scan error") != std::string::npos;
  return wrapped(scan ? scan_error : query_error, e);
}

// The first sixteen columns of a row that starts with the route's.
template <class Row>
RouteColumns routeColumns(const Row& c) {
  return RouteColumns{std::get<0>(c),  std::get<1>(c),  std::get<2>(c),  std::get<3>(c),
                      std::get<4>(c),  std::get<5>(c),  std::get<6>(c),  std::get<7>(c),
                      std::get<8>(c),  std::get<9>(c),  std::get<10>(c), std::get<11>(c),
                      std::get<12>(c), std::get<13>(c), std::get<14>(c), std::get<15>(c)};
}

domain::Route routeOf(RouteColumns&& c) {
  domain::Route r;
  std::tie(r.ID, r.Number, r.CreatedAt, r.Price, r.BasePrice, r.PriceChange, r.DistanceEmpty, r.DistanceLoaded,
           r.SortingMinutes, r.TransferMinutes, r.IdlingMinutes, r.LoadingMinutes, r.DriverID, r.TransporterID,
           r.RateID, r.CarID) = std::move(c);
  return r;
}

template <class Line>
Line lineOf(LineColumns&& c) {
  Line l;
  std::tie(l.ID, l.RouteCargoID, l.SpecificationID, l.AttributeID, l.Amount, l.AmountLoaded, l.AmountAccepted, l.Price,
           l.CreatedAt, l.UpdatedAt, l.DeletedAt) = std::move(c);
  return l;
}

// The live lines of the cargo, by cargo then age; `query_error`/`scan_error`
// name the failure.
template <class Line>
store::Result<std::vector<Line>> readLines(mysql::Queries& db, const Tables& t,
                                           const std::vector<std::string>& cargo_ids, std::string_view query_error,
                                           std::string_view scan_error) {
  // A chunk of cargo at a time: each cargo's lines come in one chunk.
  const std::string head = std::string(kLineColumns) + std::string(t.lines) + " WHERE deleted_at = 0 AND cargo_id IN (";
  std::vector<Line> out;
  const auto ids = id_lists::distinct(cargo_ids);
  auto read = id_lists::forEachChunk(ids, [&](const auto& in_list, const auto& args) -> store::Result<void> {
    const std::string tail = ") ORDER BY cargo_id, created_at, " + std::string(t.line_key);
    auto rows = db.query<LineColumns>(id_lists::onIds(head, in_list, tail), args);
    if (!rows) return std::unexpected(rows.error());
    for (auto& r : *rows) out.push_back(lineOf<Line>(std::move(r)));
    return {};
  });
  if (!read) {
    // A NULL column shows as a conversion failure of the scan.
    const bool scan = read.error().message.find("Scan error") != std::string::npos;
    return std::unexpected(wrapped(scan ? scan_error : query_error, read.error()));
  }
  return out;
}

struct AttributeInfo {
  std::string Name;
  std::int64_t Length = 0;
  std::string PapinetCode;
  std::string TimberCode;
};

// Names the lines: the attribute each stands for (its specification's, for
// a line of a source's specification) and the attribute's details. A failed
// read fails it: lines without their names would pass for lines of no
// attribute.
store::Result<void> nameLines(mysql::Queries& db, std::vector<domain::FeedbackAssortment>& lines) {
  std::vector<std::string> spec_ids, attribute_ids;
  for (const auto& l : lines) {
    if (!l.SpecificationID.empty()) spec_ids.push_back(l.SpecificationID);
    if (!l.AttributeID.empty()) attribute_ids.push_back(l.AttributeID);
  }
  spec_ids = id_lists::distinct(spec_ids);
  std::map<std::string, std::string, std::less<>> spec_attribute;
  if (!spec_ids.empty()) {
    auto specs = db.query<std::tuple<std::optional<std::string>, std::optional<std::string>>>(
        std::string(kSelectSpecifications) + inList(spec_ids.size()), mysql::Args::of(spec_ids));
    if (!specs) {
      vdlog::plain::Printf("[WARN] Failed to load specifications: %v", specs.error().message);
      return std::unexpected(wrapped("failed to load specifications: %v", specs.error()));
    }
    for (auto& [id, attribute] : *specs) {
      if (!id || !attribute) continue;
      spec_attribute[*id] = *attribute;
      if (!attribute->empty()) attribute_ids.push_back(*attribute);
    }
  }
  attribute_ids = id_lists::distinct(attribute_ids);
  std::map<std::string, AttributeInfo, std::less<>> attributes;
  if (!attribute_ids.empty()) {
    using Nullable = std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::int64_t>,
                                std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<std::string>,
                                std::optional<std::int64_t>, std::optional<std::string>, std::optional<std::string>,
                                std::optional<std::string>, std::optional<std::string>>;
    auto rows = db.query<Nullable>(std::string(kSelectAttributes) + inList(attribute_ids.size()),
                                   mysql::Args::of(attribute_ids));
    if (!rows) {
      vdlog::plain::Printf("[WARN] Failed to load attributes: %v", rows.error().message);
      return std::unexpected(wrapped("failed to load attributes: %v", rows.error()));
    }
    for (auto& [id, properties, length, min_d, max_d, code, disabled, timber_code, description, group, papinet] :
         *rows) {
      if (!id || !properties || !length || !min_d || !max_d || !code || !disabled || !timber_code || !description ||
          !group || !papinet) {
        continue;  // a row with a NULL column gives no details
      }
      std::string name = domain::AttributeDisplayName(*timber_code, *description, *properties, *length, *min_d, *max_d,
                                                      *disabled, false);
      if (*disabled > 0) name = "(disabled) " + name;
      attributes[*id] = AttributeInfo{std::move(name), *length, *papinet, *timber_code};
    }
  }
  for (auto& l : lines) {
    if (!l.SpecificationID.empty() && l.SpecificationID != domain::kWarehouseCargo) {
      if (auto s = spec_attribute.find(l.SpecificationID); s != spec_attribute.end() && !s->second.empty()) {
        l.AttributeID = s->second;
      }
    }
    if (l.AttributeID.empty()) continue;
    if (auto a = attributes.find(l.AttributeID); a != attributes.end()) {
      l.AttributeName = a->second.Name;
      l.AttributeLength = a->second.Length;
      l.PapinetCode = a->second.PapinetCode;
      l.TimberCode = a->second.TimberCode;
    } else {
      vdlog::plain::Printf("[WARN] No attribute info found for ID: %s (cargo: %s, assortment: %s)", l.AttributeID,
                           l.RouteCargoID, l.ID);
    }
  }
  return {};
}

using RouteLookup = std::map<std::string, domain::Route, std::less<>>;
using LinesByCargo = std::map<std::string, std::vector<domain::RouteCargoAssortment>, std::less<>>;

// The rows' routes with every live cargo of each, newest cargo first (no
// lines yet), and the live lines of those cargo by cargo id, in one
// statement. A cargo the mirror holds from two peers is two cargo of its
// route; its lines are its id's, once (the first of the two has them).
struct RoutesAndLines {
  RouteLookup routes;
  LinesByCargo lines;
};
store::Result<RoutesAndLines> getRoutesAndLines(mysql::Queries& db, const Tables& t,
                                                const std::vector<domain::ReportRoute>& rows) {
  RoutesAndLines out;
  std::vector<std::string> route_ids;
  for (const auto& r : rows) {
    if (out.routes.contains(r.RouteID)) continue;
    domain::Route route = r.RouteRecord;
    route.Cargo.emplace();
    out.routes.emplace(r.RouteID, std::move(route));
    route_ids.push_back(r.RouteID);
  }
  // A chunk of routes at a time: each route's cargo come in one chunk.
  const std::string head = "SELECT rc.route_id, " + std::string(t.cargo_copy) + ", " + std::string(kCargoColumns) +
                           ", a.id, a.cargo_id, a.specification_id, a.attribute_id, a.amount, a.amount_loaded, "
                           "a.amount_accepted, a.price, a.created_at, a.updated_at, a.deleted_at FROM " +
                           std::string(t.cargo) + " rc LEFT JOIN " + std::string(t.lines) +
                           " a ON a.cargo_id = rc.id AND a.deleted_at = 0 WHERE rc.deleted_at = 0 AND rc.route_id IN (";
  const std::string tail = ") ORDER BY rc.route_id, rc.created_at DESC, " + std::string(t.cargo_key) +
                           ", a.created_at, " + std::string(t.joined_line_key);
  using OptionalLineColumns =
      std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                 std::optional<std::string>, std::optional<double>, std::optional<double>, std::optional<double>,
                 std::optional<double>, std::optional<std::int64_t>, std::optional<std::int64_t>,
                 std::optional<std::int64_t>>;
  using Columns =
      decltype(std::tuple_cat(std::tuple<std::string, std::string>{}, CargoColumns{}, OptionalLineColumns{}));
  // The cargo whose lines are given out, and the cargo the last row was of.
  std::set<std::string, std::less<>> given;
  std::tuple<std::string, std::string, std::string> last;
  bool with_lines = false;
  std::optional<store::Error> unreadable;
  auto each = [&](Columns&& c) {
    auto& [route_id, copy, id, logyard, warehouse, warehouse_client, invoice, parent, date, fotoweb, destination,
           consumer, line_id, line_cargo, specification, attribute, amount, loaded, accepted, price, created, updated,
           deleted] = c;
    auto route = out.routes.find(route_id);
    if (route == out.routes.end()) return;
    if (std::tie(route_id, id, copy) != std::tie(std::get<0>(last), std::get<1>(last), std::get<2>(last))) {
      last = {route_id, id, copy};
      domain::RouteCargo& cargo = route->second.Cargo->emplace_back();
      cargo.RouteID = route_id;
      std::tie(cargo.ID, cargo.LogyardID, cargo.WarehouseID, cargo.WarehouseClientID, cargo.InvoiceNR,
               cargo.ParentInvoice, cargo.Date, cargo.Fotoweb, cargo.DestinationID, cargo.ConsumerID) =
          std::forward_as_tuple(id, std::move(logyard), std::move(warehouse), std::move(warehouse_client),
                                std::move(invoice), std::move(parent), date, fotoweb, std::move(destination),
                                std::move(consumer));
      with_lines = given.insert(cargo.ID).second;
    }
    if (!line_id || !with_lines) return;
    if (!line_cargo || !specification || !attribute || !amount || !loaded || !accepted || !price || !created ||
        !updated || !deleted) {
      unreadable = store::Error{"Scan error: a NULL column of line " + *line_id, 0};
      return;
    }
    domain::RouteCargoAssortment& l = out.lines[*line_cargo].emplace_back();
    std::tie(l.ID, l.RouteCargoID, l.SpecificationID, l.AttributeID, l.Amount, l.AmountLoaded, l.AmountAccepted,
             l.Price, l.CreatedAt, l.UpdatedAt, l.DeletedAt) =
        std::forward_as_tuple(std::move(*line_id), std::move(*line_cargo), std::move(*specification),
                              std::move(*attribute), *amount, *loaded, *accepted, *price, *created, *updated, *deleted);
  };
  auto read = id_lists::forEachChunk(route_ids, [&](const auto& in_list, const auto& args) -> store::Result<void> {
    return db.forEachRow<Columns>(id_lists::onIds(head, in_list, tail), each, args);
  });
  if (!read) {
    return std::unexpected(readFailure(read.error(), "failed to query route_cargo_assortments: %v",
                                       "failed to scan route_cargo_assortment: %v"));
  }
  if (unreadable) return std::unexpected(wrapped("failed to scan route_cargo_assortment: %v", *unreadable));
  return out;
}

// The live lines of the rows' cargo, named (nameLines), in the order a read
// of them by cargo gives: from the routes' lines where those hold the cargo,
// else read.
store::Result<std::vector<domain::FeedbackAssortment>> linesOfRows(mysql::Queries& db, const Tables& t,
                                                                   const std::vector<domain::ReportRoute>& rows,
                                                                   const LinesByCargo* route_lines) {
  std::set<std::string, std::less<>> cargo;
  std::vector<std::string> unread;
  for (const auto& r : rows) {
    if (!cargo.insert(r.RouteCargoID).second) continue;
    if (route_lines == nullptr || !route_lines->contains(r.RouteCargoID)) unread.push_back(r.RouteCargoID);
  }
  std::vector<domain::FeedbackAssortment> out;
  if (!unread.empty()) {
    auto read = readLines<domain::FeedbackAssortment>(db, t, unread, "failed to query assortments: %v",
                                                      "failed to scan assortment: %v");
    if (!read) return std::unexpected(read.error());
    out = std::move(*read);
  }
  if (route_lines != nullptr) {
    for (const auto& [cargo_id, lines] : *route_lines) {
      if (!cargo.contains(cargo_id)) continue;
      for (const auto& l : lines) {
        domain::FeedbackAssortment f;
        f.ID = l.ID;
        f.RouteCargoID = l.RouteCargoID;
        f.SpecificationID = l.SpecificationID;
        f.AttributeID = l.AttributeID;
        f.Amount = l.Amount;
        f.AmountLoaded = l.AmountLoaded;
        f.AmountAccepted = l.AmountAccepted;
        f.Price = l.Price;
        f.CreatedAt = l.CreatedAt;
        f.UpdatedAt = l.UpdatedAt;
        f.DeletedAt = l.DeletedAt;
        out.push_back(std::move(f));
      }
    }
  }
  if (auto named = nameLines(db, out); !named) return std::unexpected(named.error());
  return out;
}

std::vector<std::string> decodeTexts(const std::optional<std::string>& stored, std::string_view warning) {
  if (!stored || stored->empty()) return {};
  std::optional<std::vector<std::string>> list;
  if (auto parsed = json::decode(*stored, list); !parsed) {
    vdlog::plain::Printf(warning, parsed.error());
    return {};
  }
  return list ? std::move(*list) : std::vector<std::string>{};
}

// The joins and filters of the source's rows: the cargo of the logyards
// (their ids are the first values bound) that belong to the source (its id is
// the last), with a live feedback row, on live routes (and not drafts, of the
// own tables). `named`: the rows of a list of cargo ids, found by their
// primary key (not by the logyard's index, which would walk every cargo of
// the logyard for each list), with the car and the consumer joined too.
std::string rowsFrom(const Tables& t, std::size_t logyards, bool named) {
  return " FROM " + std::string(t.cargo) + (named ? " rc FORCE INDEX (PRIMARY)" : " rc") + " JOIN " +
         std::string(t.routes) + " r ON rc.route_id = r.id " +
         (named ? "LEFT JOIN " + std::string(t.cars) + " tc ON tc.id = r.car_id " : std::string()) + "LEFT JOIN " +
         std::string(t.feedback) +
         " rcf ON rcf.cargo_id = rc.id AND rcf.deleted_at = 0 LEFT JOIN source_logyards sl ON sl.id = rc.logyard_id "
         "LEFT JOIN sources s ON s.id = sl.source_id " +
         (named ? "LEFT JOIN clients c ON c.id = rc.consumer_id " : "") + "WHERE rc.logyard_id IN (" + inList(logyards);
}
std::string rowsWhere(const Tables& t) {
  return " AND s.id = ? AND r.deleted_at = 0" + std::string(t.peers ? "" : " AND r.draft = 0") +
         " AND rc.deleted_at = 0 AND rcf.id IS NOT NULL";
}

// One report row from the columns of the rows' statement: the route's, the
// cargo's, the source's, then those of kRowTailColumns after the source's,
// but for its invoice snapshot (withSnapshot).
template <class Columns>
domain::ReportRoute rowOf(Columns&& c, const Tables& t, const std::vector<domain::SourceLogyard>& logyards) {
  domain::ReportRoute row;
  row.RouteRecord = routeOf(routeColumns(c));
  const domain::Route& route = row.RouteRecord;
  row.RouteID = route.ID;
  row.Number = route.Number;
  row.PriceChange = route.PriceChange;
  row.RoutePrice = route.Price;
  row.RouteBasePrice = route.BasePrice;
  row.DistanceEmpty = route.DistanceEmpty;
  row.DistanceLoaded = route.DistanceLoaded;
  std::tie(row.RouteCargoID, row.LogyardID, row.WarehouseID, row.WarehouseClientID, row.InvoiceNR, row.ParentInvoice,
           row.CreatedAt, row.Fotoweb, row.DestinationID, row.ConsumerID) =
      CargoColumns{std::get<16>(c), std::get<17>(c), std::get<18>(c), std::get<19>(c), std::get<20>(c),
                   std::get<21>(c), std::get<22>(c), std::get<23>(c), std::get<24>(c), std::get<25>(c)};
  row.SourceRecord.ID = std::get<26>(c);
  row.SourceRecord.Code = std::get<27>(c);
  row.SourceRecord.Department = std::get<28>(c);
  row.InvoiceCertificates = decodeTexts(std::get<29>(c), "[WARN] Failed to parse certificates JSON: %v");
  row.TduID = std::get<30>(c).value_or("");
  row.KvaIDs = decodeTexts(std::get<31>(c), "[WARN] Failed to parse kva_ids JSON: %v");
  row.TduName = std::get<32>(c).value_or("");
  row.Status = static_cast<int>(std::get<33>(c).value_or(2));
  row.ConsumerName = std::get<35>(c).value_or("");
  row.OrganizationName = row.ConsumerName;
  row.CarLicensePlate = std::get<36>(c).value_or("");
  if (t.peers && !std::get<36>(c) && !route.CarID.empty()) {
    vdlog::plain::Debugf("[DEBUG] Route %s: CarID=%s, No license plate found", route.ID, route.CarID);
  }
  if (auto l = std::ranges::find(logyards, row.LogyardID, &domain::SourceLogyard::ID); l != logyards.end()) {
    row.SourceLogyardRecord = *l;
  }
  return row;
}

// A stored invoice snapshot decoded: none when NULL, empty or not decodable
// (after its line).
std::shared_ptr<const domain::InvoiceSnapshot> snapshotOf(const std::optional<std::string>& stored) {
  if (!stored || stored->empty()) return nullptr;
  domain::InvoiceSnapshot decoded;
  if (auto parsed = json::decode(*stored, decoded); !parsed) {
    vdlog::plain::Printf("[WARN] Failed to parse invoice_snapshot JSON: %v", parsed.error());
    return nullptr;
  }
  return std::make_shared<const domain::InvoiceSnapshot>(std::move(decoded));
}

// The row with its snapshot, and the logyard name it gives.
void withSnapshot(domain::ReportRoute& row, std::shared_ptr<const domain::InvoiceSnapshot> snapshot) {
  row.Snapshot = std::move(snapshot);
  row.LogyardName =
      row.Snapshot && !row.Snapshot->LogyardName.empty() ? row.Snapshot->LogyardName : row.SourceLogyardRecord.Name;
}

// A cargo of the report, the report's key: its date orders the rows.
struct Cargo {
  std::string id;
  std::int64_t date = 0;
  bool mirror = false;  // read from the route mirrors
};

// The line of a side's read that failed.
void sideFailed(const Tables& t, std::string_view source_id, const store::Error& e) {
  if (t.peers) {
    vdlog::plain::Printf("[WARN] Failed to get invoices for shared source %s: %v", source_id, e.message);
  } else {
    vdlog::plain::Printf("[WARN] Failed to get shared invoices for local source %s: %v", source_id, e.message);
  }
}

// The report's cargo of one side, in no order (a cargo of the mirror held
// from two peers may come twice); with `at_most`, at most that many. A side
// that cannot be read writes its line.
store::Result<std::vector<Cargo>> cargoOf(mysql::Queries& db, const Tables& t, std::string_view source_id,
                                          const std::vector<std::string>& logyard_ids,
                                          std::optional<std::size_t> at_most) {
  // The rows' statement with their cargo and dates only.
  std::string sql =
      "SELECT DISTINCT STRAIGHT_JOIN rc.id, rc.date" + rowsFrom(t, logyard_ids.size(), false) + rowsWhere(t);
  if (at_most) sql += " LIMIT " + std::to_string(*at_most);
  std::vector<Cargo> out;
  auto read = db.forEachRow<std::tuple<std::string, std::int64_t>>(
      sql,
      [&](std::tuple<std::string, std::int64_t>&& c) {
        out.push_back({std::move(std::get<0>(c)), std::get<1>(c), t.peers});
      },
      mysql::Args::of(logyard_ids), source_id);
  if (!read) {
    auto e = readFailure(read.error(), "failed to query routes for source report: %v", "failed to scan row: %v");
    sideFailed(t, source_id, e);
    return std::unexpected(e);
  }
  return out;
}

bool newestFirst(const Cargo& a, const Cargo& b) {
  if (a.date != b.date) return a.date > b.date;
  return a.id < b.id;
}

// The report's cargo in the order of its rows: each side newest cargo date
// first (equal dates by cargo id), the mirror's before the own, each cargo
// kept where it comes first (a cargo of both sides is the mirror's, one the
// mirror holds twice its newer), then all of them in that order.
std::vector<Cargo> reportOrder(std::vector<Cargo> mirror, std::vector<Cargo> own) {
  std::ranges::stable_sort(mirror, newestFirst);
  std::ranges::stable_sort(own, newestFirst);
  std::vector<Cargo> out;
  out.reserve(mirror.size() + own.size());
  std::unordered_set<std::string_view> seen;
  for (auto* side : {&mirror, &own}) {
    for (Cargo& c : *side) {
      if (seen.insert(c.id).second) out.push_back(c);
    }
  }
  std::ranges::stable_sort(out, newestFirst);
  return out;
}

// Writes the line of each cargo of `cargo_ids` that made no row: its route
// gone (deleted, or a draft again), or the cargo itself, its feedback or its
// place at the source's logyards.
store::Result<void> reportGone(mysql::Queries& db, const Tables& t, const std::vector<std::string>& cargo_ids,
                               const std::vector<domain::ReportRoute>& rows) {
  std::set<std::string_view> made;
  for (const auto& r : rows) made.insert(r.RouteCargoID);
  std::vector<std::string> gone;
  for (const auto& id : cargo_ids) {
    if (!made.contains(id)) gone.push_back(id);
  }
  if (gone.empty()) return {};
  const std::string head = "SELECT rc.id FROM " + std::string(t.cargo) + " rc JOIN " + std::string(t.feedback) +
                           " rcf ON rcf.cargo_id = rc.id AND rcf.deleted_at = 0 WHERE rc.deleted_at = 0 AND NOT "
                           "EXISTS (SELECT 1 FROM " +
                           std::string(t.routes) + " r WHERE r.id = rc.route_id AND r.deleted_at = 0" +
                           (t.peers ? "" : " AND r.draft = 0") + ") AND rc.id IN (";
  std::set<std::string, std::less<>> without_route;
  auto read = id_lists::forEachChunk(gone, [&](const auto& in_list, const auto& args) -> store::Result<void> {
    return db.forEachRow<std::string>(
        id_lists::onIds(head, in_list, ")"), [&](std::string&& id) { without_route.insert(std::move(id)); }, args);
  });
  if (!read) return std::unexpected(wrapped("failed to query routes for source report: %v", read.error()));
  for (const auto& id : gone) {
    vdlog::plain::Println(
        (without_route.contains(id) ? "No route found for cargoID: " : "No route cargo found for cargoID: ") + id);
  }
  return {};
}

// The rows of the cargo of one side as the transaction `db` sees them, with
// their lines and whole routes: one row per live feedback of each cargo still
// loaded at the source's logyards on a live route, newest cargo date first
// (equal dates by cargo id); a cargo gone meanwhile makes none and its line.
store::Result<std::vector<domain::ReportRoute>> readSide(mysql::Queries& db, const Tables& t,
                                                         std::string_view source_id,
                                                         const std::vector<domain::SourceLogyard>& logyards,
                                                         const std::vector<std::string>& logyard_ids,
                                                         const std::vector<std::string>& cargo) {
  std::vector<domain::ReportRoute> rows;
  const std::string head =
      // The cargo first, by their ids, then each one's route.
      "SELECT STRAIGHT_JOIN " + std::string(kRouteColumns) + std::string(kCargoColumns) + ", " +
      std::string(kRowTailColumns) + rowsFrom(t, logyard_ids.size(), true) + " AND rc.id IN (";
  const std::string tail = ")" + rowsWhere(t) + " ORDER BY r.created_at DESC, rc.created_at DESC, rc.id";
  using Columns = decltype(std::tuple_cat(RouteColumns{}, CargoColumns{}, SourceColumns{}, FeedbackColumns{}));
  // Each row is made as it comes, its stored texts dropped once decoded; the
  // invoice snapshots (the longest) are decoded beside the statements that
  // follow.
  std::vector<std::optional<std::string>> snapshots;
  rows.reserve(cargo.size());
  snapshots.reserve(cargo.size());
  auto makeRow = [&](Columns&& c) {
    snapshots.push_back(std::move(std::get<34>(c)));
    rows.push_back(rowOf(std::move(c), t, logyards));
  };
  auto result = id_lists::forEachChunk(cargo, [&](const auto& in_list, const auto& args) -> store::Result<void> {
    return db.forEachRow<Columns>(id_lists::onIds(head, in_list, tail), makeRow, mysql::Args::of(logyard_ids), args,
                                  source_id);
  });
  if (!result) {
    return std::unexpected(
        readFailure(result.error(), "failed to query routes for source report: %v", "failed to scan row: %v"));
  }
  if (auto reported = reportGone(db, t, cargo, rows); !reported) return std::unexpected(reported.error());
  if (rows.empty()) {
    vdlog::plain::Println("[INFO] No route_cargo items found, skipping filtered assortments query");
    return rows;
  }

  std::vector<std::shared_ptr<const domain::InvoiceSnapshot>> snapshot;
  tasks::SideWork decoding([&snapshots, &snapshot] {
    snapshot.reserve(snapshots.size());
    for (const auto& stored : snapshots) snapshot.push_back(snapshotOf(stored));
  });

  // Every read of the rows must succeed: a row without its lines or its
  // route's other cargo would show a wrong share of the route's costs, or
  // none, in a table that looks whole.
  auto routes_and_lines = getRoutesAndLines(db, t, rows);
  if (!routes_and_lines) {
    vdlog::plain::Printf("[WARN] Failed to get ALL route cargo assortments: %v", routes_and_lines.error().message);
    return std::unexpected(routes_and_lines.error());
  }
  RouteLookup* whole = &routes_and_lines->routes;
  LinesByCargo* lines = &routes_and_lines->lines;

  // The rows' lines are among the routes' lines, read once for both (a
  // cargo whose route was not read has its own).
  auto row_lines = linesOfRows(db, t, rows, &*lines);
  if (!row_lines) {
    vdlog::plain::Printf("[WARN] Failed to get assortments for filtered cargo: %v", row_lines.error().message);
    return std::unexpected(row_lines.error());
  }
  decoding.wait();
  for (std::size_t i = 0; i < rows.size(); ++i) withSnapshot(rows[i], std::move(snapshot[i]));
  // Two feedback rows of one cargo: the later row takes its lines.
  std::map<std::string, std::size_t, std::less<>> by_cargo;
  for (std::size_t i = 0; i < rows.size(); ++i) by_cargo[rows[i].RouteCargoID] = i;
  for (auto& l : *row_lines) {
    auto row = by_cargo.find(l.RouteCargoID);
    if (row == by_cargo.end()) {
      vdlog::plain::Printf("[WARN] Assortment %s has unknown route_cargo_id: %s", l.ID, l.RouteCargoID);
      continue;
    }
    rows[row->second].RouteCargoAssortments.push_back(std::move(l));
  }

  // Newest cargo date first; equal dates by cargo id, so that every call answers the same order.
  domain::SortSourceReportRows(rows);
  const std::string_view no_lines =
      t.peers ? "[INFO] No assortments found for cargo %s" : "[WARN] No assortments found for cargo %s";
  // Each route's volume over all its cargo, once per route; the rows carry
  // the route without its cargo.
  std::map<std::string, std::expected<double, std::string>, std::less<>> amounts;
  for (auto& [id, route] : *whole) {
    for (auto& cargo_of_route : *route.Cargo) {
      if (auto found = lines->find(cargo_of_route.ID); found != lines->end()) {
        cargo_of_route.RouteCargoAssortments = std::move(found->second);
      } else {
        vdlog::plain::Printf(no_lines, cargo_of_route.ID);
        cargo_of_route.RouteCargoAssortments.emplace();
      }
    }
    amounts.emplace(id, domain::SumRouteAmounts(route));
    route.Cargo.reset();
  }
  for (auto& row : rows) {
    auto route = whole->find(row.RouteID);
    if (route == whole->end()) {
      vdlog::plain::Printf("[WARN] Full route not found for RouteID %s", row.RouteID);
      row.RouteAmount = domain::SumRouteAmounts(row.RouteRecord);
      continue;
    }
    row.RouteRecord = route->second;
    row.RouteAmount = amounts.at(row.RouteID);
  }
  return rows;
}

// The report's rows a batch of cargo at a time. The cargo (both sides, in
// the report's order) are read when first needed, endsWithin reading at
// most a few of each side to tell; each batch reads the rows of its cargo,
// both sides, in one transaction on a connection held only while it reads.
class SourceReportBatches final : public store::ReportRows {
 public:
  SourceReportBatches(mysql::Pool& db, std::string source_id, std::vector<domain::SourceLogyard> logyards,
                      std::size_t at_least)
      : db_(db),
        source_id_(std::move(source_id)),
        logyards_(std::move(logyards)),
        at_least_(std::max<std::size_t>(at_least, 1)) {
    for (const auto& l : logyards_) {
      logyard_ids_.push_back(l.ID);
      logyard_bytes_ += sizeof(l) + json::encode(l).value_or("").size() + l.ID.size();
    }
    read_ = logyards_.empty();  // no logyard, no cargo: nothing to read
  }

  store::Result<bool> endsWithin(std::size_t keys) override {
    if (!read_) {
      auto mirror = cargoOf(db_, kMirror, source_id_, logyard_ids_, keys + 1);
      if (!mirror) return std::unexpected(mirror.error());
      if (mirror->size() > keys) return false;
      auto own = cargoOf(db_, kOwn, source_id_, logyard_ids_, keys + 1);
      if (!own) return std::unexpected(own.error());
      if (own->size() > keys) {
        mirror_read_ = std::move(*mirror);  // all there are: not read again
        return false;
      }
      hold(std::move(*mirror), std::move(*own));
    }
    return ids_.size() - at_ <= keys;
  }

  store::Result<std::vector<domain::ReportRoute>> next(std::size_t keys) override {
    if (!read_) {
      auto mirror = mirror_read_ ? store::Result<std::vector<Cargo>>(std::move(*mirror_read_))
                                 : cargoOf(db_, kMirror, source_id_, logyard_ids_, std::nullopt);
      if (!mirror) return std::unexpected(mirror.error());
      auto own = cargoOf(db_, kOwn, source_id_, logyard_ids_, std::nullopt);
      if (!own) return std::unexpected(own.error());
      hold(std::move(*mirror), std::move(*own));
    }
    const std::size_t n = std::min(std::max(keys, at_least_), ids_.size() - at_);
    std::array<std::vector<std::string>, 2> side_ids;  // the mirror's, the own
    std::unordered_map<std::string_view, std::size_t> place;
    for (std::size_t i = at_; i < at_ + n; ++i) {
      side_ids[mirror_[i] ? 0 : 1].emplace_back(ids_[i]);
      place.emplace(ids_[i], i);
    }
    at_ += n;
    auto rows = readBatch(side_ids);
    if (!rows) return rows;
    // In the order of the keys; a cargo's rows in the order read.
    std::vector<std::size_t> order(rows->size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto at = [&](std::size_t i) {
      auto p = place.find((*rows)[i].RouteCargoID);
      return p == place.end() ? ids_.size() : p->second;
    };
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return at(a) < at(b); });
    std::vector<domain::ReportRoute> out;
    out.reserve(rows->size());
    for (std::size_t i : order) out.push_back(std::move((*rows)[i]));
    return out;
  }

  bool done() const override { return read_ && at_ >= ids_.size(); }

  std::size_t heldBytes() const override {
    std::size_t bytes =
        sizeof(*this) + source_id_.capacity() + logyard_bytes_ + ids_.heldBytes() + mirror_.capacity() / 8;
    if (mirror_read_) {
      for (const Cargo& c : *mirror_read_) bytes += sizeof(c) + c.id.capacity();
    }
    return bytes;
  }

 private:
  void hold(std::vector<Cargo> mirror, std::vector<Cargo> own) {
    for (const auto* side : {&mirror, &own}) {
      if (side->empty())
        vdlog::plain::Println("[INFO] No route_cargo items found, skipping filtered assortments query");
    }
    const std::vector<Cargo> cargo = reportOrder(std::move(mirror), std::move(own));
    mirror_.reserve(cargo.size());
    for (const Cargo& c : cargo) {
      ids_.push_back(c.id);
      mirror_.push_back(c.mirror);
    }
    ids_.shrink_to_fit();
    mirror_read_.reset();
    read_ = true;
  }

  store::Result<std::vector<domain::ReportRoute>> readBatch(const std::array<std::vector<std::string>, 2>& side_ids) {
    // Both sides from one state of the data.
    auto tx = db_.beginSnapshot();
    if (!tx.ok()) return std::unexpected(*tx.error());
    std::vector<domain::ReportRoute> rows;
    for (const bool mirror : {true, false}) {
      const auto& ids = side_ids[mirror ? 0 : 1];
      if (ids.empty()) continue;
      const Tables& t = mirror ? kMirror : kOwn;
      auto side = readSide(tx, t, source_id_, logyards_, logyard_ids_, ids);
      if (!side) {
        sideFailed(t, source_id_, side.error());
        return std::unexpected(side.error());
      }
      if (rows.empty()) {
        rows = std::move(*side);
      } else {
        std::move(side->begin(), side->end(), std::back_inserter(rows));
      }
    }
    if (auto done = tx.commit(); !done) return std::unexpected(done.error());
    return rows;
  }

  mysql::Pool& db_;
  std::string source_id_;
  std::vector<domain::SourceLogyard> logyards_;
  std::vector<std::string> logyard_ids_;
  std::size_t logyard_bytes_ = 0;
  std::size_t at_least_;
  bool read_ = false;                              // the keys are read
  std::optional<std::vector<Cargo>> mirror_read_;  // the mirror's, read whole before the own
  utils::IdPack ids_;
  std::vector<bool> mirror_;
  std::size_t at_ = 0;
};

}  // namespace detail_source_report_rows

namespace dsrr = detail_source_report_rows;

store::Result<std::unique_ptr<store::ReportRows>> GetSourceReportRows(mysql::Pool& db, std::string_view source_id,
                                                                      std::vector<domain::SourceLogyard> logyards,
                                                                      std::size_t batch) {
  return std::make_unique<dsrr::SourceReportBatches>(db, std::string(source_id), std::move(logyards), batch);
}

}  // namespace vd::sqlstore::source_report_rows
