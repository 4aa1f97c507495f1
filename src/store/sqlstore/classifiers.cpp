/*
 * Reads and writes company forms, banks and the payment methods of sources. A write of a form or
 * bank runs one statement inside PublishAlone, which supplies the `now` that goes into the row's
 * time columns; payment methods are written straight on the pool with unixNow(). Deleting a form
 * or bank marks the row and keeps it, while deleting a payment method removes the row. Forms and
 * payment methods are first counted in the table that names them and refused while in use.
 */
#include "store/sqlstore/classifiers.hpp"

#include <string>

#include "store/administration_store.hpp"
#include "store/source_store.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::classifiers {

namespace detail_classifiers {

using Form = domain::CompanyForm;
using Bank = domain::Bank;
using Payment = domain::SourcePayment;

// ---- company forms (own rows read an empty stamp)
constexpr auto kForms = tables::kCompanyForms;
// These strings are built during static initialization. Their sources are constexpr table
// descriptions and none is built from another string, so initialization order does not matter.
const std::string kInsertForm = kForms.insert();
const std::string kSelectForms = kForms.select();
const std::string kSelectLiveForms = kForms.select() + " WHERE deleted_at = 0";
constexpr auto kSharedForms = tables::kSharedCompanyForms;
const std::string kSelectLiveSharedForms = kSharedForms.select() + " WHERE deleted_at = 0";
// Has no deleted_at condition, so a client row already marked deleted still keeps its form in use.
constexpr std::string_view kCountClientsOfForm = "SELECT COUNT(*) FROM clients WHERE company_form_id = ?";
constexpr std::string_view kSoftDeleteForm = "UPDATE company_forms SET deleted_at = ? WHERE id = ?";
// Limits a rename to two columns: whatever CreatedAt or DeletedAt the caller's form carries, the
// stored ones stay.
constexpr auto kFormName = kForms.only(&Form::Name, &Form::UpdatedAt);
// The column values are bound first and the id last, matching the order of the placeholders.
const std::string kRenameForm = kFormName.update() + " WHERE id = ?";

// ---- banks (own rows read an empty stamp and are never shared)
constexpr auto kBanks = tables::kBanks;
const std::string kInsertBank = kBanks.insert();
const std::string kSelectBanks = kBanks.select();
const std::string kSelectLiveBanks = kBanks.select() + " WHERE deleted_at = 0";
constexpr auto kSharedBanks = tables::kSharedBanks;
const std::string kSelectLiveSharedBanks = kSharedBanks.select() + " WHERE deleted_at = 0";
// An edit leaves created_at and deleted_at as stored, so editing a deleted bank does not bring it
// back.
constexpr auto kBankEdit = kBanks.only(&Bank::Name, &Bank::Code, &Bank::UpdatedAt);
const std::string kUpdateBank = kBankEdit.update() + " WHERE id = ?";
constexpr std::string_view kSoftDeleteBank = "UPDATE banks SET deleted_at = ? WHERE id = ?";

// ---- payment methods of sources
constexpr auto kPaymentMethods = mysql::Table<Payment>::of("source_payment_methods");
const std::string kInsertPaymentMethod = kPaymentMethods.insert();
const std::string kSelectLivePaymentMethods = kPaymentMethods.select() + " WHERE deleted_at = 0";
constexpr std::string_view kCountSourcesOfPaymentMethod = "SELECT COUNT(*) FROM sources WHERE payment_type_id = ?";
// The row is gone afterwards and a source could no longer resolve its payment_type_id, which is
// why the sources are counted before this runs.
constexpr std::string_view kDeletePaymentMethod = "DELETE FROM source_payment_methods WHERE id = ?";
constexpr auto kPaymentMethodName = kPaymentMethods.only(&Payment::Name, &Payment::UpdatedAt);
const std::string kRenamePaymentMethod = kPaymentMethodName.update() + " WHERE id = ?";

// Wraps one of the store's fixed texts as an error with code 0, since the refusal is decided here
// and has no database code to pass on.
store::Error refusal(std::string_view text) { return store::Error{std::string(text), 0}; }

}  // namespace detail_classifiers

namespace d = detail_classifiers;

// ---- Company forms -------------------------------------------------------------------------

store::Result<domain::CompanyForm> CreateCompanyForm(mysql::Pool& db, std::string_view name) {
  domain::CompanyForm f;
  f.ID = utils::NewID();
  f.Name = name;
  // The record is captured by reference: its id and name are set beforehand, its times only once
  // the stamp is known.
  return PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) -> store::Result<domain::CompanyForm> {
    // Both times take the same stamp, so a new row has equal created_at and updated_at.
    f.CreatedAt = f.UpdatedAt = now;
    if (auto r = tx.exec(d::kInsertForm, d::kForms.values(f)); !r) return std::unexpected(r.error());
    return f;
  });
}

store::Result<std::vector<domain::CompanyForm>> GetCompanyForms(mysql::Pool& db, bool all) {
  // Both statements select the same columns and differ in the deleted_at filter alone, so one
  // column mapping reads either result.
  return db.query(d::kForms.columns(), all ? d::kSelectForms : d::kSelectLiveForms);
}

store::Result<std::vector<domain::CompanyForm>> GetFederationCompanyForms(mysql::Pool& db) {
  return db.query(d::kSharedForms.columns(), d::kSelectLiveSharedForms);
}

