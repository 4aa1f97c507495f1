// Company forms, banks and the payment methods of sources.

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/classifiers.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_classifiers_api {

namespace p = domain;

// The pages that pick a company form or a bank, each under its own view
// right; any other page (the bank page "banks" too) needs the list's own right.
constexpr SourcePermission kPickerTable[] = {
    {"routes", &p::PermissionViewRoutes},         {"new-route", &p::PermissionViewRoutes},
    {"copy-route", &p::PermissionViewRoutes},     {"routes-data", &p::PermissionViewRoutes},
    {"update-route", &p::PermissionViewRoutes},   {"sources", &p::PermissionViewSources},
    {"forestry", &p::PermissionViewForestry},     {"customers", &p::PermissionViewCustomers},
    {"suppliers", &p::PermissionViewSuppliers},   {"transporters", &p::PermissionViewTransporters},
};

}  // namespace detail_classifiers_api

// ---- Company forms -----------------------------------------------------------------------

void API::createCompanyForm(http::ResponseWriter& w, http::Request& r) {
  auto form = decodeBody<domain::CompanyForm>(w, r);
  if (!form) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateCompanyForms)) return;
  auto created = app.CreateCompanyForm(form->Name);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getCompanyForms(http::ResponseWriter& w, http::Request& r) {
  if (!permittedBySource(app.access, w, r, "getCompanyForms", detail_classifiers_api::kPickerTable,
                         domain::PermissionViewCompanyForms)) {
    return;
  }
  auto forms = app.GetCompanyForms();
  if (!forms) return writeError(w, forms.error());
  writeJSON(w, *forms);
}

void API::getFederationCompanyForms(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewRoutes)) return;
  auto forms = app.GetFederationCompanyForms();
  if (!forms) return writeError(w, forms.error());
  writeJSON(w, *forms);
}

void API::deleteCompanyForm(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteCompanyForms)) return;
  if (auto done = app.DeleteCompanyForm(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void API::updateCompanyForm(http::ResponseWriter& w, http::Request& r) {
  auto form = decodeBody<domain::CompanyForm>(w, r);
  if (!form) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateCompanyForms)) return;
  auto updated = app.UpdateCompanyForm(*form);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

// ---- Banks ---------------------------------------------------------------------------------

void API::getBanks(http::ResponseWriter& w, http::Request& r) {
  if (!permittedBySource(app.access, w, r, "getBanks", detail_classifiers_api::kPickerTable,
                         domain::PermissionViewBanks)) {
    return;
  }
  auto banks = app.GetBanks();
  if (!banks) return writeError(w, banks.error());
  writeJSON(w, *banks);
}

void API::getFederationBanks(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewRoutes)) return;
  auto banks = app.GetFederationBanks();
  if (!banks) return writeError(w, banks.error());
  writeJSON(w, *banks);
}

void API::addBank(http::ResponseWriter& w, http::Request& r) {
  auto bank = decodeBody<domain::Bank>(w, r);
  if (!bank) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateBank)) return;
  auto created = app.AddBank(bank->Name, bank->Code);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::deleteBank(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteBank)) return;
  if (auto done = app.DeleteBank(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void API::updateBank(http::ResponseWriter& w, http::Request& r) {
  auto bank = decodeBody<domain::Bank>(w, r);
  if (!bank) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateBank)) return;
  auto updated = app.UpdateBank(bank->ID, bank->Name, bank->Code);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

// ---- Payment methods ----------------------------------------------------------------------

void API::createPaymentMethod(http::ResponseWriter& w, http::Request& r) {
  auto method = decodeBody<domain::SourcePayment>(w, r);
  if (!method) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateSourcePaymentMethods)) return;
  auto created = app.CreatePaymentMethod(method->Name);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getPaymentMethod(http::ResponseWriter& w, http::Request&) {
  auto methods = app.GetPaymentMethods();
  if (!methods) return writeError(w, methods.error());
  writeJSON(w, *methods);
}

void API::deletePaymentMethod(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteSourcePaymentMethods)) return;
  if (auto done = app.DeletePaymentMethod(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void API::updatePaymentMethod(http::ResponseWriter& w, http::Request& r) {
  auto method = decodeBody<domain::SourcePayment>(w, r);
  if (!method) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateSourcePaymentMethods)) return;
  auto updated = app.UpdatePaymentMethod(*method);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void addClassifiersBindings(BindingMap& m) {
  m["createCompanyForm"] = &API::createCompanyForm;
  m["getCompanyForms"] = &API::getCompanyForms;
  m["getFederationCompanyForms"] = &API::getFederationCompanyForms;
  m["deleteCompanyForm"] = &API::deleteCompanyForm;
  m["updateCompanyForm"] = &API::updateCompanyForm;
  m["getBanks"] = &API::getBanks;
  m["getFederationBanks"] = &API::getFederationBanks;
  m["addBank"] = &API::addBank;
  m["deleteBank"] = &API::deleteBank;
  m["updateBank"] = &API::updateBank;
  m["createPaymentMethod"] = &API::createPaymentMethod;
  m["getPaymentMethod"] = &API::getPaymentMethod;
  m["deletePaymentMethod"] = &API::deletePaymentMethod;
  m["updatePaymentMethod"] = &API::updatePaymentMethod;
}

}  // namespace vd::api
