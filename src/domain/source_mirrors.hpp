#pragma once

// Records of forest-source data that peers exchange and that the source
// mirror tables hold beside the harvests (domain/harvests.hpp): certificate links of a source, and
// EUDR reference numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "domain/harvests.hpp"  // SourceHarvests
#include "platform/json/fields.hpp"

namespace vd::domain {

// A source's link to a company certificate, as exchanged with peers.
struct SourceCertificate {
  std::string ID;
  std::string SourceID;
  std::string CertificateID;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using C = SourceCertificate;
    return vd::json::FieldList{
        json::field("id", &C::ID),
        json::field("source_id", &C::SourceID, json::omitEmpty),
        json::field("certificate_id", &C::CertificateID, json::omitEmpty),
        json::field("created_at", &C::CreatedAt),
        json::field("updated_at", &C::UpdatedAt),
        json::field("deleted_at", &C::DeletedAt),
    };
  }
};

// An EUDR reference number with the volume it declares (a source's, or a
// warehouse client's).
struct Eudr {
  std::string ID;
  std::string WarehouseID;
  std::optional<std::vector<std::string>> LicenseID;
  std::optional<std::vector<std::string>> PermitID;
  std::string SourceID;
  std::string ClientID;
  std::string WarehouseInvoiceID;
  std::string EudrNumber;
  double EudrAmount = 0;
  std::optional<bool> EudrIsActive;
  std::string FederationID;
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using E = Eudr;
    return vd::json::FieldList{
        json::field("id", &E::ID),
        json::field("warehouse_id", &E::WarehouseID),
        json::field("license_id", &E::LicenseID),
        json::field("permit_id", &E::PermitID),
        json::field("source_id", &E::SourceID),
        json::field("client_id", &E::ClientID),
        json::field("warehouse_invoice_id", &E::WarehouseInvoiceID),
        json::field("eudr_nr", &E::EudrNumber, json::omitEmpty),
        json::field("eudr_amount", &E::EudrAmount, json::omitEmpty),
        json::field("is_active", &E::EudrIsActive, json::omitEmpty),
        json::field("federation_id", &E::FederationID, json::omitEmpty),
        json::field("federation_name", &E::FederationName, json::omitEmpty),
        json::field("created_at", &E::CreatedAt),
        json::field("updated_at", &E::UpdatedAt),
        json::field("deleted_at", &E::DeletedAt),
    };
  }
};

}  // namespace vd::domain
