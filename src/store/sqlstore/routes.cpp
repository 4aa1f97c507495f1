// routesRepository: the fuel price history (`fuel_price`); route records,
// numbers, drafts and reads (sqlstore/route_records.hpp).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "domain/route_price.hpp"
#include "store/sqlstore/driver_views.hpp"
#include "store/sqlstore/eudr_report.hpp"
#include "store/sqlstore/federation_mirror_upserts.hpp"
#include "store/sqlstore/feedback_edit.hpp"
#include "store/sqlstore/invoice_snapshots.hpp"
#include "store/sqlstore/measuring_tickets.hpp"
#include "store/sqlstore/papinet_documents.hpp"
#include "store/sqlstore/peer_feedback.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/report_routes.hpp"
#include "store/sqlstore/route_closing.hpp"
#include "store/sqlstore/route_exports.hpp"
#include "store/sqlstore/route_patch.hpp"
#include "store/sqlstore/route_records.hpp"
#include "store/sqlstore/source_report_rows.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/warehouses.hpp"
#include "store/sqlstore/waybill_numbers.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace detail_routes {

// ---- fuel prices
constexpr std::string_view kSelectFuelPrices =
    "SELECT id, price, created_at FROM fuel_price ORDER BY created_at DESC, id DESC";
// Sorts exactly as kSelectFuelPrices does, so the row it picks is the first one of the full list.
// The id breaks ties: with rows (a, 1.50, 100), (b, 1.60, 200) and (c, 1.70, 200) both statements
// put c first. Change the two orders together, or the list and the current price can disagree.
constexpr std::string_view kSelectCurrentFuelPrice =
    "SELECT id, price, created_at FROM fuel_price ORDER BY created_at DESC, id DESC LIMIT 1";
// The placeholders are bound by position, so AddFuelPrice must pass id, price and created_at in
// this column order.
constexpr std::string_view kInsertFuelPrice = "INSERT INTO fuel_price (id, price, created_at) VALUES (?, ?, ?)";
// Removes the row for good; there is no deleted_at mark as on cargo rows. When the newest price is
// deleted, the one before it becomes current again, because the current price is found by sorting
// at each read.
constexpr std::string_view kDeleteFuelPrice = "DELETE FROM fuel_price WHERE id = ?";

// Implements the RouteStore interface over one connection pool. Beyond the fuel price statements,
// its methods hand the pool to free functions grouped by topic, and add a transaction, a retry or
// the process-wide number mutex where the call needs one. The namespace qualifiers on those calls
// are required: inside the class a bare name such as GetRouteByID would find the member itself
// first. The object keeps no rows between calls; its state is the pool pointer and the mutex.
class routesRepository final : public store::RouteStore {
 public:
  // Takes a share in the pool's ownership. The pointer must not be null, since the methods
  // dereference it without testing it.
  explicit routesRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  // ---- Fuel prices

  store::Result<std::vector<domain::FuelPrice>> GetFuelPriceList() override {
    // Reads the whole history without a limit, newest first.
    return Db->query<domain::FuelPrice>(kSelectFuelPrices);
  }

  // The current price is not stored anywhere as such; it is the newest row of the history. The
  // read has two layers of outcome: the outer result tells whether the statement worked, the inner
  // optional whether there was a row.
  store::Result<domain::FuelPrice> GetCurrentFuelPrice() override {
    auto current = Db->optional<domain::FuelPrice>(kSelectCurrentFuelPrice);
    // Here the statement itself failed. The text gets a prefix while the error code is passed on
    // unchanged, so that a caller can still judge the failure by its code.
    if (!current) {
      return std::unexpected(store::Error{"failed to scan row: " + current.error().message, current.error().code});
    }
    // The statement worked but the table is empty. That is reported as an error and not as a price
    // of zero, with code 0 because no statement failed.
    if (!*current) return std::unexpected(store::Error{"no fuel price found", 0});
    // The first dereference opens the result, the second the optional; both were tested above. The
    // row is moved out since `current` is not used again.
    return std::move(**current);
  }

  // Adds a row to the history and leaves the earlier prices as they are. The new price becomes
  // current by its later created_at, not by any flag that would have to be moved.
  store::Result<domain::FuelPrice> AddFuelPrice(double price) override {
    // The id and the time are made here and not by the database, so the entry can be answered as
    // stored without reading it back. The initialisers follow the field order ID, Price,
    // CreatedAt.
    domain::FuelPrice entry{utils::NewID(), price, unixNow()};
    auto r = Db->exec(kInsertFuelPrice, entry.ID, entry.Price, entry.CreatedAt);
    // The error goes back as it came, without a prefix; the entry is answered only when the insert
    // succeeded.
    if (!r) return std::unexpected(r.error());
    return entry;
  }

