#pragma once

// Warehouse stock statements: the invoices of a client's warehouse stock
// with their lines, certificate links, permits and licences (the
// destination repository calls these), the mirror of peers' warehouse EUDR
// codes, and the six cargo reads by destination or warehouse (the route
// repository calls these).

#include <optional>
#include <string_view>
#include <vector>

#include "domain/routes.hpp"
#include "domain/source_mirrors.hpp"
#include "domain/warehouses.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::warehouses {

store::Result<domain::IncomingInvoice> CreateInvoice(mysql::Pool& db, const domain::WarehouseInvoiceRequest& request);
store::Result<domain::Attribute> AddWarehouseAssortmentData(mysql::Pool& db, const domain::Attribute& line);
store::Result<std::vector<domain::Attribute>> GetWarehouseAssortment(mysql::Pool& db, std::string_view invoice_id);
store::Result<std::vector<domain::IncomingInvoice>> GetInvoices(mysql::Pool& db, std::string_view warehouse_id,
                                                                std::string_view client_id);
store::Result<std::optional<std::vector<domain::Certificate>>> GetWarehouseInvoiceCertificates(
    mysql::Pool& db, std::string_view invoice_id);
store::Result<domain::IncomingInvoice> UpsertInvoiceAndEudr(mysql::Pool& db, std::string_view invoice_id,
                                                            std::string_view invoice_nr, std::string_view eudr_nr);
store::Result<void> DeleteWarehouseInvoice(mysql::Pool& db, std::string_view invoice_id);

store::Result<domain::WarehousePermit> CreateWarehouseFellingPermit(mysql::Pool& db, const domain::WarehousePermit& p);
store::Result<domain::WarehousePermit> GetWarehouseFellingPermitByID(mysql::Pool& db, std::string_view id);
store::Result<domain::WarehousePermit> UpdateWarehouseFellingPermit(mysql::Pool& db, const domain::WarehousePermit& p);
store::Result<void> DeleteWarehouseFellingPermit(mysql::Pool& db, std::string_view id);
store::Result<std::vector<domain::WarehousePermit>> GetWarehousePermits(mysql::Pool& db, std::string_view invoice_id);
store::Result<domain::WarehouseLicense> CreateWarehouseLicense(mysql::Pool& db, const domain::WarehouseLicense& l);
store::Result<domain::WarehouseLicense> GetWarehouseLicenseByID(mysql::Pool& db, std::string_view id);
store::Result<domain::WarehouseLicense> UpdateWarehouseLicense(mysql::Pool& db, const domain::WarehouseLicense& l);
store::Result<void> DeleteWarehouseLicense(mysql::Pool& db, std::string_view id);
store::Result<std::vector<domain::WarehouseLicense>> GetWarehouseLicenses(mysql::Pool& db, std::string_view invoice_id);

store::Result<void> UpdateFederationWarehouseEudr(mysql::Pool& db, const std::vector<domain::Eudr>& codes,
                                                  std::string_view federation_id, std::string_view federation_name);

// Which cargo a read selects: delivered to a destination, the part of that
// loaded at a warehouse, or loaded out of a warehouse.
enum class CargoBy { Destination, IncomingFromWarehouse, Warehouse };
// Own (`route_cargo` with `routes`) or mirror (`shared_route_cargo` with
// `shared_routes`) cargo of completed routes, in the database's order.
store::Result<std::vector<domain::RouteCargo>> CargoOfCompletedRoutes(mysql::Pool& db, CargoBy by, bool shared,
                                                                      std::string_view place_id,
                                                                      std::string_view client_id);

// The stock movements of many pairs in one statement each: the lines of
// the cargo CargoOfCompletedRoutes gives for each pair, in the order of its
// one-pair read (the database's walk of the routes), line by line; and the
// invoice lines of the pairs, the invoices newest first.
store::Result<std::vector<domain::StockLine>> StockLines(mysql::Pool& db, domain::StockCargo kind, bool shared,
                                                         const std::vector<domain::StockPair>& pairs);
store::Result<std::vector<domain::StockInvoiceLine>> StockInvoiceLines(mysql::Pool& db,
                                                                       const std::vector<domain::StockPair>& pairs);

}  // namespace vd::sqlstore::warehouses
