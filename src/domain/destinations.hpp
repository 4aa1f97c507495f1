#pragma once

// Delivery places (`destinations`), where clients receive wood.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "domain/certificates.hpp"
#include "domain/clients.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/value.hpp"

namespace vd::domain {

// A map position.
struct Location {
  double Lat = 0;
  double Lng = 0;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("lat", &Location::Lat),
        json::field("lng", &Location::Lng),
    };
  }
};

// One approach path to a place, kept and returned whole.
struct WaypointGroup {
  std::string Name;
  double Distance = 0;
  double Entrance = 0;
  double Exit = 0;
  std::optional<std::vector<json::Value>> Waypoints;
  std::optional<std::vector<json::Value>> Geojson;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("name", &WaypointGroup::Name),           json::field("distance", &WaypointGroup::Distance),
        json::field("entrance", &WaypointGroup::Entrance),   json::field("exit", &WaypointGroup::Exit),
        json::field("waypoints", &WaypointGroup::Waypoints), json::field("geojson", &WaypointGroup::Geojson),
    };
  }
};

struct Destination {
  std::string ID;
  std::string Name;
  std::string Address;
  std::string WorkingHoursStart;
  std::string WorkingHoursEnd;
  std::string LoadingHoursStart;
  std::string LoadingHoursEnd;
  domain::Location Location;
  std::optional<std::vector<std::string>> Days;           // null when never given
  std::optional<std::map<std::string, bool>> Printables;  // null when never given
  bool Shared = false;
  std::string FederationID;         // set on rows of `shared_destinations` only
  std::string FederationName;       // likewise
  std::string FederationShortName;  // filled on answers, never stored
  bool AccessRoad = false;
  std::optional<std::vector<WaypointGroup>> WayPoints;  // null when never given
  std::int64_t Kpdc = 0;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using D = Destination;
    return vd::json::FieldList{
        json::field("id", &D::ID),
        json::field("name", &D::Name),
        json::field("address", &D::Address),
        json::field("working_hours_start", &D::WorkingHoursStart),
        json::field("working_hours_end", &D::WorkingHoursEnd),
        json::field("loading_hours_start", &D::LoadingHoursStart),
        json::field("loading_hours_end", &D::LoadingHoursEnd),
        json::field("location", &D::Location),
        json::field("days", &D::Days),
        json::field("printables", &D::Printables),
        json::field("shared", &D::Shared),
        json::field("federation_id", &D::FederationID, json::omitEmpty),
        json::field("federation_name", &D::FederationName, json::omitEmpty),
        json::field("federation_short_name", &D::FederationShortName, json::omitEmpty),
        json::field("access_road", &D::AccessRoad),
        json::field("waypoints", &D::WayPoints),
        json::field("kpdc", &D::Kpdc),
        json::field("created_at", &D::CreatedAt),
        json::field("updated_at", &D::UpdatedAt),
        json::field("deleted_at", &D::DeletedAt),
    };
  }
};

// One certificate of a destination client: the company certificate's id and
// its type.
struct DestinationClientCertificates {
  std::string ID;
  std::string TypeID;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("id", &DestinationClientCertificates::ID),
        json::field("type_id", &DestinationClientCertificates::TypeID),
    };
  }
};

// A client (or the company itself) attached to a destination; with
// `warehouse` set the client keeps stock there.
struct DestinationClient {
  std::string ID;
  domain::Destination Destination;  // never filled; written with its empty values
  std::string DestinationID;
  std::string ClientID;
  std::string FederationID;    // set on rows of `shared_destination_clients` only
  std::string FederationName;  // likewise
  std::string DepartmentID;
  std::string Notes;
  bool Warehouse = false;
  bool CountIncomingWood = false;
  std::vector<DestinationClientCertificates> Certificates;  // filled by the single look-ups
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using C = DestinationClient;
    return vd::json::FieldList{
        json::field("id", &C::ID),
        json::field("destination", &C::Destination),
        json::field("destination_id", &C::DestinationID),
        json::field("client_id", &C::ClientID),
        json::field("federation_id", &C::FederationID, json::omitEmpty),
        json::field("federation_name", &C::FederationName, json::omitEmpty),
        json::field("department_id", &C::DepartmentID),
        json::field("notes", &C::Notes),
        json::field("warehouse", &C::Warehouse),
        json::field("count_incoming_wood", &C::CountIncomingWood),
        json::field("certificates", &C::Certificates, json::omitEmpty),
        json::field("created_at", &C::CreatedAt),
        json::field("updated_at", &C::UpdatedAt),
        json::field("deleted_at", &C::DeletedAt),
    };
  }
};

// A peer's answer for the clients of a destination: its destination
// clients, their clients and client certificates, and the certificates of
// its destination clients.
struct DestinationClientsAnswer {
  std::vector<DestinationClient> DestinationClients;
  std::vector<Client> Clients;
  std::vector<Certificate> ClientCerts;
  std::vector<Certificate> WarehouseClientCerts;
  std::string FederationID;
  std::string FederationName;
  std::int64_t SyncTimestamp = 0;
  bool IsIncremental = false;

  static constexpr auto fields() {
    using A = DestinationClientsAnswer;
    return vd::json::FieldList{
        json::field("destinationClients", &A::DestinationClients),
        json::field("clients", &A::Clients),
        json::field("clientCerts", &A::ClientCerts),
        json::field("warehouseClientCerts", &A::WarehouseClientCerts),
        json::field("federation_id", &A::FederationID),
        json::field("federation_name", &A::FederationName),
        json::field("sync_timestamp", &A::SyncTimestamp),
        json::field("is_incremental", &A::IsIncremental),
    };
  }
};

}  // namespace vd::domain
