/*
 * Keeps the federation state in MySQL: access tokens, servers with their address and token, and a
 * sync cursor for a pair of server and endpoint. A cursor is a timestamp plus a resume text, held
 * in one row, so that a sync can read both, fetch, and write both back. Peer answers and the write
 * clock are not handled here but passed with the same pool to the functions that own that SQL.
 * Database errors go back to the caller as the result's error, while an absent row is a normal,
 * empty answer.
 */
#include <chrono>
#include <string>
#include <vector>

#include "platform/mysql/table.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/id_lists.hpp"
#include "store/sqlstore/mirror.hpp"
#include "store/sqlstore/peer_answers.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace {

constexpr auto kFederationAccessTokens = mysql::Table<domain::FederationAccessToken>::of("federation_access_tokens");
constexpr auto kFederationServers = mysql::Table<domain::FederationServer>::of("federation_servers");
// The statements are built once at start-up from the constexpr tables above. Insert text and bound
// values come from the same table description, which keeps columns and placeholders in step.
const std::string kInsertAccessToken = kFederationAccessTokens.insert();
const std::string kInsertServer = kFederationServers.insert();
// The order matters: GetAccessToken takes the first row, so the oldest live token wins. created_at
// counts whole seconds, and id settles ties within one second.
const std::string kSelectLiveAccessTokens =
    kFederationAccessTokens.select() + " WHERE deleted_at = 0 AND revoked = 0 ORDER BY created_at, id";
const std::string kSelectLiveServers = kFederationServers.select() + " WHERE deleted_at = 0";

constexpr std::string_view kSelectEndpointLastSyncedAt =
    "SELECT last_synced_at FROM federation_sync_state WHERE server_id = ? AND endpoint = ?";
constexpr std::string_view kSelectEndpointResume =
    "SELECT resume FROM federation_sync_state WHERE server_id = ? AND endpoint = ?";
// The id is new on every call, so the update branch relies on a unique key over server_id and
// endpoint; without one, each call would add a row. On an update, id and created_at keep their
// first values.
constexpr std::string_view kUpsertEndpointLastSyncedAt =
    "INSERT INTO federation_sync_state (id, server_id, endpoint, last_synced_at, resume, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?) ON DUPLICATE KEY UPDATE last_synced_at = ?, resume = ?, updated_at = ?";

// Followed by the placeholders of the endpoint texts and ")".
constexpr std::string_view kDeleteEndpointCursorsHead =
    "DELETE FROM federation_sync_state WHERE server_id = ? AND endpoint IN (";

