#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/clients.hpp"
#include "domain/departments.hpp"
#include "domain/driver_views.hpp"
#include "domain/eudr_report.hpp"
#include "domain/federation.hpp"
#include "domain/feedback.hpp"
#include "domain/fleet.hpp"
#include "domain/rates.hpp"
#include "domain/reports.hpp"
#include "domain/route_closing.hpp"
#include "domain/routes.hpp"
#include "domain/sources.hpp"
#include "domain/warehouses.hpp"
#include "store/export_window.hpp"
#include "store/result.hpp"
#include "utils/batches.hpp"

namespace vd::store {

// Long lists read a batch at a time (utils::Batches): their keys, in the
// list's order, are read when the list begins; each batch reads its rows as
// they stand then, leaving out a row deleted meanwhile.
using RouteRows = utils::Batches<domain::Route, Error>;
using FeedbackRows = utils::Batches<domain::FeedbackRoute, Error>;
using ReportRows = utils::Batches<domain::ReportRoute, Error>;

class RouteStore {
 public:
  virtual ~RouteStore() = default;

  // ---- Fuel prices (sqlstore/routes.cpp)

  // Every entry, newest first.
  virtual Result<std::vector<domain::FuelPrice>> GetFuelPriceList() = 0;
  // The entry created last; "no fuel price found" when there is none.
  virtual Result<domain::FuelPrice> GetCurrentFuelPrice() = 0;
  // Stores a new entry created now.
  virtual Result<domain::FuelPrice> AddFuelPrice(double price) = 0;
  // Removes the entry; an unknown id is no error.
  virtual Result<void> DeleteFuelPrice(std::string_view id) = 0;

  // ---- Route records: numbers, drafts, route reads, cargo reads for feedback (sqlstore/route_*.cpp)

  // The next route number of the current local month. Callers that store the
  // row it numbers draw it through a draft or route creation, which hold the
  // number lock until that row is stored.
  virtual Result<std::string> GenerateRouteNumber() = 0;
  // Stores a draft of the sent route under a new number, made by the user;
  // answers only the new id, the draft status word and `draft`.
  virtual Result<domain::Route> CreateDraftRoute(const domain::Route& route, std::string_view user_id) = 0;
  // Saves the draft named by the route's id (nothing when no draft has that
  // id); answers the id, the draft status word and `draft`.
  virtual Result<domain::Route> UpdateDraftRoute(const domain::Route& route) = 0;

  // The route, deleted or not, with its live cargo and lines, the cargo's
  // shares of the route price and the number's display form.
  virtual Result<domain::Route> GetRouteByID(std::string_view id) = 0;
  // The same for a peer's route in the mirror tables.
  virtual Result<domain::Route> GetSharedRouteByID(std::string_view id) = 0;
  // The live route without cargo, with car plate, crane word, rate name and status word.
  virtual Result<domain::Route> GetRouteByIDWithoutRouteCargo(std::string_view id) = 0;
  // The live cargo with its live lines.
  virtual Result<domain::RouteCargo> GetRouteCargoByID(std::string_view id) = 0;
  // The live cargo of a route, each with its live lines.
  virtual Result<std::vector<domain::RouteCargo>> GetRouteCargoByRouteID(std::string_view route_id) = 0;
  virtual Result<std::vector<domain::RouteCargo>> GetSharedRouteCargoByRouteID(std::string_view route_id) = 0;
  // The live lines of a cargo; the second text has no effect.
  virtual Result<std::vector<domain::RouteCargoAssortment>> GetRouteCargoAssortmentsByRouteCargoID(
      std::string_view cargo_id, std::string_view unused) = 0;
  virtual Result<std::vector<domain::RouteCargoAssortment>> GetSharedRouteCargoAssortmentsByRouteCargoID(
      std::string_view cargo_id) = 0;
  // The supplier of the source whose logyard a cargo is loaded at.
  virtual Result<std::string> GetSupplier(std::string_view cargo_id) = 0;
  virtual Result<std::string> GetLogyardIdByCargoID(std::string_view cargo_id) = 0;

