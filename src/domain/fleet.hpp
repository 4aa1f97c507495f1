#pragma once

// The vehicles of business partners: a transporter's trucks (with the users
// who drive them and their transport-unit id in the KPDC service) and
// trailers, and a forestry client's harvesters and forwarders (with the users
// who operate them).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json/fields.hpp"

namespace vd::domain {

// The `kpdc_id` of a car for which no KPDC unit was found.
inline constexpr std::int64_t kKpdcUnitNotFound = 0;
// The `kpdc_id` of a car whose KPDC unit exists but is not in service for the company.
inline constexpr std::int64_t kKpdcUnitNotInService = -1;

struct TransporterCar {
  std::string ID;
  std::string ClientID;
  std::string LicensePlate;  // as entered, not normalised
  std::int64_t Weight = 0;
  bool Crane = false;
  std::optional<std::vector<std::string>> UserID;  // the drivers; null when the car has none
  std::int64_t KpdcID = 0;
  std::string FederationID;  // a peer's copy only; never stored
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using R = TransporterCar;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("client_id", &R::ClientID),
        json::field("license_plate", &R::LicensePlate),
        json::field("weight", &R::Weight),
        json::field("crane", &R::Crane),
        json::field("user_id", &R::UserID),
        json::field("kpdc_id", &R::KpdcID),
        json::field("federation_id", &R::FederationID, json::omitEmpty),
        json::field("federation_name", &R::FederationName, json::omitEmpty),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
    };
  }
};

// The body of a car creation. Its keys are matched without regard to letter
// case, so `licensePlate` serves but `license_plate` does not.
struct CreateTransporterCarBody {
  std::string LicensePlate;
  std::int64_t Weight = 0;
  bool Crane = false;
  std::optional<std::vector<std::string>> UserID;

  static constexpr auto fields() {
    using R = CreateTransporterCarBody;
    return vd::json::FieldList{
        json::field("LicensePlate", &R::LicensePlate),
        json::field("Weight", &R::Weight),
        json::field("Crane", &R::Crane),
        json::field("UserID", &R::UserID),
    };
  }
};

struct TransporterTrailer {
  std::string ID;
  std::string ClientID;
  std::string LicensePlate;
  std::string FederationID;  // never stored
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using R = TransporterTrailer;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("client_id", &R::ClientID),
        json::field("license_plate", &R::LicensePlate),
        json::field("federation_id", &R::FederationID, json::omitEmpty),
        json::field("federation_name", &R::FederationName, json::omitEmpty),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
    };
  }
};

// The body of a trailer creation (keys as for cars).
struct CreateTransporterTrailerBody {
  std::string LicensePlate;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("LicensePlate", &CreateTransporterTrailerBody::LicensePlate)};
  }
};

// The machine type whose rights are the harvester ones; every other type
// is judged by the forwarder rights.
inline constexpr std::string_view kMachineHarvester = "harvester";

struct ForestryMachinery {
  std::string ID;
  std::string ClientID;
  std::optional<std::vector<std::string>> UserID;  // the operators; [] in listings of a machine without any
  std::string LicensePlate;
  std::string Model;
  std::string Type;
  bool Available = false;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using R = ForestryMachinery;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("client_id", &R::ClientID),
        json::field("user_id", &R::UserID),
        json::field("license_plate", &R::LicensePlate),
        json::field("model", &R::Model),
        json::field("type", &R::Type),
        json::field("available", &R::Available),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
    };
  }
};

// The body of a machine creation (keys as for cars).
struct CreateForestryMachineryBody {
  std::string LicensePlate;
  std::string Model;
  std::string Type;
  std::optional<std::vector<std::string>> UserID;

  static constexpr auto fields() {
    using R = CreateForestryMachineryBody;
    return vd::json::FieldList{
        json::field("LicensePlate", &R::LicensePlate),
        json::field("Model", &R::Model),
        json::field("Type", &R::Type),
        json::field("UserID", &R::UserID),
    };
  }
};

}  // namespace vd::domain
