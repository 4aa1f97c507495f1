#include <chrono>
#include <string>

#include "store/sqlstore/sqlstore.hpp"

namespace vd::sqlstore {

namespace detail_client {

constexpr std::string_view kInsertCompanySharedClient =
    "INSERT INTO shared_clients (id, company_form_id, vat_nr, name, line1, line2, city, zip_code, county, country, "
    "phone, email, bank_id, account, reg_no, e_invoice, global_id, federation_id, federation_name, created_at, "
    "updated_at, deleted_at) VALUES (?, '', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?, '', ?, ?, ?, ?, 0)";
constexpr std::string_view kUpdateCompanySharedClient =
    "UPDATE shared_clients SET company_form_id = '', vat_nr = ?, name = ?, line1 = ?, line2 = ?, city = ?, "
    "zip_code = ?, county = ?, country = ?, phone = ?, email = ?, bank_id = ?, account = ?, reg_no = ?, "
    "e_invoice = ?, global_id = ?, federation_id = ?, federation_name = ?, created_at = ?, updated_at = ?, "
    "deleted_at = ? WHERE id = ?";
constexpr std::string_view kRetractSharedClient =
    "UPDATE shared_clients SET deleted_at = ? WHERE id = ? AND federation_id = ?";
constexpr std::string_view kSelectSharedClientById =
    "SELECT id, company_form_id, vat_nr, name, line1, line2, city, zip_code, county, country, phone, email, "
    "bank_id, account, reg_no, e_invoice, global_id, federation_id, federation_name, created_at, updated_at, "
    "deleted_at FROM shared_clients WHERE id = ? LIMIT 1";
constexpr std::string_view kCountSharedClient =
    "SELECT COUNT(*) FROM shared_clients WHERE id = ? AND federation_id = ?";

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One `shared_clients` row in column order.
struct SharedClientRow {
  std::string id, company_form_id, vat_nr, name, line1, line2, city, zip_code, county, country, phone, email,
      bank_id, account, reg_no;
  bool e_invoice = false;
  std::string global_id, federation_id, federation_name;
  std::int64_t created_at = 0, updated_at = 0, deleted_at = 0;

  static constexpr auto fields() {
    using R = SharedClientRow;
    return std::tuple{
        json::field("id", &R::id),
        json::field("company_form_id", &R::company_form_id),
        json::field("vat_nr", &R::vat_nr),
        json::field("name", &R::name),
        json::field("line1", &R::line1),
        json::field("line2", &R::line2),
        json::field("city", &R::city),
        json::field("zip_code", &R::zip_code),
        json::field("county", &R::county),
        json::field("country", &R::country),
        json::field("phone", &R::phone),
        json::field("email", &R::email),
        json::field("bank_id", &R::bank_id),
        json::field("account", &R::account),
        json::field("reg_no", &R::reg_no),
        json::field("e_invoice", &R::e_invoice),
        json::field("global_id", &R::global_id),
        json::field("federation_id", &R::federation_id),
        json::field("federation_name", &R::federation_name),
        json::field("created_at", &R::created_at),
        json::field("updated_at", &R::updated_at),
        json::field("deleted_at", &R::deleted_at),
    };
  }

