// EUDR codes of sources and warehouse invoices, the links of source codes to
// licences and permits, and the two EUDR balances over route cargo and the
// receivers' feedback.

#include "store/sqlstore/eudr.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "domain/bounds.hpp"
#include "domain/eudr_report.hpp"
#include "platform/json/record.hpp"
#include "store/destination_store.hpp"
#include "store/sqlstore/mirror.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::eudr {

namespace detail_eudr {

using E = domain::Eudr;

// ---- source_eudr_codes (read oldest first, so that the first entered of
// numbers that differ only in case and blanks is the one kept)
constexpr auto kSourceCodeColumns = mysql::Columns<E>::only(&E::ID, &E::SourceID, &E::EudrNumber, &E::EudrAmount,
                                                            &E::CreatedAt, &E::UpdatedAt, &E::DeletedAt);
// deleted_at = 0 marks a row as live throughout these tables, so a new code starts live.
constexpr std::string_view kInsertSourceCode =
    "INSERT INTO source_eudr_codes (id, source_id, eudr_nr, eudr_amount, created_at, updated_at, deleted_at) "
    "VALUES (?, ?, ?, ?, ?, ?, 0)";
// Changes number and amount only; the code stays with its source, and a deleted code is left
// alone.
constexpr std::string_view kUpdateSourceCode =
    "UPDATE source_eudr_codes SET eudr_nr = ?, eudr_amount = ?, updated_at = ? WHERE id = ? AND deleted_at = 0";
// Marks the row instead of removing it, so kSelectEverySourceCode can still return it.
constexpr std::string_view kDeleteSourceCode = "UPDATE source_eudr_codes SET deleted_at = ? WHERE id = ?";
// id breaks ties between codes created at the same time, which keeps the choice of the "first"
// code the same from one read to the next.
constexpr std::string_view kSelectLiveSourceCodes =
    "SELECT id, source_id, eudr_nr, eudr_amount, created_at, updated_at, deleted_at FROM source_eudr_codes "
    "WHERE source_id = ? AND deleted_at = 0 ORDER BY created_at, id";
// Deleted codes are included, so when numbers repeat, an older deleted code can be the one that is
// kept.
constexpr std::string_view kSelectEverySourceCode =
    "SELECT id, source_id, eudr_nr, eudr_amount, created_at, updated_at, deleted_at FROM source_eudr_codes "
    "WHERE source_id = ? ORDER BY created_at, id";
constexpr std::string_view kSelectLiveNumbers =
    "SELECT eudr_nr FROM source_eudr_codes WHERE source_id = ? AND deleted_at = 0 ORDER BY created_at, id";
constexpr std::string_view kSelectLiveMirrorNumbers =
    "SELECT eudr_nr FROM shared_source_eudr_codes WHERE source_id = ? AND deleted_at = 0 ORDER BY created_at, id";
constexpr std::string_view kLockSourceCode = "SELECT id FROM source_eudr_codes WHERE id = ? FOR UPDATE";

// ---- eudr_code_relation
constexpr std::string_view kEndLinksOfCode =
    "UPDATE eudr_code_relation SET deleted_at = ? WHERE eudr_code_id = ? AND deleted_at = 0";
// Followed by the placeholders of the code ids and ")".
constexpr std::string_view kSelectLinksOfCodesPrefix =
    "SELECT eudr_code_id, license_id, permit_id FROM eudr_code_relation WHERE deleted_at = 0 AND eudr_code_id IN (";
// Returns the row ids as well, because the update ends links one row at a time, and locks the rows
// until its transaction finishes.
constexpr std::string_view kLockLinksOfCode =
    "SELECT id, license_id, permit_id FROM eudr_code_relation WHERE eudr_code_id = ? AND deleted_at = 0 FOR UPDATE";
constexpr std::string_view kSelectLinksOfCode =
    "SELECT license_id, permit_id FROM eudr_code_relation WHERE eudr_code_id = ? AND deleted_at = 0";
constexpr std::string_view kInsertLink =
    "INSERT INTO eudr_code_relation (id, eudr_code_id, license_id, permit_id, created_at, updated_at, deleted_at) "
    "VALUES (?, ?, ?, ?, ?, ?, 0)";
// Ends a single link by its row id, while kEndLinksOfCode ends all live links of a code when the
// code itself is deleted.
constexpr std::string_view kEndLink = "UPDATE eudr_code_relation SET deleted_at = ?, updated_at = ? WHERE id = ?";

// ---- warehouse_eudr_codes
const std::string kInsertWarehouseCode = tables::kWarehouseEudrCodes.insert();
// Takes the pair from any one live row, which relies on all codes of an invoice belonging to the
// same warehouse and client.
constexpr std::string_view kSelectInvoicePair =
    "SELECT warehouse_id, client_id FROM warehouse_eudr_codes WHERE warehouse_invoice_id = ? AND deleted_at = 0 "
    "LIMIT 1";
// Covers the codes of all the pair's invoices, not just the one being switched, since the rule of
// one active invoice applies to the pair.
constexpr std::string_view kLockPairCodes =
    "SELECT id, is_active FROM warehouse_eudr_codes WHERE warehouse_id = ? AND client_id = ? AND deleted_at = 0 "
    "FOR UPDATE";
// Switches all live codes of the invoice together.
constexpr std::string_view kSwitchInvoiceCodes =
    "UPDATE warehouse_eudr_codes SET is_active = ?, updated_at = ? WHERE warehouse_invoice_id = ? AND deleted_at = 0";
constexpr std::string_view kSelectInvoiceActive =
    "SELECT is_active FROM warehouse_eudr_codes WHERE warehouse_invoice_id = ? AND deleted_at = 0 LIMIT 1";

// ---- The balances: one statement set per table family. The family is
// chosen from these two fixed sets only.

// The three volumes of a line, summed as it carried them (EudrCarriedVolume)
// where a line holding a volume no sum can carry is left out.
#define VD_EUDR_LINE_VOLUMES "SELECT a.amount, a.amount_loaded, a.amount_accepted FROM "

// Each live assortment of a live cargo counts once, however many live
// feedback rows its cargo has.
#define VD_EUDR_SOURCE_USED(cargo, feedback, assortments)                                                              \
  VD_EUDR_LINE_VOLUMES assortments                                                                                     \
      " a WHERE a.deleted_at = 0 AND a.cargo_id IN "                                                                   \
      "(SELECT c.id FROM " cargo                                                                                       \
      " c WHERE c.logyard_id = ? AND c.deleted_at = 0 AND EXISTS "                                                     \
      "(SELECT 1 FROM " feedback                                                                                       \
      " f WHERE f.cargo_id = c.id AND f.deleted_at = 0 AND f.eudr_ids IS NOT NULL AND "                                \
      "TRIM(f.eudr_ids) <> '' AND TRIM(f.eudr_ids) <> '[]'))"

// Binds warehouse, client and the feedback text. The casts to BINARY compare byte by byte, so the
// column's collation cannot treat texts that differ in case as equal. As with the source balance,
// EXISTS keeps several feedback rows from counting a line twice.
#define VD_EUDR_WAREHOUSE_TAKEN(cargo, feedback, assortments)                                                          \
  VD_EUDR_LINE_VOLUMES assortments                                                                                     \
      " a WHERE a.deleted_at = 0 AND a.cargo_id IN "                                                                   \
      "(SELECT c.id FROM " cargo                                                                                       \
      " c WHERE c.logyard_id = 'warehouse' AND c.warehouse_id = ? AND "                                                \
      "c.warehouse_client_id = ? AND c.deleted_at = 0 AND EXISTS "                                                     \
      "(SELECT 1 FROM " feedback                                                                                       \
      " f WHERE f.cargo_id = c.id AND f.deleted_at = 0 AND "                                                           \
      "CAST(f.eudr_ids AS BINARY) = CAST(? AS BINARY)))"

// The two statements take different keys: declared binds the source id, used binds the logyard id.
struct SourceBalanceStatements {
  std::string_view declared;
  std::string_view used;
};
// The macros join string literals at compile time, so table names never come from run-time input.
// This set reads the own tables; kMirrorSourceBalance is the same pair over the shared_ tables.
constexpr SourceBalanceStatements kOwnSourceBalance{
    "SELECT eudr_amount FROM source_eudr_codes WHERE source_id = ? AND deleted_at = 0",
    VD_EUDR_SOURCE_USED("route_cargo", "route_cargo_feedback", "route_cargo_assortments"),
};
constexpr SourceBalanceStatements kMirrorSourceBalance{
    "SELECT eudr_amount FROM shared_source_eudr_codes WHERE source_id = ? AND deleted_at = 0",
    VD_EUDR_SOURCE_USED("shared_route_cargo", "shared_route_cargo_feedback", "shared_route_cargo_assortments"),
};

// active and booked bind warehouse and client; taken binds those two and then the feedback text.
struct WarehouseStatements {
  std::string_view active;
  std::string_view booked;
  std::string_view taken;
};
// With several active rows, LIMIT 1 without an order returns any one of them.
#define VD_EUDR_ACTIVE_OF(codes)                                                                                       \
  "SELECT eudr_nr FROM " codes                                                                                         \
  " WHERE warehouse_id = ? AND client_id = ? AND is_active = 1 AND deleted_at = 0 "                                    \
  "LIMIT 1"
// The number is not part of the condition, because the caller compares trimmed numbers itself.
#define VD_EUDR_BOOKED_OF(codes)                                                                                       \
  "SELECT eudr_nr, eudr_amount FROM " codes                                                                            \
  " WHERE warehouse_id = ? AND client_id = ? AND is_active = 1 AND "                                                   \
  "deleted_at = 0"
constexpr WarehouseStatements kOwnWarehouse{
    VD_EUDR_ACTIVE_OF("warehouse_eudr_codes"),
    VD_EUDR_BOOKED_OF("warehouse_eudr_codes"),
    VD_EUDR_WAREHOUSE_TAKEN("route_cargo", "route_cargo_feedback", "route_cargo_assortments"),
};
constexpr WarehouseStatements kMirrorWarehouse{
    VD_EUDR_ACTIVE_OF("shared_warehouse_eudr_codes"),
    VD_EUDR_BOOKED_OF("shared_warehouse_eudr_codes"),
    VD_EUDR_WAREHOUSE_TAKEN("shared_route_cargo", "shared_route_cargo_feedback", "shared_route_cargo_assortments"),
};

#undef VD_EUDR_LINE_VOLUMES
#undef VD_EUDR_SOURCE_USED
#undef VD_EUDR_WAREHOUSE_TAKEN
#undef VD_EUDR_ACTIVE_OF
#undef VD_EUDR_BOOKED_OF

// The declared volumes of codes, each within its bound.
double declaredSum(const std::vector<double>& amounts) {
  double sum = 0;
  for (double amount : amounts) {
    // An amount outside the bound is skipped instead of failing the balance or distorting the sum.
    if (domain::VolumesWithin({amount})) sum += amount;
  }
  return sum;
}

using LineVolumes = std::tuple<double, double, double>;

// The volumes the lines carried, each line's volumes within their bound.
double carriedSum(const std::vector<LineVolumes>& lines) {
  double sum = 0;
  for (const auto& [amount, loaded, accepted] : lines) {
    // A line counts whole or not at all: one volume out of bounds drops the line even if the other
    // two are fine.
    if (domain::VolumesWithin({amount, loaded, accepted})) sum += domain::EudrCarriedVolume(amount, loaded, accepted);
  }
  return sum;
}

std::string trimmed(std::string_view s) {
  // Takes unsigned char because std::isspace is undefined for negative char values other than EOF.
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(s.begin(), s.end(), blank);
  // base() turns the reverse position into the one just past the last non-blank character. For "
  // A1 ", first is 1 and last is 3, which gives "A1".
  auto last = std::find_if_not(s.rbegin(), s.rend(), blank).base();
  // In an all-blank string, first is the end and last is the beginning, so the test fails and the
  // result is empty instead of an inverted range.
  return first < last ? std::string(first, last) : std::string();
}

// Gives the form in which numbers are compared, not shown: " Ab1 " and "AB1" both become "ab1".
// Blanks inside the number are kept.
std::string numberKey(std::string_view number) {
  std::string key = trimmed(number);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  return key;
}

// Adds no separator, so each step text passed in must end with its own ": ".
store::Error wrapped(std::string_view step, const store::Error& cause) {
  return store::Error{std::string(step) + cause.message, cause.code};
}

using LinkRow = std::tuple<std::optional<std::string>, std::optional<std::string>>;

// NULL and an empty string both mean that the link has no such id.
bool filled(const std::optional<std::string>& id) { return id && !id->empty(); }

// A row that holds both ids adds to both lists, so the lists need not be of equal length or match
// by position.
domain::EudrLinks linksOf(const std::vector<LinkRow>& rows) {
  domain::EudrLinks links;
  for (const auto& [license, permit] : rows) {
    if (filled(license)) links.LicenseIDs.push_back(*license);
    if (filled(permit)) links.PermitIDs.push_back(*permit);
  }
  return links;
}

}  // namespace detail_eudr

