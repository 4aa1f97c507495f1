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
    return vd::json::FieldList{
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
    return vd::json::FieldList{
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
    return vd::json::FieldList{
        json::field("id", &Federation::ID),
        json::field("name", &Federation::Name),
    };
  }
};

// What this server learned of a peer from its federation details: one row
// of `federations` (read by position: the address comes before the company
// record there, after the short name here).
struct FederationServerInfo {
  std::string ID;
  std::string LocalServerID;
  std::string ServerID;
  std::string ServerName;
  std::string ServerShortName;
  std::string ServerAddress;
  bool ServerOnline = false;
  bool ServerDisabled = false;
  std::string ServerColor;
  std::string ServerFederationInfo;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using F = FederationServerInfo;
    return vd::json::FieldList{
        json::field("id", &F::ID),
        json::field("server_id", &F::LocalServerID),
        json::field("federation_server_id", &F::ServerID),
        json::field("server_name", &F::ServerName),
        json::field("federation_short_name", &F::ServerShortName),
        json::field("server_address", &F::ServerAddress),
        json::field("server_online", &F::ServerOnline),
        json::field("federation_disabled", &F::ServerDisabled),
        json::field("federation_color", &F::ServerColor),
        json::field("federation_info", &F::ServerFederationInfo),
        json::field("updated_at", &F::UpdatedAt),
        json::field("deleted_at", &F::DeletedAt),
    };
  }
};

// The head that every peer answer carrying mirror rows has beside its lists.
struct FederationEnvelope {
  std::string FederationID;
  std::string FederationName;
  bool IsIncremental = false;
  std::int64_t SyncTimestamp = 0;

  static constexpr auto fields() {
    using F = FederationEnvelope;
    return vd::json::FieldList{
        json::field("federation_id", &F::FederationID),
        json::field("federation_name", &F::FederationName),
        json::field("is_incremental", &F::IsIncremental),
        json::field("sync_timestamp", &F::SyncTimestamp),
    };
  }
};

}  // namespace vd::domain
