#include <chrono>

#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace {

constexpr std::string_view kInsertAccessToken = "INSERT INTO federation_access_tokens VALUES (?, ?, ?, ?, ?, ?)";
constexpr std::string_view kInsertServer = "INSERT INTO federation_servers VALUES (?, ?, ?, ?, ?, ?)";
constexpr std::string_view kSelectLiveAccessTokens =
    "SELECT id, token, revoked, created_at, updated_at, deleted_at FROM federation_access_tokens "
    "WHERE deleted_at = 0 AND revoked = 0 ORDER BY created_at, id";
constexpr std::string_view kSelectLiveServers =
    "SELECT id, server_address, token, created_at, updated_at, deleted_at FROM federation_servers "
    "WHERE deleted_at = 0";

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class federationRepository final : public store::FederationStore {
 public:
  explicit federationRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  store::Result<domain::FederationAccessToken> CreateAccessToken(std::string_view, std::string_view token) override {
    domain::FederationAccessToken t;
    t.ID = utils::NewID();
    t.Token = token;
    t.CreatedAt = t.UpdatedAt = nowSeconds();
    auto r = Db->exec(kInsertAccessToken, t.ID, t.Token, t.Revoked, t.CreatedAt, t.UpdatedAt, t.DeletedAt);
    if (!r) return std::unexpected(r.error());
    return t;
  }

  store::Result<domain::FederationServer> CreateServer(std::string_view address, std::string_view token) override {
    domain::FederationServer s;
    s.ID = utils::NewID();
    s.ServerAddress = address;
    s.Token = token;
    s.CreatedAt = s.UpdatedAt = nowSeconds();
    auto r = Db->exec(kInsertServer, s.ID, s.ServerAddress, s.Token, s.CreatedAt, s.UpdatedAt, s.DeletedAt);
    if (!r) return std::unexpected(r.error());
    return s;
  }

  store::Result<std::optional<domain::FederationAccessToken>> GetAccessToken() override {
    auto all = GetAccessTokens();
    if (!all) return std::unexpected(all.error());
    if (all->empty()) return std::optional<domain::FederationAccessToken>{};
    return std::optional<domain::FederationAccessToken>{std::move(all->front())};
  }

  store::Result<std::vector<domain::FederationAccessToken>> GetAccessTokens() override {
    return Db->query<domain::FederationAccessToken>(kSelectLiveAccessTokens);
  }

  store::Result<std::vector<domain::FederationServer>> GetServers() override {
    return Db->query<domain::FederationServer>(kSelectLiveServers);
  }

 private:
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace

std::shared_ptr<store::FederationStore> NewFederationRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<federationRepository>(std::move(db));
}

}  // namespace vd::sqlstore