  // The live attribute, own or else a peer's, with its display name and its product's codes.
  virtual Result<domain::FeedbackAttribute> GetFeedbackAttributeByID(std::string_view attribute_id) = 0;
  // A cargo's live lines from the mirror, each with the attribute of its
  // specification (a warehouse line: of its own attribute id).
  virtual Result<std::vector<domain::FeedbackAssortment>> GetRouteCargoAssortmentFeedbackByID(
      std::string_view cargo_id) = 0;

  // ---- Route creation and route price (sqlstore/route_create.cpp, sqlstore/route_price.cpp)

  // The total price of a route, from the route as its write answers it.
  using RoutePricer = std::function<double(const domain::Route& route)>;
  // Stores the sent route (made by its `user_id`) with its cargo and lines
  // and their twins in the mirror tables stamped with `home`, in one
  // transaction of at most 200 ms, under a new number or the number of the
  // draft named by its id (that draft row is removed). The total that
  // `price` (if any) gives for the route as answered is stored with it in
  // that transaction, unless it or the base price is not a finite number
  // (the sent price stays). Answers the route as stored, before pricing.
  virtual Result<domain::Route> Create(const domain::Route& route, const domain::Federation& home,
                                       const RoutePricer& price) = 0;
  // The total: the time charges at the hourly rate plus the base price and
  // the manual change. Never fails.
  virtual Result<double> CalculateRoutePrice(const domain::Route& route, double hourly_rate) = 0;
  // The base price of the route under the rate; the standard formula fails
  // when a line's specification or attribute cannot be read.
  virtual Result<double> CalculateBasePrice(const domain::Route& route, const domain::Rate& rate) = 0;
  // Stores both amounts with updated_at now, whatever the route's state.
  virtual Result<void> PatchRoutePrice(std::string_view route_id, double base_price, double price) = 0;
  // The same in one statement that writes only while the route is open;
  // false when it is closed (or missing) and nothing was written.
  virtual Result<bool> PatchOpenRoutePrice(std::string_view route_id, double base_price, double price) = 0;
  // Recomputes the route's base price from its rate and its live cargo and
  // lines, then the total with that base, and stores both, in one
  // transaction holding the route's row lock. An invoice-only route keeps
  // its amounts. A missing route, an unreadable rate or line attribute fails
  // with that read's error and stores nothing.
  virtual Result<void> RecalculateRoutePrice(std::string_view route_id) = 0;
  // ---- Route data exports for peers (the map data), each over a window of
  // the peer's cursor (store/export_window.hpp): since <= 0 the full set,
  // otherwise the rows updated or deleted after since; a range of cursor
  // times in the list's own order, one time's rows by id, or rows by id.
  // Non-draft routes whose rate is not the invoice-only placeholder, newest
  // first; the full set only live ones.
  virtual Result<std::vector<domain::Route>> GetRoutes(const ExportWindow& window) = 0;
  // The cargo and cargo-line mirror rows under that federation id, deleted
  // ones included, in no order.
  virtual Result<std::vector<domain::RouteCargo>> GetRouteCargo(std::string_view federation_id,
                                                                const ExportWindow& window) = 0;
  virtual Result<std::vector<domain::RouteCargoAssortment>> GetRouteCargoAssortments(std::string_view federation_id,
                                                                                     const ExportWindow& window) = 0;
  // Every feedback row whose cargo exists (the change set by the feedback's
  // own times), each with `connected_federation_id`: the peer whose copy of
  // the cargo's destination it is, else the home federation id. A stored
  // list or snapshot that does not decode fails the read.
  virtual Result<std::vector<domain::FeedbackRoute>> GetRoutesFeedbackForSharedTable(
      std::string_view home_federation_id, const ExportWindow& window) = 0;
  // Every KPDC answer, oldest first, `is_accepted` always false.
  virtual Result<std::vector<domain::TpAnswer>> GetKpdcAnswers(const ExportWindow& window) = 0;
  // The ids of one of these lists' rows of a window (not one of ids), in the
  // order its read gives them (the federation id selects the mirror rows of
  // the cargo and its lines).
  virtual Result<std::vector<std::string>> GetExportKeys(RouteExport list, std::string_view federation_id,
                                                         const ExportWindow& window) = 0;
  // The cursor times of one of these lists' rows after the window's start
  // (its cursor and `from`), ascending, the first `limit` of them.
  virtual Result<std::vector<std::int64_t>> GetExportCursorTimes(RouteExport list, std::string_view federation_id,
                                                                 const ExportWindow& window, std::size_t limit) = 0;
  // ---- Warehouse stock: cargo of completed routes by destination or warehouse (sqlstore/warehouses.cpp)