namespace d = detail_eudr;

// Cuts at the first colon, so an id may itself contain colons: "license:a:b" gives "license" and
// "a:b". Without a colon, both parts come back empty.
std::pair<std::string, std::string> splitRelationKey(std::string_view key) {
  const auto colon = key.find(':');
  if (colon == std::string_view::npos) return {};
  return {std::string(key.substr(0, colon)), std::string(key.substr(colon + 1))};
}

// ---- Source codes

store::Result<domain::Eudr> CreateSourceEudr(mysql::Pool& db, std::string_view source_id, std::string_view eudr_nr,
                                             double eudr_amount) {
  return PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) -> store::Result<domain::Eudr> {
    domain::Eudr e;
    e.ID = utils::NewID();
    e.SourceID = source_id;
    e.EudrNumber = eudr_nr;
    e.EudrAmount = eudr_amount;
    e.CreatedAt = now;
    e.UpdatedAt = now;
    // Binds the same stamp that was put into e, so the returned code shows the times that were
    // stored.
    if (auto r = tx.exec(d::kInsertSourceCode, e.ID, e.SourceID, e.EudrNumber, e.EudrAmount, now, now); !r)
      return std::unexpected(r.error());
    return e;
  });
}

store::Result<domain::Eudr> UpdateSourceEudr(mysql::Pool& db, const domain::Eudr& e) {
  auto pub = Publishing::Begin(db);
  if (!pub) return std::unexpected(pub.error());
  const std::int64_t now = pub->stamp();
  // The value of a successful exec is not looked at, so this call does not report whether a live
  // row had the id.
  if (auto r = pub->tx().exec(d::kUpdateSourceCode, e.EudrNumber, e.EudrAmount, now, e.ID); !r)
    return std::unexpected(r.error());
  if (auto done = pub->commit(); !done) return std::unexpected(done.error());
  // Built from the caller's values and the new stamp, not read back. SourceID and CreatedAt are
  // echoed from the input and were not written, so the caller must pass them correctly.
  domain::Eudr out;
  out.ID = e.ID;
  out.SourceID = e.SourceID;
  out.EudrNumber = e.EudrNumber;
  out.EudrAmount = e.EudrAmount;
  out.CreatedAt = e.CreatedAt;
  out.UpdatedAt = now;
  return out;
}

