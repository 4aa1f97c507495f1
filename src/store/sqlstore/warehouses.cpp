// Warehouse stock statements (sqlstore/warehouses.hpp).

#include "store/sqlstore/warehouses.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/eudr.hpp"
#include "store/sqlstore/mirror.hpp"
#include "store/sqlstore/peer_answers.hpp"
#include "store/sqlstore/permits.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::warehouses {

namespace detail_warehouses_sql {

using domain::Attribute;
using domain::Certificate;
using domain::IncomingInvoice;
using domain::RouteCargo;
using domain::WarehouseLicense;
using domain::WarehousePermit;

// ---- invoices, lines, certificate links
constexpr std::string_view kInsertInvoice =
    "INSERT INTO warehouse_invoices (id, warehouse_id, client_id, invoice_nr, incoming, date, seller_id, created_at, "
    "updated_at, deleted_at) VALUES (?, ?, ?, ?, 1, ?, ?, ?, 0, 0)";
// `warehouse_forwards`: an invoice's lines.
constexpr auto kLines =
    mysql::Table<Attribute>::of("warehouse_forwards").without(&Attribute::FederationID, &Attribute::FederationName);
const std::string kInsertLine = kLines.insert();
// The zeros leave a new link without an update time and without a deletion mark.
constexpr std::string_view kInsertCertificateLink =
    "INSERT INTO warehouse_invoice_certificates (id, warehouse_invoice_id, cert_id, created_at, updated_at, "
    "deleted_at) VALUES (?, ?, ?, ?, 0, 0)";
constexpr std::string_view kSelectLinkedCertificate =
    "SELECT id, cert_number FROM client_certificates WHERE id = ? AND deleted_at = 0";

// Must be used with statements built from kLines, because the scan follows the column order of
// that table.
constexpr auto kLineColumns = kLines.columns();
const std::string kSelectLiveLines = kLines.select() + " WHERE warehouse_invoice_id = ? AND deleted_at = 0";
// There is no deleted_at condition, so amounts of lines marked as deleted are read too.
constexpr std::string_view kSelectEveryLineAmount =
    "SELECT amount FROM warehouse_forwards WHERE warehouse_invoice_id = ?";

// An invoice joined with a live code row (absent: NULLs).
using InvoiceRow =
    std::tuple<std::string, std::string, std::string, bool, std::int64_t, std::string, std::int64_t, std::int64_t,
               std::int64_t, std::optional<std::string>, std::optional<double>, std::optional<std::int64_t>>;
// The left join keeps invoices that have no code. An invoice with two live codes comes back as two
// rows, one for each code. The column order must match InvoiceRow.
constexpr std::string_view kSelectInvoicesOfPair =
    "SELECT i.id, i.warehouse_id, i.invoice_nr, i.incoming, i.date, i.seller_id, i.created_at, i.updated_at, "
    "i.deleted_at, e.eudr_nr, e.eudr_amount, e.is_active FROM warehouse_invoices i "
    "LEFT JOIN warehouse_eudr_codes e ON e.warehouse_invoice_id = i.id AND e.deleted_at = 0 "
    "WHERE i.warehouse_id = ? AND i.client_id = ? AND i.deleted_at = 0 ORDER BY i.created_at DESC";
// Unlike the list, this finds the invoice by id alone, whether or not it is marked as deleted. The
// order and the limit pick the oldest live code, so at most one row comes back.
constexpr std::string_view kSelectInvoiceWithCode =
    "SELECT i.id, i.warehouse_id, i.invoice_nr, i.incoming, i.date, i.seller_id, i.created_at, i.updated_at, "
    "i.deleted_at, e.eudr_nr, e.eudr_amount, e.is_active FROM warehouse_invoices i "
    "LEFT JOIN warehouse_eudr_codes e ON e.warehouse_invoice_id = i.id AND e.deleted_at = 0 "
    "WHERE i.id = ? ORDER BY e.created_at, e.id LIMIT 1";

constexpr auto kCertificateColumns = tables::kClientCerts.columns();
// Both the link and the certificate must be live. The certificate's columns are named through the
// alias `c`, since the link table also has columns such as id and deleted_at.
const std::string kSelectInvoiceCertificates =
    "SELECT " + tables::kClientCerts.list("c") +
    " FROM warehouse_invoice_certificates l JOIN client_certificates c ON c.id = l.cert_id "
    "WHERE l.warehouse_invoice_id = ? AND l.deleted_at = 0 AND c.deleted_at = 0 ORDER BY l.created_at, l.id";

constexpr std::string_view kRenumberInvoice =
    "UPDATE warehouse_invoices SET invoice_nr = ?, updated_at = ? WHERE id = ?";
// Applies to the codes of the invoice whether live or deleted, the same rows that kCountCodes
// counts.
constexpr std::string_view kRenumberCodes =
    "UPDATE warehouse_eudr_codes SET eudr_nr = ?, updated_at = ? WHERE warehouse_invoice_id = ?";
// Deleted codes count as well. UpsertInvoiceAndEudr inserts a code only when this gives 0, so an
// invoice whose only code was deleted does not get a second row there.
constexpr std::string_view kCountCodes = "SELECT COUNT(*) FROM warehouse_eudr_codes WHERE warehouse_invoice_id = ?";
constexpr std::string_view kSelectInvoicePair = "SELECT warehouse_id, client_id FROM warehouse_invoices WHERE id = ?";

// One statement of an invoice's deletion with the error text for its failure. The statement takes
// the deletion time first and the invoice id second.
struct DeleteStep {
  std::string_view sql;
  std::string_view message;
};
// DeleteWarehouseInvoice runs these in the order given. The first entry must remain the invoice
// itself, because its message also serves for a failed commit.
constexpr DeleteStep kDeleteSteps[] = {
    {"UPDATE warehouse_invoices SET deleted_at = ? WHERE id = ?", "kļūda dzēšot rēķinu"},
    {"UPDATE warehouse_forwards SET deleted_at = ? WHERE warehouse_invoice_id = ?", "kļūda dzēšot specifikācijas"},
    {"UPDATE warehouse_permits SET deleted_at = ? WHERE warehouse_invoice_id = ?", "kļūda dzēšot atļaujas"},
    {"UPDATE warehouse_invoice_certificates SET deleted_at = ? WHERE warehouse_invoice_id = ?",
     "kļūda dzēšot sertifikātus"},
    {"UPDATE warehouse_eudr_codes SET deleted_at = ? WHERE warehouse_invoice_id = ?", "kļūda dzēšot EUDR kodu"},
};

// ---- permits and licences; the file's name is looked up apart
constexpr auto kPermits =
    mysql::Table<WarehousePermit>::of("warehouse_permits")
        .without(&WarehousePermit::FileDisplayName, &WarehousePermit::FederationID, &WarehousePermit::FederationName);
constexpr auto kPermitColumns = kPermits.columns();
const std::string kInsertPermit = kPermits.insert();
// Finds a permit by id even when it is marked as deleted, unlike the list of an invoice's permits.
const std::string kSelectPermit = kPermits.select() + " WHERE id = ?";
const std::string kSelectLivePermits = kPermits.select() + " WHERE warehouse_invoice_id = ? AND deleted_at = 0";
// The columns an edit may change. The link to the invoice, the creation time and the deletion mark
// are not among them, so an edit cannot move or revive a permit.
constexpr auto kPermitEdit =
    kPermits.only(&WarehousePermit::PermitNr, &WarehousePermit::County, &WarehousePermit::Parish,
                  &WarehousePermit::CadastreNr, &WarehousePermit::Property, &WarehousePermit::DateFrom,
                  &WarehousePermit::DateTo, &WarehousePermit::FileID, &WarehousePermit::UpdatedAt);
const std::string kUpdatePermit = kPermitEdit.update() + " WHERE id = ?";
constexpr std::string_view kDeletePermit = "UPDATE warehouse_permits SET deleted_at = ? WHERE id = ?";

// The cadastres are a JSON list.
constexpr auto kLicenses = mysql::Table<WarehouseLicense>::of("warehouse_licenses")
                               .without(&WarehouseLicense::FileDisplayName, &WarehouseLicense::FederationID,
                                        &WarehouseLicense::FederationName);
constexpr auto kLicenseColumns = kLicenses.columns();
// The read of one row leaves the cadastres undecoded.
constexpr auto kLicensesWithoutCadastres = kLicenses.without(&WarehouseLicense::Cadastres);
// Goes with kSelectLicense, which selects the same reduced set. Scanning that statement with
// kLicenseColumns would not fit, as the cadastre column is absent.
constexpr auto kLicenseColumnsWithoutCadastres = kLicensesWithoutCadastres.columns();
const std::string kInsertLicense = kLicenses.insert();
const std::string kSelectLicense = kLicensesWithoutCadastres.select() + " WHERE id = ?";
const std::string kSelectLiveLicenses = kLicenses.select() + " WHERE warehouse_invoice_id = ? AND deleted_at = 0";
// The cadastres are part of an edit although the read of one licence leaves them out. A licence
// read by id and sent back unchanged would therefore overwrite the stored list.
constexpr auto kLicenseEdit =
    kLicenses.only(&WarehouseLicense::LicenseNr, &WarehouseLicense::Forestry, &WarehouseLicense::ForestryDepartment,
                   &WarehouseLicense::Cadastres, &WarehouseLicense::DateFrom, &WarehouseLicense::DateTo,
                   &WarehouseLicense::FileID, &WarehouseLicense::UpdatedAt);
const std::string kUpdateLicense = kLicenseEdit.update() + " WHERE id = ?";
constexpr std::string_view kDeleteLicense = "UPDATE warehouse_licenses SET deleted_at = ? WHERE id = ?";
constexpr std::string_view kBadForm = "nepareiza pieprasījuma forma";

// ---- mirror of peers' warehouse EUDR codes
constexpr std::string_view kCountEudrCopy =
    "SELECT COUNT(*) FROM shared_warehouse_eudr_codes WHERE id = ? AND federation_id = ?";
// A refresh keeps the copy's id and the creation time stored when it was first inserted, and
// overwrites the other columns.
constexpr auto kEudrCopyRefresh =
    tables::kSharedWarehouseEudrCodes.without(&domain::Eudr::ID, &domain::Eudr::CreatedAt);
// A copy is identified by its id together with the peer, so equal ids from two peers remain two
// rows.
const std::string kUpdateEudrCopy = kEudrCopyRefresh.update() + " WHERE id = ? AND federation_id = ?";
const std::string kInsertEudrCopy = tables::kSharedWarehouseEudrCodes.insert();

// ---- cargo of completed routes
constexpr auto kCargoColumns = mysql::Columns<RouteCargo>::without(
    &RouteCargo::RouteCargoAssortments, &RouteCargo::Price, &RouteCargo::FederationID, &RouteCargo::FederationName);
// Shared cargo keeps the two federation columns that own cargo lacks. Each column set must be used
// with the statements of its own kind.
constexpr auto kSharedCargoColumns =
    mysql::Columns<RouteCargo>::without(&RouteCargo::RouteCargoAssortments, &RouteCargo::Price);

// The pieces are macros so that adjacent string literals join at compile time and the statements
// can be constexpr views. The columns must stay in the order in which the RouteCargo column sets
// scan them.
#define VD_CARGO_HEAD                                                                                                  \
  "SELECT rc.id, rc.route_id, rc.logyard_id, rc.warehouse_id, rc.destination_id, rc.consumer_id, "                     \
  "rc.warehouse_client_id, rc.invoice_nr, rc.parent_invoice, rc.date, rc.fotoweb, "
// The inner join leaves out cargo whose route row is absent, and the statements use the route to
// test for completion.
#define VD_OWN_CARGO                                                                                                   \
  VD_CARGO_HEAD "rc.created_at, rc.updated_at, rc.deleted_at FROM route_cargo rc JOIN routes r ON r.id = rc.route_id "
// The federation columns stand before the times, where own cargo has nothing. The join compares
// the federation as well as the route id, so cargo is matched only with a route of the same peer.
#define VD_SHARED_CARGO                                                                                                \
  VD_CARGO_HEAD                                                                                                        \
  "rc.federation_id, rc.federation_name, rc.created_at, rc.updated_at, rc.deleted_at "                                 \
  "FROM shared_route_cargo rc JOIN shared_routes r ON r.id = rc.route_id "                                             \
  "AND r.federation_id = rc.federation_id "

// Route by route, as the database walked the routes before the cargo had
// indexes of their own.
#define VD_OWN_ORDER " ORDER BY r.id, rc.id"
// The federation ids break ties between rows of different peers that have equal ids, which keeps
// the order stable.
#define VD_SHARED_ORDER " ORDER BY r.id, r.federation_id, rc.id, rc.federation_id"
constexpr std::string_view kOwnCargoByDestination = VD_OWN_CARGO
    "WHERE rc.destination_id = ? AND rc.consumer_id = ? AND rc.deleted_at = 0 AND r.completed = 1" VD_OWN_ORDER;
constexpr std::string_view kSharedCargoByDestination = VD_SHARED_CARGO
    "WHERE rc.destination_id = ? AND rc.consumer_id = ? AND rc.deleted_at = 0 AND r.completed = 1" VD_SHARED_ORDER;
// Takes a third parameter for the logyard column, bound after the place and the client.
constexpr std::string_view kOwnIncomingCargo = VD_OWN_CARGO
    "WHERE rc.destination_id = ? AND rc.consumer_id = ? AND rc.logyard_id = ? AND rc.deleted_at = 0 "
    "AND r.completed = 1" VD_OWN_ORDER;
// Here the deletion mark is tested on the route, `r`, where the other shared reads test it on the
// cargo, `rc`.
constexpr std::string_view kSharedIncomingCargo = VD_SHARED_CARGO
    "WHERE rc.destination_id = ? AND rc.consumer_id = ? AND rc.logyard_id = ? AND r.deleted_at = 0 "
    "AND r.completed = 1" VD_SHARED_ORDER;
// Looks from the sending side: the place is the warehouse the cargo left, and the client is the
// warehouse client, not the consumer.
constexpr std::string_view kOwnCargoByWarehouse = VD_OWN_CARGO
    "WHERE rc.warehouse_id = ? AND rc.warehouse_client_id = ? AND rc.deleted_at = 0 AND r.completed = 1" VD_OWN_ORDER;
constexpr std::string_view kSharedCargoByWarehouse = VD_SHARED_CARGO
    "WHERE rc.warehouse_id = ? AND rc.warehouse_client_id = ? AND rc.deleted_at = 0 AND r.completed = "
    "1" VD_SHARED_ORDER;
#undef VD_OWN_ORDER
#undef VD_SHARED_ORDER

#undef VD_CARGO_HEAD
#undef VD_OWN_CARGO
#undef VD_SHARED_CARGO

// ---- stock lines of many pairs at once: the cargo the reads above give,
// each with its live lines (none: one row without a line), in their order:
// route by route (as the database walks the routes for the one-pair reads),
// cargo by cargo, line by line.
struct StockRead {
  std::string_view head;    // ... WHERE <place> IN (
  std::string_view middle;  // ) AND <client> IN (
  std::string_view tail;    // ) ... ORDER BY
};
// The trailing space separates the column list from the FROM that the macros below append.
#define VD_STOCK_LINE_COLUMNS "rc.date, a.id, a.specification_id, a.attribute_id, a.amount_loaded, a.amount_accepted "
// `place` and `client` are string literals naming columns, pasted into the text. Own cargo selects
// an empty text where shared cargo has the federation id, so one row type fits both. The head ends
// with an open bracket for the list of places.
#define VD_OWN_STOCK(place, client)                                                                                    \
  "SELECT rc." place ", rc." client ", rc.id, '', " VD_STOCK_LINE_COLUMNS                                              \
  "FROM route_cargo rc JOIN routes r ON r.id = rc.route_id "                                                           \
  "LEFT JOIN route_cargo_assortments a ON a.cargo_id = rc.id AND a.deleted_at = 0 "                                    \
  "WHERE r.completed = 1 AND rc.deleted_at = 0 AND rc." place " IN ("
// `live` names the alias whose deletion mark is tested, so a stock read can follow the condition
// of the matching one-pair read.
#define VD_SHARED_STOCK(place, client, live)                                                                           \
  "SELECT rc." place ", rc." client ", rc.id, rc.federation_id, " VD_STOCK_LINE_COLUMNS                                \
  "FROM shared_route_cargo rc JOIN shared_routes r ON r.id = rc.route_id AND r.federation_id = rc.federation_id "      \
  "LEFT JOIN shared_route_cargo_assortments a ON a.cargo_id = rc.id AND a.deleted_at = 0 "                             \
  "WHERE r.completed = 1 AND " live ".deleted_at = 0 AND rc." place " IN ("
constexpr std::string_view kOwnStockOrder = " ORDER BY r.id, rc.id, a.id";
constexpr std::string_view kSharedStockOrder =
    " ORDER BY r.id, r.federation_id, rc.id, rc.federation_id, a.id, a.federation_id";
// The three parts leave two gaps, one for the placeholders of the places and one for those of the
// clients. The tail here only closes the second list.
constexpr StockRead kOwnStockDelivered{VD_OWN_STOCK("destination_id", "consumer_id"), ") AND rc.consumer_id IN (", ")"};
constexpr StockRead kSharedStockDelivered{VD_SHARED_STOCK("destination_id", "consumer_id", "rc"),
                                          ") AND rc.consumer_id IN (", ")"};
// The tail adds one more parameter after the two lists, so StockLines has to bind a third argument
// for this kind.
constexpr StockRead kOwnStockFromWarehouse{VD_OWN_STOCK("destination_id", "consumer_id"), ") AND rc.consumer_id IN (",
                                           ") AND rc.logyard_id = ?"};
// Passes "r" for the deletion mark to give the same cargo as kSharedIncomingCargo, which also
// tests the route. Changing one without the other would make the two reads disagree.
constexpr StockRead kSharedStockFromWarehouse{VD_SHARED_STOCK("destination_id", "consumer_id", "r"),
                                              ") AND rc.consumer_id IN (", ") AND rc.logyard_id = ?"};
// Pairs are matched against the warehouse the cargo left and its warehouse client, as in
// kOwnCargoByWarehouse.
constexpr StockRead kOwnStockOut{VD_OWN_STOCK("warehouse_id", "warehouse_client_id"),
                                 ") AND rc.warehouse_client_id IN (", ")"};
constexpr StockRead kSharedStockOut{VD_SHARED_STOCK("warehouse_id", "warehouse_client_id", "rc"),
                                    ") AND rc.warehouse_client_id IN (", ")"};
#undef VD_STOCK_LINE_COLUMNS
#undef VD_OWN_STOCK
#undef VD_SHARED_STOCK
using StockLineRow =
    std::tuple<std::string, std::string, std::string, std::string, std::int64_t, std::optional<std::string>,
               std::optional<std::string>, std::optional<std::string>, std::optional<double>, std::optional<double>>;

// An invoice of the pairs per live EUDR code row (as the invoice list joins
// them), newest first, with its live lines.
constexpr std::string_view kStockInvoiceLinesHead =
    "SELECT i.warehouse_id, i.client_id, i.id, i.created_at, f.id, f.attribute_id, f.amount "
    "FROM warehouse_invoices i LEFT JOIN warehouse_eudr_codes e ON e.warehouse_invoice_id = i.id AND e.deleted_at = 0 "
    "LEFT JOIN warehouse_forwards f ON f.warehouse_invoice_id = i.id AND f.deleted_at = 0 "
    "WHERE i.deleted_at = 0 AND i.warehouse_id IN (";
constexpr std::string_view kStockInvoiceLinesMiddle = ") AND i.client_id IN (";
// The invoice id keeps invoices of the same second apart, and the code id keeps the repeated line
// sets apart. An invoice with two live codes and three live lines gives six rows, the three lines
// once for each code.
constexpr std::string_view kStockInvoiceLinesTail = ") ORDER BY i.created_at DESC, i.id, e.id, f.id";
using StockInvoiceRow = std::tuple<std::string, std::string, std::string, std::int64_t, std::optional<std::string>,
                                   std::optional<std::string>, std::optional<std::string>>;

// The distinct warehouses and clients of the pairs, for the IN lists (the
// rows of other combinations are dropped after the read).
std::pair<std::vector<std::string>, std::vector<std::string>> idsOf(const std::vector<domain::StockPair>& pairs) {
  // Sets drop repeated ids, which keeps the IN lists short. The pairs (A, 1) and (B, 2) give the
  // places A, B and the clients 1, 2, so the statement also matches (A, 2) and (B, 1). Callers
  // must filter the rows against the pairs they asked for.
  std::set<std::string> places, clients;
  for (const auto& p : pairs) {
    places.insert(p.WarehouseID);
    clients.insert(p.ClientID);
  }
  return {{places.begin(), places.end()}, {clients.begin(), clients.end()}};
}

// Joins the parts with one placeholder for each id. Two places and one client give the head, two
// placeholders, the middle, one placeholder, the tail and the order. The counts must equal the
// numbers of ids bound later and must not be zero, which the callers ensure by returning early
// when there are no pairs.
std::string stockStatement(std::string_view head, std::size_t places, std::string_view middle, std::size_t clients,
                           std::string_view tail, std::string_view order) {
  std::string sql(head);
  sql += mysql::placeholders(places);
  sql += middle;
  sql += mysql::placeholders(clients);
  sql += tail;
  sql += order;
  return sql;
}

// Turns a joined row into an invoice, moving the texts out of the row, so the row must not be used
// afterwards. Fields of a missing code keep the defaults of the invoice.
IncomingInvoice invoiceOf(InvoiceRow&& row, bool flag_needs_code) {
  IncomingInvoice i;
  // The names are bound by position, in the column order of the two invoice statements. A column
  // added there must be added to InvoiceRow and here at the same place.
  auto& [id, warehouse, number, incoming, date, seller, created, updated, deleted, eudr_nr, eudr_amount, active] = row;
  i.ID = std::move(id);
  i.DestinationID = std::move(warehouse);
  i.InvoiceNr = std::move(number);
  i.Incoming = incoming;
  i.Date = date;
  i.SellerID = std::move(seller);
  i.CreatedAt = created;
  i.UpdatedAt = updated;
  i.DeletedAt = deleted;
  i.ManuallyCreated = true;
  // Moving the text out leaves the optional itself engaged, so the test of `eudr_nr` two lines
  // below still tells whether the code had a number.
  if (eudr_nr) i.EudrNr = std::move(*eudr_nr);
  if (eudr_amount) i.EudrAmount = *eudr_amount;
  // With the flag set, the active state counts only if the code has both a number and an amount.
  // For an active code whose amount is NULL, the invoice list leaves IsActive at its default,
  // while UpsertInvoiceAndEudr, which passes false, reports it as active.
  if (active && (!flag_needs_code || (eudr_nr && eudr_amount))) i.IsActive = *active == 1;
  return i;
}

store::Error failure(std::string_view message) { return store::Error{std::string(message), 0}; }

// The amounts of an invoice's lines as numbers; a text that does not read counts 0.
double sumOfAmounts(const std::vector<std::string>& amounts) {
  // The amounts "1.5" and "2" with an unreadable text between them give 3.5. An empty list gives
  // 0.
  double sum = 0;
  for (const std::string& a : amounts) {
    if (auto v = domain::toFloat64(a)) sum += *v;
  }
  return sum;
}

// Each paper with a file gets the file's display name; a missing file
// record fails the list.
template <class R>
store::Result<std::vector<R>> withFileNames(mysql::Pool& db, store::Result<std::vector<R>>&& papers) {
  // A failed read is handed on as it is, which lets callers pass the query's result straight in.
  if (!papers) return std::move(papers);
  for (R& paper : *papers) {
    // A paper without a file keeps its name field as read and costs no lookup. The others cost one
    // query each.
    if (paper.FileID.empty()) continue;
    auto file = permits::GetFileByID(db, paper.FileID);
    if (!file) return std::unexpected(file.error());
    paper.FileDisplayName = std::move(file->DisplayName);
  }
  return std::move(papers);
}

// A new line of an invoice: created now, by nobody, on no cargo.
domain::Attribute newLine(std::string_view warehouse_id, std::string_view client_id, std::string_view invoice_id,
                          const domain::Attribute& line, std::string_view amount, std::string_view price,
                          std::int64_t now) {
  // The id stays unset, so the caller must assign one before the insert. Amount and price come as
  // separate arguments because the callers differ: CreateInvoice passes them as typed,
  // AddWarehouseAssortmentData in a normalised form. From `line` only the attribute and the notes
  // are used.
  domain::Attribute row;
  row.WarehouseID = warehouse_id;
  row.ClientID = client_id;
  row.WarehouseInvoiceID = invoice_id;
  row.AttributeID = line.AttributeID;
  row.Amount = amount;
  row.Price = price;
  row.Notes = line.Notes;
  row.CreatedAt = now;
  return row;
}

// The licence as stored: a cadastre list that does not encode is stored as
// none ("null").
domain::WarehouseLicense storable(const domain::WarehouseLicense& l) {
  // Works on a copy, so the caller's own licence keeps its list even when the stored one loses it.
  domain::WarehouseLicense out = l;
  if (!json::encode(out.Cadastres)) out.Cadastres.reset();
  return out;
}

}  // namespace detail_warehouses_sql