  // An id that matches no row also counts as success, because the number of deleted rows is not
  // looked at. Repeating a deletion is therefore harmless.
  store::Result<void> DeleteFuelPrice(std::string_view id) override {
    if (auto r = Db->exec(kDeleteFuelPrice, id); !r) {
      return std::unexpected(store::Error{"failed to delete fuel price: " + r.error().message, r.error().code});
    }
    // An empty result<void> stands for success.
    return {};
  }

  // ---- Route records: numbers, drafts, route reads, cargo reads for feedback

  store::Result<std::string> GenerateRouteNumber() override { return route_records::GenerateRouteNumber(*Db); }

  // Passes the number mutex along because a new draft needs a number: drawing it and storing its
  // row must happen as one step, or two requests could read the same highest number and both use
  // it.
  store::Result<domain::Route> CreateDraftRoute(const domain::Route& route, std::string_view user_id) override {
    return route_records::CreateDraftRoute(routeNumberMu, *Db, route, user_id);
  }

  // Takes no number mutex, unlike CreateDraftRoute, so this path must not start drawing numbers
  // without being given it.
  store::Result<domain::Route> UpdateDraftRoute(const domain::Route& route) override {
    return route_records::UpdateDraftRoute(*Db, route);
  }

  // Runs on the pool, outside any transaction of the caller. Code that must see its own
  // uncommitted changes has to call the route_records function with its transaction, which is why
  // that function accepts a Queries reference and not just a pool.
  store::Result<domain::Route> GetRouteByID(std::string_view id) override {
    return route_records::GetRouteByID(*Db, id);
  }

  // The counterpart of GetRouteByID for routes received from peers.
  store::Result<domain::Route> GetSharedRouteByID(std::string_view id) override {
    return route_records::GetSharedRouteByID(*Db, id);
  }

  // For callers that need the route's own data only; the cargo list of the answer is not to be
  // relied on.
  store::Result<domain::Route> GetRouteByIDWithoutRouteCargo(std::string_view id) override {
    return route_records::GetRouteByIDWithoutRouteCargo(*Db, id);
  }

  store::Result<domain::RouteCargo> GetRouteCargoByID(std::string_view id) override {
    return route_records::GetRouteCargoByID(*Db, id);
  }

  store::Result<std::vector<domain::RouteCargo>> GetRouteCargoByRouteID(std::string_view route_id) override {
    return route_records::GetRouteCargoByRouteID(*Db, route_id);
  }

  store::Result<std::vector<domain::RouteCargo>> GetSharedRouteCargoByRouteID(std::string_view route_id) override {
    return route_records::GetSharedRouteCargoByRouteID(*Db, route_id);
  }

  // The second argument is unnamed and ignored: the lines are chosen by the cargo id alone,
  // whatever a caller passes there.
  store::Result<std::vector<domain::RouteCargoAssortment>> GetRouteCargoAssortmentsByRouteCargoID(
      std::string_view cargo_id, std::string_view) override {
    return route_records::GetRouteCargoAssortmentsByRouteCargoID(*Db, cargo_id);
  }

  store::Result<std::vector<domain::RouteCargoAssortment>> GetSharedRouteCargoAssortmentsByRouteCargoID(
      std::string_view cargo_id) override {
    return route_records::GetSharedRouteCargoAssortmentsByRouteCargoID(*Db, cargo_id);
  }

  store::Result<std::string> GetSupplier(std::string_view cargo_id) override {
    return route_records::GetSupplier(*Db, cargo_id);
  }

  store::Result<std::string> GetLogyardIdByCargoID(std::string_view cargo_id) override {
    return route_records::GetLogyardIdByCargoID(*Db, cargo_id);
  }

  store::Result<domain::FeedbackAttribute> GetFeedbackAttributeByID(std::string_view attribute_id) override {
    return route_records::GetFeedbackAttributeByID(*Db, attribute_id);
  }

  store::Result<std::vector<domain::FeedbackAssortment>> GetRouteCargoAssortmentFeedbackByID(
      std::string_view cargo_id) override {
    return route_records::GetRouteCargoAssortmentFeedbackByID(*Db, cargo_id);
  }

  // ---- Route creation and route price

  store::Result<domain::Route> Create(const domain::Route& route, const domain::Federation& home,
                                      const RoutePricer& price) override {
    // Needs the number mutex for the same reason as CreateDraftRoute; both must be given the same
    // one, or they would not exclude each other within the process. `price` is called in the
    // course of the creation, so whatever it refers to must stay alive until this returns.
    return route_records::Create(routeNumberMu, *Db, route, home, price);
  }

  // Computes from its arguments alone and touches no table, so nothing is stored; storing is up to
  // PatchRoutePrice or PatchOpenRoutePrice.
  store::Result<double> CalculateRoutePrice(const domain::Route& route, double hourly_rate) override {
    return domain::CalculateRoutePrice(route, hourly_rate);
  }