store::Result<void> DeleteSourceEudr(mysql::Pool& db, std::string_view id) {
  // The code and its links are ended in one transaction with the same stamp, so no live link is
  // left pointing at a deleted code.
  return Publish(db, [&](mysql::Tx& tx, std::int64_t now) -> store::Result<void> {
    if (auto r = tx.exec(d::kDeleteSourceCode, now, id); !r)
      return std::unexpected(d::wrapped("delete failed: ", r.error()));
    if (auto r = tx.exec(d::kEndLinksOfCode, now, id); !r)
      return std::unexpected(d::wrapped("relation delete failed: ", r.error()));
    return {};
  });
}

store::Result<std::vector<domain::Eudr>> GetSourceEudr(mysql::Pool& db, std::string_view source_id, bool live_only) {
  auto rows =
      db.query(d::kSourceCodeColumns, live_only ? d::kSelectLiveSourceCodes : d::kSelectEverySourceCode, source_id);
  if (!rows) return std::unexpected(rows.error());
  return FirstOfEachNumber(std::move(*rows));
}

// Keeps the first row for each number, so the result depends on the order of the input; the
// queries above supply the oldest first. From "AB1", " ab1" and a blank number, only "AB1"
// remains, with its stored spelling.
std::vector<domain::Eudr> FirstOfEachNumber(std::vector<domain::Eudr> rows) {
  std::set<std::string> seen;
  std::vector<domain::Eudr> out;
  for (auto& e : rows) {
    std::string key = d::numberKey(e.EudrNumber);
    // A blank number is dropped before it reaches the set. insert() reports false in second when
    // the key was already there.
    if (key.empty() || !seen.insert(std::move(key)).second) continue;
    out.push_back(std::move(e));
  }
  return out;
}