namespace dws = detail_warehouses_sql;

// Writes the invoice, its lines and its certificate links in one transaction. Each failure returns
// before the commit, so an invoice is not left with only part of its lines. The answer lists the
// certificates but not the lines.
store::Result<domain::IncomingInvoice> CreateInvoice(mysql::Pool& db, const domain::WarehouseInvoiceRequest& request) {
  const std::int64_t now = unixNow();
  domain::IncomingInvoice out;
  out.ID = utils::NewID();
  auto tx = db.begin();
  if (auto r = tx.exec(dws::kInsertInvoice, out.ID, request.WarehouseID, request.ClientID, request.InvoiceNr,
                       request.Date, request.SellerID, now);
      !r) {
    return std::unexpected(r.error());
  }
  // Amounts and prices are stored as the request spells them, without the number check that
  // AddWarehouseAssortmentData makes. Later sums therefore have to cope with texts that do not
  // read as numbers.
  for (const domain::Attribute& line : request.Attributes) {
    domain::Attribute row =
        dws::newLine(request.WarehouseID, request.ClientID, out.ID, line, line.Amount, line.Price, now);
    row.ID = utils::NewID();
    if (auto r = tx.exec(dws::kInsertLine, dws::kLines.values(row)); !r) {
      return std::unexpected(r.error());
    }
  }
  // The list is created even when the request names no certificate, so the answer holds an empty
  // list. Reads through GetWarehouseInvoiceCertificates give an absent one in that case.
  out.Certificates.emplace();
  for (const std::string& cert_id : request.Certificates) {
    // Blank ids are passed over and produce no link.
    if (cert_id.empty()) continue;
    if (auto r = tx.exec(dws::kInsertCertificateLink, utils::NewID(), out.ID, cert_id, now); !r) {
      return std::unexpected(r.error());
    }
    // Fetches the number for the answer within the same transaction. If this read fails, the whole
    // creation is given up, including the link just inserted.
    auto cert = tx.single<std::tuple<std::string, std::string>>(dws::kSelectLinkedCertificate, cert_id);
    if (!cert) return std::unexpected(cert.error());
    domain::Certificate c;
    std::tie(c.ID, c.CertNumber) = std::move(*cert);
    out.Certificates->push_back(std::move(c));
  }
  if (auto r = tx.commit(); !r) return std::unexpected(r.error());
  out.InvoiceNr = request.InvoiceNr;
  out.Date = request.Date;
  out.SellerID = request.SellerID;
  out.ManuallyCreated = true;
  out.Incoming = true;
  out.CreatedAt = out.UpdatedAt = now;
  return out;
}

