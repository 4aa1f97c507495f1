#pragma once

// This server's federation identity, its known peers and the stamp put on
// shareable rows.

#include <cstdint>
#include <string>
#include <tuple>

#include "platform/json/fields.hpp"

namespace vd::domain {

struct FederationAccessToken {
  std::string ID;
  std::string Token;
  bool Revoked = false;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    return std::tuple{
        json::field("id", &FederationAccessToken::ID),
        json::field("token", &FederationAccessToken::Token),
        json::field("revoked", &FederationAccessToken::Revoked),
        json::field("created_at", &FederationAccessToken::CreatedAt),
        json::field("updated_at", &FederationAccessToken::UpdatedAt),
        json::field("deleted_at", &FederationAccessToken::DeletedAt),
    };
  }
};

struct FederationServer {
  std::string ID;
  std::string ServerAddress;
  std::string Token;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    return std::tuple{
        json::field("id", &FederationServer::ID),
        json::field("server_address", &FederationServer::ServerAddress),
        json::field("token", &FederationServer::Token),
        json::field("created_at", &FederationServer::CreatedAt),
        json::field("updated_at", &FederationServer::UpdatedAt),
        json::field("deleted_at", &FederationServer::DeletedAt),
    };
  }
};

// The stamp of a shareable record: a federation id and that company's name.
struct Federation {
  std::string ID;
  std::string Name;

  static constexpr auto fields() {
    return std::tuple{
        json::field("id", &Federation::ID),
        json::field("name", &Federation::Name),
    };
  }
};

}  // namespace vd::domain