  // Unlike CalculateRoutePrice this one is given the pool, as the calculation may have to read
  // line attributes. It can therefore fail with a database error as well.
  store::Result<double> CalculateBasePrice(const domain::Route& route, const domain::Rate& rate) override {
    return route_records::CalculateBasePrice(*Db, route, rate);
  }

  // Stores amounts the caller has already worked out. PublishAlone supplies both the connection
  // and the time stamp; the write has to go through `tx` and use that `now`, not `*Db` and a clock
  // read of its own, to stay part of the publishing write. Whether the route is open is not asked
  // here; PatchOpenRoutePrice does that.
  store::Result<void> PatchRoutePrice(std::string_view route_id, double base_price, double price) override {
    return PublishAlone(*Db, [&](mysql::Queries& tx, std::int64_t now) {
      return route_records::PatchRoutePrice(tx, route_id, base_price, price, now);
    });
  }

  // Because the test for an open route and the write are one statement, a route closed after the
  // caller worked out its price keeps its old amounts. The caller then gets false, which is an
  // answer and not an error, so it must look at the value as well as at the result.
  store::Result<bool> PatchOpenRoutePrice(std::string_view route_id, double base_price, double price) override {
    return route_records::PatchOpenRoutePrice(*Db, route_id, base_price, price);
  }

  // Unlike the two methods above it takes no amounts: they are worked out inside the transaction
  // from what is stored, after the route is locked. Two recalculations of one route thus run one
  // after the other, and the second sees what the first committed.
  store::Result<void> RecalculateRoutePrice(std::string_view route_id) override {
    // The retry encloses the whole Publish call, since a deadlock rolls back the entire
    // transaction and its locks are gone; repeating only the last statement would work on stale
    // reads. For example, deadlocks in runs 1 and 2 and a success in run 3 give success, while a
    // deadlock in run 3 is returned. Any other error ends it at the first run.
    return route_records::RetryOnDeadlock([&]() -> store::Result<void> {
      // Each run gets a new transaction and a new `now`, so nothing may be carried over from a
      // failed run. The lambdas capture by reference, which holds because they run before this
      // method returns.
      return Publish(*Db, [&](mysql::Tx& tx, std::int64_t now) -> store::Result<void> {
        // The lock comes before any other read, in the order that all writes of a route share. The
        // empty cargo id means that only the route's row is locked. The closed_at that the call
        // answers is not used here; only its success counts.
        if (auto locked = route_records::LockRouteAndCargo(tx, route_id, {}); !locked) {
          // The error must be passed on unchanged: RetryOnDeadlock asks this very error whether it
          // was a deadlock, and rewording it without its code would stop the retry.
          return std::unexpected(locked.error());
        }
        // Works through `tx` and not `*Db`: another connection would neither belong to this
        // transaction nor hold its lock.
        return route_records::RepriceRoute(tx, route_id, now);
      });
    });
  }

  // The unloading rate that applies to the route (not offered by RouteStore).
  store::Result<double> calculateM3Rate(const domain::Route& route, const domain::Rate& rate) {
    return route_records::calculateM3Rate(*Db, route, rate);
  }

  // ---- Route data exports for peers (sqlstore/route_exports.cpp)

  store::Result<std::vector<domain::Route>> GetRoutes(const store::ExportWindow& window) override {
    // Takes no federation id, unlike the exports of cargo, lines and feedback; the window alone is
    // passed to narrow the read.
    return route_exports::GetRoutes(*Db, window);
  }

  store::Result<std::vector<domain::RouteCargo>> GetRouteCargo(std::string_view federation_id,
                                                               const store::ExportWindow& window) override {
    return route_exports::GetRouteCargo(*Db, federation_id, window);
  }

  store::Result<std::vector<domain::RouteCargoAssortment>> GetRouteCargoAssortments(
      std::string_view federation_id, const store::ExportWindow& window) override {
    return route_exports::GetRouteCargoAssortments(*Db, federation_id, window);
  }

  store::Result<std::vector<domain::FeedbackRoute>> GetRoutesFeedbackForSharedTable(
      std::string_view home_federation_id, const store::ExportWindow& window) override {
    return route_exports::GetRoutesFeedbackForSharedTable(*Db, home_federation_id, window);
  }

  // GetFeedback reads through the same function with a default window, so a change to that
  // function affects both the export and the plain list.
  store::Result<std::vector<domain::TpAnswer>> GetKpdcAnswers(const store::ExportWindow& window) override {
    return route_exports::GetKpdcAnswers(*Db, window);
  }

  // `list` says which of the exports the keys are for; the federation id and window should be the
  // ones given to that export, so that both speak of the same rows.
  store::Result<std::vector<std::string>> GetExportKeys(store::RouteExport list, std::string_view federation_id,
                                                        const store::ExportWindow& window) override {
    return route_exports::GetExportKeys(*Db, list, federation_id, window);
  }

