#pragma once

// Waybill numbers of cargo: drawn here from the series of the origin's
// department, or asked of the peer that owns the origin; the departments'
// series and the company-wide settings (app/waybill_numbers.cpp).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/company.hpp"
#include "domain/departments.hpp"
#include "domain/waybill_numbers.hpp"

namespace vd::store {
class AdministrationStore;
class DepartmentStore;
class FederationStore;
class RouteStore;
}  // namespace vd::store

namespace vd::app {

class FederationPull;
class RoutePatch;
class Settings;

class WaybillNumbers {
 public:
  WaybillNumbers(store::DepartmentStore& departments, store::AdministrationStore& administration,
                 store::RouteStore& routes, store::FederationStore& federation, Settings& settings,
                 FederationPull& peers, RoutePatch& route_patch);
  WaybillNumbers(const WaybillNumbers&) = delete;
  WaybillNumbers& operator=(const WaybillNumbers&) = delete;

  // The waybill number of the cargo named by the request. A closed route is
  // refused (CargoRouteOpen's answers). The origin comes from the stored
  // cargo: when no peer owns it, the number is drawn here; otherwise it is
  // asked of that peer and stored on the cargo. Errors: 400 with the token
  // read's text, 400 domain::kInvoiceNumberNotIssued (a failed read, draw or
  // store; logged), 400 "Bad request" (the peer's record or the call; logged),
  // 500 "No response data", 500 "Failed to parse response data".
  std::expected<std::string, AppError> GenerateInvoiceNumber(const domain::GenerateInvoiceNumberRequest& request);

  // This server's series, then the peers' listings in the order they answer.
  // Errors: GetOwnInvoiceNumbering's and pullPeersInvoiceNumbering's.
  std::expected<std::vector<domain::InvoiceNumbering>, AppError> GetInvoiceNumbering();
  // The peers' own listings, appended answer by answer. Errors: 400 "Bad
  // request" (the peers cannot be listed), 500 "Failed to parse response data"
  // (an answer is not a listing).
  std::expected<std::vector<domain::InvoiceNumbering>, AppError> pullPeersInvoiceNumbering();

  // ---- Series and settings. Every error is 400 "Bad request", with the
  // store's text logged.

  // The departments that name series: this server's (`with_deleted`: the
  // deleted ones too), the company department, then the peers' live mirrored
  // departments with their federation names.
  std::expected<std::vector<domain::Department>, AppError> SeriesDepartments(const domain::Company& company,
                                                                             bool with_deleted);

  // This server's own series listing and the company it was read for: the live
  // series of top departments with mother_department_invoices on, of
  // sub-departments with it off, peers' departments left out.
  struct OwnInvoiceNumbering {
    domain::Company Company;
    std::vector<domain::InvoiceNumbering> Rows;
  };
  std::expected<OwnInvoiceNumbering, AppError> GetOwnInvoiceNumbering();

  // The series numbering the waybills of a source ("local" or "federation").
  std::expected<domain::InvoiceNumbering, AppError> GetInvoiceNumberingBySourceID(std::string_view source_id,
                                                                                  std::string_view client_type);

  std::expected<domain::InvoiceSettings, AppError> GetInvoiceSettings();
  std::expected<void, AppError> UpdateInvoiceSettings(const domain::InvoiceSettings& settings);
  // Refused while another department's live series holds the prefix.
  std::expected<void, AppError> UpdateInvoiceNumberingSettings(const domain::InvoiceNumbering& series);

 private:
  store::DepartmentStore& departments_;
  store::AdministrationStore& administration_;
  store::RouteStore& routes_;
  store::FederationStore& federation_;
  Settings& settings_;
  FederationPull& peers_;
  RoutePatch& route_patch_;
};

}  // namespace vd::app