  // Live cargo delivered to the destination for the client as consumer.
  virtual Result<std::vector<domain::RouteCargo>> GetRouteCargoByDestinationID(std::string_view destination_id,
                                                                               std::string_view client_id) = 0;
  virtual Result<std::vector<domain::RouteCargo>> GetSharedRouteCargoByDestinationID(std::string_view destination_id,
                                                                                     std::string_view client_id) = 0;
  // The part of it loaded at a warehouse; the mirror read tests the route's
  // deletion mark instead of the cargo's.
  virtual Result<std::vector<domain::RouteCargo>> GetIncomingRouteCargoByWarehouseID(std::string_view destination_id,
                                                                                     std::string_view client_id) = 0;
  virtual Result<std::vector<domain::RouteCargo>> GetIncomingSharedRouteCargoByWarehouseID(
      std::string_view destination_id, std::string_view client_id) = 0;
  // Live cargo loaded at the warehouse from the client's stock.
  virtual Result<std::vector<domain::RouteCargo>> GetRouteCargoByWarehouseID(std::string_view warehouse_id,
                                                                             std::string_view client_id) = 0;
  virtual Result<std::vector<domain::RouteCargo>> GetSharedRouteCargoByWarehouseID(std::string_view warehouse_id,
                                                                                   std::string_view client_id) = 0;
  // One of the reads above for many pairs in one statement: the live lines
  // of each cargo (a cargo without one: an entry without a line), in the
  // order of the one-pair read, then line by line as
  // Get(Shared)RouteCargoAssortmentsByRouteCargoID reads them.
  virtual Result<std::vector<domain::StockLine>> GetStockLines(domain::StockCargo kind, bool shared,
                                                               const std::vector<domain::StockPair>& pairs) = 0;
  // ---- Sender departments, feedback creation and invoice snapshots (sqlstore/invoice_snapshots.cpp)