store::Result<void> DeleteCompanyForm(mysql::Pool& db, std::string_view id) {
  auto clients = db.scalar<std::int64_t>(d::kCountClientsOfForm, id);
  // A count that fails keeps its own database error; with a failed delete below, the caller gets
  // the fixed bad-request text instead.
  if (!clients) return std::unexpected(clients.error());
  if (*clients > 0) return std::unexpected(d::refusal(store::kCompanyFormInUse));
  return PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) -> store::Result<void> {
    if (auto r = tx.exec(d::kSoftDeleteForm, now, id); !r)
      return std::unexpected(d::refusal(store::kClassifierBadRequest));
    return {};
  });
}

// The result is put together from the caller's form, not read back: its CreatedAt and DeletedAt
// are the ones passed in, and just the name and the new stamp reach the table.
store::Result<domain::CompanyForm> UpdateCompanyForm(mysql::Pool& db, const domain::CompanyForm& form) {
  domain::CompanyForm out;
  out.ID = form.ID;
  out.Name = form.Name;
  out.CreatedAt = form.CreatedAt;
  out.DeletedAt = form.DeletedAt;
  return PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) -> store::Result<domain::CompanyForm> {
    out.UpdatedAt = now;
    if (auto r = tx.exec(d::kRenameForm, d::kFormName.values(out), out.ID); !r) return std::unexpected(r.error());
    return out;
  });
}

// ---- Banks --------------------------------------------------------------------------------

store::Result<domain::Bank> AddBank(mysql::Pool& db, std::string_view name, std::string_view code) {
  domain::Bank b;
  b.ID = utils::NewID();
  b.Name = name;
  b.Code = code;
  return PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) -> store::Result<domain::Bank> {
    b.CreatedAt = b.UpdatedAt = now;
    if (auto r = tx.exec(d::kInsertBank, d::kBanks.values(b)); !r) return std::unexpected(r.error());
    return b;
  });
}

store::Result<std::vector<domain::Bank>> GetBanks(mysql::Pool& db, bool all) {
  return db.query(d::kBanks.columns(), all ? d::kSelectBanks : d::kSelectLiveBanks);
}

store::Result<std::vector<domain::Bank>> GetFederationBanks(mysql::Pool& db) {
  return db.query(d::kSharedBanks.columns(), d::kSelectLiveSharedBanks);
}

store::Result<domain::Bank> UpdateBank(mysql::Pool& db, std::string_view id, std::string_view name,
                                       std::string_view code) {
  // The record holds what the edit writes plus the id. CreatedAt is not loaded, so callers should
  // not take it from the result.
  domain::Bank b;
  b.ID = id;
  b.Name = name;
  b.Code = code;
  return PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) -> store::Result<domain::Bank> {
    b.UpdatedAt = now;
    if (auto r = tx.exec(d::kUpdateBank, d::kBankEdit.values(b), b.ID); !r) return std::unexpected(r.error());
    return b;
  });
}

store::Result<void> DeleteBank(mysql::Pool& db, std::string_view id) {
  return PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) -> store::Result<void> {
    // The marked row still comes back from GetBanks when `all` is true, and drops out of the live
    // list.
    if (auto r = tx.exec(d::kSoftDeleteBank, now, id); !r) return std::unexpected(r.error());
    return {};
  });
}

// ---- Payment methods ---------------------------------------------------------------------------

store::Result<domain::SourcePayment> CreatePaymentMethod(mysql::Pool& db, std::string_view name) {
  domain::SourcePayment p;
  p.ID = utils::NewID();
  p.Name = name;
  // One clock reading serves both fields, so they are equal on a new row.
  p.CreatedAt = p.UpdatedAt = unixNow();
  if (auto r = db.exec(d::kInsertPaymentMethod, d::kPaymentMethods.values(p)); !r) {
    return std::unexpected(r.error());
  }
  return p;
}

store::Result<std::vector<domain::SourcePayment>> GetPaymentMethods(mysql::Pool& db) {
  return db.query(d::kPaymentMethods.columns(), d::kSelectLivePaymentMethods);
}

store::Result<void> DeletePaymentMethod(mysql::Pool& db, std::string_view id) {
  auto sources = db.scalar<std::int64_t>(d::kCountSourcesOfPaymentMethod, id);
  if (!sources) return std::unexpected(sources.error());
  // One source naming the method is enough to refuse, whatever state that source is in, as the
  // count has no further condition.
  if (*sources > 0) return std::unexpected(d::refusal(store::kPaymentMethodInUse));
  if (auto r = db.exec(d::kDeletePaymentMethod, id); !r) return std::unexpected(d::refusal(store::kSourceBadRequest));
  return {};
}

store::Result<domain::SourcePayment> UpdatePaymentMethod(mysql::Pool& db, const domain::SourcePayment& method) {
  domain::SourcePayment out;
  out.ID = method.ID;
  out.Name = method.Name;
  // Copied for the returned value only; the rename writes the name and updated_at.
  out.CreatedAt = method.CreatedAt;
  out.UpdatedAt = unixNow();
  if (auto r = db.exec(d::kRenamePaymentMethod, d::kPaymentMethodName.values(out), out.ID); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

}  // namespace vd::sqlstore::classifiers
