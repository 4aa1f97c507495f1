// Company forms, banks and the payment methods of sources.

#include "app/app.hpp"
#include "app/results.hpp"

namespace vd::app {

// ---- Company forms -----------------------------------------------------------------------

std::expected<domain::CompanyForm, AppError> App::CreateCompanyForm(std::string_view name) {
  return orLogged400(Store.Administration->CreateCompanyForm(name));
}

std::expected<std::vector<domain::CompanyForm>, AppError> App::GetCompanyForms() {
  return orLogged400(Store.Administration->GetCompanyForms(false));
}

std::expected<std::vector<domain::CompanyForm>, AppError> App::GetFederationCompanyForms() {
  return orLogged400(Store.Administration->GetFederationCompanyForms());
}

std::expected<void, AppError> App::DeleteCompanyForm(std::string_view id) {
  return orOwn400(Store.Administration->DeleteCompanyForm(id));
}

std::expected<domain::CompanyForm, AppError> App::UpdateCompanyForm(const domain::CompanyForm& form) {
  return orLogged400(Store.Administration->UpdateCompanyForm(form));
}

// ---- Banks -------------------------------------------------------------------------------

std::expected<domain::Bank, AppError> App::AddBank(std::string_view name, std::string_view code) {
  return orLogged400(Store.Administration->AddBank(name, code));
}

std::expected<std::vector<domain::Bank>, AppError> App::GetBanks() {
  return orLogged400(Store.Administration->GetBanks(false));
}

std::expected<std::vector<domain::Bank>, AppError> App::GetFederationBanks() {
  return orLogged400(Store.Administration->GetFederationBanks());
}

std::expected<domain::Bank, AppError> App::UpdateBank(std::string_view id, std::string_view name,
                                                      std::string_view code) {
  return orLogged400(Store.Administration->UpdateBank(id, name, code));
}

std::expected<void, AppError> App::DeleteBank(std::string_view id) {
  return orOwn400(Store.Administration->DeleteBank(id));
}

// ---- Payment methods ---------------------------------------------------------------------------

std::expected<domain::SourcePayment, AppError> App::CreatePaymentMethod(std::string_view name) {
  return orLogged400(Store.Sources->CreatePaymentMethod(name));
}

std::expected<std::vector<domain::SourcePayment>, AppError> App::GetPaymentMethods() {
  return orLogged400(Store.Sources->GetPaymentMethods());
}

std::expected<void, AppError> App::DeletePaymentMethod(std::string_view id) {
  return orOwn400(Store.Sources->DeletePaymentMethod(id));
}

std::expected<domain::SourcePayment, AppError> App::UpdatePaymentMethod(const domain::SourcePayment& method) {
  return orLogged400(Store.Sources->UpdatePaymentMethod(method));
}

}  // namespace vd::app
