#pragma once

#include <optional>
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
};

}  // namespace vd::store