  store::Result<std::vector<std::int64_t>> GetExportCursorTimes(store::RouteExport list, std::string_view federation_id,
                                                                const store::ExportWindow& window,
                                                                std::size_t limit) override {
    return route_exports::GetExportCursorTimes(*Db, list, federation_id, window, limit);
  }

  // ---- Warehouse stock: cargo of completed routes by destination or warehouse (sqlstore/warehouses.cpp)

  store::Result<std::vector<domain::RouteCargo>> GetRouteCargoByDestinationID(std::string_view destination_id,
                                                                              std::string_view client_id) override {
    // The six methods of this group are one query in three selections (Destination,
    // IncomingFromWarehouse, Warehouse), each for own and for shared cargo. The bare boolean is
    // that last choice: false for own routes, true for the shared ones. Both ids are string views,
    // so swapping them would compile unnoticed.
    return warehouses::CargoOfCompletedRoutes(*Db, warehouses::CargoBy::Destination, false, destination_id, client_id);
  }
  store::Result<std::vector<domain::RouteCargo>> GetSharedRouteCargoByDestinationID(
      std::string_view destination_id, std::string_view client_id) override {
    return warehouses::CargoOfCompletedRoutes(*Db, warehouses::CargoBy::Destination, true, destination_id, client_id);
  }
  store::Result<std::vector<domain::RouteCargo>> GetIncomingRouteCargoByWarehouseID(
      std::string_view destination_id, std::string_view client_id) override {
    // The id handed in is a destination id as far as the parameter goes, as in
    // GetRouteCargoByDestinationID; what differs is the selection, IncomingFromWarehouse instead
    // of Destination.
    return warehouses::CargoOfCompletedRoutes(*Db, warehouses::CargoBy::IncomingFromWarehouse, false, destination_id,
                                              client_id);
  }
  store::Result<std::vector<domain::RouteCargo>> GetIncomingSharedRouteCargoByWarehouseID(
      std::string_view destination_id, std::string_view client_id) override {
    return warehouses::CargoOfCompletedRoutes(*Db, warehouses::CargoBy::IncomingFromWarehouse, true, destination_id,
                                              client_id);
  }
  store::Result<std::vector<domain::RouteCargo>> GetRouteCargoByWarehouseID(std::string_view warehouse_id,
                                                                            std::string_view client_id) override {
    return warehouses::CargoOfCompletedRoutes(*Db, warehouses::CargoBy::Warehouse, false, warehouse_id, client_id);
  }
  store::Result<std::vector<domain::RouteCargo>> GetSharedRouteCargoByWarehouseID(std::string_view warehouse_id,
                                                                                  std::string_view client_id) override {
    return warehouses::CargoOfCompletedRoutes(*Db, warehouses::CargoBy::Warehouse, true, warehouse_id, client_id);
  }
  // Takes many pairs in one call, where the methods above take a single id and client each. Here
  // the choice between own and shared cargo is left to the caller through `shared`.
  store::Result<std::vector<domain::StockLine>> GetStockLines(domain::StockCargo kind, bool shared,
                                                              const std::vector<domain::StockPair>& pairs) override {
    return warehouses::StockLines(*Db, kind, shared, pairs);
  }

  // ---- Sender departments, feedback creation and invoice snapshots

  store::Result<domain::Department> GetRouteSenderInfo(std::string_view logyard_id) override {
    return invoice_snapshots::GetRouteSenderInfo(*Db, logyard_id);
  }

  store::Result<domain::Department> GetFederationRouteSenderInfo(std::string_view logyard_id) override {
    return invoice_snapshots::GetFederationRouteSenderInfo(*Db, logyard_id);
  }

  // A warehouse sender is looked up by warehouse and client together, while a logyard sender needs
  // the logyard id alone.
  store::Result<domain::Department> GetRouteWarehouseSenderInfo(std::string_view warehouse_id,
                                                                std::string_view client_id) override {
    return invoice_snapshots::GetRouteWarehouseSenderInfo(*Db, warehouse_id, client_id);
  }

  store::Result<domain::Department> GetFederationRouteWarehouseSenderInfo(std::string_view warehouse_id,
                                                                          std::string_view client_id) override {
    return invoice_snapshots::GetFederationRouteWarehouseSenderInfo(*Db, warehouse_id, client_id);
  }

  // `kva_ids` and `snapshot` are passed on as optionals, so an absent list and an empty list stay
  // two different values. A caller should not replace one by the other.
  store::Result<void> CreateRouteCargoFeedback(std::string_view cargo_id, std::string_view tdu_id,
                                               const std::optional<std::vector<std::string>>& kva_ids, int status,
                                               std::int64_t measuring_ticket_date,
                                               const std::optional<domain::InvoiceSnapshot>& snapshot) override {
    return invoice_snapshots::CreateRouteCargoFeedback(*Db, cargo_id, tdu_id, kva_ids, status, measuring_ticket_date,
                                                       snapshot);
  }