  // The department that owns the source of the logyard (own tables; a
  // deleted department is the no-rows error).
  virtual Result<domain::Department> GetRouteSenderInfo(std::string_view logyard_id) = 0;
  // The same over the peers' mirror tables (the department's deletion not looked at).
  virtual Result<domain::Department> GetFederationRouteSenderInfo(std::string_view logyard_id) = 0;
  // The live department of the client's live link to the warehouse.
  virtual Result<domain::Department> GetRouteWarehouseSenderInfo(std::string_view warehouse_id,
                                                                 std::string_view client_id) = 0;
  // The same over the peers' mirror tables (live rows only).
  virtual Result<domain::Department> GetFederationRouteWarehouseSenderInfo(std::string_view warehouse_id,
                                                                           std::string_view client_id) = 0;
  // Creates the cargo's live feedback row, or adds KPDC ids to it (one
  // transaction holding the cargo's row lock, so a cargo gets one live row).
  // A cargo without a waybill number and without a parent waybill is
  // refused; a cargo under a parent waybill writes nothing. An existing
  // row keeps its TDU id when the call brings none. No KVA list (nullopt)
  // is stored as JSON null.
  virtual Result<void> CreateRouteCargoFeedback(std::string_view cargo_id, std::string_view tdu_id,
                                                const std::optional<std::vector<std::string>>& kva_ids, int status,
                                                std::int64_t measuring_ticket_date,
                                                const std::optional<domain::InvoiceSnapshot>& snapshot) = 0;
  // The route of the live cargo, else of the live mirrored cargo.
  virtual Result<std::string> GetRouteIDByCargoID(std::string_view cargo_id) = 0;
  // The cargo ids of the live feedback rows without a snapshot.
  virtual Result<std::vector<std::string>> GetRouteCargoIDsMissingInvoiceSnapshot() = 0;
  // Writes the snapshot on the cargo's live rows that have none; none such is an error.
  virtual Result<void> SetInvoiceSnapshotForRouteCargoFeedback(std::string_view cargo_id,
                                                               const domain::InvoiceSnapshot& snapshot) = 0;
  // Overwrites the snapshot of the cargo's live rows; no live row is an error.
  virtual Result<void> RefreshInvoiceSnapshotForRouteCargoFeedback(std::string_view cargo_id,
                                                                   const domain::InvoiceSnapshot& snapshot) = 0;
  virtual Result<void> ClearInvoiceSnapshotForRouteCargoFeedback(std::string_view cargo_id) = 0;
  // Sets the cargo's live rows aside (deleted_at 1); answers their ids.
  virtual Result<std::vector<std::string>> ParkRouteCargoFeedback(std::string_view cargo_id) = 0;
  // Deletes the cargo's live rows that are not listed, then brings the listed rows back.
  virtual Result<void> RestoreRouteCargoFeedback(std::string_view cargo_id, const std::vector<std::string>& ids) = 0;
  // ---- Waybill numbers (sqlstore/waybill_numbers.cpp)
  // Holds the unnumbered cargo's row, draws the next number of the origin's
  // department (committed on its own, before the cargo is written) and stores
  // it with the cargo's date on the cargo and its mirror row.
  virtual Result<std::string> UpdateInvoiceNumber(std::string_view cargo_id, std::string_view logyard_id,
                                                  std::string_view server_id, std::string_view warehouse_id,
                                                  std::string_view client_id) = 0;
  // Draws a number for a peer's cargo; writes no cargo.
  virtual Result<std::string> UpdateInvoiceNumberFromFedetration(std::string_view cargo_id, std::string_view logyard_id,
                                                                 std::string_view server_id,
                                                                 std::string_view warehouse_id,
                                                                 std::string_view client_id) = 0;
  // The federation id of the peer owning the origin, empty when it is this
  // server's; a numbered cargo is an error.
  virtual Result<std::string> IsFederationInvoice(std::string_view logyard_id, std::string_view warehouse_id,
                                                  std::string_view server_id, std::string_view cargo_id) = 0;
  // Stores a peer's number on the unnumbered cargo and its mirror row.
  virtual Result<void> AddInvoiceNumberToCargo(std::string_view cargo_id, std::string_view number) = 0;
  // ---- Closing routes and the route list (sqlstore/route_closing.cpp)

  // Completed, uncorrected, open, live non-draft routes whose live cargo all
  // have live feedback and all of it accepted; newest acceptance first.
  virtual Result<std::vector<domain::RouteReadyToClose>> GetRoutesReadyToClose() = 0;
  // The part of them loaded at an own logyard of an auto-closing source type
  // and last accepted more than four days ago.
  virtual Result<std::vector<domain::RouteReadyToClose>> GetRoutesReadyToAutoClose() = 0;
  // Closes the live routes listed (now); a route already closed keeps its time.
  virtual Result<void> CloseRoutes(const std::vector<std::string>& ids) = 0;
  // Closed live routes with id, display number, date and closed_at: without a
  // window the 500 newest by date, else every one dated in it; the list as
  // it was when it began.
  virtual Result<std::unique_ptr<RouteRows>> GetClosedRoutes(std::int64_t from, std::int64_t to) = 0;
  // The nightly closing of old ready single-cargo routes (own or peers'
  // logyards of an auto-closing source type), in one statement.
  virtual Result<void> AutoCloseOldRoutes() = 0;
  // Reopens the live route.
  virtual Result<void> UncloseRoute(std::string_view id) = 0;
  // closed_at of the route of the line (no deletion filter); no line is the no-rows error.
  virtual Result<std::int64_t> GetRouteClosedAtByAssortmentID(std::string_view assortment_id) = 0;
  // The route list: live routes except invoice-only ones, newest created
  // first, with plate, crane word, rate name, status word and trip
  // description. A window (both ends >= 1) is never cut; otherwise a limit
  // >= 1 cuts the list. The ids are read first; a route deleted since is
  // left out.
  virtual Result<std::unique_ptr<RouteRows>> GetRoutesTable(std::int64_t limit, std::int64_t from, std::int64_t to) = 0;
  // ---- Feedback acceptance and editing, KPDC answers, document ids on feedback (sqlstore/feedback_edit.cpp)

