// Company forms, banks and the payment methods of sources.

#include "app/classifiers.hpp"
#include "app/results.hpp"
#include "store/administration_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

// Passes each classifier request to one store call and turns the store's result into the
// application's: company forms and banks go to the administration store, payment methods to the
// source store. Successful values pass through orLogged400 or orOwn400, which differ in the text a
// failure is answered with. The class keeps no state beyond the two store references, so both
// stores must outlive it and the calls need no order among themselves.
Classifiers::Classifiers(store::AdministrationStore& administration, store::SourceStore& sources)
    : administration_(administration), sources_(sources) {}

// ---- Company forms -----------------------------------------------------------------------

std::expected<domain::CompanyForm, AppError> Classifiers::CreateCompanyForm(std::string_view name) {
  return orLogged400(administration_.CreateCompanyForm(name));
}

std::expected<std::vector<domain::CompanyForm>, AppError> Classifiers::GetCompanyForms() {
  return orLogged400(administration_.GetCompanyForms(false));
}

std::expected<std::vector<domain::CompanyForm>, AppError> Classifiers::GetFederationCompanyForms() {
  return orLogged400(administration_.GetFederationCompanyForms());
}

std::expected<void, AppError> Classifiers::DeleteCompanyForm(std::string_view id) {
  // A refused deletion has a reason the user can act on, so orOwn400 is used here instead of
  // orLogged400.
  return orOwn400(administration_.DeleteCompanyForm(id));
}

std::expected<domain::CompanyForm, AppError> Classifiers::UpdateCompanyForm(const domain::CompanyForm& form) {
  // No separate id is passed; the record to rewrite is identified by `form` itself.
  return orLogged400(administration_.UpdateCompanyForm(form));
}

// ---- Banks -------------------------------------------------------------------------------

std::expected<domain::Bank, AppError> Classifiers::AddBank(std::string_view name, std::string_view code) {
  return orLogged400(administration_.AddBank(name, code));
}

std::expected<std::vector<domain::Bank>, AppError> Classifiers::GetBanks() {
  return orLogged400(administration_.GetBanks(false));
}

std::expected<std::vector<domain::Bank>, AppError> Classifiers::GetFederationBanks() {
  return orLogged400(administration_.GetFederationBanks());
}

std::expected<domain::Bank, AppError> Classifiers::UpdateBank(std::string_view id, std::string_view name,
                                                              std::string_view code) {
  // The three arguments share one type, so a swapped order would still compile; keep id, name,
  // code.
  return orLogged400(administration_.UpdateBank(id, name, code));
}

std::expected<void, AppError> Classifiers::DeleteBank(std::string_view id) {
  return orOwn400(administration_.DeleteBank(id));
}

// ---- Payment methods ---------------------------------------------------------------------------

std::expected<domain::SourcePayment, AppError> Classifiers::CreatePaymentMethod(std::string_view name) {
  return orLogged400(sources_.CreatePaymentMethod(name));
}

std::expected<std::vector<domain::SourcePayment>, AppError> Classifiers::GetPaymentMethods() {
  return orLogged400(sources_.GetPaymentMethods());
}

std::expected<void, AppError> Classifiers::DeletePaymentMethod(std::string_view id) {
  // The source store handles this deletion, and its refusal text is kept as for forms and banks.
  return orOwn400(sources_.DeletePaymentMethod(id));
}

std::expected<domain::SourcePayment, AppError> Classifiers::UpdatePaymentMethod(const domain::SourcePayment& method) {
  return orLogged400(sources_.UpdatePaymentMethod(method));
}

}  // namespace vd::app