// Adds one line to an existing invoice. Both numbers are checked before the transaction begins, so
// a line with an unreadable amount or price writes nothing, and the parser's message becomes the
// error.
store::Result<domain::Attribute> AddWarehouseAssortmentData(mysql::Pool& db, const domain::Attribute& line) {
  auto amount = domain::toFloat64(line.Amount);
  if (!amount) return std::unexpected(dws::failure(amount.error()));
  auto price = domain::toFloat64(line.Price);
  if (!price) return std::unexpected(dws::failure(price.error()));
  domain::Attribute out;
  out.ID = utils::NewID();
  auto tx = db.begin();
  // The parsed numbers are turned back into text for storing, so the row holds one uniform
  // spelling of a number whatever the caller typed.
  domain::Attribute row = dws::newLine(line.WarehouseID, line.ClientID, line.WarehouseInvoiceID, line,
                                       domain::ShortestNumber(*amount), domain::ShortestNumber(*price), unixNow());
  row.ID = out.ID;
  if (auto r = tx.exec(dws::kInsertLine, dws::kLines.values(row)); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = tx.commit(); !r) return std::unexpected(r.error());
  // The answer repeats the amount as the caller typed it, not the stored spelling. It leaves out
  // the price, the notes and the creation time.
  out.WarehouseID = line.WarehouseID;
  out.ClientID = line.ClientID;
  out.WarehouseInvoiceID = line.WarehouseInvoiceID;
  out.AttributeID = line.AttributeID;
  out.Amount = line.Amount;
  return out;
}