store::Result<std::map<std::string, domain::EudrLinks>> GetAllEudrCodeRelations(mysql::Pool& db,
                                                                                const std::vector<std::string>& ids) {
  std::map<std::string, domain::EudrLinks> out;
  // An empty "IN ()" is not valid SQL, so no ids must mean no query.
  if (ids.empty()) return out;
  const std::string sql = std::string(d::kSelectLinksOfCodesPrefix) + mysql::placeholders(ids.size()) + ")";
  auto rows = db.query<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>>(
      sql, mysql::Args::of(ids));
  if (!rows) return std::unexpected(rows.error());
  for (const auto& [code, license, permit] : *rows) {
    // Creates the entry on the first row of a code. Codes without live links are therefore missing
    // from the map, and callers must not expect a key for each id they passed.
    auto& links = out[code];
    if (d::filled(license)) links.LicenseIDs.push_back(*license);
    if (d::filled(permit)) links.PermitIDs.push_back(*permit);
  }
  return out;
}

// Makes the code's links match the two lists by comparing them with the stored ones. With licences
// L1 and L2 stored and L2 and L3 wanted, L2 keeps its row, L3 is inserted and L1 is ended. Two
// empty lists end all links that have exactly one id.
store::Result<domain::EudrLinks> UpdateEudrCodeRelations(mysql::Pool& db, std::string_view code_id,
                                                         const std::vector<std::string>& license_ids,
                                                         const std::vector<std::string>& permit_ids) {
  const std::int64_t now = unixNow();
  auto tx = db.begin();
  // The code's row serialises the link updates of one code.
  if (auto r = tx.exec(d::kLockSourceCode, code_id); !r) return std::unexpected(r.error());
  // Read after the code's row is locked, so the comparison works on links that no other call of
  // this function is changing.
  auto current = tx.query<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>>(
      d::kLockLinksOfCode, code_id);
  if (!current) return std::unexpected(current.error());

  std::map<std::string, std::string> existing;  // key -> row id; the row read last wins
  for (const auto& [row_id, license, permit] : *current) {
    // Only rows with exactly one id enter the map. A row with both ids or neither matches no key,
    // so it is neither reused nor ended here.
    if (d::filled(license) && !d::filled(permit)) existing["license:" + *license] = row_id;
    if (d::filled(permit) && !d::filled(license)) existing["permit:" + *permit] = row_id;
  }

  std::vector<std::string> wanted;
  std::set<std::string> seen;
  // Drops empty ids and repeats while keeping the caller's order. The kind in front keeps a
  // licence "7" ("license:7") apart from a permit "7" ("permit:7").
  auto want = [&](std::string_view kind, const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
      if (id.empty()) continue;
      std::string key = std::string(kind) + ":" + id;
      if (seen.insert(key).second) wanted.push_back(std::move(key));
    }
  };
  want("license", license_ids);
  want("permit", permit_ids);

  for (const auto& key : wanted) {
    // Erasing a wanted key does two jobs: it shows that the link is already stored, and it leaves
    // in the map only the links to be ended by the loop below.
    if (existing.erase(key) > 0) continue;
    auto [kind, id] = splitRelationKey(key);
    // Exactly one of the two gets the id and the other stays empty, which is the shape the map
    // above recognises on the next update.
    std::optional<std::string> license, permit;
    (kind == "license" ? license : permit) = id;
    if (auto r = tx.exec(d::kInsertLink, utils::NewID(), code_id, license, permit, now, now); !r)
      return std::unexpected(r.error());
  }
  // Must run after the loop above; before it, the map would still hold the links that are to stay.
  for (const auto& [key, row_id] : existing) {
    if (auto r = tx.exec(d::kEndLink, now, now, row_id); !r) return std::unexpected(r.error());
  }

  // Read before the commit but in the same transaction, so it shows the inserts and endings just
  // made. It also returns rows with both ids, which the comparison passed over.
  auto after = tx.query<d::LinkRow>(d::kSelectLinksOfCode, code_id);
  if (!after) return std::unexpected(after.error());
  if (auto r = tx.commit(); !r) return std::unexpected(r.error());
  return d::linksOf(*after);
}

