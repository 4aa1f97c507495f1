// Waybill number series and the company-wide settings: the listings with
// the departments that name the series, and the two edits.

#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::app {

namespace detail_waybill_numbers_app {

// Logs the store's text and answers 400 "Bad request".
template <class T>
std::expected<T, AppError> refused(const store::Error& e) {
  vdlog::plain::Println(e.message);
  return std::unexpected(AppError{"Bad request", 400});
}

}  // namespace detail_waybill_numbers_app

namespace dwna = detail_waybill_numbers_app;

std::expected<std::vector<domain::Department>, AppError> App::SeriesDepartments(const domain::Company& company,
                                                                                bool with_deleted) {
  auto own = Store.Departments->Get(with_deleted);
  if (!own) return dwna::refused<std::vector<domain::Department>>(own.error());
  auto peers = Store.Departments->GetFederationDepartments();
  if (!peers) return dwna::refused<std::vector<domain::Department>>(peers.error());
  own->push_back(CompanyDepartment(company));
  for (auto& d : *peers) own->push_back(std::move(d));
  return std::move(*own);
}

std::expected<App::OwnInvoiceNumbering, AppError> App::GetOwnInvoiceNumbering() {
  auto company = GetCompanyDetails();
  if (!company) return std::unexpected(AppError{"Bad request", 400});
  auto departments = SeriesDepartments(*company, false);
  if (!departments) return std::unexpected(departments.error());
  auto settings = Store.Administration->GetInvoiceNumberingSettings();
  if (!settings) return dwna::refused<OwnInvoiceNumbering>(settings.error());
  auto rows = Store.Administration->GetInvoiceNumbering(*departments, settings->MotherDepartmentInvoices, company->ID);
  if (!rows) return dwna::refused<OwnInvoiceNumbering>(rows.error());
  return OwnInvoiceNumbering{std::move(*company), std::move(*rows)};
}

std::expected<domain::InvoiceNumbering, AppError> App::GetInvoiceNumberingBySourceID(std::string_view source_id,
                                                                                     std::string_view client_type) {
  auto company = GetCompanyDetails();
  if (!company) return std::unexpected(AppError{"Bad request", 400});
  auto departments = SeriesDepartments(*company, true);
  if (!departments) return std::unexpected(departments.error());
  auto series = Store.Administration->GetInvoiceNumberingBySourceID(*departments, source_id, company->ID, client_type);
  if (!series) return dwna::refused<domain::InvoiceNumbering>(series.error());
  return std::move(*series);
}

std::expected<domain::InvoiceSettings, AppError> App::GetInvoiceSettings() {
  auto settings = Store.Administration->GetInvoiceNumberingSettings();
  if (!settings) return dwna::refused<domain::InvoiceSettings>(settings.error());
  return std::move(*settings);
}

std::expected<void, AppError> App::UpdateInvoiceSettings(const domain::InvoiceSettings& settings) {
  if (auto r = Store.Administration->UpdateInvoiceSettings(settings); !r) return dwna::refused<void>(r.error());
  return {};
}

std::expected<void, AppError> App::UpdateInvoiceNumberingSettings(const domain::InvoiceNumbering& series) {
  if (auto r = Store.Administration->UpdateInvoiceNumberingSettings(series); !r) return dwna::refused<void>(r.error());
  return {};
}

}  // namespace vd::app
