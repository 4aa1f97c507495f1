#pragma once

// Certificates of the company and of its clients, and their types.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json/fields.hpp"

namespace vd::domain {

// A kind of certificate (`certificate_types`). ValidTo and Printable are not
// stored and stay 0 and false; the federation stamp is filled on no answer.
struct CertificateType {
  std::string ID;
  std::string Name;
  std::string Code;
  std::int64_t ValidTo = 0;
  bool Printable = false;
  std::string FederationID;
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using T = CertificateType;
    return vd::json::FieldList{
        json::field("id", &T::ID),
        json::field("name", &T::Name),
        json::field("code", &T::Code),
        json::field("valid_to", &T::ValidTo),
        json::field("printable", &T::Printable),
        json::field("federation_id", &T::FederationID, json::omitEmpty),
        json::field("federation_name", &T::FederationName, json::omitEmpty),
        json::field("created_at", &T::CreatedAt),
        json::field("updated_at", &T::UpdatedAt),
        json::field("deleted_at", &T::DeletedAt),
    };
  }
};

// One record for the company's certificates (`company_certificates`, no
// client and not printable), clients' certificates (`client_certificates`)
// and the certificates other records refer to (CertificateID). The
// federation stamp is filled only on rows read from a mirror table.
struct Certificate {
  std::string ID;
  std::string CertificateID;
  std::string ClientID;
  std::string CertTypeID;
  std::string CertNumber;
  std::int64_t ValidFrom = 0;
  std::int64_t ValidTo = 0;
  bool Printable = false;
  std::string FederationID;
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using C = Certificate;
    return vd::json::FieldList{
        json::field("id", &C::ID),
        json::field("certificate_id", &C::CertificateID, json::omitEmpty),
        json::field("client_id", &C::ClientID, json::omitEmpty),
        json::field("cert_type_id", &C::CertTypeID),
        json::field("cert_number", &C::CertNumber),
        json::field("valid_from", &C::ValidFrom),
        json::field("valid_to", &C::ValidTo),
        json::field("printable", &C::Printable),
        json::field("federation_id", &C::FederationID, json::omitEmpty),
        json::field("federation_name", &C::FederationName, json::omitEmpty),
        json::field("created_at", &C::CreatedAt),
        json::field("updated_at", &C::UpdatedAt),
        json::field("deleted_at", &C::DeletedAt),
    };
  }
};

// The link pairing a company certificate with the client certificate of the
// company that mirrors it (`clients_company_certificates`).
struct CertificateLink {
  std::string ClientCertID;
  std::string CompanyCertID;
};

// The label of a certificate in client lists: "<type name> (DD.MM.YYYY)",
// the date of `valid_to` as a calendar date in Europe/Riga. Fails only when
// the zone's data cannot be read.
std::expected<std::string, std::string> CertificateLabel(std::string_view type_name, std::int64_t valid_to);

// The source certificates a waybill prints for a receiving client: each one
// whose `valid_to` is later than `now` and whose type the client holds, where
// only the client's first certificate of that type counts and must be
// printable (its own validity is not looked at). Order and repeats of
// `source` are kept.
std::vector<Certificate> CertificatesForInvoice(const std::vector<Certificate>& source,
                                                const std::vector<Certificate>& client, std::int64_t now);

}  // namespace vd::domain