store::Result<std::vector<domain::Attribute>> GetWarehouseAssortment(mysql::Pool& db, std::string_view invoice_id) {
  return db.query(dws::kLineColumns, dws::kSelectLiveLines, invoice_id);
}

// Returns one entry for each joined row, so an invoice with several live codes appears several
// times. The certificates are fetched by a further query for each entry, and a failure of one of
// these fails the list.
store::Result<std::vector<domain::IncomingInvoice>> GetInvoices(mysql::Pool& db, std::string_view warehouse_id,
                                                                std::string_view client_id) {
  auto rows = db.query<dws::InvoiceRow>(dws::kSelectInvoicesOfPair, warehouse_id, client_id);
  if (!rows) return std::unexpected(rows.error());
  std::vector<domain::IncomingInvoice> out;
  out.reserve(rows->size());
  for (dws::InvoiceRow& row : *rows) {
    domain::IncomingInvoice invoice = dws::invoiceOf(std::move(row), true);
    // The row was moved from on the line above, so the id has to be taken from the new invoice.
    auto certificates = GetWarehouseInvoiceCertificates(db, invoice.ID);
    if (!certificates) return std::unexpected(certificates.error());
    invoice.Certificates = std::move(*certificates);
    out.push_back(std::move(invoice));
  }
  return out;
}