  store::Result<std::string> GetRouteIDByCargoID(std::string_view cargo_id) override {
    return invoice_snapshots::GetRouteIDByCargoID(*Db, cargo_id);
  }

  store::Result<std::vector<std::string>> GetRouteCargoIDsMissingInvoiceSnapshot() override {
    return invoice_snapshots::GetRouteCargoIDsMissingInvoiceSnapshot(*Db);
  }

  store::Result<void> SetInvoiceSnapshotForRouteCargoFeedback(std::string_view cargo_id,
                                                              const domain::InvoiceSnapshot& snapshot) override {
    return invoice_snapshots::SetInvoiceSnapshotForRouteCargoFeedback(*Db, cargo_id, snapshot);
  }

  store::Result<void> RefreshInvoiceSnapshotForRouteCargoFeedback(std::string_view cargo_id,
                                                                  const domain::InvoiceSnapshot& snapshot) override {
    return invoice_snapshots::RefreshInvoiceSnapshotForRouteCargoFeedback(*Db, cargo_id, snapshot);
  }

  store::Result<void> ClearInvoiceSnapshotForRouteCargoFeedback(std::string_view cargo_id) override {
    return invoice_snapshots::ClearInvoiceSnapshotForRouteCargoFeedback(*Db, cargo_id);
  }

  // The ids it answers are not remembered by this object, so a caller that means to call
  // RestoreRouteCargoFeedback later must keep them itself.
  store::Result<std::vector<std::string>> ParkRouteCargoFeedback(std::string_view cargo_id) override {
    return invoice_snapshots::ParkRouteCargoFeedback(*Db, cargo_id);
  }

  store::Result<void> RestoreRouteCargoFeedback(std::string_view cargo_id,
                                                const std::vector<std::string>& ids) override {
    return invoice_snapshots::RestoreRouteCargoFeedback(*Db, cargo_id, ids);
  }

  // ---- Waybill numbers
  store::Result<std::string> UpdateInvoiceNumber(std::string_view cargo_id, std::string_view logyard_id,
                                                 std::string_view server_id, std::string_view warehouse_id,
                                                 std::string_view client_id) override {
    // The ids are all string views and their order differs between the waybill methods: here it is
    // cargo, logyard, server, warehouse, client, while IsFederationInvoice takes logyard,
    // warehouse, server, cargo. The compiler cannot notice a mix-up, so check the order at each
    // call.
    return waybill_numbers::UpdateInvoiceNumber(*Db, cargo_id, logyard_id, server_id, warehouse_id, client_id);
  }

  // The cargo id is ignored, so the number drawn here is not tied to any cargo by this call.
  // AddInvoiceNumberToCargo is the method that takes a cargo together with a finished number. The
  // current time is read here and handed in.
  store::Result<std::string> UpdateInvoiceNumberFromFedetration(std::string_view, std::string_view logyard_id,
                                                                std::string_view server_id,
                                                                std::string_view warehouse_id,
                                                                std::string_view client_id) override {
    return waybill_numbers::generateNewInvoiceNumber(*Db, logyard_id, server_id, warehouse_id, client_id, unixNow());
  }

  // Despite its name it answers a string, not a yes or no; success of the result alone says
  // nothing about the invoice.
  store::Result<std::string> IsFederationInvoice(std::string_view logyard_id, std::string_view warehouse_id,
                                                 std::string_view server_id, std::string_view cargo_id) override {
    return waybill_numbers::IsFederationInvoice(*Db, logyard_id, warehouse_id, server_id, cargo_id);
  }

  store::Result<void> AddInvoiceNumberToCargo(std::string_view cargo_id, std::string_view number) override {
    return waybill_numbers::AddInvoiceNumberToCargo(*Db, cargo_id, number);
  }

  // ---- Closing routes and the route list

  store::Result<std::vector<domain::RouteReadyToClose>> GetRoutesReadyToClose() override {
    return route_closing::GetRoutesReadyToClose(*Db);
  }

  store::Result<std::vector<domain::RouteReadyToClose>> GetRoutesReadyToAutoClose() override {
    return route_closing::GetRoutesReadyToAutoClose(*Db);
  }

  store::Result<void> CloseRoutes(const std::vector<std::string>& ids) override {
    return route_closing::CloseRoutes(*Db, ids);
  }

  // Answers a row reader that the caller owns, not a finished list. The reader is made from a
  // plain reference to the pool and gets no share in its ownership from here, so keep the
  // repository alive until the rows are read.
  store::Result<std::unique_ptr<store::RouteRows>> GetClosedRoutes(std::int64_t from, std::int64_t to) override {
    return route_closing::GetClosedRoutes(*Db, from, to);
  }

  store::Result<void> AutoCloseOldRoutes() override { return route_closing::AutoCloseOldRoutes(*Db); }

