// What peers read of this server's organisation: departments, clients of one
// partner type and the waybill series.

#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "platform/text/format.hpp"

namespace vd::app {

std::expected<domain::FederationDepartmentData, AppError> App::BuildFederationDepartmentData() {
  auto company = Store.Settings->GetCompanyDetails();
  if (!company) {
    return std::unexpected(Logged400(text::format("failed to get company details: %v", company.error().message)));
  }
  auto home = HomeFederation(*company);
  if (!home) return std::unexpected(home.error());
  auto all = Store.Departments->Get(true);
  if (!all) return std::unexpected(Logged400(all.error().message));
  all->push_back(CompanyFederationDepartment(*company, *home));
  return domain::FederationDepartmentData{std::move(*all), home->ID, home->Name};
}

std::expected<std::vector<domain::Client>, AppError> App::GetFederationClientsOfType(std::string_view word) {
  const auto type = domain::PartnerTypeFromWord(word);
  if (!type) return std::unexpected(Logged400("unknown partner type: " + std::string(word)));
  auto clients = Store.Clients->Get(*type);
  if (!clients) return std::unexpected(Logged400(clients.error().message));
  auto plays = Store.Administration->GetCompanyClient(word);
  if (!plays) return std::unexpected(Logged400(plays.error().message));
  if (*plays) {
    auto company = Store.Settings->GetCompanyDetails();
    if (!company) return std::unexpected(Logged400(company.error().message));
    domain::Client own = CompanyTransporterClient(*company);
    own.PartnerType = std::vector<int>{*type};
    own.CompanyType = std::string(word);
    clients->push_back(std::move(own));
  }
  return std::move(*clients);
}

std::expected<domain::InvoiceNumberingAnswer, AppError> App::BuildFederationInvoiceNumberingData() {
  auto own = GetOwnInvoiceNumbering();
  if (!own) return std::unexpected(own.error());
  for (auto& row : own->Rows) {
    row.FederationID = own->Company.ID;
    row.FederationName = own->Company.Name;
  }
  return domain::InvoiceNumberingAnswer{std::move(own->Rows)};
}

}  // namespace vd::app
