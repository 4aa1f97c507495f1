#pragma once

// Warehouse stock of destination clients: incoming invoices with their
// lines, the permits and licences filed with them, the stock balance now and
// at a time, and the warehouse views.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/products.hpp"
#include "domain/routes.hpp"
#include "domain/warehouses.hpp"

namespace vd::store {
class AdministrationStore;
class ClientStore;
class DestinationStore;
class ProductStore;
class RouteStore;
class SettingsStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class FederationPull;

class Warehouses {
 public:
  Warehouses(store::DestinationStore& destinations, store::ProductStore& products, store::RouteStore& routes,
             store::SourceStore& sources, store::SettingsStore& settings_store,
             store::AdministrationStore& administration, store::ClientStore& clients, FederationPull& peers);
  Warehouses(const Warehouses&) = delete;
  Warehouses& operator=(const Warehouses&) = delete;

  // ---- invoices

  // Stores the invoice and, when `eudr_nr` has more than blanks and is not
  // "undefined", its inactive EUDR code (the number as sent). Errors: 400
  // "Bad request" (the invoice then stays stored when only the code failed).
  std::expected<domain::IncomingInvoice, AppError> CreateWarehouseInvoice(
      const domain::WarehouseInvoiceRequest& request);
  // Sets the invoice's number and EUDR number from the body's `id`,
  // `invoice_nr` and `eudr_nr`. Error: 400 "Bad request".
  std::expected<domain::IncomingInvoice, AppError> UpdateWarehouseInvoice(const domain::IncomingInvoice& body);
  // Error: 400 with the failing step's message.
  std::expected<void, AppError> DeleteWarehouseInvoice(std::string_view invoice_id);
  // Error: 400 "Bad request" (also an amount or price that does not read).
  std::expected<domain::Attribute, AppError> AddWarehouseAssortmentData(const domain::Attribute& line);
  std::expected<std::vector<domain::ProductAttribute>, AppError> GetWarehouseProductAttributes();

  // ---- permits and licences of an invoice; the permit operations keep the files

  // Errors: 400 "Failed to create source felling permit" (create), "Failed to
  // update source felling permit" (update), "Bad request" (list), the store's
  // own text (read one), "nepareiza pieprasījuma forma" (delete).
  std::expected<domain::WarehousePermit, AppError> CreateWarehouseFellingPermit(const domain::WarehousePermit& permit);
  std::expected<domain::WarehousePermit, AppError> GetWarehouseFellingPermit(std::string_view id);
  std::expected<domain::WarehousePermit, AppError> UpdateWarehouseFellingPermit(const domain::WarehousePermit& permit);
  std::expected<void, AppError> DeleteWarehouseFellingPermit(std::string_view id);
  std::expected<std::vector<domain::WarehousePermit>, AppError> GetWarehousePermits(std::string_view invoice_id);
  // The same for licences; creates, updates and the list fail with 400 "Bad request".
  std::expected<domain::WarehouseLicense, AppError> CreateWarehouseLicense(const domain::WarehouseLicense& license);
  std::expected<domain::WarehouseLicense, AppError> GetWarehouseLicense(std::string_view id);
  std::expected<domain::WarehouseLicense, AppError> UpdateWarehouseLicense(const domain::WarehouseLicense& license);
  std::expected<void, AppError> DeleteWarehouseLicense(std::string_view id);
  std::expected<std::vector<domain::WarehouseLicense>, AppError> GetWarehouseLicenses(std::string_view invoice_id);

  // ---- stock balance

  // How the invoices of a peer's warehouse and their lines are read
  // (GetWarehouseBalanceWithPeers pulls them from the peers); each failure is
  // answered as it is.
  struct WarehousePeerReads {
    std::function<std::expected<std::vector<domain::IncomingInvoice>, AppError>()> invoices;
    std::function<std::expected<std::vector<domain::Attribute>, AppError>(const std::string& invoice_id)> lines;
  };
  // The client's stock per assortment at the warehouse (own or a peer's):
  // invoice lines and, when the client counts incoming wood, delivered cargo,
  // less the cargo loaded out. None: no line at all.
  std::expected<std::optional<std::vector<domain::AssortmentGroup>>, AppError> GetWarehouseBalance(
      std::string_view warehouse_id, std::string_view client_id, const WarehousePeerReads& peer);
  // The invoices of a peer's warehouse for the client, pulled from the peers
  // and not stored (their EUDR codes are stored into the mirror). Errors: the
  // refused pull's, 500 "Failed to parse response data" (an answer that does
  // not decode), 500 "Failed to update warehouse eudr".
  std::expected<std::vector<domain::IncomingInvoice>, AppError> pullWarehouseInvoices(std::string_view warehouse_id,
                                                                                      std::string_view client_id);
  // The lines of a peer's invoice, pulled from the peers and not stored.
  // Errors: the refused pull's, 500 "Failed to parse response data".
  std::expected<std::vector<domain::Attribute>, AppError> pullWarehouseInvoiceLines(std::string_view invoice_id);
  // GetWarehouseBalance with a peer warehouse's invoices and lines pulled
  // from the peers (pullWarehouseInvoices, pullWarehouseInvoiceLines).
  std::expected<std::optional<std::vector<domain::AssortmentGroup>>, AppError> GetWarehouseBalanceWithPeers(
      std::string_view warehouse_id, std::string_view client_id);
  // The same sums for a warehouse of this server, cut at `t`: invoices
  // created at or before it, cargo dated at or before it; negative balances
  // become 0; no fixed order. Errors: "destination client not found: ...",
  // and a failed read of the stock ("Error getting route cargos: ...", of the
  // invoices, specifications or attributes): never sums with a part left out.
  std::expected<std::vector<domain::AssortmentGroup>, std::string> GetWarehouseClientBalances(
      std::string_view warehouse_id, std::string_view client_id, std::int64_t t);
  // The same for many pairs (the balance table) in a fixed number of reads,
  // whatever the pairs and their cargo; a pair without a live link fails.
  std::map<domain::StockPair, std::expected<std::vector<domain::AssortmentGroup>, std::string>>
  GetWarehouseClientsBalances(const std::vector<domain::StockPair>& pairs, std::int64_t t);

  // ---- views

  // The stored invoices; with incoming wood counted also invoices made from
  // the delivered cargo (first) and the cargo loaded out (last).
  std::expected<std::vector<domain::IncomingInvoice>, AppError> GetWarehouseData(std::string_view warehouse_id,
                                                                                 std::string_view client_id);
  // A cargo's assortments (own, else mirrored), each logyard assortment with
  // its specification's attribute id. Errors: 400 "Bad request", 404 "Not found".
  std::expected<std::vector<domain::RouteCargoAssortment>, AppError> GetWarehouseCargoAssortment(
      std::string_view cargo_id);
  // The invoice's live lines. Error: 400 "Bad request".
  std::expected<std::vector<domain::Attribute>, AppError> GetWarehouseInvoiceLines(std::string_view invoice_id);

 private:
  store::DestinationStore& destinations_;
  store::ProductStore& products_;
  store::RouteStore& routes_;
  store::SourceStore& sources_;
  store::SettingsStore& settings_store_;
  store::AdministrationStore& administration_;
  store::ClientStore& clients_;
  FederationPull& peers_;
};

}  // namespace vd::app