  // The whole feedback of a cargo: its own live row, else the mirror's; an
  // empty record when neither exists. Unmatched KPDC answers come from the
  // local table.
  virtual Result<domain::FeedbackRoute> GetRoutesFeedbackByID(const domain::Client& company,
                                                              std::string_view cargo_id) = 0;
  // The acceptance of an own live cargo's feedback, in one transaction that
  // first takes the row locks of the cargo's route and of the cargo: the
  // sent lines matched to the cargo's live lines are updated in both line
  // tables, the others (and repeated ids) inserted in both under new ids
  // stamped with `home`, live lines no longer sent soft-deleted; the live
  // feedback row gets status 2, the sent measuring-ticket date and
  // closed_at; then the route is repriced as RecalculateRoutePrice does. A
  // failure of any step, the repricing included, stores nothing. A route
  // found closed under its lock is refused (isRouteClosedError). Answers the
  // record with status 2 and the new line ids.
  virtual Result<domain::FeedbackRoute> PatchRoutesFeedback(const domain::FeedbackRoute& feedback,
                                                            const domain::Federation& home) = 0;
  // In one transaction, the accepted amount and price of the listed lines
  // that are live lines of this cargo, in both line tables.
  virtual Result<void> PatchClosedRouteAssortments(std::string_view cargo_id,
                                                   const std::vector<domain::FeedbackAssortment>& lines) = 0;
  // Every KPDC answer, deleted ones included.
  virtual Result<std::vector<domain::TpAnswer>> GetFeedback() = 0;
  // Id "new" inserts a new answer; any other id updates (and revives) that answer.
  virtual Result<domain::TpAnswer> PatchFeedback(const domain::TpAnswer& answer) = 0;
  // The TDU id and KVA ids of the cargo's live feedback row (empty without one).
  virtual Result<std::pair<std::string, std::vector<std::string>>> GetTduAndKvaByCargoID(std::string_view cargo_id) = 0;
  virtual Result<void> ClearTduFromRoutesFeedback(std::string_view cargo_id) = 0;
  // Writes the PF id only where none is stored yet; otherwise an error.
  virtual Result<void> PatchPfInRoutesFeedback(std::string_view cargo_id, std::string_view pf_id) = 0;
  virtual Result<void> ClearPfFromRoutesFeedback(std::string_view cargo_id) = 0;
  virtual Result<void> PatchMeasuringTicketDate(std::string_view cargo_id, std::int64_t date) = 0;

  // ---- Map-data pull: mirror upserts (sqlstore/federation_mirror_upserts.cpp)
  // Peers' route data, keyed by (id, federation id). Cargo and cargo lines
  // are tested and stored under each record's own federation id with the
  // given name; feedback, routes and KPDC answers under the arguments. The
  // first failure ends the list and is returned; earlier rows stay.
  virtual Result<void> UpdateFederationRouteCargo(const std::vector<domain::RouteCargo>& cargo,
                                                  std::string_view federation_id, std::string_view federation_name) = 0;
  virtual Result<void> UpdateFederationRouteCargoAssortments(const std::vector<domain::RouteCargoAssortment>& lines,
                                                             std::string_view federation_id,
                                                             std::string_view federation_name) = 0;
  virtual Result<void> UpdateFederationRoutesFeedbacks(const std::vector<domain::FeedbackRoute>& feedbacks,
                                                       std::string_view federation_id,
                                                       std::string_view federation_name) = 0;
  virtual Result<void> UpdateFederationRoutes(const std::vector<domain::Route>& routes, std::string_view federation_id,
                                              std::string_view federation_name) = 0;
  virtual Result<void> UpdateFederationKpdcAnswers(const std::vector<domain::TpAnswer>& answers,
                                                   std::string_view federation_id,
                                                   std::string_view federation_name) = 0;
  // ---- Peers' feedback on cargo delivered here (sqlstore/peer_feedback.cpp)

