#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/federation.hpp"
#include "store/result.hpp"

namespace vd::store {

class FederationStore {
 public:
  virtual ~FederationStore() = default;
  // Stores a new identity token of this server (the address is not used).
  virtual Result<domain::FederationAccessToken> CreateAccessToken(std::string_view address, std::string_view token) = 0;
  // Registers a peer; the address is stored exactly as given.
  virtual Result<domain::FederationServer> CreateServer(std::string_view address, std::string_view token) = 0;
  // This server's identity: the oldest live, unrevoked token; none when there is none.
  virtual Result<std::optional<domain::FederationAccessToken>> GetAccessToken() = 0;
  // Every live, unrevoked token, oldest first (peers may present any of them).
  virtual Result<std::vector<domain::FederationAccessToken>> GetAccessTokens() = 0;
  // The live peers.
  virtual Result<std::vector<domain::FederationServer>> GetServers() = 0;

  // ---- Pull cursors, one per (peer's local server id, endpoint text)
  // The cursor of the pair; 0 when the pair has none.
  virtual Result<std::int64_t> GetEndpointLastSyncedAt(std::string_view server_id, std::string_view endpoint) = 0;
  // Stores the cursor: a new row, or only last_synced_at and updated_at of
  // the pair's row (its id and created_at stay), with no place within a
  // second. One statement.
  virtual Result<void> UpsertEndpointLastSyncedAt(std::string_view server_id, std::string_view endpoint,
                                                  std::int64_t timestamp) = 0;
  // The place within the second after the cursor where the pair's last
  // stored answer stopped, as the peer named it; "" when none.
  virtual Result<std::string> GetEndpointResume(std::string_view server_id, std::string_view endpoint) = 0;
  // UpsertEndpointLastSyncedAt with that place ("" none).
  virtual Result<void> UpsertEndpointCursor(std::string_view server_id, std::string_view endpoint,
                                            std::int64_t timestamp, std::string_view resume) = 0;
};

}  // namespace vd::store