  domain::Client toClient() && {
    domain::Client c;
    c.ID = std::move(id);
    c.CompanyType = std::move(company_form_id);
    c.Vat = std::move(vat_nr);
    c.Name = std::move(name);
    c.Line1 = std::move(line1);
    c.Line2 = std::move(line2);
    c.City = std::move(city);
    c.ZipCode = std::move(zip_code);
    c.State = std::move(county);
    c.Country = std::move(country);
    c.Phone = std::move(phone);
    c.Email = std::move(email);
    c.Bank_ID = std::move(bank_id);
    c.Account = std::move(account);
    c.RegistartionNr = std::move(reg_no);
    c.Einvoice = e_invoice;
    c.Global_ID = std::move(global_id);
    c.FederationID = std::move(federation_id);
    c.FederationName = std::move(federation_name);
    c.CreatedAt = created_at;
    c.UpdatedAt = updated_at;
    c.DeletedAt = deleted_at;
    return c;
  }
};

// The company map's values, checked before any statement runs.
struct CompanyValues {
  std::string id, name, vat_nr, line1, line2, city, zip_code, state, country, phone, email, bank_id, account,
      global_id;
  bool e_invoice = false;
};

store::Result<CompanyValues> readCompanyMap(const store::CompanyMap& m) {
  auto find = [&](std::string_view key) -> const json::Value* {
    for (const auto& [k, v] : m)
      if (k == key) return &v;
    return nullptr;
  };
  CompanyValues out;
  std::string missing;
  auto text = [&](std::string_view key, std::string& into) {
    const json::Value* v = find(key);
    if (v == nullptr || v->asString() == nullptr) {
      if (missing.empty()) missing = key;
      return;
    }
    into = *v->asString();
  };
  text("id", out.id);
  text("name", out.name);
  text("vat_nr", out.vat_nr);
  text("line1", out.line1);
  text("line2", out.line2);
  text("city", out.city);
  text("zip_code", out.zip_code);
  text("state", out.state);
  text("country", out.country);
  text("phone", out.phone);
  text("email", out.email);
  text("bank_id", out.bank_id);
  text("account", out.account);
  text("global_id", out.global_id);
  if (!missing.empty()) return std::unexpected(store::Error{"company map: no text under \"" + missing + "\"", 0});
  const json::Value* e = find("e_invoice");
  if (e == nullptr || e->asBool() == nullptr)
    return std::unexpected(store::Error{"company map: no boolean under \"e_invoice\"", 0});
  out.e_invoice = *e->asBool();
  return out;
}

class clientRepository final : public store::ClientStore {
 public:
  explicit clientRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  store::Result<void> AddCompanyToShareClients(const store::CompanyMap& company, std::string_view federation_id,
                                               std::string_view federation_name) override {
    auto c = readCompanyMap(company);
    if (!c) return std::unexpected(c.error());
    const std::int64_t t = nowSeconds();
    auto r = Db->exec(kInsertCompanySharedClient, c->id, c->vat_nr, c->name, c->line1, c->line2, c->city, c->zip_code,
                      c->state, c->country, c->phone, c->email, c->bank_id, c->account, c->e_invoice, federation_id,
                      federation_name, t, t);
    if (!r) return std::unexpected(r.error());
    return {};
  }

  store::Result<void> UpdateCompanyShareClients(const store::CompanyMap& company, std::string_view federation_id,
                                                std::string_view federation_name, std::int64_t deleted_at) override {
    auto c = readCompanyMap(company);
    if (!c) return std::unexpected(c.error());
    const std::int64_t t = nowSeconds();
    auto r = Db->exec(kUpdateCompanySharedClient, c->vat_nr, c->name, c->line1, c->line2, c->city, c->zip_code,
                      c->state, c->country, c->phone, c->email, c->bank_id, c->account, c->vat_nr, c->e_invoice,
                      c->global_id, federation_id, federation_name, t, t, deleted_at, c->id);
    if (!r) return std::unexpected(store::Error{"failed to update client in shared client: " + r.error().message,
                                                r.error().code});
    return {};
  }

  store::Result<void> RemoveCompanyFromShareClients(std::string_view client_id,
                                                    std::string_view federation_id) override {
    auto r = Db->exec(kRetractSharedClient, nowSeconds(), client_id, federation_id);
    if (!r) return std::unexpected(r.error());
    return {};
  }

  store::Result<domain::Client> GetSharedClientByID(std::string_view id) override {
    auto row = Db->single<SharedClientRow>(kSelectSharedClientById, id);
    if (!row) return std::unexpected(row.error());
    return std::move(*row).toClient();
  }

  store::Result<bool> ClientsExists(std::string_view client_id, std::string_view federation_id) override {
    auto n = Db->scalar<std::int64_t>(kCountSharedClient, client_id, federation_id);
    if (!n) return std::unexpected(n.error());
    return *n > 0;
  }

 private:
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_client

std::shared_ptr<store::ClientStore> NewClientRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_client::clientRepository>(std::move(db));
}

}  // namespace vd::sqlstore