  // The live mirror feedback of other federations connected to
  // `own_federation_id`, on its mirror cargo with lines, names and the
  // peer's route, newest cargo date first; between both dates when both are
  // given, else only feedback not yet accepted (as the list's keys, read
  // when it begins, found them). Each batch's entries are read in one state
  // of the data, whole: an entry changed since the list began comes as it
  // stands then (its status with its lines). A row whose cargo cannot be
  // read, or whose feedback row, cargo or route is gone from the mirror since
  // the list began, is left out (with its diagnostic line); a failed name
  // look-up fails the list.
  virtual Result<std::unique_ptr<FeedbackRows>> GetSharedConnectedRoutesFeedback(
      std::string_view own_federation_id, const domain::Client& company, std::optional<std::int64_t> date_from,
      std::optional<std::int64_t> date_to) = 0;
  // created_at of the cargo's live mirror feedback; 0 without one.
  virtual Result<std::int64_t> GetSharedRouteFeedbackCreatedAt(std::string_view cargo_id) = 0;
  // ---- Route patching, cargo dates, deletion and added cargo (sqlstore/route_patch.cpp)

  // The total price of a patched route, from the route as the patch answers it.
  using PatchPricer = RoutePricer;
  // Applies the sent route in one transaction of at most 200 ms that holds
  // the route's row lock: refuses a closed route (isRouteClosedError) and a
  // sent cargo id that is no live cargo of the route; soft-deletes the live
  // cargo not sent, with their lines, twins and feedback; updates the kept
  // cargo's number (while "not-set") and fotoweb flag, inserts the new cargo,
  // rewrites the route's columns made by the sent `user_id` (the price as
  // `price` gives it, the sent one without it), and brings each cargo's lines
  // in line with the sent ones in both tables. Answers the patched route
  // without cargo, as the patch answers it (with the sent price).
  virtual Result<domain::Route> Patch(const domain::Route& sent, const domain::Federation& home,
                                      const PatchPricer& price) = 0;
  // Stamps the cargo's date (and its twin's, in one transaction) now, unless it has one.
  virtual Result<void> SetRouteCargoDate(std::string_view cargo_id) = 0;
  // Marks the route, every cargo and twin of it, their lines in both tables
  // and the cargo's feedback deleted, in one transaction of at most 5 s that
  // first takes the route's row lock.
  virtual Result<void> DeleteRoute(std::string_view route_id) = 0;
  // Adds the cargo and its twin (stamped with `home`) to the live route named
  // by its `route_id`, holding the route's row lock; an empty number is
  // stored "not-set". A closed route is refused (isRouteClosedError).
  virtual Result<domain::RouteCargo> CreateRouteCargo(const domain::RouteCargo& cargo,
                                                      const domain::Federation& home) = 0;
  // ---- Measuring tickets (sqlstore/measuring_tickets.cpp)
  // The own live feedback with its cargo (from the mirror), lines, names and
  // the route's transporter and driver, newest cargo first: with both dates
  // the cargo dated between them, otherwise every row not yet accepted (as
  // the list's keys, read when it begins, found them). Each batch's entries
  // are read in one state of the data, whole: an entry changed since the
  // list began comes as it stands then (its status with its lines). A cargo
  // that cannot be read, or whose feedback row, cargo or route is gone since
  // the list began, is left out (with its diagnostic line); a failed name
  // look-up fails the list.
  virtual Result<std::unique_ptr<FeedbackRows>> GetRoutesFeedback(const domain::Client& company,
                                                                  std::optional<std::int64_t> date_from,
                                                                  std::optional<std::int64_t> date_to) = 0;
  // Live status-0 feedback with a TDU id on live cargo: cargo id, status and waybill number only.
  virtual Result<std::vector<domain::FeedbackRoute>> GetUnprocessedRoutesFeedback() = 0;
  // The oldest cargo date above 0 of that feedback; 0 when none.
  virtual Result<std::int64_t> GetOldestUnprocessedRouteDate() = 0;
  // Status and measuring-ticket date of the live row; status 2 also closes it.
  virtual Result<void> SetRouteCargoFeedbackStatus(std::string_view cargo_id, int status, std::int64_t date) = 0;
  // In one transaction, the accepted amounts of the lines by id in both line tables.
  virtual Result<void> UpdateAssortmentsAmountAccepted(const std::vector<domain::FeedbackAssortment>& lines) = 0;
  // In one transaction, replaces the cargo's live KPDC answers by these.
  virtual Result<void> InsertKpdcFeedback(std::string_view cargo_id, const std::vector<domain::TpAnswer>& answers) = 0;
  // A measuring ticket's application to an own live cargo, in one
  // transaction that first takes the row locks of the cargo's route and of
  // the cargo: the answers are shared over the cargo's lines as
  // GetAssortmentsForMerge reads them (domain::ShareMeasuredVolumes), the
  // accepted amounts written (UpdateAssortmentsAmountAccepted), the KPDC
  // answers replaced (InsertKpdcFeedback), the route repriced
  // (RecalculateRoutePrice) and the feedback set to status 1 with the
  // ticket's date. A failure is "<step>: <cause>", the step named as above
  // ("GetRouteIDByCargoID" for a cargo that is no live own cargo), and
  // stores nothing.
  virtual Result<void> ApplyMeasuringTicket(std::string_view cargo_id, std::int64_t ticket_date,
                                            std::vector<domain::TpAnswer> answers) = 0;
  // The cargo's live lines with their attribute and papiNet codes.
  virtual Result<std::vector<domain::FeedbackAssortment>> GetAssortmentsForMerge(std::string_view cargo_id) = 0;