  store::Result<void> UncloseRoute(std::string_view id) override { return route_closing::UncloseRoute(*Db, id); }

  store::Result<std::int64_t> GetRouteClosedAtByAssortmentID(std::string_view assortment_id) override {
    return route_closing::GetRouteClosedAtByAssortmentID(*Db, assortment_id);
  }

  // The limit comes first, before the two bounds, whereas GetClosedRoutes starts with `from`. All
  // three are of one integer type, so a wrong order would compile.
  store::Result<std::unique_ptr<store::RouteRows>> GetRoutesTable(std::int64_t limit, std::int64_t from,
                                                                  std::int64_t to) override {
    return route_closing::GetRoutesTable(*Db, limit, from, to);
  }

  // ---- Feedback acceptance and editing, KPDC answers, document ids on feedback

  store::Result<domain::FeedbackRoute> GetRoutesFeedbackByID(const domain::Client& company,
                                                             std::string_view cargo_id) override {
    return feedback_edit::GetRoutesFeedbackByID(*Db, company, cargo_id);
  }
  store::Result<domain::FeedbackRoute> PatchRoutesFeedback(const domain::FeedbackRoute& feedback,
                                                           const domain::Federation& home) override {
    return feedback_edit::PatchRoutesFeedback(*Db, feedback, home);
  }
  store::Result<void> PatchClosedRouteAssortments(std::string_view cargo_id,
                                                  const std::vector<domain::FeedbackAssortment>& lines) override {
    return feedback_edit::PatchClosedRouteAssortments(*Db, cargo_id, lines);
  }
  // The empty braces are a default-constructed export window: the same read as GetKpdcAnswers,
  // without bounds set by the caller.
  store::Result<std::vector<domain::TpAnswer>> GetFeedback() override { return route_exports::GetKpdcAnswers(*Db, {}); }
  store::Result<domain::TpAnswer> PatchFeedback(const domain::TpAnswer& answer) override {
    return feedback_edit::PatchFeedback(*Db, answer);
  }
  // The first member of the pair is the tdu id, the second the list of kva ids, in the order in
  // which CreateRouteCargoFeedback takes them.
  store::Result<std::pair<std::string, std::vector<std::string>>> GetTduAndKvaByCargoID(
      std::string_view cargo_id) override {
    return feedback_edit::GetTduAndKvaByCargoID(*Db, cargo_id);
  }
  store::Result<void> ClearTduFromRoutesFeedback(std::string_view cargo_id) override {
    return feedback_edit::ClearTduFromRoutesFeedback(*Db, cargo_id);
  }
  store::Result<void> PatchPfInRoutesFeedback(std::string_view cargo_id, std::string_view pf_id) override {
    return feedback_edit::PatchPfInRoutesFeedback(*Db, cargo_id, pf_id);
  }
  store::Result<void> ClearPfFromRoutesFeedback(std::string_view cargo_id) override {
    return feedback_edit::ClearPfFromRoutesFeedback(*Db, cargo_id);
  }
  store::Result<void> PatchMeasuringTicketDate(std::string_view cargo_id, std::int64_t date) override {
    return feedback_edit::PatchMeasuringTicketDate(*Db, cargo_id, date);
  }
  // ---- Peers' feedback on cargo delivered here (sqlstore/peer_feedback.cpp)
  store::Result<std::unique_ptr<store::FeedbackRows>> GetSharedConnectedRoutesFeedback(
      std::string_view own_federation_id, const domain::Client& company, std::optional<std::int64_t> date_from,
      std::optional<std::int64_t> date_to) override {
    // Either date may be absent on its own and is then passed on as absent. Do not put 0 in its
    // place, as that would be a real bound.
    return peer_feedback::GetSharedConnectedRoutesFeedback(*Db, own_federation_id, company, date_from, date_to);
  }
  store::Result<std::int64_t> GetSharedRouteFeedbackCreatedAt(std::string_view cargo_id) override {
    return peer_feedback::GetSharedRouteFeedbackCreatedAt(*Db, cargo_id);
  }

  // ---- Route patching, cargo dates, deletion and added cargo

  store::Result<domain::Route> Patch(const domain::Route& sent, const domain::Federation& home,
                                     const PatchPricer& price) override {
    // Gets no number mutex, so patching must not draw a route number. It belongs to the writes
    // that lock the route before its cargo, and a change beneath it has to keep that order to
    // avoid deadlocks with RecalculateRoutePrice.
    return route_patch::Patch(*Db, sent, home, price);
  }
  // Takes no date: the caller names only the cargo, and the value to store is settled beneath this
  // call.
  store::Result<void> SetRouteCargoDate(std::string_view cargo_id) override {
    return route_patch::SetRouteCargoDate(*Db, cargo_id);
  }
  store::Result<void> DeleteRoute(std::string_view route_id) override {
    return route_patch::DeleteRoute(*Db, route_id);
  }
  store::Result<domain::RouteCargo> CreateRouteCargo(const domain::RouteCargo& cargo,
                                                     const domain::Federation& home) override {
    return route_patch::CreateRouteCargo(*Db, cargo, home);
  }

