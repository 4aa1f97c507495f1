// Company forms, banks and the payment methods of sources.

#include "api/classifiers.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "app/classifiers.hpp"
#include "domain/classifiers.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_classifiers_api {

namespace p = domain;

// The pages that pick a company form or a bank, each under its own view
// right; any other page (the bank page "banks" too) needs the list's own right.
constexpr SourcePermission kPickerTable[] = {
    {"routes", &p::PermissionViewRoutes},       {"new-route", &p::PermissionViewRoutes},
    {"copy-route", &p::PermissionViewRoutes},   {"routes-data", &p::PermissionViewRoutes},
    {"update-route", &p::PermissionViewRoutes}, {"sources", &p::PermissionViewSources},
    {"forestry", &p::PermissionViewForestry},   {"customers", &p::PermissionViewCustomers},
    {"suppliers", &p::PermissionViewSuppliers}, {"transporters", &p::PermissionViewTransporters},
};

}  // namespace detail_classifiers_api

// ---- Company forms -----------------------------------------------------------------------

void Classifiers::createCompanyForm(http::ResponseWriter& w, http::Request& r) {
  // A body that does not decode ends the request here, before the permission check. The decoder
  // gets the writer for its own reply, so the handler just returns.
  auto form = decodeBody<domain::CompanyForm>(w, r);
  if (!form) return;
  if (!permitted(access_, w, r, domain::PermissionCreateCompanyForms)) return;
  // Only Name is taken from the body; other fields sent along have no effect on the new row. The
  // reply carries what the service returned, not what was sent.
  auto created = classifiers_.CreateCompanyForm(form->Name);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Classifiers::getCompanyForms(http::ResponseWriter& w, http::Request& r) {
  // The right depends on the calling page: source=customers needs PermissionViewCustomers, while
  // source=banks has no entry in kPickerTable and falls back to PermissionViewCompanyForms.
  if (!permittedBySource(access_, w, r, "getCompanyForms", detail_classifiers_api::kPickerTable,
                         domain::PermissionViewCompanyForms)) {
    return;
  }
  auto forms = classifiers_.GetCompanyForms();
  if (!forms) return writeError(w, forms.error());
  writeJSON(w, *forms);
}

void Classifiers::getFederationCompanyForms(http::ResponseWriter& w, http::Request& r) {
  // This list is tied to the route right whatever the page, so kPickerTable plays no part and the
  // right to view company forms does not open it.
  if (!permitted(access_, w, r, domain::PermissionViewRoutes)) return;
  auto forms = classifiers_.GetFederationCompanyForms();
  if (!forms) return writeError(w, forms.error());
  writeJSON(w, *forms);
}

void Classifiers::deleteCompanyForm(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteCompanyForms)) return;
  // The result is tested only for failure, because a deletion has no value to send back; success
  // answers through writeEmpty instead of writeJSON.
  if (auto done = classifiers_.DeleteCompanyForm(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void Classifiers::updateCompanyForm(http::ResponseWriter& w, http::Request& r) {
  auto form = decodeBody<domain::CompanyForm>(w, r);
  if (!form) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateCompanyForms)) return;
  // The whole decoded form is handed over, since the path is not read here and the body alone has
  // to tell the service which row to change.
  auto updated = classifiers_.UpdateCompanyForm(*form);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

// ---- Banks ---------------------------------------------------------------------------------

void Classifiers::getBanks(http::ResponseWriter& w, http::Request& r) {
  // The table is shared with getCompanyForms, so an entry added for one list also applies to the
  // other. Only the fallback differs: source=sources needs PermissionViewSources in both, but
  // source=banks needs PermissionViewBanks here.
  if (!permittedBySource(access_, w, r, "getBanks", detail_classifiers_api::kPickerTable,
                         domain::PermissionViewBanks)) {
    return;
  }
  auto banks = classifiers_.GetBanks();
  if (!banks) return writeError(w, banks.error());
  writeJSON(w, *banks);
}

void Classifiers::getFederationBanks(http::ResponseWriter& w, http::Request& r) {
  // As with the federation company forms, the route right is the one that counts, not
  // PermissionViewBanks.
  if (!permitted(access_, w, r, domain::PermissionViewRoutes)) return;
  auto banks = classifiers_.GetFederationBanks();
  if (!banks) return writeError(w, banks.error());
  writeJSON(w, *banks);
}

void Classifiers::addBank(http::ResponseWriter& w, http::Request& r) {
  auto bank = decodeBody<domain::Bank>(w, r);
  if (!bank) return;
  if (!permitted(access_, w, r, domain::PermissionCreateBank)) return;
  // Name goes before Code, here and in UpdateBank. An ID in the body is not passed on, so it has
  // no influence on the new bank.
  auto created = classifiers_.AddBank(bank->Name, bank->Code);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Classifiers::deleteBank(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteBank)) return;
  // The id comes from the path, unlike in updateBank, which takes it from the body.
  if (auto done = classifiers_.DeleteBank(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void Classifiers::updateBank(http::ResponseWriter& w, http::Request& r) {
  auto bank = decodeBody<domain::Bank>(w, r);
  if (!bank) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateBank)) return;
  // The fields are passed one by one, unlike the other updates in this class, so a field added to
  // domain::Bank reaches the service only when this call is extended too. ID selects the bank;
  // Name and Code are the new values.
  auto updated = classifiers_.UpdateBank(bank->ID, bank->Name, bank->Code);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

// ---- Payment methods ----------------------------------------------------------------------

void Classifiers::createPaymentMethod(http::ResponseWriter& w, http::Request& r) {
  auto method = decodeBody<domain::SourcePayment>(w, r);
  if (!method) return;
  if (!permitted(access_, w, r, domain::PermissionCreateSourcePaymentMethods)) return;
  // As with company forms, creation uses just the name from the decoded body.
  auto created = classifiers_.CreatePaymentMethod(method->Name);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

// Returns the whole list despite the singular name. The request is unnamed because nothing is read
// from it, neither a permission nor a page, but the parameter must stay so that the signature fits
// bind.
void Classifiers::getPaymentMethod(http::ResponseWriter& w, http::Request&) {
  auto methods = classifiers_.GetPaymentMethods();
  if (!methods) return writeError(w, methods.error());
  writeJSON(w, *methods);
}

void Classifiers::deletePaymentMethod(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteSourcePaymentMethods)) return;
  // The error is written inside the if, where done is still in scope; past it the deletion has
  // succeeded.
  if (auto done = classifiers_.DeletePaymentMethod(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void Classifiers::updatePaymentMethod(http::ResponseWriter& w, http::Request& r) {
  auto method = decodeBody<domain::SourcePayment>(w, r);
  if (!method) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateSourcePaymentMethods)) return;
  // The decoded method is passed whole, so the body must identify the row as well as carry its new
  // values.
  auto updated = classifiers_.UpdatePaymentMethod(*method);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

// Pairs each handler with a name. The string and the member pointer are separate arguments, so the
// compiler does not notice when they disagree, and a new handler needs its own entry here to be
// registered.
void Classifiers::bind(Bindings& b) {
  b.add("createCompanyForm", *this, &Classifiers::createCompanyForm);
  b.add("getCompanyForms", *this, &Classifiers::getCompanyForms);
  b.add("getFederationCompanyForms", *this, &Classifiers::getFederationCompanyForms);
  b.add("deleteCompanyForm", *this, &Classifiers::deleteCompanyForm);
  b.add("updateCompanyForm", *this, &Classifiers::updateCompanyForm);
  b.add("getBanks", *this, &Classifiers::getBanks);
  b.add("getFederationBanks", *this, &Classifiers::getFederationBanks);
  b.add("addBank", *this, &Classifiers::addBank);
  b.add("deleteBank", *this, &Classifiers::deleteBank);
  b.add("updateBank", *this, &Classifiers::updateBank);
  b.add("createPaymentMethod", *this, &Classifiers::createPaymentMethod);
  b.add("getPaymentMethod", *this, &Classifiers::getPaymentMethod);
  b.add("deletePaymentMethod", *this, &Classifiers::deletePaymentMethod);
  b.add("updatePaymentMethod", *this, &Classifiers::updatePaymentMethod);
}

}  // namespace vd::api
