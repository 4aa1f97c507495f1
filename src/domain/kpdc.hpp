#pragma once

// The KPDC delivery-documentation service as this server sees it: the stored
// OAuth token pair, the answers of its organisation and transport-unit
// look-ups, and the rules for comparing plates and reading its date-times.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json/fields.hpp"

namespace vd::domain {

// The one stored token pair (a row of `kpdc_access_token`). Never sent to a browser.
struct KpdcToken {
  std::string ID;
  std::string Token;  // the access token, sent as the bearer token
  std::string RefreshToken;
  bool Revoked = false;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using R = KpdcToken;
    return std::tuple{
        json::field("id", &R::ID),
        json::field("token", &R::Token),
        json::field("refresh_token", &R::RefreshToken),
        json::field("revoked", &R::Revoked),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
    };
  }
};

// ---- Organisation by registration number

struct KpdcOrganization {
  std::int64_t ID = 0;
  std::string GlobalID;  // the papiNet global party identifier

  static constexpr auto fields() {
    return std::tuple{
        json::field("id", &KpdcOrganization::ID),
        json::field("global_id", &KpdcOrganization::GlobalID),
    };
  }
};

// The answer holds one organisation object, not a list.
struct KpdcOrganizationAnswer {
  KpdcOrganization Organizations;

  static constexpr auto fields() {
    return std::tuple{json::field("organizations", &KpdcOrganizationAnswer::Organizations)};
  }
};

// ---- Transport units

struct KpdcRegNo {
  std::string RegNo;

  static constexpr auto fields() { return std::tuple{json::field("reg_no", &KpdcRegNo::RegNo)}; }
};

// A unit lent to another organisation between two date-times (read as UTC).
struct KpdcUnitSharing {
  std::int64_t ShareToOrganizationID = 0;
  std::string ShareFrom;
  std::string ShareUntil;

  static constexpr auto fields() {
    using R = KpdcUnitSharing;
    return std::tuple{
        json::field("share_to_organization_id", &R::ShareToOrganizationID),
        json::field("share_from", &R::ShareFrom),
        json::field("share_until", &R::ShareUntil),
    };
  }
};

struct KPDCUnit {
  std::int64_t ID = 0;
  std::int64_t OrganisationID = 0;  // the owner
  KpdcRegNo Vehicle;
  KpdcRegNo Trailer;  // empty plate: no trailer
  std::vector<KpdcUnitSharing> TransportUnitSharing;

  static constexpr auto fields() {
    using R = KPDCUnit;
    return std::tuple{
        json::field("id", &R::ID),
        json::field("organisation_id", &R::OrganisationID),
        json::field("vehicle", &R::Vehicle),
        json::field("trailer", &R::Trailer),
        json::field("transport_unit_sharing", &R::TransportUnitSharing),
    };
  }
};

struct KpdcUnitsAnswer {
  std::vector<KPDCUnit> Units;

  static constexpr auto fields() { return std::tuple{json::field("units", &KpdcUnitsAnswer::Units)}; }
};

// The failed vehicle look-up: the value a car stores as its `kpdc_id`
// (0, or -1 for a unit that is not in service for the organisation) and
// the message.
struct KpdcVehicleError {
  std::int64_t result = 0;
  std::string message;
};

// A plate as the comparisons see it: lower case, then every character other
// than a-z and 0-9 removed ("LV-1234" and "lv 1234" both give "lv1234").
std::string normalizeRegNo(std::string_view reg_no);

// A KPDC date-time "2006-01-02 15:04:05" read as UTC; nullopt for any
// other form or an impossible date or time.
std::optional<std::chrono::sys_seconds> ParseKpdcTime(std::string_view text);

}  // namespace vd::domain