  // ---- Driver views and updates, waybill certificates (sqlstore/driver_views.cpp)

  // The user ids of the car's live driver links; none is an empty list.
  virtual Result<std::vector<std::string>> GetCarDrivers(std::string_view car_id) = 0;
  // The live cars of the user's live driver links, oldest link first, without
  // drivers, KPDC id or federation stamp.
  virtual Result<std::vector<domain::TransporterCar>> GetDriverCars(std::string_view user_id) = 0;
  // The car's oldest open, available route that is neither a draft nor
  // invoice-only, without map data, waypoints or cargo, its number shown,
  // its car's plate and crane word and its status word; none when there is
  // no such route. A car that cannot be read is an error.
  virtual Result<std::optional<domain::Route>> GetDriverRoutes(std::string_view car_id) = 0;
  // The user's live routes, not drafts, neither completed nor canceled, newest
  // first: id, stored number, car and its live plate, the flags, created_at
  // and the status word.
  virtual Result<std::vector<domain::Route>> GetRoutesByUser(std::string_view user_id) = 0;
  // Writes the thirteen columns the driver reports and updated_at.
  virtual Result<void> UpdateDriverRoute(const domain::DriverRouteUpdate& update) = 0;
  // Writes driver_id, trailer, trailer_id and updated_at.
  virtual Result<void> UpdateDriverRouteTrailer(const domain::DriverRouteTrailerUpdate& update) = 0;
  // Sets amount_loaded on the line and on its mirror twin in one transaction
  // and answers the own line as stored.
  virtual Result<domain::RouteCargoAssortment> PatchAmountLoaded(std::string_view line_id, double amount) = 0;
  // Stores the waybill's certificate texts and EUDR ids on the cargo's live
  // feedback as JSON lists: action "new" only where no certificates are
  // stored yet, "refresh" always (either in any letter case).
  virtual Result<void> PatchCertsInRoutesFeedback(std::string_view cargo_id, std::string_view action,
                                                  const std::vector<std::string>& certificates,
                                                  const std::vector<std::string>& eudr_ids) = 0;
  // ---- Report rows (sqlstore/report_routes.cpp)
  // One row per live feedback of live own cargo dated from..to (both
  // inclusive), with its cargo, lines, route and consumer (the company's own
  // details when it is the consumer, else `clients`, then `shared_clients`).
  // The route is the route without its cargo, with its volume
  // (SumRouteAmounts of the whole route) beside it.
  //
  // Read a batch at a time: the cargo of the range, in (date, id) order, are
  // read when first needed (endsWithin reads only a few); each batch reads the
  // rows of its next cargo (at least `batch` of them, however few are asked
  // for: each batch costs a few statements whatever its size) as they stand
  // then, all of them from one snapshot of the data (feedback, cargo, lines,
  // route and the route's volume of one state), in the order of their cargo,
  // the rows of one cargo in the order of its feedback rows. A cargo gone
  // since (its feedback, cargo or route deleted, or moved out of the range)
  // is left out with its line: "No route found for cargoID: %s" when its
  // route is gone, else "No route cargo found for cargoID: %s". A failed read
  // fails the batch, and so does a row that cannot be made as it stands: a
  // live cargo without live lines, one missing from the mirror, a missing
  // consumer.
  virtual Result<std::unique_ptr<ReportRows>> GetReportsRoutes(const domain::Client& company, std::int64_t from,
                                                               std::int64_t to, std::size_t batch) = 0;
  // The same over the peers' mirrored feedback connected to this server (the
  // consumer from `shared_clients` only).
  virtual Result<std::unique_ptr<ReportRows>> GetSharedConnectedReportsRoutes(std::string_view own_federation_id,
                                                                              std::int64_t from, std::int64_t to,
                                                                              std::size_t batch) = 0;
  // ---- Balance tables and EUDR report (sqlstore/eudr_report.cpp)
  // Per EUDR number of the live codes with an amount: the registered amount,
  // the volume dispatched on the own cargo and on the peers' cargo connected
  // to this server (its federation id), and the rest; sorted by number.
  virtual Result<std::vector<domain::ReportEudrBalance>> GetAllUpdatedEudrBalances(std::string_view federation_id) = 0;
  // ---- papiNet documents (sqlstore/papinet_documents.cpp)
  // Holds the database's named lock of the cargo's document runs until the
  // handle is released, so that no two server processes send documents of
  // one cargo at once. Error: "cargo documents are being sent" after 30 s.
  virtual Result<std::shared_ptr<void>> LockCargoDocuments(std::string_view cargo_id) = 0;
  // The PF id of the cargo's own live feedback row; empty without one.
  virtual Result<std::string> GetCargoPfID(std::string_view cargo_id) = 0;