store::Result<std::optional<std::vector<domain::Certificate>>> GetWarehouseInvoiceCertificates(
    mysql::Pool& db, std::string_view invoice_id) {
  auto rows = db.query(dws::kCertificateColumns, dws::kSelectInvoiceCertificates, invoice_id);
  if (!rows) return std::unexpected(rows.error());
  // No certificates is reported as an absent list, not as an empty one.
  if (rows->empty()) return std::optional<std::vector<domain::Certificate>>{};
  return std::optional<std::vector<domain::Certificate>>(std::move(*rows));
}

// Renumbers an invoice and its codes, and adds a code when the invoice has none and a number is
// given. All steps share one transaction and one time. With an existing code, an empty `eudr_nr`
// is written over its number; with no code, an empty number adds nothing.
store::Result<domain::IncomingInvoice> UpsertInvoiceAndEudr(mysql::Pool& db, std::string_view invoice_id,
                                                            std::string_view invoice_nr, std::string_view eudr_nr) {
  auto tx = db.begin();
  const std::int64_t now = unixNow();
  if (auto r = tx.exec(dws::kRenumberInvoice, invoice_nr, now, invoice_id); !r) return std::unexpected(r.error());
  if (auto r = tx.exec(dws::kRenumberCodes, eudr_nr, now, invoice_id); !r) return std::unexpected(r.error());
  auto codes = tx.scalar<std::int64_t>(dws::kCountCodes, invoice_id);
  if (!codes) return std::unexpected(codes.error());
  // The count is taken after the renumbering but is not affected by it, since an update adds no
  // rows. A new code needs the warehouse and the client, which come from the invoice row, and an
  // amount, which is the sum over its lines.
  if (*codes == 0 && !eudr_nr.empty()) {
    auto pair = tx.single<std::tuple<std::string, std::string>>(dws::kSelectInvoicePair, invoice_id);
    if (!pair) return std::unexpected(pair.error());
    // Lines keep their amounts as typed, so they are read as a person typed them.
    auto amounts = tx.query<std::string>(dws::kSelectEveryLineAmount, invoice_id);
    if (!amounts) return std::unexpected(amounts.error());
    const auto& [warehouse_id, client_id] = *pair;
    // The insert goes through the open transaction, so the read below finds the new code, and a
    // later failure leaves it uncommitted.
    if (auto r = eudr::InsertWarehouseCode(tx, warehouse_id, client_id, invoice_id, eudr_nr,
                                           dws::sumOfAmounts(*amounts), now);
        !r) {
      return std::unexpected(r.error());
    }
  }
  // Reading before the commit shows the transaction's own changes. It also means that a failed
  // read returns an error with nothing stored, not an error after a completed change.
  auto row = tx.single<dws::InvoiceRow>(dws::kSelectInvoiceWithCode, invoice_id);
  if (!row) return std::unexpected(row.error());
  if (auto r = tx.commit(); !r) return std::unexpected(r.error());
  domain::IncomingInvoice out = dws::invoiceOf(std::move(*row), false);
  out.Incoming = true;
  return out;
}

