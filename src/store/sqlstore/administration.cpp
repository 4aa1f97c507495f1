#include <string_view>

#include "store/sqlstore/sqlstore.hpp"

namespace vd::sqlstore {

namespace detail_administration {

constexpr std::string_view kSelectLiveUserTokenByToken =
    "SELECT id, token, user_id, role, revoked, created_at, updated_at, deleted_at FROM user_tokens "
    "WHERE token = ? AND deleted_at = 0 AND revoked = 0 LIMIT 1";

constexpr std::string_view kBearerPrefix = "Bearer ";

class adminRepository final : public store::AdministrationStore {
 public:
  explicit adminRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  store::Result<domain::UserToken> ValidToken(std::string_view token) override {
    if (token.starts_with(kBearerPrefix)) token.remove_prefix(kBearerPrefix.size());
    return Db->single<domain::UserToken>(kSelectLiveUserTokenByToken, token);
  }

 private:
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_administration

std::shared_ptr<store::AdministrationStore> NewAdministrationRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_administration::adminRepository>(std::move(db));
}

}  // namespace vd::sqlstore
