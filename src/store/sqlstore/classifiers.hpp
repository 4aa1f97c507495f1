#pragma once

// Company forms, banks (own rows and peers' copies) and the payment methods
// of sources: the statements behind those operations of adminRepository and
// sourceRepository (the store headers say what each does).

#include <string_view>
#include <vector>

#include "domain/classifiers.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::classifiers {

store::Result<domain::CompanyForm> CreateCompanyForm(mysql::Pool& db, std::string_view name);
store::Result<std::vector<domain::CompanyForm>> GetCompanyForms(mysql::Pool& db, bool all);
store::Result<std::vector<domain::CompanyForm>> GetFederationCompanyForms(mysql::Pool& db);
store::Result<void> DeleteCompanyForm(mysql::Pool& db, std::string_view id);
store::Result<domain::CompanyForm> UpdateCompanyForm(mysql::Pool& db, const domain::CompanyForm& form);

store::Result<domain::Bank> AddBank(mysql::Pool& db, std::string_view name, std::string_view code);
store::Result<std::vector<domain::Bank>> GetBanks(mysql::Pool& db, bool all);
store::Result<std::vector<domain::Bank>> GetFederationBanks(mysql::Pool& db);
store::Result<domain::Bank> UpdateBank(mysql::Pool& db, std::string_view id, std::string_view name,
                                       std::string_view code);
store::Result<void> DeleteBank(mysql::Pool& db, std::string_view id);

store::Result<domain::SourcePayment> CreatePaymentMethod(mysql::Pool& db, std::string_view name);
store::Result<std::vector<domain::SourcePayment>> GetPaymentMethods(mysql::Pool& db);
store::Result<void> DeletePaymentMethod(mysql::Pool& db, std::string_view id);
store::Result<domain::SourcePayment> UpdatePaymentMethod(mysql::Pool& db, const domain::SourcePayment& method);

}  // namespace vd::sqlstore::classifiers
