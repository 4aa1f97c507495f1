#include "store/sqlstore/classifiers.hpp"

#include <string>

#include "store/administration_store.hpp"
#include "store/source_store.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::classifiers {

namespace detail_classifiers {

// ---- company forms (own rows read an empty stamp)
#define VD_FORM_COLUMNS "id, name, '', '', created_at, updated_at, deleted_at "
constexpr std::string_view kInsertForm = "INSERT INTO company_forms VALUES (?, ?, ?, ?, 0)";
constexpr std::string_view kSelectForms = "SELECT " VD_FORM_COLUMNS "FROM company_forms";
constexpr std::string_view kSelectLiveForms = "SELECT " VD_FORM_COLUMNS "FROM company_forms WHERE deleted_at = 0";
constexpr std::string_view kSelectLiveSharedForms =
    "SELECT id, name, federation_id, federation_name, created_at, updated_at, deleted_at FROM shared_company_forms "
    "WHERE deleted_at = 0";
constexpr std::string_view kCountClientsOfForm = "SELECT COUNT(*) FROM clients WHERE company_form_id = ?";
constexpr std::string_view kSoftDeleteForm = "UPDATE company_forms SET deleted_at = ? WHERE id = ?";
constexpr std::string_view kRenameForm = "UPDATE company_forms SET name = ?, updated_at = ? WHERE id = ?";
#undef VD_FORM_COLUMNS

// ---- banks (own rows read an empty stamp and are never shared)
#define VD_BANK_COLUMNS "id, name, code, FALSE, '', '', created_at, updated_at, deleted_at "
constexpr std::string_view kInsertBank = "INSERT INTO banks VALUES (?, ?, ?, ?, ?, 0)";
constexpr std::string_view kSelectBanks = "SELECT " VD_BANK_COLUMNS "FROM banks";
constexpr std::string_view kSelectLiveBanks = "SELECT " VD_BANK_COLUMNS "FROM banks WHERE deleted_at = 0";
constexpr std::string_view kSelectLiveSharedBanks =
    "SELECT id, name, code, FALSE, federation_id, federation_name, created_at, updated_at, deleted_at "
    "FROM shared_banks WHERE deleted_at = 0";
constexpr std::string_view kUpdateBank = "UPDATE banks SET name = ?, code = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kSoftDeleteBank = "UPDATE banks SET deleted_at = ? WHERE id = ?";
#undef VD_BANK_COLUMNS

// ---- payment methods of sources
constexpr std::string_view kInsertPaymentMethod = "INSERT INTO source_payment_methods VALUES (?, ?, ?, ?, 0)";
constexpr std::string_view kSelectLivePaymentMethods =
    "SELECT id, name, created_at, updated_at, deleted_at FROM source_payment_methods WHERE deleted_at = 0";
constexpr std::string_view kCountSourcesOfPaymentMethod = "SELECT COUNT(*) FROM sources WHERE payment_type_id = ?";
constexpr std::string_view kDeletePaymentMethod = "DELETE FROM source_payment_methods WHERE id = ?";
constexpr std::string_view kRenamePaymentMethod =
    "UPDATE source_payment_methods SET name = ?, updated_at = ? WHERE id = ?";

store::Error refusal(std::string_view text) { return store::Error{std::string(text), 0}; }

// Runs one statement in a transaction of its own.
template <class... A>
store::Result<void> inTransaction(mysql::Pool& db, std::string_view statement, const A&... args) {
  auto tx = db.begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  if (auto r = tx.exec(statement, args...); !r) return std::unexpected(r.error());
  return tx.commit();
}

}  // namespace detail_classifiers

namespace d = detail_classifiers;

// ---- Company forms -------------------------------------------------------------------------

store::Result<domain::CompanyForm> CreateCompanyForm(mysql::Pool& db, std::string_view name) {
  domain::CompanyForm f;
  f.ID = utils::NewID();
  f.Name = name;
  f.CreatedAt = f.UpdatedAt = unixNow();
  if (auto r = db.exec(d::kInsertForm, f.ID, f.Name, f.CreatedAt, f.UpdatedAt); !r) return std::unexpected(r.error());
  return f;
}

store::Result<std::vector<domain::CompanyForm>> GetCompanyForms(mysql::Pool& db, bool all) {
  return db.query<domain::CompanyForm>(all ? d::kSelectForms : d::kSelectLiveForms);
}

store::Result<std::vector<domain::CompanyForm>> GetFederationCompanyForms(mysql::Pool& db) {
  return db.query<domain::CompanyForm>(d::kSelectLiveSharedForms);
}