// Unix time in whole seconds, the fraction cut off: 1700000000.9 gives 1700000000.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class federationRepository final : public store::FederationStore {
 public:
  explicit federationRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  // The first argument is ignored. The result is the token as filled in here, not read back from
  // the table.
  store::Result<domain::FederationAccessToken> CreateAccessToken(std::string_view, std::string_view token) override {
    domain::FederationAccessToken t;
    t.ID = utils::NewID();
    t.Token = token;
    t.CreatedAt = t.UpdatedAt = nowSeconds();
    auto r = Db->exec(kInsertAccessToken, kFederationAccessTokens.values(t));
    if (!r) return std::unexpected(r.error());
    return t;
  }

  store::Result<domain::FederationServer> CreateServer(std::string_view address, std::string_view token) override {
    domain::FederationServer s;
    s.ID = utils::NewID();
    s.ServerAddress = address;
    s.Token = token;
    s.CreatedAt = s.UpdatedAt = nowSeconds();
    auto r = Db->exec(kInsertServer, kFederationServers.values(s));
    if (!r) return std::unexpected(r.error());
    return s;
  }

  // Having no live token is a success with an empty optional, so callers must test both the result
  // and the optional.
  store::Result<std::optional<domain::FederationAccessToken>> GetAccessToken() override {
    auto all = GetAccessTokens();
    if (!all) return std::unexpected(all.error());
    if (all->empty()) return std::optional<domain::FederationAccessToken>{};
    return std::optional<domain::FederationAccessToken>{std::move(all->front())};
  }

  store::Result<std::vector<domain::FederationAccessToken>> GetAccessTokens() override {
    return Db->query(kFederationAccessTokens.columns(), kSelectLiveAccessTokens);
  }

  store::Result<std::vector<domain::FederationServer>> GetServers() override {
    return Db->query(kFederationServers.columns(), kSelectLiveServers);
  }

  store::Result<store::WriteClock> GetWriteClock() override { return ReadWriteClock(*Db); }

  // Gives 0 when the pair has no row, the same as a stored 0, so an endpoint never synced starts
  // from the beginning of time.
  store::Result<std::int64_t> GetEndpointLastSyncedAt(std::string_view server_id, std::string_view endpoint) override {
    auto cursor = Db->optional<std::int64_t>(kSelectEndpointLastSyncedAt, server_id, endpoint);
    if (!cursor) return std::unexpected(cursor.error());
    return cursor->value_or(0);
  }

  store::Result<void> UpsertEndpointLastSyncedAt(std::string_view server_id, std::string_view endpoint,
                                                 std::int64_t timestamp) override {
    // The empty resume overwrites a stored one. After a cursor of 100 with resume "p2", a call
    // with 200 leaves 200 and "".
    return UpsertEndpointCursor(server_id, endpoint, timestamp, {});
  }

  store::Result<std::string> GetEndpointResume(std::string_view server_id, std::string_view endpoint) override {
    auto resume = Db->optional<std::string>(kSelectEndpointResume, server_id, endpoint);
    if (!resume) return std::unexpected(resume.error());
    return resume->value_or("");
  }

  // Timestamp and resume change together in one statement. The timestamp is stored as given,
  // without comparing it to the old one, so a smaller value moves the cursor back.
  store::Result<void> UpsertEndpointCursor(std::string_view server_id, std::string_view endpoint,
                                           std::int64_t timestamp, std::string_view resume) override {
    vdlog::plain::Printf("[federation] UpsertEndpointLastSyncedAt(serverID=%s endpoint=%s ts=%d)", server_id, endpoint,
                         timestamp);
    const std::int64_t now = nowSeconds();
    // Ten values in placeholder order: seven for the new row, with now as both created_at and
    // updated_at, then three for the update branch.
    auto r = Db->exec(kUpsertEndpointLastSyncedAt, utils::NewID(), server_id, endpoint, timestamp, resume, now, now,
                      timestamp, resume, now);
    if (!r) return std::unexpected(r.error());
    return {};
  }

  // Removes the rows outright, after which both cursor getters answer as for an endpoint never
  // synced. A long list runs as several statements with no transaction opened here, so a failure
  // can leave part of it deleted.
  store::Result<void> DeleteEndpointCursors(std::string_view server_id,
                                            const std::vector<std::string>& endpoints) override {
    return id_lists::forEachChunk(endpoints, [&](const auto& in_list, const auto& args) {
      // server_id is bound first because its placeholder stands before the endpoint list.
      return written(Db->exec(id_lists::onIds(kDeleteEndpointCursorsHead, in_list, ")"), server_id, args));
    });
  }

  // ---- Peer answers (sqlstore/peer_answers.cpp)
  store::AnswerStored UpdateFederationMapData(const domain::FederationMapData& answer,
                                              const store::AnswerListFailed& failed) override {
    return peer_answers::UpdateFederationMapData(*Db, answer, failed);
  }
  store::AnswerStored UpdateFederationAssortments(const domain::AssortmentsAnswer& answer, bool with_eudr) override {
    return peer_answers::UpdateFederationAssortments(*Db, answer, with_eudr);
  }
  store::AnswerStored UpdateFederationDestinationClients(const domain::DestinationClientsAnswer& answer,
                                                         const store::AnswerListFailed& failed) override {
    return peer_answers::UpdateFederationDestinationClients(*Db, answer, failed);
  }
  // Id and name are both string views, so swapping them would still compile.
  store::AnswerStored UpdateFederationLicensesAndPermits(const std::vector<domain::SourcePermit>& permits,
                                                         const std::vector<domain::SourceLicense>& licenses,
                                                         std::string_view federation_id,
                                                         std::string_view federation_name) override {
    return peer_answers::UpdateFederationLicensesAndPermits(*Db, permits, licenses, federation_id, federation_name);
  }

 private:
  // Shared ownership keeps the pool alive as long as the repository. It must not be null, since
  // the methods dereference it without a check.
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace

// The class is local to this file, so other code obtains it only here, as the store interface.
std::shared_ptr<store::FederationStore> NewFederationRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<federationRepository>(std::move(db));
}

}  // namespace vd::sqlstore