// Returns numbers ready for display: trimmed, each once, oldest first. Unlike FirstOfEachNumber it
// gives plain text, and shared switches the read to the mirror table.
store::Result<std::vector<std::string>> GetSourceInvoiceEudr(mysql::Pool& db, std::string_view source_id, bool shared) {
  auto rows = db.query<std::string>(shared ? d::kSelectLiveMirrorNumbers : d::kSelectLiveNumbers, source_id);
  if (!rows) return std::unexpected(rows.error());
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& number : *rows) {
    std::string kept = d::trimmed(number);
    // Repeats are found by the lower-case key, but the first spelling is what is returned: " Ab1 "
    // followed by "AB1" gives just "Ab1".
    if (kept.empty() || !seen.insert(d::numberKey(kept)).second) continue;
    out.push_back(std::move(kept));
  }
  return out;
}

store::Result<double> GetSourceEudrBalance(mysql::Pool& db, std::string_view source_id, std::string_view logyard_id,
                                           std::string_view client_type) {
  // Only the exact text "federation" selects the mirror tables; any other client type, an empty
  // one included, reads the own tables.
  const auto& s = client_type == "federation" ? d::kMirrorSourceBalance : d::kOwnSourceBalance;
  auto declared = db.query<double>(s.declared, source_id);
  if (!declared) return std::unexpected(declared.error());
  auto used = db.query<d::LineVolumes>(s.used, logyard_id);
  if (!used) return std::unexpected(used.error());
  // The result is not cut off at zero: 100 declared and 120 carried gives -20, which tells the
  // caller that more was used than declared.
  return d::declaredSum(*declared) - d::carriedSum(*used);
}

