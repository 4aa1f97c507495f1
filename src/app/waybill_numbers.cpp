// Waybill number series and the company-wide settings: the listings with
// the departments that name the series, and the two edits.

#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"

namespace vd::app {

std::expected<std::vector<domain::Department>, AppError> App::SeriesDepartments(const domain::Company& company,
                                                                                bool with_deleted) {
  auto own = Store.Departments->Get(with_deleted);
  if (!own) return std::unexpected(Logged400(own.error().message));
  auto peers = Store.Departments->GetFederationDepartments();
  if (!peers) return std::unexpected(Logged400(peers.error().message));
  own->push_back(Departments::CompanyDepartment(company));
  for (auto& d : *peers) own->push_back(std::move(d));
  return std::move(*own);
}

std::expected<App::OwnInvoiceNumbering, AppError> App::GetOwnInvoiceNumbering() {
  auto company = settings.GetCompanyDetails();
  if (!company) return std::unexpected(AppError{"Bad request", 400});
  auto departments = SeriesDepartments(*company, false);
  if (!departments) return std::unexpected(departments.error());
  auto settings = Store.Administration->GetInvoiceNumberingSettings();
  if (!settings) return std::unexpected(Logged400(settings.error().message));
  auto rows = Store.Administration->GetInvoiceNumbering(*departments, settings->MotherDepartmentInvoices, company->ID);
  if (!rows) return std::unexpected(Logged400(rows.error().message));
  return OwnInvoiceNumbering{std::move(*company), std::move(*rows)};
}

std::expected<domain::InvoiceNumbering, AppError> App::GetInvoiceNumberingBySourceID(std::string_view source_id,
                                                                                     std::string_view client_type) {
  auto company = settings.GetCompanyDetails();
  if (!company) return std::unexpected(AppError{"Bad request", 400});
  auto departments = SeriesDepartments(*company, true);
  if (!departments) return std::unexpected(departments.error());
  auto series = Store.Administration->GetInvoiceNumberingBySourceID(*departments, source_id, company->ID, client_type);
  if (!series) return std::unexpected(Logged400(series.error().message));
  return std::move(*series);
}

std::expected<domain::InvoiceSettings, AppError> App::GetInvoiceSettings() {
  auto settings = Store.Administration->GetInvoiceNumberingSettings();
  if (!settings) return std::unexpected(Logged400(settings.error().message));
  return std::move(*settings);
}

std::expected<void, AppError> App::UpdateInvoiceSettings(const domain::InvoiceSettings& settings) {
  auto r = Store.Administration->UpdateInvoiceSettings(settings);
  if (!r) return std::unexpected(Logged400(r.error().message));
  return {};
}

std::expected<void, AppError> App::UpdateInvoiceNumberingSettings(const domain::InvoiceNumbering& series) {
  auto r = Store.Administration->UpdateInvoiceNumberingSettings(series);
  if (!r) return std::unexpected(Logged400(r.error().message));
  return {};
}

}  // namespace vd::app