  // ---- Measuring tickets

  store::Result<std::unique_ptr<store::FeedbackRows>> GetRoutesFeedback(const domain::Client& company,
                                                                        std::optional<std::int64_t> date_from,
                                                                        std::optional<std::int64_t> date_to) override {
    return measuring_tickets::GetRoutesFeedback(*Db, company, date_from, date_to);
  }
  store::Result<std::vector<domain::FeedbackRoute>> GetUnprocessedRoutesFeedback() override {
    return measuring_tickets::GetUnprocessedRoutesFeedback(*Db);
  }
  store::Result<std::int64_t> GetOldestUnprocessedRouteDate() override {
    return measuring_tickets::GetOldestUnprocessedRouteDate(*Db);
  }
  store::Result<void> SetRouteCargoFeedbackStatus(std::string_view cargo_id, int status, std::int64_t date) override {
    return measuring_tickets::SetRouteCargoFeedbackStatus(*Db, cargo_id, status, date);
  }
  store::Result<void> UpdateAssortmentsAmountAccepted(const std::vector<domain::FeedbackAssortment>& lines) override {
    return measuring_tickets::UpdateAssortmentsAmountAccepted(*Db, lines);
  }
  store::Result<void> InsertKpdcFeedback(std::string_view cargo_id,
                                         const std::vector<domain::TpAnswer>& answers) override {
    return measuring_tickets::InsertKpdcFeedback(*Db, cargo_id, answers);
  }
  // Receives the status date and the answers of a ticket together, so that they can be applied in
  // one transaction; calling the separate status, amount and answer methods in turn would give no
  // such guarantee. `answers` is taken by value and moved on, so a caller that is done with its
  // list can move it in and save a copy.
  store::Result<void> ApplyMeasuringTicket(std::string_view cargo_id, std::int64_t ticket_date,
                                           std::vector<domain::TpAnswer> answers) override {
    return measuring_tickets::ApplyMeasuringTicket(*Db, cargo_id, ticket_date, std::move(answers));
  }
  store::Result<std::vector<domain::FeedbackAssortment>> GetAssortmentsForMerge(std::string_view cargo_id) override {
    return measuring_tickets::GetAssortmentsForMerge(*Db, cargo_id);
  }

