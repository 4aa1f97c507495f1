#include <chrono>

#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace detail_password_reset {

constexpr std::string_view kInsertPasswordReset = "INSERT INTO password_resets VALUES (?, ?, ?, ?)";
constexpr std::string_view kDeletePasswordResetsByToken = "DELETE FROM password_resets WHERE token = ?";
constexpr std::string_view kSelectPasswordResetByToken =
    "SELECT id, user_id, token, created FROM password_resets WHERE token = ? LIMIT 1";

class passwordResetRepository final : public store::PasswordResetStore {
 public:
  explicit passwordResetRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  store::Result<void> Create(std::string_view user_id, std::string_view digest) override {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto r = Db->exec(kInsertPasswordReset, utils::NewID(), user_id, digest,
                      now + domain::kPasswordResetLifetimeSeconds);
    if (!r) return std::unexpected(r.error());
    return {};
  }

  store::Result<void> Delete(std::string_view digest) override {
    auto r = Db->exec(kDeletePasswordResetsByToken, digest);
    if (!r) return std::unexpected(r.error());
    return {};
  }

  store::Result<domain::PasswordReset> Get(std::string_view digest) override {
    return Db->single<domain::PasswordReset>(kSelectPasswordResetByToken, digest);
  }

 private:
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_password_reset

std::shared_ptr<store::PasswordResetStore> NewPasswordResetRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_password_reset::passwordResetRepository>(std::move(db));
}

}  // namespace vd::sqlstore