// ---- Warehouse codes

store::Result<void> InsertWarehouseCode(mysql::Queries& q, std::string_view warehouse_id, std::string_view client_id,
                                        std::string_view invoice_id, std::string_view eudr_nr, double eudr_amount,
                                        std::int64_t now) {
  domain::Eudr code;
  code.ID = utils::NewID();
  code.WarehouseID = warehouse_id;
  code.ClientID = client_id;
  code.WarehouseInvoiceID = invoice_id;
  code.EudrNumber = eudr_nr;
  code.EudrAmount = eudr_amount;
  // A new code starts inactive, so adding one cannot break the rule of one active invoice for a
  // pair. Activation goes through UpdateWarehouseEudrActiveByInvoice, which checks that rule.
  code.EudrIsActive = false;
  code.CreatedAt = code.UpdatedAt = now;
  return written(q.exec(d::kInsertWarehouseCode, tables::kWarehouseEudrCodes.values(code)));
}

store::Result<void> CreateWarehouseEudr(mysql::Pool& db, std::string_view warehouse_id, std::string_view client_id,
                                        std::string_view invoice_id, std::string_view eudr_nr, double eudr_amount) {
  return InsertWarehouseCode(db, warehouse_id, client_id, invoice_id, eudr_nr, eudr_amount, unixNow());
}

