// Waybill numbers: drawing the next number of a department's series, storing
// a number on a cargo, and telling whether a peer owns a cargo's origin.

#include "store/sqlstore/waybill_numbers.hpp"

#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "domain/calendar.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/named_lock.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"

namespace vd::sqlstore::waybill_numbers {

namespace detail_waybill_numbers {

// Draws waybill numbers from a department's live `invoice_numbering` rows, stores them on cargo,
// and reads and edits those series and the settings row. A cargo can take a number only while its
// row still holds the text "not-set". The origin, a warehouse or a logyard, is resolved to a
// department, or to that department's parent when the settings ask for it. The series then
// advances in its own transaction, apart from the one that holds the cargo's row. The series half
// resolves a source to its department in a similar way, and first moves company rows to the
// company's id so that reads by department find them.
constexpr std::string_view kNotSet = "not-set";

// A row of this server's own federation id does not count, so a result above zero means some peer
// shares a warehouse with this id.
constexpr std::string_view kCountPeerWarehouses =
    "SELECT COUNT(*) FROM shared_destinations WHERE id = ? AND federation_id <> ?";
constexpr std::string_view kCountPeerLogyards =
    "SELECT COUNT(*) FROM shared_source_logyards WHERE id = ? AND federation_id <> ?";
constexpr std::string_view kSelectPeerOfWarehouse =
    "SELECT federation_id FROM shared_destinations WHERE id = ? AND federation_id <> ? LIMIT 1";
constexpr std::string_view kSelectPeerOfLogyard =
    "SELECT federation_id FROM shared_source_logyards WHERE id = ? AND federation_id <> ? LIMIT 1";
// The department belongs to the pair of warehouse and client, so one warehouse can number from
// different departments for different clients.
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
// The statement addresses the department, not one series: all its live rows receive the same
// counter text.
constexpr std::string_view kAdvanceSeries =
    "UPDATE invoice_numbering SET current_number = ?, updated_at = ? WHERE department_id = ? AND deleted_at = 0";
// FOR UPDATE keeps the row locked until the transaction ends, so the "not-set" test still holds
// when the number is written.
constexpr std::string_view kLockCargoNumber = "SELECT invoice_nr FROM route_cargo WHERE id = ? FOR UPDATE";
// The same read without a lock, for the check that writes nothing itself.
constexpr std::string_view kSelectCargoNumber = "SELECT invoice_nr FROM route_cargo WHERE id = ?";
// The cargo and its published copy.
const TwinWrite kSetCargoNumber = TwinWrite::update(
    tables::kCargo.only(&domain::RouteCargo::InvoiceNR, &domain::RouteCargo::Date, &domain::RouteCargo::UpdatedAt),
    "id = ?");

store::Error failure(std::string text) { return store::Error{std::move(text), 0}; }

// The whole text must be a number: "0042" gives 42, while "", "42a", " 42" and values outside 64
// bits are errors. Leading zeros are lost here, which is why the caller keeps the text's length
// for padding.
store::Result<std::int64_t> parseCounter(const std::string& text) {
  std::int64_t v = 0;
  const char* end = text.data() + text.size();
  // from_chars reports success after reading a valid start of the text, so `ptr` has to be
  // compared with `end` to catch trailing characters.
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // The largest value has no next number.
  if (text.empty() || ec != std::errc() || ptr != end || v == std::numeric_limits<std::int64_t>::max()) {
    return std::unexpected(failure("invalid decimal number \"" + text + "\""));
  }
  return v;
}

// The value with leading zeros to `width` characters; wider values keep all digits.
std::string padded(std::int64_t value, std::size_t width) {
  // Width 4 turns 43 into "0043"; width 2 leaves 100 as "100", so a series that outgrows its zeros
  // gets longer and loses no digit.
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// The department whose series numbers the origin's cargo.
store::Result<std::string> originDepartment(mysql::Pool& db, std::string_view logyard_id, std::string_view warehouse_id,
                                            std::string_view client_id) {
  // A warehouse id takes precedence over the logyard id. A logyard needs two steps, logyard to
  // source and source to department, while a warehouse reaches its department directly through the
  // client.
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
  // With the switch off, the origin's own department numbers the cargo; with it on, the parent's
  // series does. Only one level is climbed.
  if (!*mother) return department;
  return db.single<std::string>(kSelectParentDepartment, *department);
}

using SeriesRow = std::tuple<std::string, std::string, std::string, std::string, std::int64_t>;

// Stores the number on the cargo and its mirror row in `tx`, which holds the
// cargo's row, and commits.
store::Result<void> storeOnCargo(Publishing& pub, std::string_view cargo_id, std::string_view number) {
  // One stamp serves as both the cargo's date and its update time. The values follow the column
  // order of `kSetCargoNumber`, with the id for its WHERE clause last.
  const std::int64_t now = pub.stamp();
  if (auto r = kSetCargoNumber.write(pub.tx(), Stamp{}, number, now, now, cargo_id); !r) return r;
  return pub.commit();
}

// Locks the cargo's row in `tx` and refuses a cargo that already has a number.
store::Result<void> lockUnnumbered(mysql::Tx& tx, std::string_view cargo_id) {
  // The caller must keep `tx` open until the number is stored. A second call for the same cargo
  // then waits here, and once the first has committed it reads the new number and is refused.
  auto current = tx.single<std::string>(kLockCargoNumber, cargo_id);
  if (!current) return std::unexpected(current.error());
  if (*current != kNotSet) return std::unexpected(failure("invoice number already set: " + *current));
  return {};
}

}  // namespace detail_waybill_numbers

namespace dwn = detail_waybill_numbers;

// Returns the new number without touching the cargo. The counter is committed before the return,
// so each successful call uses up a number whether or not the caller stores it.
store::Result<std::string> generateNewInvoiceNumber(mysql::Pool& db, std::string_view logyard_id,
                                                    std::string_view server_id, std::string_view warehouse_id,
                                                    std::string_view client_id, std::int64_t now) {
  const bool warehouse = !warehouse_id.empty();
  // The peer test comes before any lock or write, so a cargo whose origin belongs to a peer is
  // refused without advancing a series.
  auto peers = warehouse ? db.single<std::int64_t>(dwn::kCountPeerWarehouses, warehouse_id, server_id)
                         : db.single<std::int64_t>(dwn::kCountPeerLogyards, logyard_id, server_id);
  if (!peers) return std::unexpected(peers.error());
  if (*peers > 0) {
    return std::unexpected(
        dwn::failure(warehouse ? "federation client detected (warehouse_id=" + std::string(warehouse_id) + ")"
                               : "federation client detected (logyard_id=" + std::string(logyard_id) + ")"));
  }
  auto department = dwn::originDepartment(db, logyard_id, warehouse_id, client_id);
  if (!department) return std::unexpected(department.error());

  auto tx = db.begin();
  // The rows are read in full before the loop, so each pass works from the counter as it stood at
  // the lock, not as an earlier pass rewrote it. With several usable rows, the number returned
  // comes from the last one by id.
  auto rows = tx.query<dwn::SeriesRow>(dwn::kLockLiveSeries, *department);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::unexpected(dwn::failure("no active invoice numbering for department " + *department));
  std::string number;
  // The first counter that does not read, when no row could be used.
  std::optional<store::Error> unreadable;
  for (const auto& [prefix, suffix, number_end, current_number, end_date] : *rows) {
    // A failed check keeps the advances of the rows before it.
    const auto refuse = [&](store::Error e) -> store::Result<std::string> {
      if (auto c = tx.commit(); !c) return std::unexpected(c.error());
      return std::unexpected(std::move(e));
    };
    // A row whose counters do not read (stored before the series edit
    // refused such texts) is passed over; the department's other rows still
    // number.
    auto current = dwn::parseCounter(current_number);
    auto end = dwn::parseCounter(number_end);
    // Both counters must read. The first error is kept and reported only if no row yields a
    // number.
    if (!current || !end) {
      if (!unreadable) unreadable = !current ? current.error() : end.error();
      continue;
    }
    // Cannot overflow, because `parseCounter` refuses the largest 64-bit value.
    const std::int64_t next = *current + 1;
    // The end number itself can still be issued: with an end of 100, a current 99 gives 100, and a
    // current 100 is refused.
    if (*end < next) return refuse(dwn::failure("exceeded maximum invoice number: " + number_end));
    auto day_end = domain::RigaEndOfDay(now);
    if (!day_end) return refuse(dwn::failure("failed to load Europe/Riga location: " + day_end.error()));
    // The series must last through the end of the current day in Riga. An end date equal to that
    // moment passes; one second earlier is refused.
    if (end_date < *day_end) return refuse(dwn::failure("exceeded maximum end date"));
    // The width comes from the stored text, so "0099" advances to "0100" and keeps its four
    // characters. The padded text is stored back, which carries the width to the next issue.
    const std::string counter = dwn::padded(next, current_number.size());
    if (auto r = tx.exec(dwn::kAdvanceSeries, counter, now, *department); !r) return std::unexpected(r.error());
    number = prefix + counter + suffix;
  }
  if (auto c = tx.commit(); !c) return std::unexpected(c.error());
  // A number built in the loop holds at least one digit, so an empty one means that every row was
  // passed over.
  if (number.empty() && unreadable) return std::unexpected(std::move(*unreadable));
  return number;
}

// Locks the cargo, draws a number and stores it. The cargo test comes first so that an already
// numbered cargo does not use up a number.
store::Result<std::string> UpdateInvoiceNumber(mysql::Pool& db, std::string_view cargo_id, std::string_view logyard_id,
                                               std::string_view server_id, std::string_view warehouse_id,
                                               std::string_view client_id) {
  auto pub = Publishing::Begin(db);
  if (!pub) return std::unexpected(pub.error());
  if (auto locked = dwn::lockUnnumbered(pub->tx(), cargo_id); !locked) return std::unexpected(locked.error());
  // The series advances in its own transaction, committed before the cargo is written.
  auto number = generateNewInvoiceNumber(db, logyard_id, server_id, warehouse_id, client_id, pub->stamp());
  // The series commit stands on its own: if storing on the cargo fails after this point, the
  // counter stays advanced and the next issue takes the following number.
  if (!number) return number;
  if (auto stored = dwn::storeOnCargo(*pub, cargo_id, *number); !stored) return std::unexpected(stored.error());
  return number;
}

// Returns the federation id of the peer that owns the origin, or an empty string when no peer
// does. An already numbered cargo is an error, so callers must tell three outcomes apart.
store::Result<std::string> IsFederationInvoice(mysql::Pool& db, std::string_view logyard_id,
                                               std::string_view warehouse_id, std::string_view server_id,
                                               std::string_view cargo_id) {
  auto current = db.single<std::string>(dwn::kSelectCargoNumber, cargo_id);
  if (!current) return std::unexpected(current.error());
  if (*current != dwn::kNotSet) return std::unexpected(dwn::failure("invoice number already set: " + *current));
  // `optional` is used because finding no peer is an ordinary answer here, distinct from a failed
  // query.
  auto peer = warehouse_id.empty() ? db.optional<std::string>(dwn::kSelectPeerOfLogyard, logyard_id, server_id)
                                   : db.optional<std::string>(dwn::kSelectPeerOfWarehouse, warehouse_id, server_id);
  if (!peer) return std::unexpected(peer.error());
  if (!*peer) return std::string();
  vdlog::plain::Println("Federation client detected with federationID:", **peer);
  return **peer;
}

// Stores a number the caller already has; no series is read or advanced. The lock and the
// "not-set" test are the same as for a drawn number, so an existing number is not overwritten.
store::Result<void> AddInvoiceNumberToCargo(mysql::Pool& db, std::string_view cargo_id, std::string_view number) {
  auto pub = Publishing::Begin(db);
  if (!pub) return std::unexpected(pub.error());
  if (auto locked = dwn::lockUnnumbered(pub->tx(), cargo_id); !locked) return locked;
  return dwn::storeOnCargo(*pub, cargo_id, number);
}

}  // namespace vd::sqlstore::waybill_numbers

// ---- Series and settings

namespace vd::sqlstore::waybill_numbers {

namespace detail_waybill_series {

using domain::InvoiceNumbering;

using domain::InvoiceSettings;

constexpr auto kSeriesColumns = tables::kInvoiceNumbering.columns();

// One row, made by its migration.
constexpr auto kSettings = mysql::Table<InvoiceSettings>::of("invoice_settings");
const std::string kSelectSettings = kSettings.select() + " LIMIT 1";
// Leaving out the id keeps an edit from changing the row's key, whatever id the caller's settings
// carry.
constexpr auto kSettingsEdit = kSettings.without(&InvoiceSettings::ID);
// There is no WHERE clause, so the update reaches the whole table; this relies on the table
// holding a single row.
const std::string kUpdateSettings = kSettingsEdit.update();
// Prefixes match byte for byte (see the department repository's prefix count).
constexpr std::string_view kCountPrefixOfOtherDepartments =
    "SELECT COUNT(*) FROM invoice_numbering WHERE prefix = ? AND CAST(prefix AS BINARY) = CAST(? AS BINARY) "
    "AND department_id <> ? AND deleted_at = 0";
// The department, the mother flag and the creation and deletion times are not in this list, so an
// edit cannot move a series to another department or revive a deleted one.
constexpr auto kSeriesEdit = tables::kInvoiceNumbering.only(
    &InvoiceNumbering::Prefix, &InvoiceNumbering::Suffix, &InvoiceNumbering::NumberStart, &InvoiceNumbering::NumberEnd,
    &InvoiceNumbering::CurrentNumber, &InvoiceNumbering::EndDate, &InvoiceNumbering::UpdatedAt);
const std::string kRewriteSeries = kSeriesEdit.update() + " WHERE id = ?";
constexpr std::string_view kRefileCompanySeries =
    "UPDATE invoice_numbering SET department_id = ? WHERE department_id = ?";
const std::string kSelectLiveSeriesByMother =
    tables::kInvoiceNumbering.select() + " WHERE mother_department = ? AND deleted_at = 0 ORDER BY created_at, id";
// The order matters: the reader by source keeps the last row, which is the one created latest,
// with the higher id deciding ties.
const std::string kSelectLiveSeriesOfDepartment =
    tables::kInvoiceNumbering.select() + " WHERE department_id = ? AND deleted_at = 0 ORDER BY created_at, id";
// When several shared rows have the same source id, the most recently updated one decides both the
// department and the federation.
constexpr std::string_view kSelectSharedSource =
    "SELECT department_id, federation_id FROM shared_sources WHERE id = ? ORDER BY updated_at DESC LIMIT 1";
// The federation id is part of the key, so the parent is taken from the same peer that shared the
// source.
constexpr std::string_view kSelectParentOfSharedDepartment =
    "SELECT parent_id FROM shared_departments WHERE id = ? AND federation_id = ?";

// Moves rows filed under the `kCompanySeriesDepartment` placeholder to the company's own id.
// Repeating it is harmless, since moved rows no longer match. Callers must refuse an empty company
// id first, or the rows would be filed under an empty department.
store::Result<void> refileCompanySeries(mysql::Pool& db, std::string_view company_id) {
  if (auto r = db.exec(kRefileCompanySeries, company_id, domain::kCompanySeriesDepartment); !r)
    return std::unexpected(r.error());
  return {};
}

// The pointer refers into the caller's list and lasts only as long as that list is alive and
// unchanged; null means the id is not in it.
const domain::Department* findDepartment(const std::vector<domain::Department>& list, std::string_view id) {
  for (const auto& d : list)
    if (d.ID == id) return &d;
  return nullptr;
}

store::Error emptyCompany() { return store::Error{"companyID is empty", 0}; }

// The department whose series numbers the waybills of the source.
store::Result<std::string> sourceDepartment(mysql::Pool& db, std::string_view source_id, std::string_view company_id,
                                            std::string_view client_type) {
  if (client_type == "local") {
    // Refiling must come before the lookup, because the department found below may be the company
    // itself, whose series could still sit under the placeholder.
    if (auto r = refileCompanySeries(db, company_id); !r) return std::unexpected(r.error());
    auto department = db.single<std::string>(detail_waybill_numbers::kSelectDepartmentOfSource, source_id);
    if (!department) return department;
    auto settings = GetInvoiceNumberingSettings(db);
    if (!settings) return std::unexpected(settings.error());
    if (!settings->MotherDepartmentInvoices) return department;
    return db.single<std::string>(detail_waybill_numbers::kSelectParentDepartment, *department);
  }
  // A peer's source is resolved through the shared tables, but whether to climb to the parent is
  // decided by this server's own settings.
  if (client_type == "federation") {
    auto source = db.single<std::tuple<std::string, std::string>>(kSelectSharedSource, source_id);
    if (!source) return std::unexpected(source.error());
    auto& [department, federation] = *source;
    auto settings = GetInvoiceNumberingSettings(db);
    if (!settings) return std::unexpected(settings.error());
    if (!settings->MotherDepartmentInvoices) return department;
    return db.single<std::string>(kSelectParentOfSharedDepartment, department, federation);
  }
  // Any other client type gives an empty department id and not an error; the caller goes on to
  // query with it.
  return std::string();
}

}  // namespace detail_waybill_series

namespace dws = detail_waybill_series;

// A missing row is reported as an error and not replaced by defaults, so callers never number
// under settings that were not stored.
store::Result<domain::InvoiceSettings> GetInvoiceNumberingSettings(mysql::Pool& db) {
  auto row = db.optional(dws::kSettings.columns(), dws::kSelectSettings);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(store::Error{"no invoice settings found", 0});
  return std::move(**row);
}

store::Result<void> UpdateInvoiceSettings(mysql::Pool& db, const domain::InvoiceSettings& settings) {
  // Works on a copy because the update time is set here; the time passed in by the caller is
  // ignored.
  domain::InvoiceSettings stored = settings;
  stored.UpdatedAt = unixNow();
  auto r = db.exec(dws::kUpdateSettings, dws::kSettingsEdit.values(stored));
  if (!r) return std::unexpected(r.error());
  return {};
}

// Rewrites one series by its id, provided no other department has a live series with the same
// prefix. The department's own series may share a prefix.
store::Result<void> UpdateInvoiceNumberingSettings(mysql::Pool& db, const domain::InvoiceNumbering& series) {
  auto conn = db.connection();
  if (!conn) return std::unexpected(conn.error());
  // The test and the rewrite form one step with every other prefix write.
  NamedLock lock(*conn, std::string(kSeriesPrefixLock), std::string(kSeriesPrefixLockBusy));
  if (auto r = lock.acquire(); !r) return std::unexpected(r.error());
  // The prefix is bound twice, once for the column's own comparison and once for the exact bytes,
  // so "ab" elsewhere does not block "AB".
  auto taken = conn->scalar<std::int64_t>(dws::kCountPrefixOfOtherDepartments, series.Prefix, series.Prefix,
                                          series.DepartmentID);
  if (!taken) return std::unexpected(taken.error());
  if (*taken > 0)
    return std::unexpected(store::Error{"invoice numbering with prefix " + series.Prefix + " already exists", 0});
  domain::InvoiceNumbering stored = series;
  stored.UpdatedAt = unixNow();
  // The edited values come first, in the order of `kSeriesEdit`, and the id fills the WHERE
  // clause.
  auto r = conn->exec(dws::kRewriteSeries, dws::kSeriesEdit.values(stored), stored.ID);
  if (!r) return std::unexpected(r.error());
  return {};
}

// Lists the live series with the given mother flag, oldest first. A series whose department is not
// in `departments` is still listed, without a name set from it.
store::Result<std::vector<domain::InvoiceNumbering>> GetInvoiceNumbering(
    mysql::Pool& db, const std::vector<domain::Department>& departments, bool mother_department,
    std::string_view company_id) {
  if (company_id.empty()) return std::unexpected(dws::emptyCompany());
  if (auto r = dws::refileCompanySeries(db, company_id); !r) return std::unexpected(r.error());
  auto rows = db.query(dws::kSeriesColumns, dws::kSelectLiveSeriesByMother, mother_department);
  if (!rows) return std::unexpected(rows.error());
  std::vector<domain::InvoiceNumbering> out;
  for (auto& row : *rows) {
    // The example shows the counter as stored, not the next one: prefix "A-", current "0007" and
    // suffix "/X" give "A-0007/X", while the next issue would be "A-0008/X".
    row.Example = row.Prefix + row.CurrentNumber + row.Suffix;
    vdlog::plain::Println(row.DepartmentID);
    if (const auto* d = dws::findDepartment(departments, row.DepartmentID)) {
      // A peer's department: its series is the peer's to list.
      if (!d->FederationName.empty()) continue;
      row.DepartmentName = d->Name;
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Returns one series for the source's department. Unlike the list, it keeps a peer's department
// and fills in its federation name.
store::Result<domain::InvoiceNumbering> GetInvoiceNumberingBySourceID(
    mysql::Pool& db, const std::vector<domain::Department>& departments, std::string_view source_id,
    std::string_view company_id, std::string_view client_type) {
  if (company_id.empty()) return std::unexpected(dws::emptyCompany());
  auto department = dws::sourceDepartment(db, source_id, company_id, client_type);
  if (!department) return std::unexpected(department.error());
  auto rows = db.query(dws::kSeriesColumns, dws::kSelectLiveSeriesOfDepartment, *department);
  if (!rows) return std::unexpected(rows.error());
  // Stays default-constructed when the department has no live series, so an empty result is a
  // success and callers must check its fields.
  domain::InvoiceNumbering out;
  for (auto& row : *rows) {
    row.Example = row.Prefix + row.CurrentNumber + row.Suffix;
    if (const auto* d = dws::findDepartment(departments, row.DepartmentID)) {
      row.DepartmentName = d->Name;
      row.FederationName = d->FederationName;
    }
    // Each row replaces the one before, so the latest created series is returned.
    out = std::move(row);
  }
  return out;
}

}  // namespace vd::sqlstore::waybill_numbers
