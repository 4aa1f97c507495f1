// The source report's rows: one row per live feedback of live cargo loaded at
// the given logyards of one source, with the cargo's lines and their
// attribute names, and the whole route that carried it. The cargo and their
// dates are read first; then the rows of a chunk of those cargo at a time,
// with one main statement and a few follow-up statements on id lists; then
// the rows counted, again by their keys as they stand, deleted or not.

#include "store/sqlstore/source_report_rows.hpp"

#include <algorithm>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "domain/products.hpp"
#include "domain/source_report.hpp"
#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/id_lists.hpp"

namespace vd::sqlstore::source_report_rows {

namespace detail_source_report_rows {

// The tables one read takes its routes, cargo, feedback, lines and cars
// from, and the key columns that order rows of equal times (their key order,
// which a read of the whole list gave them).
struct Tables {
  bool peers;
  std::string_view routes, cargo, feedback, lines, cars, line_key, cargo_key;
};
constexpr Tables kOwn{
    false, "routes", "route_cargo", "route_cargo_feedback", "route_cargo_assortments", "transporter_cars",
    "id",  "rc.id"};
constexpr Tables kMirror{true,
                         "shared_routes",
                         "shared_route_cargo",
                         "shared_route_cargo_feedback",
                         "shared_route_cargo_assortments",
                         "shared_transporter_cars",
                         "id, federation_id",
                         "rc.id, rc.federation_id"};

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
    "rcf.invoice_snapshot, c.name, tc.license_plate, rcf.id";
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
using OptionalCargoColumns =
    std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
               std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
               std::optional<std::int64_t>, std::optional<bool>, std::optional<std::string>,
               std::optional<std::string>>;
using SourceColumns = std::tuple<std::string, std::string, std::string>;
using OptionalSourceColumns =
    std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>;
using FeedbackColumns = std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                                   std::optional<std::string>, std::optional<std::int64_t>, std::optional<std::string>,
                                   std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>;
using LineColumns = std::tuple<std::string, std::string, std::string, std::string, double, double, double, double,
                               std::int64_t, std::int64_t, std::int64_t>;
using AttributeColumns = std::tuple<std::string, std::string, std::int64_t, std::int64_t, std::int64_t, std::string,
                                    std::int64_t, std::string, std::string, std::string, std::string>;

// The ids in first-seen order, repeats dropped.
std::vector<std::string> distinct(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

std::string inList(std::size_t n) { return mysql::placeholders(n) + ")"; }

store::Error wrapped(std::string_view format, const store::Error& cause) {
  return store::Error{text::format(std::string(format), cause.message), cause.code};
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
store::Result<std::vector<Line>> readLines(mysql::Pool& db, const Tables& t, const std::vector<std::string>& cargo_ids,
                                           std::string_view query_error, std::string_view scan_error) {
  // A chunk of cargo at a time: each cargo's lines come in one chunk.
  const std::string head = std::string(kLineColumns) + std::string(t.lines) + " WHERE deleted_at = 0 AND cargo_id IN (";
  std::vector<Line> out;
  const auto ids = distinct(cargo_ids);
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
store::Result<void> nameLines(mysql::Pool& db, std::vector<domain::FeedbackAssortment>& lines) {
  std::vector<std::string> spec_ids, attribute_ids;
  for (const auto& l : lines) {
    if (!l.SpecificationID.empty()) spec_ids.push_back(l.SpecificationID);
    if (!l.AttributeID.empty()) attribute_ids.push_back(l.AttributeID);
  }
  spec_ids = distinct(spec_ids);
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
  attribute_ids = distinct(attribute_ids);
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

// The routes with their live cargo, newest cargo first (no lines yet).
store::Result<RouteLookup> getFullRoutesByIDs(mysql::Pool& db, const Tables& t,
                                              const std::vector<std::string>& route_ids) {
  RouteLookup out;
  // A chunk of routes at a time: each route's cargo come in one chunk.
  const std::string head = "SELECT " + std::string(kRouteColumns) + std::string(kCargoColumns) + " FROM " +
                           std::string(t.routes) + " r LEFT JOIN " + std::string(t.cargo) +
                           " rc ON rc.route_id = r.id WHERE r.id IN (";
  using Columns = decltype(std::tuple_cat(RouteColumns{}, OptionalCargoColumns{}));
  std::vector<Columns> rows;
  const auto ids = distinct(route_ids);
  auto read = id_lists::forEachChunk(ids, [&](const auto& in_list, const auto& args) -> store::Result<void> {
    const std::string tail =
        ") AND r.deleted_at = 0 AND rc.deleted_at = 0 ORDER BY r.created_at DESC, rc.created_at DESC, " +
        std::string(t.cargo_key);
    auto chunk = db.query<Columns>(id_lists::onIds(head, in_list, tail), args);
    if (!chunk) return std::unexpected(chunk.error());
    std::move(chunk->begin(), chunk->end(), std::back_inserter(rows));
    return {};
  });
  if (!read) {
    const bool scan = read.error().message.find("Scan error") != std::string::npos;
    return std::unexpected(
        wrapped(scan ? "failed to scan full route: %v" : "failed to query full routes: %v", read.error()));
  }
  for (auto& row : rows) {
    auto found = out.find(std::get<0>(row));
    if (found == out.end()) {
      domain::Route r = routeOf(routeColumns(row));
      r.Cargo.emplace();
      found = out.emplace(r.ID, std::move(r)).first;
    }
    if (!std::get<16>(row)) continue;
    domain::RouteCargo c;
    c.ID = *std::get<16>(row);
    c.RouteID = found->first;
    c.LogyardID = std::get<17>(row).value_or("");
    c.WarehouseID = std::get<18>(row).value_or("");
    c.WarehouseClientID = std::get<19>(row).value_or("");
    c.InvoiceNR = std::get<20>(row).value_or("");
    c.ParentInvoice = std::get<21>(row).value_or("");
    c.Date = std::get<22>(row).value_or(0);
    c.Fotoweb = std::get<23>(row).value_or(false);
    c.DestinationID = std::get<24>(row).value_or("");
    c.ConsumerID = std::get<25>(row).value_or("");
    found->second.Cargo->push_back(std::move(c));
  }
  return out;
}

using LinesByCargo = std::map<std::string, std::vector<domain::RouteCargoAssortment>, std::less<>>;

// The live lines of every live cargo of the routes, grouped by cargo.
store::Result<LinesByCargo> getAssortmentsForRoutes(mysql::Pool& db, const Tables& t, const RouteLookup& routes) {
  std::vector<std::string> cargo_ids;
  for (const auto& [id, route] : routes) {
    for (const auto& cargo : *route.Cargo) cargo_ids.push_back(cargo.ID);
  }
  LinesByCargo out;
  auto lines = readLines<domain::RouteCargoAssortment>(db, t, cargo_ids, "failed to query route_cargo_assortments: %v",
                                                       "failed to scan route_cargo_assortment: %v");
  if (!lines) return std::unexpected(lines.error());
  for (auto& l : *lines) out[l.RouteCargoID].push_back(std::move(l));
  return out;
}

// The live lines of the rows' cargo, named (nameLines), in the order a read
// of them by cargo gives: from the routes' lines where those hold the cargo,
// else read.
store::Result<std::vector<domain::FeedbackAssortment>> linesOfRows(mysql::Pool& db, const Tables& t,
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
// own tables); `named` joins the car and the consumer too.
std::string rowsFrom(const Tables& t, std::size_t logyards, bool named) {
  return " FROM " + std::string(t.cargo) + " rc JOIN " + std::string(t.routes) + " r ON rc.route_id = r.id " +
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

store::Error readFailure(const store::Error& e, std::string_view query_error, std::string_view scan_error) {
  const bool scan = e.message.find("Scan error") != std::string::npos;
  return wrapped(scan ? scan_error : query_error, e);
}

store::Result<std::vector<domain::SourceReportCargo>> cargoOf(mysql::Pool& db, const Tables& t,
                                                              std::string_view source_id,
                                                              const std::vector<domain::SourceLogyard>& logyards) {
  std::vector<domain::SourceReportCargo> out;
  if (logyards.empty()) return out;
  std::vector<std::string> logyard_ids;
  for (const auto& l : logyards) logyard_ids.push_back(l.ID);
  // The rows' statement with their cargo and dates only.
  const std::string sql =
      "SELECT DISTINCT STRAIGHT_JOIN rc.id, rc.date" + rowsFrom(t, logyard_ids.size(), false) + rowsWhere(t);
  auto rows = db.query<std::tuple<std::string, std::int64_t>>(sql, mysql::Args::of(logyard_ids), source_id);
  if (!rows) {
    return std::unexpected(
        readFailure(rows.error(), "failed to query routes for source report: %v", "failed to scan row: %v"));
  }
  if (rows->empty()) vdlog::plain::Println("[INFO] No route_cargo items found, skipping filtered assortments query");
  out.reserve(rows->size());
  for (auto& [id, date] : *rows) out.push_back({std::move(id), date, t.peers});
  return out;
}

std::string textOf(const std::string& s) { return s; }
std::string textOf(const std::optional<std::string>& s) { return s.value_or(""); }

// One report row from the columns of a row statement: the route's, the
// cargo's, the source's (NULL read as empty where the statement may give
// it), then those of kRowTailColumns after the source's.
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
  row.SourceRecord.ID = textOf(std::get<26>(c));
  row.SourceRecord.Code = textOf(std::get<27>(c));
  row.SourceRecord.Department = textOf(std::get<28>(c));
  const auto& snapshot = std::get<34>(c);
  if (snapshot && !snapshot->empty()) {
    domain::InvoiceSnapshot decoded;
    if (auto parsed = json::decode(*snapshot, decoded); parsed) {
      row.Snapshot = std::make_shared<const domain::InvoiceSnapshot>(std::move(decoded));
    } else {
      vdlog::plain::Printf("[WARN] Failed to parse invoice_snapshot JSON: %v", parsed.error());
    }
  }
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
  row.FeedbackID = std::get<37>(c).value_or("");
  if (auto l = std::ranges::find(logyards, row.LogyardID, &domain::SourceLogyard::ID); l != logyards.end()) {
    row.SourceLogyardRecord = *l;
  }
  row.LogyardName =
      row.Snapshot && !row.Snapshot->LogyardName.empty() ? row.Snapshot->LogyardName : row.SourceLogyardRecord.Name;
  return row;
}

store::Result<std::vector<domain::ReportRoute>> read(mysql::Pool& db, const Tables& t, std::string_view source_id,
                                                     const std::vector<domain::SourceLogyard>& logyards,
                                                     const std::vector<std::string>& cargo_ids) {
  std::vector<domain::ReportRoute> rows;
  if (logyards.empty() || cargo_ids.empty()) return rows;
  std::vector<std::string> logyard_ids;
  for (const auto& l : logyards) logyard_ids.push_back(l.ID);
  const std::vector<std::string> cargo = distinct(cargo_ids);
  const std::string head =
      // The cargo first, by their ids, then each one's route.
      "SELECT STRAIGHT_JOIN " + std::string(kRouteColumns) + std::string(kCargoColumns) + ", " +
      std::string(kRowTailColumns) + rowsFrom(t, logyard_ids.size(), true) + " AND rc.id IN (";
  const std::string tail = ")" + rowsWhere(t) + " ORDER BY r.created_at DESC, rc.created_at DESC, rc.id";
  using Columns = decltype(std::tuple_cat(RouteColumns{}, CargoColumns{}, SourceColumns{}, FeedbackColumns{}));
  // The routes the cargo ride on, with all their cargo and lines, are read
  // beside the rows.
  auto routes_read =
      std::async(std::launch::async, [&]() -> std::pair<store::Result<RouteLookup>, store::Result<LinesByCargo>> {
        const std::string ids_head =
            "SELECT DISTINCT rc.route_id FROM " + std::string(t.cargo) + " rc JOIN " + std::string(t.feedback) +
            " rcf ON rcf.cargo_id = rc.id AND rcf.deleted_at = 0 JOIN source_logyards sl ON sl.id = rc.logyard_id "
            "WHERE rc.deleted_at = 0 AND sl.source_id = ? AND rc.logyard_id IN (" +
            inList(logyard_ids.size()) + " AND rc.id IN (";
        std::vector<std::string> route_ids;
        auto ids = id_lists::forEachChunk(cargo, [&](const auto& in_list, const auto& args) -> store::Result<void> {
          auto chunk = db.query<std::string>(id_lists::onIds(ids_head, in_list, ")"), source_id,
                                             mysql::Args::of(logyard_ids), args);
          if (!chunk) return std::unexpected(chunk.error());
          std::move(chunk->begin(), chunk->end(), std::back_inserter(route_ids));
          return {};
        });
        if (!ids) {
          return {std::unexpected(wrapped("failed to query full routes: %v", ids.error())),
                  store::Result<LinesByCargo>{}};
        }
        auto whole = getFullRoutesByIDs(db, t, route_ids);
        if (!whole) return {std::move(whole), store::Result<LinesByCargo>{}};
        auto lines = getAssortmentsForRoutes(db, t, *whole);
        return {std::move(whole), std::move(lines)};
      });
  // Each row is made as it comes, its stored texts dropped once decoded.
  auto makeRow = [&](Columns&& c) { rows.push_back(rowOf(std::move(c), t, logyards)); };
  auto result = id_lists::forEachChunk(cargo, [&](const auto& in_list, const auto& args) -> store::Result<void> {
    return db.forEachRow<Columns>(id_lists::onIds(head, in_list, tail), makeRow, mysql::Args::of(logyard_ids), args,
                                  source_id);
  });
  // Every read of the rows must succeed: a row without its lines or its
  // route's other cargo would show a wrong share of the route's costs, or
  // none, in a table that looks whole.
  auto [whole, lines] = routes_read.get();
  if (!result) {
    return std::unexpected(
        readFailure(result.error(), "failed to query routes for source report: %v", "failed to scan row: %v"));
  }
  if (!whole) {
    vdlog::plain::Printf("[WARN] Failed to get full routes data: %v", whole.error().message);
    return std::unexpected(whole.error());
  }
  if (!lines) {
    vdlog::plain::Printf("[WARN] Failed to get ALL route cargo assortments: %v", lines.error().message);
    return std::unexpected(lines.error());
  }

  // The rows' lines are among the routes' lines, read once for both (a
  // cargo whose route was not read has its own).
  if (rows.empty()) {
    vdlog::plain::Println("[INFO] No route_cargo items found, skipping filtered assortments query");
  } else if (auto row_lines = linesOfRows(db, t, rows, &*lines); !row_lines) {
    vdlog::plain::Printf("[WARN] Failed to get assortments for filtered cargo: %v", row_lines.error().message);
    return std::unexpected(row_lines.error());
  } else {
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
  }

  // Newest cargo date first; equal dates by cargo id, so that every call answers the same order.
  domain::SortSourceReportRows(rows);
  const std::string_view no_lines =
      t.peers ? "[INFO] No assortments found for cargo %s" : "[WARN] No assortments found for cargo %s";
  // Each route's volume over all its cargo, once per route; the rows carry
  // the route without its cargo.
  std::map<std::string, std::expected<double, std::string>, std::less<>> amounts;
  std::set<std::string, std::less<>> named;
  for (const auto& r : rows) named.insert(r.RouteID);
  for (auto& [id, route] : *whole) {
    if (!named.contains(id)) continue;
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

// The rows of the keys as they stand, deleted or not: the cargo and its
// route, the key's feedback row joined by its id (no row: NULL columns), the
// source and consumer as the rows' statement joins them; no filter on
// liveness, logyard or source. Rows come as that statement orders them; the
// first of a cargo is its row (a cargo the mirror holds from two peers has
// two).
store::Result<std::vector<domain::ReportRoute>> readKeys(mysql::Pool& db, const Tables& t,
                                                         const std::vector<domain::SourceLogyard>& logyards,
                                                         const std::vector<domain::SourceReportKey>& keys) {
  using Columns = decltype(std::tuple_cat(RouteColumns{}, CargoColumns{}, OptionalSourceColumns{}, FeedbackColumns{}));
  std::map<std::string, domain::ReportRoute, std::less<>> by_cargo;
  for (std::size_t start = 0; start < keys.size(); start += id_lists::kChunk) {
    const std::size_t n = std::min(id_lists::kChunk, keys.size() - start);
    const std::size_t length = id_lists::paddedLength(n);
    mysql::Args feedback_ids, cargo_ids;
    for (std::size_t i = 0; i < length; ++i) {
      const domain::SourceReportKey& k = keys[start + std::min(i, n - 1)];
      feedback_ids.add(k.FeedbackID);
      cargo_ids.add(k.CargoID);
    }
    const std::string sql = "SELECT STRAIGHT_JOIN " + std::string(kRouteColumns) + std::string(kCargoColumns) + ", " +
                            std::string(kRowTailColumns) + " FROM " + std::string(t.cargo) + " rc JOIN " +
                            std::string(t.routes) + " r ON rc.route_id = r.id LEFT JOIN " + std::string(t.cars) +
                            " tc ON tc.id = r.car_id LEFT JOIN " + std::string(t.feedback) +
                            " rcf ON rcf.cargo_id = rc.id AND rcf.id IN (" + inList(length) +
                            " LEFT JOIN source_logyards sl ON sl.id = rc.logyard_id LEFT JOIN sources s ON s.id = "
                            "sl.source_id LEFT JOIN clients c ON c.id = rc.consumer_id WHERE rc.id IN (" +
                            inList(length) + " ORDER BY r.created_at DESC, rc.created_at DESC, rc.id";
    auto read = db.forEachRow<Columns>(
        sql,
        [&](Columns&& c) {
          domain::ReportRoute row = rowOf(std::move(c), t, logyards);
          auto [at, fresh] = by_cargo.try_emplace(row.RouteCargoID);
          // The key's feedback row wins over a copy without it.
          if (fresh || (at->second.FeedbackID.empty() && !row.FeedbackID.empty())) at->second = std::move(row);
        },
        feedback_ids, cargo_ids);
    if (!read) {
      return std::unexpected(
          readFailure(read.error(), "failed to query routes for source report: %v", "failed to scan row: %v"));
    }
  }

  // The keys' lines by their ids, in the order of a read by cargo.
  std::vector<std::string> line_ids;
  for (const auto& k : keys) line_ids.insert(line_ids.end(), k.LineIDs.begin(), k.LineIDs.end());
  std::vector<domain::FeedbackAssortment> lines;
  const std::string head = std::string(kLineColumns) + std::string(t.lines) + " WHERE id IN (";
  const std::string tail = ") ORDER BY cargo_id, created_at, " + std::string(t.line_key);
  auto read =
      id_lists::forEachChunk(distinct(line_ids), [&](const auto& in_list, const auto& args) -> store::Result<void> {
        auto rows = db.query<LineColumns>(id_lists::onIds(head, in_list, tail), args);
        if (!rows) return std::unexpected(rows.error());
        for (auto& r : *rows) lines.push_back(lineOf<domain::FeedbackAssortment>(std::move(r)));
        return {};
      });
  if (!read) {
    const bool scan = read.error().message.find("Scan error") != std::string::npos;
    return std::unexpected(
        wrapped(scan ? "failed to scan assortment: %v" : "failed to query assortments: %v", read.error()));
  }
  if (auto named = nameLines(db, lines); !named) return std::unexpected(named.error());
  std::map<std::pair<std::string_view, std::string_view>, const domain::FeedbackAssortment*> line_of;
  for (const auto& l : lines) line_of.try_emplace({l.RouteCargoID, l.ID}, &l);

  std::vector<domain::ReportRoute> out;
  out.reserve(keys.size());
  for (const auto& k : keys) {
    auto found = by_cargo.find(k.CargoID);
    if (found == by_cargo.end()) continue;
    domain::ReportRoute& row = found->second;
    for (const auto& id : k.LineIDs) {
      if (auto l = line_of.find({k.CargoID, id}); l != line_of.end()) row.RouteCargoAssortments.push_back(*l->second);
    }
    out.push_back(std::move(row));
    by_cargo.erase(found);
  }
  return out;
}

}  // namespace detail_source_report_rows

namespace dsrr = detail_source_report_rows;

store::Result<std::vector<domain::SourceReportCargo>> GetSourceReportCargo(
    mysql::Pool& db, std::string_view source_id, const std::vector<domain::SourceLogyard>& logyards) {
  return dsrr::cargoOf(db, dsrr::kOwn, source_id, logyards);
}

store::Result<std::vector<domain::SourceReportCargo>> GetSharedSourceReportCargo(
    mysql::Pool& db, std::string_view source_id, const std::vector<domain::SourceLogyard>& logyards) {
  return dsrr::cargoOf(db, dsrr::kMirror, source_id, logyards);
}

store::Result<std::vector<domain::ReportRoute>> GetRoutesForSourceReport(
    mysql::Pool& db, std::string_view source_id, const std::vector<domain::SourceLogyard>& logyards,
    const std::vector<std::string>& cargo_ids) {
  return dsrr::read(db, dsrr::kOwn, source_id, logyards, cargo_ids);
}

store::Result<std::vector<domain::ReportRoute>> GetRoutesForSharedSourceReport(
    mysql::Pool& db, std::string_view source_id, const std::vector<domain::SourceLogyard>& logyards,
    const std::vector<std::string>& cargo_ids) {
  return dsrr::read(db, dsrr::kMirror, source_id, logyards, cargo_ids);
}

}  // namespace vd::sqlstore::source_report_rows

namespace vd::sqlstore::source_report_rows {

store::Result<std::vector<domain::ReportRoute>> GetSourceReportRowsByKeys(
    mysql::Pool& db, bool mirror, const std::vector<domain::SourceLogyard>& logyards,
    const std::vector<domain::SourceReportKey>& keys) {
  if (keys.empty()) return std::vector<domain::ReportRoute>{};
  return dsrr::readKeys(db, mirror ? dsrr::kMirror : dsrr::kOwn, logyards, keys);
}

}  // namespace vd::sqlstore::source_report_rows