  // ---- Map-data pull: mirror upserts (sqlstore/federation_mirror_upserts.cpp)
  store::Result<void> UpdateFederationRouteCargo(const std::vector<domain::RouteCargo>& cargo, std::string_view,
                                                 std::string_view federation_name) override {
    // The upsert runs on the `q` that ReceiveMirror supplies; writing through `*Db` would place
    // the rows outside it. The federation id is left unnamed and not used, here and for the lines
    // below: these two upserts are given the federation's name only.
    return ReceiveMirror(
        *Db, [&](mysql::Queries& q) { return mirror_upserts::UpdateFederationRouteCargo(q, cargo, federation_name); });
  }
  store::Result<void> UpdateFederationRouteCargoAssortments(const std::vector<domain::RouteCargoAssortment>& lines,
                                                            std::string_view,
                                                            std::string_view federation_name) override {
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return mirror_upserts::UpdateFederationRouteCargoAssortments(q, lines, federation_name);
    });
  }
  store::Result<void> UpdateFederationRoutesFeedbacks(const std::vector<domain::FeedbackRoute>& feedbacks,
                                                      std::string_view federation_id,
                                                      std::string_view federation_name) override {
    // Here the federation id is passed on too, as it is for routes and answers, unlike for cargo
    // and lines.
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return mirror_upserts::UpdateFederationRoutesFeedbacks(q, feedbacks, federation_id, federation_name);
    });
  }
  store::Result<void> UpdateFederationRoutes(const std::vector<domain::Route>& routes, std::string_view federation_id,
                                             std::string_view federation_name) override {
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return mirror_upserts::UpdateFederationRoutes(q, routes, federation_id, federation_name);
    });
  }
  store::Result<void> UpdateFederationKpdcAnswers(const std::vector<domain::TpAnswer>& answers,
                                                  std::string_view federation_id,
                                                  std::string_view federation_name) override {
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return mirror_upserts::UpdateFederationKpdcAnswers(q, answers, federation_id, federation_name);
    });
  }

  // ---- Driver views and updates, waybill certificates (sqlstore/driver_views.cpp)
  store::Result<std::vector<std::string>> GetCarDrivers(std::string_view car_id) override {
    return driver_views::GetCarDrivers(*Db, car_id);
  }
  store::Result<std::vector<domain::TransporterCar>> GetDriverCars(std::string_view user_id) override {
    return driver_views::GetDriverCars(*Db, user_id);
  }
  // Answers at most one route; an empty optional means that there is none for the car, which is
  // apart from a failed read.
  store::Result<std::optional<domain::Route>> GetDriverRoutes(std::string_view car_id) override {
    return driver_views::GetDriverRoutes(*Db, car_id);
  }
  store::Result<std::vector<domain::Route>> GetRoutesByUser(std::string_view user_id) override {
    return driver_views::GetRoutesByUser(*Db, user_id);
  }
  store::Result<void> UpdateDriverRoute(const domain::DriverRouteUpdate& update) override {
    return driver_views::UpdateDriverRoute(*Db, update);
  }
  store::Result<void> UpdateDriverRouteTrailer(const domain::DriverRouteTrailerUpdate& update) override {
    return driver_views::UpdateDriverRouteTrailer(*Db, update);
  }
  // The id is that of a cargo line, not of a cargo, and the line is given back as the answer.
  store::Result<domain::RouteCargoAssortment> PatchAmountLoaded(std::string_view line_id, double amount) override {
    return driver_views::PatchAmountLoaded(*Db, line_id, amount);
  }
  store::Result<void> PatchCertsInRoutesFeedback(std::string_view cargo_id, std::string_view action,
                                                 const std::vector<std::string>& certificates,
                                                 const std::vector<std::string>& eudr_ids) override {
    return driver_views::PatchCertsInRoutesFeedback(*Db, cargo_id, action, certificates, eudr_ids);
  }

  // ---- Report rows (sqlstore/report_routes.cpp)
  store::Result<std::unique_ptr<store::ReportRows>> GetReportsRoutes(const domain::Client& company, std::int64_t from,
                                                                     std::int64_t to, std::size_t batch) override {
    // Answers a reader owned by the caller; `batch` is passed to it to govern how the rows are
    // fetched, so the report need not be held in memory at once. As with the other readers, the
    // repository should outlive it.
    return report_routes::GetReportsRoutes(*Db, company, from, to, batch);
  }
  store::Result<std::unique_ptr<store::ReportRows>> GetSharedConnectedReportsRoutes(std::string_view own_federation_id,
                                                                                    std::int64_t from, std::int64_t to,
                                                                                    std::size_t batch) override {
    return report_routes::GetSharedConnectedReportsRoutes(*Db, own_federation_id, from, to, batch);
  }

  // ---- Balance tables and EUDR report (sqlstore/eudr_report.cpp)
  store::Result<std::vector<domain::ReportEudrBalance>> GetAllUpdatedEudrBalances(
      std::string_view federation_id) override {
    return eudr_report::GetAllUpdatedEudrBalances(*Db, federation_id);
  }

  // ---- Source report rows (sqlstore/source_report_rows.cpp)
  store::Result<std::unique_ptr<store::ReportRows>> GetSourceReportRows(std::string_view source_id,
                                                                        std::vector<domain::SourceLogyard> logyards,
                                                                        std::size_t batch) override {
    // The logyard list is taken by value and moved on, so the reader need not depend on a list of
    // the caller's that may be gone before the rows are read.
    return source_report_rows::GetSourceReportRows(*Db, source_id, std::move(logyards), batch);
  }

  // ---- papiNet documents (sqlstore/papinet_documents.cpp)
  store::Result<std::shared_ptr<void>> LockCargoDocuments(std::string_view cargo_id) override {
    // Passes the shared pointer itself, where the other methods pass `*Db`, so that the returned
    // handle can keep the pool alive. The caller has to hold on to the handle for as long as it
    // needs the lock; ignoring the return value would drop it at once.
    return papinet_documents::LockCargoDocuments(Db, cargo_id);
  }
  store::Result<std::string> GetCargoPfID(std::string_view cargo_id) override {
    return papinet_documents::GetCargoPfID(*Db, cargo_id);
  }

  // ---- Delivery documents (sqlstore/feedback_edit.cpp)
  store::Result<void> ClearDeliveryDocumentsFromRoutesFeedback(std::string_view cargo_id) override {
    return feedback_edit::ClearDeliveryDocumentsFromRoutesFeedback(*Db, cargo_id);
  }

 private:
  // Set in the constructor and not changed afterwards, so methods can use the pointer from several
  // threads without a lock of their own.
  std::shared_ptr<mysql::Pool> Db;
  // Serialises the drawing of route numbers with the storing of their rows
  // within the process (the database's named lock does so across processes).
  std::mutex routeNumberMu;
};

}  // namespace detail_routes

// Callers see only the interface; the class stays internal. Each call makes a repository with its
// own number mutex, so one process should share a single repository: two of them would not exclude
// each other by mutex, and only the database's lock would still keep their number draws apart.
std::shared_ptr<store::RouteStore> NewRouteRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_routes::routesRepository>(std::move(db));
}

}  // namespace vd::sqlstore
