#pragma once

// The KPDC delivery-documentation service as this server sees it: the stored
// OAuth token pair, the answers of its organisation and transport-unit
// look-ups, and the rules for comparing plates and reading its date-times.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json/fields.hpp"
#include "platform/json/value.hpp"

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
    return vd::json::FieldList{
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

// The body of the two token endpoints: the KPDC user name (`Email`) and password.
struct KpdcCredentials {
  std::string Email;
  std::string Password;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("Email", &KpdcCredentials::Email),
                               json::field("Password", &KpdcCredentials::Password)};
  }
};

// The token status answer: the masked access token and "Valid" or "Invalid".
struct GetTokenResponse {
  std::string Token;
  std::string Status;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("token", &GetTokenResponse::Token),
                               json::field("status", &GetTokenResponse::Status)};
  }
};

// The reply of the refresh grant; only the two tokens are used.
struct KpdcTokenReply {
  std::string AccessToken;
  std::string RefreshToken;
  std::int64_t ExpiresIn = 0;
  std::string TokenType;
  std::string Scope;
  std::string Message;

  static constexpr auto fields() {
    using R = KpdcTokenReply;
    return vd::json::FieldList{
        json::field("access_token", &R::AccessToken),
        json::field("refresh_token", &R::RefreshToken),
        json::field("expires_in", &R::ExpiresIn),
        json::field("token_type", &R::TokenType),
        json::field("scope", &R::Scope),
        json::field("message", &R::Message),
    };
  }
};

// The token as shown: one "*" per character up to twenty, then "..." for a
// longer one. No character of the token itself.
std::string MaskKpdcToken(std::string_view token);

// ---- Contract matrices

// The result of the matrix look-up when no matrix fits; callers recognise it.
inline constexpr std::string_view kNoMatchingMatrix = "no matching matrix found for the given criteria";

// A company id of a matrix, compared as text: a JSON text as it is, a JSON
// number in plain decimal without exponent. Null, or any other kind, equals no id.
struct MatrixCompanyID {
  std::optional<std::string> text;

  bool is(std::string_view id) const { return text && *text == id; }
  json::Value toJsonValue() const { return text ? json::Value(*text) : json::Value(); }
  std::expected<void, std::string> fromJsonValue(const json::Value& v);
};

// A list of texts read leniently: null (empty), one text, an array of texts,
// or an object whose values are texts (in no fixed order). Anything else
// fails with "failed to unmarshal StringArrayOrNull: <the JSON value>".
struct StringArrayOrNull {
  std::vector<std::string> values;

  json::Value toJsonValue() const;
  std::expected<void, std::string> fromJsonValue(const json::Value& v);
};

// A contract matrix of the service.
struct Matrix {
  std::string Identificator;
  MatrixCompanyID FromCompanyID;  // the supplier; "0": any
  MatrixCompanyID ToCompanyID;    // the buyer; "0": any
  StringArrayOrNull AssortmentArr;
  std::string ActiveFrom;                    // "2006-01-02 15:04:05", UTC
  std::string ActiveTo;                      // the same form; empty: no end
  std::vector<json::Value> DeliveryAddress;  // objects with a numeric `id` count; empty: any address
  std::string Status;

  static constexpr auto fields() {
    using R = Matrix;
    return vd::json::FieldList{
        json::field("identificator", &R::Identificator),     json::field("from_company", &R::FromCompanyID),
        json::field("to_company", &R::ToCompanyID),          json::field("assortment_arr", &R::AssortmentArr),
        json::field("active_from", &R::ActiveFrom),          json::field("active_to", &R::ActiveTo),
        json::field("deliveryaddress", &R::DeliveryAddress), json::field("status_text", &R::Status),
    };
  }
};

struct MatrixList {
  std::vector<Matrix> Matrices;

  static constexpr auto fields() { return vd::json::FieldList{json::field("matrices", &MatrixList::Matrices)}; }
};

// ---- Organisation by registration number

struct KpdcOrganization {
  std::int64_t ID = 0;
  std::string GlobalID;  // the papiNet global party identifier

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("id", &KpdcOrganization::ID),
        json::field("global_id", &KpdcOrganization::GlobalID),
    };
  }
};

// The answer holds one organisation object, not a list.
struct KpdcOrganizationAnswer {
  KpdcOrganization Organizations;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("organizations", &KpdcOrganizationAnswer::Organizations)};
  }
};

// ---- Transport units

struct KpdcRegNo {
  std::string RegNo;

  static constexpr auto fields() { return vd::json::FieldList{json::field("reg_no", &KpdcRegNo::RegNo)}; }
};

// A unit lent to another organisation between two date-times (read as UTC).
struct KpdcUnitSharing {
  std::int64_t ShareToOrganizationID = 0;
  std::string ShareFrom;
  std::string ShareUntil;

  static constexpr auto fields() {
    using R = KpdcUnitSharing;
    return vd::json::FieldList{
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
    return vd::json::FieldList{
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

  static constexpr auto fields() { return vd::json::FieldList{json::field("units", &KpdcUnitsAnswer::Units)}; }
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

// ---- The matrix look-up a peer asks this server for

// The question: the KPDC organisations of the supplier side and of the
// buyer, the matrix type, the papiNet code groups (one per cargo assortment)
// and the supply address. `Name` and `SyncedAt` do not change the answer.
struct FederationMatrixRequest {
  std::string Name;
  std::string FromCompanyID;
  std::string ToCompanyID;
  std::string MatrixType;
  std::string SyncedAt;
  std::vector<std::vector<std::string>> AssortmentIDs;
  std::int64_t SupplyAddress = 0;

  static constexpr auto fields() {
    using R = FederationMatrixRequest;
    return vd::json::FieldList{
        json::field("name", &R::Name, json::omitEmpty),   json::field("from_company_id", &R::FromCompanyID),
        json::field("to_company_id", &R::ToCompanyID),    json::field("matrix_type", &R::MatrixType),
        json::field("synced_at", &R::SyncedAt),           json::field("assortment_ids", &R::AssortmentIDs),
        json::field("supply_address", &R::SupplyAddress),
    };
  }
};

// The answer: the matrix's identificator, or kNoMatchingMatrix.
struct FederationMatrixResponse {
  std::string Matrix;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("matrix", &FederationMatrixResponse::Matrix)};
  }
};

}  // namespace vd::domain
