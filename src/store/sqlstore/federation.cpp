#include <chrono>

#include "store/sqlstore/sqlstore.hpp"
#include "shared/vdlog/vdlog.hpp"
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

constexpr std::string_view kSelectEndpointLastSyncedAt =
    "SELECT last_synced_at FROM federation_sync_state WHERE server_id = ? AND endpoint = ?";
constexpr std::string_view kUpsertEndpointLastSyncedAt =
    "INSERT INTO federation_sync_state (id, server_id, endpoint, last_synced_at, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?) ON DUPLICATE KEY UPDATE last_synced_at = ?, updated_at = ?";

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

  store::Result<std::int64_t> GetEndpointLastSyncedAt(std::string_view server_id, std::string_view endpoint) override {
    auto cursor = Db->optional<std::int64_t>(kSelectEndpointLastSyncedAt, server_id, endpoint);
    if (!cursor) return std::unexpected(cursor.error());
    return cursor->value_or(0);
  }

  store::Result<void> UpsertEndpointLastSyncedAt(std::string_view server_id, std::string_view endpoint,
                                                 std::int64_t timestamp) override {
    vdlog::plain::Printf("[federation] UpsertEndpointLastSyncedAt(serverID=%s endpoint=%s ts=%d)", server_id, endpoint,
                         timestamp);
    const std::int64_t now = nowSeconds();
    auto r = Db->exec(kUpsertEndpointLastSyncedAt, utils::NewID(), server_id, endpoint, timestamp, now, now, timestamp,
                      now);
    if (!r) return std::unexpected(r.error());
    return {};
  }

 private:
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace

std::shared_ptr<store::FederationStore> NewFederationRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<federationRepository>(std::move(db));
}

}  // namespace vd::sqlstore
