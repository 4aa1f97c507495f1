/*
 * Keeps one `federations` row for each peer in step with a refreshed peer list, and changes single
 * columns of such a row on demand. The refresh runs straight on the pool, one server after
 * another, so a failure part way leaves the servers before it stored. The online flag is addressed
 * by the local server id, but the short name by the federation id. The rename alone runs as a
 * publication, because it changes two tables under one stamp.
 */
#include "store/sqlstore/federation_servers.hpp"

#include <cstdint>
#include <string>

#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/mirror.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::federation_servers {

namespace detail_federation_servers {

constexpr std::string_view kCountServer = "SELECT COUNT(*) FROM federations WHERE federation_local_id = ?";
// One statement on the unique federation_local_id, so that two refreshes
// never insert one peer twice. A known peer keeps its federation id, short
// name, colour, disabled flag and updated_at: only an administrator changes
// those.
constexpr std::string_view kUpsertServer =
    "INSERT INTO federations (id, federation_local_id, federation_id, federation_name, federation_short_name, "
    "federation_online, federation_disabled, federation_color, federation_server_address, federation_info, "
    "updated_at, deleted_at) VALUES (?, ?, ?, ?, '', ?, FALSE, '#cf152a', ?, ?, 0, 0) "
    "ON DUPLICATE KEY UPDATE federation_name = VALUES(federation_name), "
    "federation_online = VALUES(federation_online), "
    "federation_server_address = VALUES(federation_server_address), federation_info = VALUES(federation_info)";
constexpr std::string_view kUpdateStatus = "UPDATE federations SET federation_online = ? WHERE federation_local_id = ?";
constexpr std::string_view kUpdateShortName =
    "UPDATE federations SET federation_short_name = ?, updated_at = ? WHERE federation_id = ?";

// Takes no federation id: a rename stamps every shared destination of this server, whichever id
// the copies carry.
constexpr std::string_view kTouchSharedDestinations = "UPDATE destinations SET updated_at = ? WHERE shared = 1";
constexpr std::string_view kRenameDestinationCopies =
    "UPDATE shared_destinations SET federation_name = ?, updated_at = ? WHERE federation_id = ?";

}  // namespace detail_federation_servers

namespace d = detail_federation_servers;

store::Result<void> UpdateFederationServers(mysql::Pool& db, const std::vector<domain::FederationServerInfo>& servers) {
  vdlog::plain::Println("Updating federation servers");
  vdlog::plain::Println(json::encode(servers).value_or("[]"));
  for (const auto& s : servers) {
    // The count serves the log line alone. The upsert decides by the unique key whether it inserts
    // or updates, so a row that appears between the two statements does not matter. A count that
    // fails still ends the refresh.
    auto count = db.scalar<std::int64_t>(d::kCountServer, s.LocalServerID);
    if (!count) return std::unexpected(count.error());
    vdlog::plain::Printf("Server exists: %t", *count > 0);
    // The fresh id matters to an insert only. For a known peer the update part does not name `id`,
    // so the new value is dropped and the row keeps the one it has.
    if (auto r = db.exec(d::kUpsertServer, utils::NewID(), s.LocalServerID, s.ServerID, s.ServerName, s.ServerOnline,
                         s.ServerAddress, s.ServerFederationInfo);
        !r)
      return std::unexpected(r.error());
  }
  return {};
}

store::Result<void> UpdateFederationServersStatus(mysql::Pool& db, std::string_view local_server_id, bool online) {
  vdlog::plain::Println("Updating federation servers status");
  vdlog::plain::Println(local_server_id);
  vdlog::plain::Println(online);
  return written(db.exec(d::kUpdateStatus, online, local_server_id));
}

store::Result<void> UpdateFederationShortName(mysql::Pool& db, std::string_view federation_id,
                                              std::string_view short_name) {
  return written(db.exec(d::kUpdateShortName, short_name, unixNow(), federation_id));
}

store::Result<void> TouchFederationDestinationsName(mysql::Pool& db, std::string_view federation_id,
                                                    std::string_view federation_name) {
  return Publish(db, [&](mysql::Tx& tx, std::int64_t now) -> store::Result<void> {
    // Both statements take the same `now`, so originals and copies show one time of change. An
    // error here returns before the copies are renamed.
    if (auto r = tx.exec(d::kTouchSharedDestinations, now); !r) return std::unexpected(r.error());
    return written(tx.exec(d::kRenameDestinationCopies, federation_name, now, federation_id));
  });
}

}  // namespace vd::sqlstore::federation_servers
