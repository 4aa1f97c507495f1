#pragma once

// Company forms, banks and the payment methods of sources.

#include <expected>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/classifiers.hpp"

namespace vd::store {
class AdministrationStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

// Store failures are logged and answered 400 "Bad request", the deletions'
// with the store's own text.
class Classifiers {
 public:
  Classifiers(store::AdministrationStore& administration, store::SourceStore& sources);
  Classifiers(const Classifiers&) = delete;
  Classifiers& operator=(const Classifiers&) = delete;

  std::expected<domain::CompanyForm, AppError> CreateCompanyForm(std::string_view name);
  // The live own forms.
  std::expected<std::vector<domain::CompanyForm>, AppError> GetCompanyForms();
  // The live copies of the peers' forms.
  std::expected<std::vector<domain::CompanyForm>, AppError> GetFederationCompanyForms();
  // Refused while a client, live or deleted, names the form.
  std::expected<void, AppError> DeleteCompanyForm(std::string_view id);
  std::expected<domain::CompanyForm, AppError> UpdateCompanyForm(const domain::CompanyForm& form);

  std::expected<domain::Bank, AppError> AddBank(std::string_view name, std::string_view code);
  // The live own banks.
  std::expected<std::vector<domain::Bank>, AppError> GetBanks();
  // The live copies of the peers' banks.
  std::expected<std::vector<domain::Bank>, AppError> GetFederationBanks();
  std::expected<domain::Bank, AppError> UpdateBank(std::string_view id, std::string_view name, std::string_view code);
  std::expected<void, AppError> DeleteBank(std::string_view id);

  std::expected<domain::SourcePayment, AppError> CreatePaymentMethod(std::string_view name);
  // The live methods.
  std::expected<std::vector<domain::SourcePayment>, AppError> GetPaymentMethods();
  // Refused while a source, live or deleted, names the method.
  std::expected<void, AppError> DeletePaymentMethod(std::string_view id);
  std::expected<domain::SourcePayment, AppError> UpdatePaymentMethod(const domain::SourcePayment& method);

 private:
  store::AdministrationStore& administration_;
  store::SourceStore& sources_;
};

}  // namespace vd::app
