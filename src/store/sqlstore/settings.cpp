/*
 * Stores one company record and per-user preferences in MySQL behind the settings store interface.
 * Reads and preference writes go straight to the shared pool, while a company save takes one
 * connection and keeps it for a named lock, the lookup of an existing row and the write. That
 * lookup decides between insert and update, so the lock must come first. Database errors are
 * handed back as unexpected results.
 */
#include <chrono>
#include <string>

#include "store/sqlstore/named_lock.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace detail_settings {

// Columns named in the order of the record's fields; `federation_id` is never stored.
constexpr std::string_view kSelectCompany =
    "SELECT id, name, vat_nr, line1, line2, city, zip_code, county, country, bank_id, account, e_invoice, "
    "global_id, phone, email, '' AS federation_id, created_at, updated_at FROM company";
constexpr std::string_view kSelectCompanyId = "SELECT id FROM company LIMIT 1";
// Values bind by position, and vat_nr comes before name here, the reverse of the select above. The
// exec call must follow this order.
constexpr std::string_view kInsertCompany =
    "INSERT INTO company (id, vat_nr, name, line1, line2, city, zip_code, county, country, bank_id, account, "
    "e_invoice, global_id, phone, email, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Leaves created_at alone, so the time of the first save survives; the id binds last, for the
// WHERE clause.
constexpr std::string_view kUpdateCompany =
    "UPDATE company SET vat_nr = ?, name = ?, line1 = ?, line2 = ?, city = ?, zip_code = ?, county = ?, "
    "country = ?, bank_id = ?, account = ?, e_invoice = ?, global_id = ?, phone = ?, email = ?, updated_at = ? "
    "WHERE id = ?";
// Held while the company row is written, so two first saves cannot both
// insert a row.
constexpr std::string_view kCompanyLock = "company";
constexpr std::string_view kCompanyLockBusy = "company details are locked by another writer";

constexpr std::string_view kSelectPreferences =
    "SELECT user_id, category, name, value FROM preferences WHERE user_id = ? AND category = ?";
// The value is bound twice, once for a new row and once for the update when a unique key already
// matches.
constexpr std::string_view kUpsertPreference =
    "INSERT INTO preferences (user_id, category, name, value) VALUES (?, ?, ?, ?) "
    "ON DUPLICATE KEY UPDATE value = ?";

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class settingsRepository final : public store::SettingsStore {
 public:
  explicit settingsRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  store::Result<domain::Company> GetCompanyDetails() override {
    auto rows = Db->query<domain::Company>(kSelectCompany);
    if (!rows) return std::unexpected(rows.error());
    // An empty table is not an error: the caller gets a default-constructed record.
    if (rows->empty()) return domain::Company{};
    domain::Company c = std::move(rows->back());  // with several rows the last one read wins
    c.FederationID.clear();
    return c;
  }

  store::Result<std::string> UpdateCompanyDetails(const domain::Company& c) override {
    auto conn = Db->connection();
    if (!conn) return std::unexpected(conn.error());
    // Declared after the connection, so it is destroyed before it.
    NamedLock lock(*conn, std::string(kCompanyLock), std::string(kCompanyLockBusy));
    if (auto l = lock.acquire(); !l) return std::unexpected(l.error());

    // Read under the lock; otherwise two writers could both find no row and both take the insert
    // branch.
    auto stored = conn->optional<std::string>(kSelectCompanyId);
    if (!stored) return std::unexpected(stored.error());
    const std::int64_t t = nowSeconds();
    if (!*stored) {
      std::string id = utils::NewID();
      // State goes into the county column. The same t fills created_at and updated_at, so both
      // match on a new row.
      auto r = conn->exec(kInsertCompany, id, c.Vat, c.Name, c.Line1, c.Line2, c.City, c.ZipCode, c.State, c.Country,
                          c.Bank_ID, c.Account, c.Einvoice, c.Global_ID, c.Phone, c.Email, t, t);
      if (!r) return std::unexpected(r.error());
      return id;
    }
    auto r = conn->exec(kUpdateCompany, c.Vat, c.Name, c.Line1, c.Line2, c.City, c.ZipCode, c.State, c.Country,
                        c.Bank_ID, c.Account, c.Einvoice, c.Global_ID, c.Phone, c.Email, t, **stored);
    if (!r) return std::unexpected(r.error());
    // The returned id is the one found in the table. It is moved out only after the update has
    // bound it.
    return std::move(**stored);
  }

  store::Result<std::vector<domain::Preference>> GetPreferences(std::string_view user_id,
                                                                std::string_view category) override {
    return Db->query<domain::Preference>(kSelectPreferences, user_id, category);
  }

  store::Result<void> UpdatePreferences(const std::vector<domain::Preference>& preferences) override {
    // Entries run one by one and the first error ends the loop: if the second of three fails, the
    // first has already been executed and the third is not sent. An empty list succeeds without a
    // statement.
    for (const auto& p : preferences) {
      auto r = Db->exec(kUpsertPreference, p.UserID, p.Category, p.Name, p.Value, p.Value);
      if (!r) return std::unexpected(r.error());
    }
    return {};
  }

 private:
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_settings

std::shared_ptr<store::SettingsStore> NewSettingsRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_settings::settingsRepository>(std::move(db));
}

}  // namespace vd::sqlstore
