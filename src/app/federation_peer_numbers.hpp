#pragma once

// What peers read of this server's organisation: departments, clients of one
// partner type, waybill series, and the number a peer draws for its cargo
// loaded at an origin of this server.

#include <expected>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/clients.hpp"
#include "domain/departments.hpp"
#include "domain/waybill_numbers.hpp"

namespace vd::store {
class AdministrationStore;
class ClientStore;
class DepartmentStore;
class RouteStore;
class SettingsStore;
}  // namespace vd::store

namespace vd::app {

class Federation;
class WaybillNumbers;

// Errors are 400 "Bad request", the cause logged.
class FederationPeerNumbers {
 public:
  FederationPeerNumbers(store::SettingsStore& settings, store::DepartmentStore& departments,
                        store::ClientStore& clients, store::AdministrationStore& administration,
                        store::RouteStore& routes, Federation& federation, WaybillNumbers& waybill_numbers);
  FederationPeerNumbers(const FederationPeerNumbers&) = delete;
  FederationPeerNumbers& operator=(const FederationPeerNumbers&) = delete;

  // Every department, deleted ones included, then the company department
  // stamped with this server's federation id and the company's name.
  std::expected<domain::FederationDepartmentData, AppError> BuildFederationDepartmentData();

  // The clients of the partner type named by `word` ("forestry",
  // "transporters", "suppliers", "consumers"), then, when the company plays
  // that role, the company as a client of that type with `company_type` = word.
  std::expected<std::vector<domain::Client>, AppError> GetFederationClientsOfType(std::string_view word);

  // This server's own series listing with every row stamped with the company's
  // id and name.
  std::expected<domain::InvoiceNumberingAnswer, AppError> BuildFederationInvoiceNumberingData();

  // Draws the next number of the series covering a peer's cargo origin here.
  // Error: 400 domain::kInvoiceNumberNotIssued (the store's text logged).
  std::expected<domain::FederationInvoiceResponse, AppError> GenerateFederationInvoiceNumber(
      const domain::InvoiceNumberRequest& request);

 private:
  store::SettingsStore& settings_;
  store::DepartmentStore& departments_;
  store::ClientStore& clients_;
  store::AdministrationStore& administration_;
  store::RouteStore& routes_;
  Federation& federation_;
  WaybillNumbers& waybill_numbers_;
};

}  // namespace vd::app