store::Result<bool> UpdateWarehouseEudrActiveByInvoice(mysql::Pool& db, std::string_view invoice_id, bool set_active) {
  // The pair is the invoice's own; read outside the transaction so that the
  // locking reads below see the newest rows.
  auto pair = db.optional<std::tuple<std::string, std::string>>(d::kSelectInvoicePair, invoice_id);
  if (!pair) return std::unexpected(d::wrapped("failed to fetch is_active: ", pair.error()));
  // An invoice without a live code is an error here, reported as "no rows", because there is then
  // no pair to lock.
  if (!*pair) return std::unexpected(d::wrapped("failed to fetch is_active: ", mysql::noRowsError()));
  const auto& [warehouse_id, client_id] = **pair;

  auto tx = db.begin();
  // Every live code of the pair stays locked until the switch is committed,
  // so a concurrent activation waits and then sees this one.
  auto codes = tx.query<std::tuple<std::string, std::int64_t>>(d::kLockPairCodes, warehouse_id, client_id);
  if (!codes) return std::unexpected(d::wrapped("failed to check for other active EUDR codes: ", codes.error()));
  // Only activation can conflict, so switching off skips the check. The locked rows include the
  // invoice's own codes, so activating an invoice that is already active is refused with the same
  // error.
  if (set_active) {
    for (const auto& [id, active] : *codes) {
      if (active == 1) return std::unexpected(store::Error{std::string(store::kWarehouseEudrActiveExists), 0});
    }
  }
  // Must come after the check and in the same transaction, while the locks still keep other
  // activations of the pair waiting.
  if (auto r = tx.exec(d::kSwitchInvoiceCodes, set_active, unixNow(), invoice_id); !r)
    return std::unexpected(d::wrapped("failed to update is_active: ", r.error()));
  auto stored = tx.single<std::int64_t>(d::kSelectInvoiceActive, invoice_id);
  if (!stored) return std::unexpected(d::wrapped("failed to fetch is_active: ", stored.error()));
  if (auto r = tx.commit(); !r) return std::unexpected(r.error());
  // Returns the state read back from the table, not the requested flag.
  return *stored == 1;
}

store::Result<std::vector<std::string>> GetActiveWarehouseEudr(mysql::Pool& db, std::string_view warehouse_id,
                                                               std::string_view client_id, bool shared) {
  const auto& s = shared ? d::kMirrorWarehouse : d::kOwnWarehouse;
  auto number = db.optional<std::string>(s.active, warehouse_id, client_id);
  if (!number) return std::unexpected(number.error());
  // No active code is a normal answer, given as an empty list; otherwise the list holds exactly
  // one number.
  if (!*number) return std::vector<std::string>{};
  return std::vector<std::string>{d::trimmed(**number)};
}

// Subtracts what the cargo carried from what is booked under the active number, so codes and cargo
// of other numbers do not enter the balance.
store::Result<double> GetWarehouseEudrBalance(mysql::Pool& db, std::string_view warehouse_id,
                                              std::string_view client_id, bool shared) {
  auto active = GetActiveWarehouseEudr(db, warehouse_id, client_id, shared);
  if (!active) return std::unexpected(active.error());
  // Without an active code there is no number to measure against, so the balance is 0 and no
  // further query runs.
  if (active->empty()) return 0.0;
  const std::string& number = active->front();
  // Must follow the same flag as the lookup above, so that the number and the volumes come from
  // the same table family.
  const auto& s = shared ? d::kMirrorWarehouse : d::kOwnWarehouse;

  // Booked: the active codes whose number, trimmed, is the active number.
  auto codes = db.query<std::tuple<std::string, double>>(s.booked, warehouse_id, client_id);
  if (!codes) return std::unexpected(codes.error());
  double booked = 0;
  for (const auto& [nr, amount] : *codes) {
    // The number was trimmed when it was fetched, so the stored one is trimmed here too. Case
    // still matters, unlike in the source lists.
    if (d::trimmed(nr) == number && domain::VolumesWithin({amount})) booked += amount;
  }

  // Taken: cargo whose feedback names exactly that one number.
  const std::string feedback = "[\"" + number + "\"]";
  // For the number A1 the text sought is ["A1"]. Feedback holding ["A1","B2"] does not match, so
  // its cargo is not counted.
  auto taken = db.query<d::LineVolumes>(s.taken, warehouse_id, client_id, feedback);
  if (!taken) return std::unexpected(taken.error());
  // As with sources, the result can be negative: 50 booked and 65 carried gives -15.
  return booked - d::carriedSum(*taken);
}

}  // namespace vd::sqlstore::eudr