// Marks the invoice and its dependent rows as deleted with the same time, in one transaction. If a
// step fails, the caller gets that step's text in place of the database's error, and the earlier
// steps are not committed.
store::Result<void> DeleteWarehouseInvoice(mysql::Pool& db, std::string_view invoice_id) {
  const std::int64_t now = unixNow();
  auto tx = db.begin();
  for (const dws::DeleteStep& step : dws::kDeleteSteps) {
    if (auto r = tx.exec(step.sql, now, invoice_id); !r) return std::unexpected(dws::failure(step.message));
  }
  if (auto r = tx.commit(); !r) return std::unexpected(dws::failure(dws::kDeleteSteps[0].message));
  return {};
}

// ---- permits

store::Result<domain::WarehousePermit> CreateWarehouseFellingPermit(mysql::Pool& db, const domain::WarehousePermit& p) {
  // The id, the times and the deletion mark are set here, so what the caller sent in them is
  // ignored. The answer is this copy, not a second read.
  domain::WarehousePermit out = p;
  out.ID = utils::NewID();
  out.CreatedAt = out.UpdatedAt = unixNow();
  out.DeletedAt = 0;
  if (auto r = db.exec(dws::kInsertPermit, dws::kPermits.values(out)); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

store::Result<domain::WarehousePermit> GetWarehouseFellingPermitByID(mysql::Pool& db, std::string_view id) {
  auto permit = db.single(dws::kPermitColumns, dws::kSelectPermit, id);
  // The error is written to the log and also returned below.
  if (!permit) vdlog::plain::Println("Error scanning warehouse permit:", permit.error().message);
  return permit;
}

// Writes only the columns of kPermitEdit. Clearing the deletion mark affects the returned copy
// alone, since that column is not in the statement, and the answer's other fields are those the
// caller sent.
store::Result<domain::WarehousePermit> UpdateWarehouseFellingPermit(mysql::Pool& db, const domain::WarehousePermit& p) {
  domain::WarehousePermit out = p;
  out.UpdatedAt = unixNow();
  out.DeletedAt = 0;
  if (auto r = db.exec(dws::kUpdatePermit, dws::kPermitEdit.values(out), out.ID); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

store::Result<void> DeleteWarehouseFellingPermit(mysql::Pool& db, std::string_view id) {
  // The database's message is replaced by the general bad-request text.
  if (auto r = db.exec(dws::kDeletePermit, unixNow(), id); !r) return std::unexpected(dws::failure(dws::kBadForm));
  return {};
}

// Leaves out deleted permits and fills in file names. One failed file lookup turns the whole
// answer into an error.
store::Result<std::vector<domain::WarehousePermit>> GetWarehousePermits(mysql::Pool& db, std::string_view invoice_id) {
  return dws::withFileNames(db, db.query(dws::kPermitColumns, dws::kSelectLivePermits, invoice_id));
}

// ---- licences

store::Result<domain::WarehouseLicense> CreateWarehouseLicense(mysql::Pool& db, const domain::WarehouseLicense& l) {
  domain::WarehouseLicense out = l;
  out.ID = utils::NewID();
  out.CreatedAt = out.UpdatedAt = unixNow();
  out.DeletedAt = 0;
  // Only the stored form goes through storable, and the answer keeps the cadastres as given. The
  // temporary copy lives until the whole exec call has finished, so values that refer to it remain
  // valid for that time.
  if (auto r = db.exec(dws::kInsertLicense, dws::kLicenses.values(dws::storable(out))); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

// The cadastre list is not selected, so it holds its default in the result. Callers that need it
// must use the list of the invoice's licences.
store::Result<domain::WarehouseLicense> GetWarehouseLicenseByID(mysql::Pool& db, std::string_view id) {
  return db.single(dws::kLicenseColumnsWithoutCadastres, dws::kSelectLicense, id);
}

// Two copies are kept apart: `edited` is what gets stored, and `out` is what the caller receives.
// The new update time is set on `edited` only, so the answer still shows the update time the
// caller sent.
store::Result<domain::WarehouseLicense> UpdateWarehouseLicense(mysql::Pool& db, const domain::WarehouseLicense& l) {
  domain::WarehouseLicense out = l;
  out.DeletedAt = 0;
  // The name belongs to a file looked up separately, and the file may have changed with this edit,
  // so the old name is not returned.
  out.FileDisplayName.clear();
  domain::WarehouseLicense edited = dws::storable(out);
  edited.UpdatedAt = unixNow();
  if (auto r = db.exec(dws::kUpdateLicense, dws::kLicenseEdit.values(edited), out.ID); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

store::Result<void> DeleteWarehouseLicense(mysql::Pool& db, std::string_view id) {
  if (auto r = db.exec(dws::kDeleteLicense, unixNow(), id); !r) return std::unexpected(dws::failure(dws::kBadForm));
  return {};
}

store::Result<std::vector<domain::WarehouseLicense>> GetWarehouseLicenses(mysql::Pool& db,
                                                                          std::string_view invoice_id) {
  return dws::withFileNames(db, db.query(dws::kLicenseColumns, dws::kSelectLiveLicenses, invoice_id));
}

// ---- mirror

store::Result<void> UpdateFederationWarehouseEudr(mysql::Pool& db, const std::vector<domain::Eudr>& codes,
                                                  std::string_view federation_id, std::string_view federation_name) {
  // Sets the peer's id and name on a copy, replacing whatever the received code carried, so stored
  // copies are filed under the peer they were fetched for.
  const auto stamped = [&](const domain::Eudr& e) {
    domain::Eudr copy = e;
    copy.FederationID = federation_id;
    copy.FederationName = federation_name;
    return copy;
  };
  auto upsert = [&](mysql::Queries& tx) {
    // The mirror helper gets the statement that counts a copy by id and peer, a way to find the
    // peer, and two callbacks, one refreshing a stored copy and one inserting a new one.
    return upsertMirror(
        tx, codes, dws::kCountEudrCopy, [&](const domain::Eudr&) { return federation_id; },
        [&](mysql::Queries& q, const domain::Eudr& e) {
          const domain::Eudr copy = stamped(e);
          // The refreshed columns come first, then the id and the peer for the WHERE clause. The
          // text is the prefix for a failed update.
          return writtenOr(q.exec(dws::kUpdateEudrCopy, dws::kEudrCopyRefresh.values(copy), e.ID, federation_id),
                           "failed to update warehouse_eudr_codes: ");
        },
        [&](mysql::Queries& q, const domain::Eudr& e) {
          const domain::Eudr copy = stamped(e);
          return written(q.exec(dws::kInsertEudrCopy, tables::kSharedWarehouseEudrCodes.values(copy)));
        });
  };
  // One transaction: a reader sees the peer's codes as they were or all of them.
  const peer_answers::AnswerList codes_list[] = {{codes.empty(), upsert}};
  auto stored = peer_answers::WriteAnswer(db, codes_list);
  // Only the inner store error is passed on, and the rest of what WriteAnswer reports is dropped.
  if (!stored) return std::unexpected(std::move(stored.error().error));
  return {};
}

// ---- stock of many pairs

store::Result<std::vector<domain::StockLine>> StockLines(mysql::Pool& db, domain::StockCargo kind, bool shared,
                                                         const std::vector<domain::StockPair>& pairs) {
  // Reads the cargo lines of many warehouse and client pairs with one statement, then drops the
  // rows of combinations nobody asked for. Without pairs it returns an empty list and does not
  // query, since the IN lists would be empty.
  std::vector<domain::StockLine> out;
  if (pairs.empty()) return out;
  const auto [places, clients] = dws::idsOf(pairs);
  // Each of the three kinds sets this pointer, and it is dereferenced right after the switch. A
  // new kind needs a case here, or the pointer stays null.
  const dws::StockRead* read = nullptr;
  switch (kind) {
    case domain::StockCargo::Delivered: read = shared ? &dws::kSharedStockDelivered : &dws::kOwnStockDelivered; break;
    case domain::StockCargo::FromWarehouse:
      read = shared ? &dws::kSharedStockFromWarehouse : &dws::kOwnStockFromWarehouse;
      break;
    case domain::StockCargo::Out: read = shared ? &dws::kSharedStockOut : &dws::kOwnStockOut; break;
  }
  const std::string sql = dws::stockStatement(read->head, places.size(), read->middle, clients.size(), read->tail,
                                              shared ? dws::kSharedStockOrder : dws::kOwnStockOrder);
  // Two calls are needed because only the FromWarehouse statements have the extra logyard
  // placeholder. The arguments must follow the text: places, clients, then that value.
  auto rows =
      kind == domain::StockCargo::FromWarehouse
          ? db.query<dws::StockLineRow>(sql, mysql::Args::of(places), mysql::Args::of(clients), domain::kWarehouseCargo)
          : db.query<dws::StockLineRow>(sql, mysql::Args::of(places), mysql::Args::of(clients));
  if (!rows) return std::unexpected(rows.error());
  // A set makes the test for each row cheap. With the pairs (A, 1) and (B, 2), a row for (A, 2)
  // matches both IN lists but is not in this set.
  const std::set<domain::StockPair> wanted(pairs.begin(), pairs.end());
  out.reserve(rows->size());
  for (auto& [place, client, cargo, federation, date, line, specification, attribute, loaded, accepted] : *rows) {
    domain::StockLine l;
    // The pair is moved into the result first and tested there, because the row's own texts are
    // empty or unspecified after the move.
    l.Pair = {std::move(place), std::move(client)};
    if (!wanted.contains(l.Pair)) continue;
    l.CargoID = std::move(cargo);
    l.CargoFederationID = std::move(federation);
    l.Date = date;
    // A cargo without live lines still yields one entry, with the line fields at their defaults,
    // so the cargo itself is not lost.
    if (line) {
      l.LineID = std::move(*line);
      l.SpecificationID = std::move(specification).value_or("");
      l.AttributeID = std::move(attribute).value_or("");
      // A NULL amount becomes -1, which keeps it distinct from a stored 0. A line loaded with 12.5
      // and not yet given an accepted amount comes out as 12.5 and -1.
      l.AmountLoaded = loaded.value_or(-1);
      l.AmountAccepted = accepted.value_or(-1);
    }
    out.push_back(std::move(l));
  }
  return out;
}

// Works like StockLines for invoices entered in the warehouse: one statement for all pairs, then a
// filter. Lines repeat for each live code of their invoice, so a caller adding up amounts has to
// take this into account.
store::Result<std::vector<domain::StockInvoiceLine>> StockInvoiceLines(mysql::Pool& db,
                                                                       const std::vector<domain::StockPair>& pairs) {
  std::vector<domain::StockInvoiceLine> out;
  if (pairs.empty()) return out;
  const auto [places, clients] = dws::idsOf(pairs);
  // The order argument is empty because the tail already ends with its ORDER BY.
  const std::string sql = dws::stockStatement(dws::kStockInvoiceLinesHead, places.size(), dws::kStockInvoiceLinesMiddle,
                                              clients.size(), dws::kStockInvoiceLinesTail, "");
  auto rows = db.query<dws::StockInvoiceRow>(sql, mysql::Args::of(places), mysql::Args::of(clients));
  if (!rows) return std::unexpected(rows.error());
  const std::set<domain::StockPair> wanted(pairs.begin(), pairs.end());
  for (auto& [place, client, invoice, created, line, attribute, amount] : *rows) {
    domain::StockInvoiceLine l;
    l.Pair = {std::move(place), std::move(client)};
    if (!wanted.contains(l.Pair)) continue;
    l.InvoiceID = std::move(invoice);
    l.CreatedAt = created;
    // An invoice without live lines gives one entry with an empty line id, attribute and amount.
    // The amount remains text here, as it is stored, so turning it into a number is left to the
    // caller.
    l.LineID = std::move(line).value_or("");
    l.AttributeID = std::move(attribute).value_or("");
    l.Amount = std::move(amount).value_or("");
    out.push_back(std::move(l));
  }
  return out;
}

// ---- cargo

store::Result<std::vector<domain::RouteCargo>> CargoOfCompletedRoutes(mysql::Pool& db, CargoBy by, bool shared,
                                                                      std::string_view place_id,
                                                                      std::string_view client_id) {
  // The column set and the statement must be chosen by the same flag. Shared statements select two
  // federation columns that the own ones lack, so a mixed choice would scan values into the wrong
  // fields.
  const auto& columns = shared ? dws::kSharedCargoColumns : dws::kCargoColumns;
  switch (by) {
    case CargoBy::Destination:
      return db.query(columns, shared ? dws::kSharedCargoByDestination : dws::kOwnCargoByDestination, place_id,
                      client_id);
    case CargoBy::IncomingFromWarehouse:
      // Binds the constant for warehouse cargo to the logyard column, so of the cargo delivered to
      // this place and client only the part marked as coming from a warehouse is read.
      return db.query(columns, shared ? dws::kSharedIncomingCargo : dws::kOwnIncomingCargo, place_id, client_id,
                      domain::kWarehouseCargo);
    // Leaves the switch for the final return, which reads cargo by the warehouse it left. Having
    // the return outside the switch gives the function a result on every path.
    case CargoBy::Warehouse: break;
  }
  return db.query(columns, shared ? dws::kSharedCargoByWarehouse : dws::kOwnCargoByWarehouse, place_id, client_id);
}

}  // namespace vd::sqlstore::warehouses