store::Result<void> DeleteCompanyForm(mysql::Pool& db, std::string_view id) {
  auto clients = db.scalar<std::int64_t>(d::kCountClientsOfForm, id);
  if (!clients) return std::unexpected(clients.error());
  if (*clients > 0) return std::unexpected(d::refusal(store::kCompanyFormInUse));
  if (auto r = db.exec(d::kSoftDeleteForm, unixNow(), id); !r) {
    return std::unexpected(d::refusal(store::kClassifierBadRequest));
  }
  return {};
}

store::Result<domain::CompanyForm> UpdateCompanyForm(mysql::Pool& db, const domain::CompanyForm& form) {
  domain::CompanyForm out;
  out.ID = form.ID;
  out.Name = form.Name;
  out.CreatedAt = form.CreatedAt;
  out.UpdatedAt = unixNow();
  out.DeletedAt = form.DeletedAt;
  if (auto r = db.exec(d::kRenameForm, out.Name, out.UpdatedAt, out.ID); !r) return std::unexpected(r.error());
  return out;
}

// ---- Banks --------------------------------------------------------------------------------

store::Result<domain::Bank> AddBank(mysql::Pool& db, std::string_view name, std::string_view code) {
  domain::Bank b;
  b.ID = utils::NewID();
  b.Name = name;
  b.Code = code;
  b.CreatedAt = b.UpdatedAt = unixNow();
  if (auto r = db.exec(d::kInsertBank, b.ID, b.Name, b.Code, b.CreatedAt, b.UpdatedAt); !r) {
    return std::unexpected(r.error());
  }
  return b;
}

store::Result<std::vector<domain::Bank>> GetBanks(mysql::Pool& db, bool all) {
  return db.query<domain::Bank>(all ? d::kSelectBanks : d::kSelectLiveBanks);
}

store::Result<std::vector<domain::Bank>> GetFederationBanks(mysql::Pool& db) {
  return db.query<domain::Bank>(d::kSelectLiveSharedBanks);
}

store::Result<domain::Bank> UpdateBank(mysql::Pool& db, std::string_view id, std::string_view name,
                                       std::string_view code) {
  domain::Bank b;
  b.ID = id;
  b.Name = name;
  b.Code = code;
  b.UpdatedAt = unixNow();
  if (auto r = d::inTransaction(db, d::kUpdateBank, b.Name, b.Code, b.UpdatedAt, b.ID); !r) {
    return std::unexpected(r.error());
  }
  return b;
}

store::Result<void> DeleteBank(mysql::Pool& db, std::string_view id) {
  return d::inTransaction(db, d::kSoftDeleteBank, unixNow(), id);
}

// ---- Payment methods ---------------------------------------------------------------------------

store::Result<domain::SourcePayment> CreatePaymentMethod(mysql::Pool& db, std::string_view name) {
  domain::SourcePayment p;
  p.ID = utils::NewID();
  p.Name = name;
  p.CreatedAt = p.UpdatedAt = unixNow();
  if (auto r = db.exec(d::kInsertPaymentMethod, p.ID, p.Name, p.CreatedAt, p.UpdatedAt); !r) {
    return std::unexpected(r.error());
  }
  return p;
}

store::Result<std::vector<domain::SourcePayment>> GetPaymentMethods(mysql::Pool& db) {
  return db.query<domain::SourcePayment>(d::kSelectLivePaymentMethods);
}

store::Result<void> DeletePaymentMethod(mysql::Pool& db, std::string_view id) {
  auto sources = db.scalar<std::int64_t>(d::kCountSourcesOfPaymentMethod, id);
  if (!sources) return std::unexpected(sources.error());
  if (*sources > 0) return std::unexpected(d::refusal(store::kPaymentMethodInUse));
  if (auto r = db.exec(d::kDeletePaymentMethod, id); !r) return std::unexpected(d::refusal(store::kSourceBadRequest));
  return {};
}

store::Result<domain::SourcePayment> UpdatePaymentMethod(mysql::Pool& db, const domain::SourcePayment& method) {
  domain::SourcePayment out;
  out.ID = method.ID;
  out.Name = method.Name;
  out.CreatedAt = method.CreatedAt;
  out.UpdatedAt = unixNow();
  if (auto r = db.exec(d::kRenamePaymentMethod, out.Name, out.UpdatedAt, out.ID); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

}  // namespace vd::sqlstore::classifiers
