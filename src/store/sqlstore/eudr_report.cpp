// The EUDR balance report: the registered amounts of the live source codes
// and active warehouse codes, and the volumes of the own and the connected
// peers' cargo whose feedback names EUDR numbers.

#include "store/sqlstore/eudr_report.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "domain/bounds.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::sqlstore::eudr_report {

namespace detail_eudr_report_sql {

// A stored amount of 0 is a code entered without one: it adds neither
// amount nor name. Oldest first, so that names come in the order entered.
// The owner's name is empty when the owner is gone or deleted; the BINARY
// test keeps the match byte for byte (the key alone ignores case).
constexpr std::string_view kSelectSourceCodes =
    "SELECT e.eudr_nr, e.eudr_amount, COALESCE(s.property, '') FROM source_eudr_codes e "
    "LEFT JOIN sources s ON s.id = e.source_id AND BINARY s.id = e.source_id AND s.deleted_at = 0 "
    "WHERE e.deleted_at = 0 AND e.eudr_amount IS NOT NULL AND e.eudr_amount <> 0 ORDER BY e.created_at, e.id";
constexpr std::string_view kSelectWarehouseCodes =
    "SELECT e.eudr_nr, e.eudr_amount, COALESCE(d.name, '') FROM warehouse_eudr_codes e "
    "LEFT JOIN destinations d ON d.id = e.warehouse_id AND BINARY d.id = e.warehouse_id AND d.deleted_at = 0 "
    "WHERE e.deleted_at = 0 AND e.is_active = 1 AND e.eudr_amount IS NOT NULL AND e.eudr_amount <> 0 "
    "ORDER BY e.created_at, e.id";

// One row per live assortment of a live cargo with live feedback naming
// EUDR numbers, with the line's three volumes (EudrCarriedVolume counts them).
#define VD_EUDR_VOLUMES "a.amount, a.amount_loaded, a.amount_accepted"
#define VD_EUDR_REPORT_CARGO(cargo, feedback, assortments, extra)                                                      \
  "SELECT f.eudr_ids, " VD_EUDR_VOLUMES " FROM " cargo                                                                 \
  " c "                                                                                                                \
  "JOIN " feedback " f ON f.cargo_id = c.id JOIN " assortments                                                         \
  " a ON a.cargo_id = c.id "                                                                                           \
  "WHERE c.deleted_at = 0 AND f.deleted_at = 0 AND a.deleted_at = 0 AND f.eudr_ids IS NOT NULL AND "                   \
  "TRIM(f.eudr_ids) <> '' AND TRIM(f.eudr_ids) <> '[]'" extra
// The own rows come from the feedback rows that name numbers only, found
// through the index over `eudr_list` (the list itself, or '' when too long
// for the index: read from the row), feedback by feedback and line by line,
// the order in which a walk of the whole feedback table gave them.
#define VD_EUDR_OWN_CARGO(list, which)                                                                                 \
  "SELECT f.id AS feedback_id, a.id AS line_id, " list " AS ids, " VD_EUDR_VOLUMES                                     \
  " "                                                                                                                  \
  "FROM route_cargo_feedback f JOIN route_cargo c ON c.id = f.cargo_id "                                               \
  "JOIN route_cargo_assortments a ON a.cargo_id = c.id "                                                               \
  "WHERE c.deleted_at = 0 AND f.deleted_at = 0 AND a.deleted_at = 0 AND f.eudr_list " which

constexpr std::string_view kSelectOwnCargo =
    "SELECT d.ids, d.amount, d.amount_loaded, d.amount_accepted "
    "FROM (" VD_EUDR_OWN_CARGO("f.eudr_list", "<> ''") " UNION ALL " VD_EUDR_OWN_CARGO("f.eudr_ids", "= ''") ") d "
    "ORDER BY d.feedback_id, d.line_id";
constexpr std::string_view kSelectPeerCargo =
    VD_EUDR_REPORT_CARGO("shared_route_cargo", "shared_route_cargo_feedback", "shared_route_cargo_assortments",
                         " AND f.federation_id <> ? AND f.connected_federation_id = ?");
#undef VD_EUDR_VOLUMES
#undef VD_EUDR_REPORT_CARGO
#undef VD_EUDR_OWN_CARGO

using CodeRow = std::tuple<std::string, std::optional<double>, std::string>;
using CargoRow = std::tuple<std::optional<std::string>, double, double, double>;

store::Error wrapped(std::string_view step, const store::Error& cause) {
  return store::Error{std::string(step) + cause.message, cause.code};
}

store::Result<std::vector<domain::EudrCodeAmount>> codes(mysql::Pool& db, std::string_view sql, std::string_view what) {
  auto rows = db.query<CodeRow>(sql);
  if (!rows) return std::unexpected(wrapped("fetch " + std::string(what) + ": ", rows.error()));
  std::vector<domain::EudrCodeAmount> out;
  for (auto& [number, amount, owner] : *rows) {
    // A volume no sum can carry (stored before writes were bounded, or a
    // peer's as it came) leaves its code out, as the balances do.
    if (amount && domain::VolumesWithin({*amount})) out.push_back({std::move(number), *amount, std::move(owner)});
  }
  return out;
}

void addDispatches(std::vector<domain::EudrDispatch>& out, std::vector<CargoRow>&& rows) {
  for (auto& [ids, amount, loaded, accepted] : rows) {
    // So is a line holding such a volume.
    if (!domain::VolumesWithin({amount, loaded, accepted})) continue;
    const double volume = domain::EudrCarriedVolume(amount, loaded, accepted);
    if (!(volume > 0)) continue;
    domain::EudrDispatch dispatch;
    dispatch.Volume = volume;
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
  auto source_codes = d::codes(db, d::kSelectSourceCodes, "source_eudr_codes");
  if (!source_codes) return std::unexpected(source_codes.error());
  auto warehouse_codes = d::codes(db, d::kSelectWarehouseCodes, "warehouse_eudr_codes");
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
