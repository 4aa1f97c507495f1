// Waybill numbers: drawing the next number of a department's series, storing
// a number on a cargo, and telling whether a peer owns a cargo's origin.

#include "store/sqlstore/waybill_numbers.hpp"

#include <charconv>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "domain/calendar.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/sqlstore.hpp"

namespace vd::sqlstore::waybill_numbers {

namespace detail_waybill_numbers {

constexpr std::string_view kNotSet = "not-set";

constexpr std::string_view kCountPeerWarehouses =
    "SELECT COUNT(*) FROM shared_destinations WHERE id = ? AND federation_id <> ?";
constexpr std::string_view kCountPeerLogyards =
    "SELECT COUNT(*) FROM shared_source_logyards WHERE id = ? AND federation_id <> ?";
constexpr std::string_view kSelectPeerOfWarehouse =
    "SELECT federation_id FROM shared_destinations WHERE id = ? AND federation_id <> ? LIMIT 1";
constexpr std::string_view kSelectPeerOfLogyard =
    "SELECT federation_id FROM shared_source_logyards WHERE id = ? AND federation_id <> ? LIMIT 1";
constexpr std::string_view kSelectDepartmentOfWarehouseClient =
    "SELECT department_id FROM destination_clients WHERE destination_id = ? AND client_id = ? AND deleted_at = 0 "
    "LIMIT 1";
constexpr std::string_view kSelectSourceOfLogyard = "SELECT source_id FROM source_logyards WHERE id = ?";
constexpr std::string_view kSelectDepartmentOfSource = "SELECT department_id FROM sources WHERE id = ?";
constexpr std::string_view kSelectMotherDepartmentInvoices =
    "SELECT mother_department_invoices FROM invoice_settings LIMIT 1";
constexpr std::string_view kSelectParentDepartment = "SELECT parent_id FROM departments WHERE id = ?";
// The department's live series rows stay locked until the issue commits, so
// issues for one department take turns on every server of the database.
constexpr std::string_view kLockLiveSeries =
    "SELECT prefix, suffix, number_end, current_number, end_date FROM invoice_numbering "
    "WHERE department_id = ? AND deleted_at = 0 ORDER BY id FOR UPDATE";
constexpr std::string_view kAdvanceSeries =
    "UPDATE invoice_numbering SET current_number = ?, updated_at = ? WHERE department_id = ? AND deleted_at = 0";
constexpr std::string_view kLockCargoNumber = "SELECT invoice_nr FROM route_cargo WHERE id = ? FOR UPDATE";
constexpr std::string_view kSelectCargoNumber = "SELECT invoice_nr FROM route_cargo WHERE id = ?";
constexpr std::string_view kSetCargoNumber =
    "UPDATE route_cargo SET invoice_nr = ?, date = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kSetMirroredCargoNumber =
    "UPDATE shared_route_cargo SET invoice_nr = ?, date = ?, updated_at = ? WHERE id = ?";

store::Error failure(std::string text) { return store::Error{std::move(text), 0}; }

store::Result<std::int64_t> parseCounter(const std::string& text) {
  std::int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end) {
    return std::unexpected(failure("invalid decimal number \"" + text + "\""));
  }
  return v;
}

// The value with leading zeros to `width` characters; wider values keep all digits.
std::string padded(std::int64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// The department whose series numbers the origin's cargo.
store::Result<std::string> originDepartment(mysql::Pool& db, std::string_view logyard_id,
                                            std::string_view warehouse_id, std::string_view client_id) {
  store::Result<std::string> department;
  if (!warehouse_id.empty()) {
    department = db.single<std::string>(kSelectDepartmentOfWarehouseClient, warehouse_id, client_id);
  } else {
    auto source = db.single<std::string>(kSelectSourceOfLogyard, logyard_id);
    if (!source) return std::unexpected(source.error());
    department = db.single<std::string>(kSelectDepartmentOfSource, *source);
  }
  if (!department) return department;
  auto mother = db.single<bool>(kSelectMotherDepartmentInvoices);
  if (!mother) return std::unexpected(mother.error());
  if (!*mother) return department;
  return db.single<std::string>(kSelectParentDepartment, *department);
}

using SeriesRow = std::tuple<std::string, std::string, std::string, std::string, std::int64_t>;

// Stores the number on the cargo and its mirror row in `tx`, which holds the
// cargo's row, and commits.
store::Result<void> storeOnCargo(mysql::Tx& tx, std::string_view cargo_id, std::string_view number,
                                 std::int64_t now) {
  if (auto r = tx.exec(kSetCargoNumber, number, now, now, cargo_id); !r) return std::unexpected(r.error());
  if (auto r = tx.exec(kSetMirroredCargoNumber, number, now, now, cargo_id); !r) return std::unexpected(r.error());
  return tx.commit();
}

// Locks the cargo's row in `tx` and refuses a cargo that already has a number.
store::Result<void> lockUnnumbered(mysql::Tx& tx, std::string_view cargo_id) {
  auto current = tx.single<std::string>(kLockCargoNumber, cargo_id);
  if (!current) return std::unexpected(current.error());
  if (*current != kNotSet) return std::unexpected(failure("invoice number already set: " + *current));
  return {};
}

}  // namespace detail_waybill_numbers

namespace dwn = detail_waybill_numbers;

store::Result<std::string> generateNewInvoiceNumber(mysql::Pool& db, std::string_view logyard_id,
                                                    std::string_view server_id, std::string_view warehouse_id,
                                                    std::string_view client_id, std::int64_t now) {
  const bool warehouse = !warehouse_id.empty();
  auto peers = warehouse ? db.single<std::int64_t>(dwn::kCountPeerWarehouses, warehouse_id, server_id)
                         : db.single<std::int64_t>(dwn::kCountPeerLogyards, logyard_id, server_id);
  if (!peers) return std::unexpected(peers.error());
  if (*peers > 0) {
    return std::unexpected(dwn::failure(warehouse ? "federation client detected (warehouse_id=" +
                                                        std::string(warehouse_id) + ")"
                                                  : "federation client detected (logyard_id=" +
                                                        std::string(logyard_id) + ")"));
  }
  auto department = dwn::originDepartment(db, logyard_id, warehouse_id, client_id);
  if (!department) return std::unexpected(department.error());

  auto tx = db.begin();
  auto rows = tx.query<dwn::SeriesRow>(dwn::kLockLiveSeries, *department);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::unexpected(dwn::failure("no active invoice numbering for department " + *department));
  std::string number;
  for (const auto& [prefix, suffix, number_end, current_number, end_date] : *rows) {
    // A failed check keeps the advances of the rows before it.
    const auto refuse = [&](store::Error e) -> store::Result<std::string> {
      if (auto c = tx.commit(); !c) return std::unexpected(c.error());
      return std::unexpected(std::move(e));
    };
    auto current = dwn::parseCounter(current_number);
    if (!current) return refuse(current.error());
    auto end = dwn::parseCounter(number_end);
    if (!end) return refuse(end.error());
    const std::int64_t next = *current + 1;
    if (*end < next) return refuse(dwn::failure("exceeded maximum invoice number: " + number_end));
    auto day_end = domain::RigaEndOfDay(now);
    if (!day_end) return refuse(dwn::failure("failed to load Europe/Riga location: " + day_end.error()));
    if (end_date < *day_end) return refuse(dwn::failure("exceeded maximum end date"));
    const std::string counter = dwn::padded(next, current_number.size());
    if (auto r = tx.exec(dwn::kAdvanceSeries, counter, now, *department); !r) return std::unexpected(r.error());
    number = prefix + counter + suffix;
  }
  if (auto c = tx.commit(); !c) return std::unexpected(c.error());
  return number;
}

store::Result<std::string> UpdateInvoiceNumber(mysql::Pool& db, std::string_view cargo_id,
                                               std::string_view logyard_id, std::string_view server_id,
                                               std::string_view warehouse_id, std::string_view client_id) {
  const std::int64_t now = unixNow();
  auto tx = db.begin();
  if (auto locked = dwn::lockUnnumbered(tx, cargo_id); !locked) return std::unexpected(locked.error());
  // The series advances in its own transaction, committed before the cargo is written.
  auto number = generateNewInvoiceNumber(db, logyard_id, server_id, warehouse_id, client_id, now);
  if (!number) return number;
  if (auto stored = dwn::storeOnCargo(tx, cargo_id, *number, now); !stored) return std::unexpected(stored.error());
  return number;
}

store::Result<std::string> IsFederationInvoice(mysql::Pool& db, std::string_view logyard_id,
                                               std::string_view warehouse_id, std::string_view server_id,
                                               std::string_view cargo_id) {
  auto current = db.single<std::string>(dwn::kSelectCargoNumber, cargo_id);
  if (!current) return std::unexpected(current.error());
  if (*current != dwn::kNotSet) return std::unexpected(dwn::failure("invoice number already set: " + *current));
  auto peer = warehouse_id.empty() ? db.optional<std::string>(dwn::kSelectPeerOfLogyard, logyard_id, server_id)
                                   : db.optional<std::string>(dwn::kSelectPeerOfWarehouse, warehouse_id, server_id);
  if (!peer) return std::unexpected(peer.error());
  if (!*peer) return std::string();
  vdlog::plain::Println("Federation client detected with federationID:", **peer);
  return **peer;
}

store::Result<void> AddInvoiceNumberToCargo(mysql::Pool& db, std::string_view cargo_id, std::string_view number) {
  const std::int64_t now = unixNow();
  auto tx = db.begin();
  if (auto locked = dwn::lockUnnumbered(tx, cargo_id); !locked) return locked;
  return dwn::storeOnCargo(tx, cargo_id, number, now);
}

}  // namespace vd::sqlstore::waybill_numbers
