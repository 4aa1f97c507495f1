// The EUDR balance report: the registered amounts of the live source codes
// and active warehouse codes, and the volumes of the own and the connected
// peers' cargo whose feedback names EUDR numbers.

#include "store/sqlstore/eudr_report.hpp"

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::sqlstore::eudr_report {

namespace detail_eudr_report_sql {

constexpr std::string_view kSelectSourceNames = "SELECT id, property FROM sources WHERE deleted_at = 0";
constexpr std::string_view kSelectDestinationNames = "SELECT id, name FROM destinations WHERE deleted_at = 0";
// A stored amount of 0 is a code entered without one: it adds neither
// amount nor name. Oldest first, so that names come in the order entered.
constexpr std::string_view kSelectSourceCodes =
    "SELECT eudr_nr, eudr_amount, source_id FROM source_eudr_codes "
    "WHERE deleted_at = 0 AND eudr_amount IS NOT NULL AND eudr_amount <> 0 ORDER BY created_at, id";
constexpr std::string_view kSelectWarehouseCodes =
    "SELECT eudr_nr, eudr_amount, warehouse_id FROM warehouse_eudr_codes "
    "WHERE deleted_at = 0 AND is_active = 1 AND eudr_amount IS NOT NULL AND eudr_amount <> 0 "
    "ORDER BY created_at, id";

// One row per live assortment of a live cargo with live feedback naming
// EUDR numbers; the volume carried: planned until loaded, loaded until
// accepted.
#define VD_EUDR_REPORT_CARGO(cargo, feedback, assortments, extra)                                              \
  "SELECT f.eudr_ids, CASE WHEN a.amount_loaded = -1 THEN a.amount WHEN a.amount_accepted = -1 "              \
  "THEN a.amount_loaded ELSE a.amount_accepted END FROM " cargo " c "                                         \
  "JOIN " feedback " f ON f.cargo_id = c.id JOIN " assortments " a ON a.cargo_id = c.id "                     \
  "WHERE c.deleted_at = 0 AND f.deleted_at = 0 AND a.deleted_at = 0 AND f.eudr_ids IS NOT NULL AND "         \
  "TRIM(f.eudr_ids) <> '' AND TRIM(f.eudr_ids) <> '[]'" extra

constexpr std::string_view kSelectOwnCargo =
    VD_EUDR_REPORT_CARGO("route_cargo", "route_cargo_feedback", "route_cargo_assortments", "");
constexpr std::string_view kSelectPeerCargo =
    VD_EUDR_REPORT_CARGO("shared_route_cargo", "shared_route_cargo_feedback", "shared_route_cargo_assortments",
                         " AND f.federation_id <> ? AND f.connected_federation_id = ?");
#undef VD_EUDR_REPORT_CARGO

using NameRow = std::tuple<std::string, std::string>;
using CodeRow = std::tuple<std::string, std::optional<double>, std::string>;
using CargoRow = std::tuple<std::optional<std::string>, std::optional<double>>;

store::Error wrapped(std::string_view step, const store::Error& cause) {
  return store::Error{std::string(step) + cause.message, cause.code};
}

store::Result<std::map<std::string, std::string>> names(mysql::Pool& db, std::string_view sql,
                                                        std::string_view what) {
  auto rows = db.query<NameRow>(sql);
  if (!rows) return std::unexpected(wrapped("fetch " + std::string(what) + ": ", rows.error()));
  std::map<std::string, std::string> out;
  for (auto& [id, name] : *rows) out.emplace(std::move(id), std::move(name));
  return out;
}

store::Result<std::vector<domain::EudrCodeAmount>> codes(mysql::Pool& db, std::string_view sql, std::string_view what,
                                                         const std::map<std::string, std::string>& owners) {
  auto rows = db.query<CodeRow>(sql);
  if (!rows) return std::unexpected(wrapped("fetch " + std::string(what) + ": ", rows.error()));
  std::vector<domain::EudrCodeAmount> out;
  for (auto& [number, amount, owner] : *rows) {
    if (!amount) continue;
    auto name = owners.find(owner);
    out.push_back({std::move(number), *amount, name == owners.end() ? std::string() : name->second});
  }
  return out;
}

void addDispatches(std::vector<domain::EudrDispatch>& out, std::vector<CargoRow>&& rows) {
  for (auto& [ids, volume] : rows) {
    if (!volume || !(*volume > 0)) continue;
    domain::EudrDispatch dispatch;
    dispatch.Volume = *volume;
    const std::string raw = ids.value_or("");
    if (auto decoded = json::decode(raw, dispatch.Numbers); !decoded) {
      vdlog::plain::Printf("Bad eudr_ids JSON: %v raw=%v", decoded.error(), raw);
      continue;
    }
    out.push_back(std::move(dispatch));
  }
}

}  // namespace detail_eudr_report_sql

store::Result<std::vector<domain::ReportEudrBalance>> GetAllUpdatedEudrBalances(mysql::Pool& db,
                                                                                 std::string_view federation_id) {
  namespace d = detail_eudr_report_sql;
  auto sources = d::names(db, d::kSelectSourceNames, "sources");
  if (!sources) return std::unexpected(sources.error());
  auto destinations = d::names(db, d::kSelectDestinationNames, "destinations");
  if (!destinations) return std::unexpected(destinations.error());
  auto source_codes = d::codes(db, d::kSelectSourceCodes, "source_eudr_codes", *sources);
  if (!source_codes) return std::unexpected(source_codes.error());
  auto warehouse_codes = d::codes(db, d::kSelectWarehouseCodes, "warehouse_eudr_codes", *destinations);
  if (!warehouse_codes) return std::unexpected(warehouse_codes.error());

  std::vector<domain::EudrDispatch> dispatches;
  auto own = db.query<d::CargoRow>(d::kSelectOwnCargo);
  if (!own) return std::unexpected(d::wrapped("fetch route_cargo: ", own.error()));
  d::addDispatches(dispatches, std::move(*own));
  auto peers = db.query<d::CargoRow>(d::kSelectPeerCargo, federation_id, federation_id);
  if (!peers) return std::unexpected(d::wrapped("fetch shared_route_cargo: ", peers.error()));
  d::addDispatches(dispatches, std::move(*peers));
  return domain::EudrBalances(*source_codes, *warehouse_codes, dispatches);
}

}  // namespace vd::sqlstore::eudr_report
