#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/departments.hpp"
#include "domain/feedback.hpp"
#include "domain/rates.hpp"
#include "domain/routes.hpp"
#include "store/result.hpp"

namespace vd::store {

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
};

}  // namespace vd::store
