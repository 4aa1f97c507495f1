/*
 * Keeps password reset records in the password_resets table, behind the store::PasswordResetStore
 * interface. A record is written with a fresh id and an expiry time, then found or removed by the
 * digest its token column holds. One column mapping serves the insert, the select and the reading
 * of rows, so a renamed column is changed in one place.
 */
#include <chrono>

#include "platform/mysql/table.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace detail_password_reset {

using domain::PasswordReset;

// The record's keys are written for the link's JSON, not for the table.
constexpr auto kPasswordResets = mysql::Table<PasswordReset>::of("password_resets")
                                     .rename(&PasswordReset::ID, "id")
                                     .rename(&PasswordReset::UserID, "user_id")
                                     .rename(&PasswordReset::Token, "token")
                                     .rename(&PasswordReset::Created, "created");
const std::string kInsertPasswordReset = kPasswordResets.insert();
constexpr std::string_view kDeletePasswordResetsByToken = "DELETE FROM password_resets WHERE token = ?";
// The mapping supplies the column list and table name, and Get reads the row back through the same
// mapping.
const std::string kSelectPasswordResetByToken = kPasswordResets.select() + " WHERE token = ? LIMIT 1";

class passwordResetRepository final : public store::PasswordResetStore {
 public:
  explicit passwordResetRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  store::Result<void> Create(std::string_view user_id, std::string_view digest) override {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // `created` holds the moment the link expires.
    const PasswordReset reset{utils::NewID(), std::string(user_id), std::string(digest),
                              now + domain::kPasswordResetLifetimeSeconds};
    auto r = Db->exec(kInsertPasswordReset, kPasswordResets.values(reset));
    if (!r) return std::unexpected(r.error());
    return {};
  }

  // The number of deleted rows is not looked at, so a digest without a row also succeeds.
  store::Result<void> Delete(std::string_view digest) override {
    auto r = Db->exec(kDeletePasswordResetsByToken, digest);
    if (!r) return std::unexpected(r.error());
    return {};
  }

  // The expiry is not compared with the clock here: an expired row comes back like a valid one,
  // with its time in Created.
  store::Result<domain::PasswordReset> Get(std::string_view digest) override {
    return Db->single(kPasswordResets.columns(), kSelectPasswordResetByToken, digest);
  }

 private:
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_password_reset

std::shared_ptr<store::PasswordResetStore> NewPasswordResetRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_password_reset::passwordResetRepository>(std::move(db));
}

}  // namespace vd::sqlstore
