#pragma once

// This server's record of its peers (`federations`), written by the peer
// list refresh and the administrators' short names, and the rename of this
// server's own published destinations.

#include <string_view>
#include <vector>

#include "domain/federation.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::federation_servers {

store::Result<void> UpdateFederationServers(mysql::Pool& db, const std::vector<domain::FederationServerInfo>& servers);
store::Result<void> UpdateFederationServersStatus(mysql::Pool& db, std::string_view local_server_id, bool online);
store::Result<void> UpdateFederationShortName(mysql::Pool& db, std::string_view federation_id,
                                              std::string_view short_name);
store::Result<void> TouchFederationDestinationsName(mysql::Pool& db, std::string_view federation_id,
                                                    std::string_view federation_name);

}  // namespace vd::sqlstore::federation_servers