  // ---- Source report rows (sqlstore/source_report_rows.cpp)
  // The source report's rows, `batch` cargo a batch or more: one row per live
  // feedback of live cargo loaded at the given logyards that belong (in
  // `source_logyards`) to the source, on live routes (own: not drafts), from
  // the route mirrors, then the own tables for a cargo the mirrors do not
  // hold: the cargo, its live lines with their attribute names, and its route
  // (without cargo) with the route's volume over every live cargo and line.
  // Newest cargo date first, equal dates by cargo id; the rows of one cargo
  // side by side. The cargo are read when first needed (endsWithin reads at
  // most `keys` + 1 of each side); each batch reads its rows, both sides, in
  // one read-only transaction, so that a row is made of one state of the
  // data. A cargo whose route, cargo or feedback is gone when its batch is
  // read makes no row and its line ("No route found for cargoID: %s", else
  // "No route cargo found for cargoID: %s"). A failed read of any of these
  // is the error. None without logyards.
  virtual Result<std::unique_ptr<ReportRows>> GetSourceReportRows(std::string_view source_id,
                                                                  std::vector<domain::SourceLogyard> logyards,
                                                                  std::size_t batch) = 0;

  // ---- Delivery documents (sqlstore/feedback_edit.cpp)
  // Empties tdu_id, tdu_name and kva_ids of the cargo's live feedback row in
  // one statement: the state after a withdrawn DeliveryInstruction.
  virtual Result<void> ClearDeliveryDocumentsFromRoutesFeedback(std::string_view cargo_id) = 0;
};

// The refusal of a route write that found the route closed under its row lock.
inline Error routeClosedError() { return Error{"Route is closed", 0}; }
inline bool isRouteClosedError(const Error& e) { return e.code == 0 && e.message == "Route is closed"; }

}  // namespace vd::store
