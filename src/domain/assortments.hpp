#pragma once

// What a peer answers when asked for the data behind a logyard's or a
// client's deliverable assortments: the source's lists, the client's
// contracts and the master data they name, each stored into its mirror.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "domain/certificates.hpp"
#include "domain/classifiers.hpp"
#include "domain/consumer_contracts.hpp"
#include "domain/departments.hpp"
#include "domain/harvests.hpp"
#include "domain/logyards.hpp"
#include "domain/permits.hpp"
#include "domain/source_mirrors.hpp"
#include "platform/json/fields.hpp"

namespace vd::domain {

struct AssortmentsAnswer {
  std::vector<SourceSpecification> Specifications;
  std::vector<SourceForwards> Forwards;
  std::vector<SourceHarvests> Harvests;
  std::vector<ConsumerContract> Contracts;
  std::vector<ConsumerContractDetails> SharedConsumerContractDetails;
  // Peers send their departments under either key; both are stored.
  std::vector<Department> AllDepartments;
  std::vector<Department> Departments;
  std::vector<Bank> Banks;
  std::vector<SourcePermit> AllPermits;
  std::vector<SourceLicense> AllLicenses;
  std::vector<CompanyForm> Forms;
  std::vector<Certificate> Certificates;
  std::vector<SourceCertificate> AllSourceCertificates;
  std::vector<CertificateType> CertificateTypes;
  std::vector<Eudr> EudrCodes;
  std::string FederationID;
  std::string FederationName;
  std::int64_t SyncTimestamp = 0;
  bool IsIncremental = false;

  static constexpr auto fields() {
    using A = AssortmentsAnswer;
    return vd::json::FieldList{
        json::field("specifications", &A::Specifications),
        json::field("forwards", &A::Forwards),
        json::field("harvests", &A::Harvests),
        json::field("contracts", &A::Contracts),
        json::field("sharedConsumerContractDetails", &A::SharedConsumerContractDetails),
        json::field("allDepartments", &A::AllDepartments),
        json::field("departments", &A::Departments),
        json::field("banks", &A::Banks),
        json::field("allPermits", &A::AllPermits),
        json::field("allLicenses", &A::AllLicenses),
        json::field("forms", &A::Forms),
        json::field("certificates", &A::Certificates),
        json::field("allSourceCertificates", &A::AllSourceCertificates),
        json::field("certificateTypes", &A::CertificateTypes),
        json::field("eudr", &A::EudrCodes),
        json::field("federation_id", &A::FederationID),
        json::field("federation_name", &A::FederationName),
        json::field("sync_timestamp", &A::SyncTimestamp),
        json::field("is_incremental", &A::IsIncremental),
    };
  }
};

// The body of the logyard assortment request.
struct AssortmentLogyard {
  std::string Logyard;

  static constexpr auto fields() { return vd::json::FieldList{json::field("Logyard", &AssortmentLogyard::Logyard)}; }
};

}  // namespace vd::domain
