#pragma once

// What this server answers peers about the places their clients deal with:
// the data behind a logyard's (or a warehouse client's) deliverable
// assortments and the clients of a shared destination. Fields are declared
// in ascending byte order of their keys, the order peer answers are written
// in. Also the part of the assortments answer that the licence and permit
// sync reads.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "domain/certificates.hpp"
#include "domain/classifiers.hpp"
#include "domain/clients.hpp"
#include "domain/consumer_contracts.hpp"
#include "domain/departments.hpp"
#include "domain/destinations.hpp"
#include "domain/harvests.hpp"
#include "domain/logyards.hpp"
#include "domain/permits.hpp"
#include "domain/source_mirrors.hpp"
#include "platform/json/fields.hpp"

namespace vd::domain {

struct FederationAssortmentData {
  std::vector<SourceLicense> AllLicenses;
  std::vector<SourcePermit> AllPermits;
  std::vector<SourceCertificate> AllSourceCertificates;
  std::vector<Bank> Banks;
  std::vector<CertificateType> CertificateTypes;
  std::vector<Certificate> Certificates;
  std::vector<ConsumerContract> Contracts;
  std::vector<Department> Departments;
  std::vector<Eudr> EudrCodes;
  std::string FederationID;
  std::string FederationName;
  std::vector<CompanyForm> Forms;
  std::vector<SourceForwards> Forwards;
  std::vector<SourceHarvests> Harvests;
  bool IsIncremental = false;
  std::vector<ConsumerContractDetails> SharedConsumerContractDetails;
  std::vector<SourceSpecification> Specifications;
  std::int64_t SyncTimestamp = 0;

  static constexpr auto fields() {
    using A = FederationAssortmentData;
    return vd::json::FieldList{
        json::field("allLicenses", &A::AllLicenses),
        json::field("allPermits", &A::AllPermits),
        json::field("allSourceCertificates", &A::AllSourceCertificates),
        json::field("banks", &A::Banks),
        json::field("certificateTypes", &A::CertificateTypes),
        json::field("certificates", &A::Certificates),
        json::field("contracts", &A::Contracts),
        json::field("departments", &A::Departments),
        json::field("eudr", &A::EudrCodes),
        json::field("federation_id", &A::FederationID),
        json::field("federation_name", &A::FederationName),
        json::field("forms", &A::Forms),
        json::field("forwards", &A::Forwards),
        json::field("harvests", &A::Harvests),
        json::field("is_incremental", &A::IsIncremental),
        json::field("sharedConsumerContractDetails", &A::SharedConsumerContractDetails),
        json::field("specifications", &A::Specifications),
        json::field("sync_timestamp", &A::SyncTimestamp),
    };
  }
};

struct FederationDestinationClientsData {
  std::vector<Certificate> ClientCerts;
  std::vector<Client> Clients;
  std::vector<DestinationClient> DestinationClients;
  std::string FederationID;
  std::string FederationName;
  bool IsIncremental = false;
  std::int64_t SyncTimestamp = 0;
  std::vector<Certificate> WarehouseClientCerts;

  static constexpr auto fields() {
    using A = FederationDestinationClientsData;
    return vd::json::FieldList{
        json::field("clientCerts", &A::ClientCerts),
        json::field("clients", &A::Clients),
        json::field("destinationClients", &A::DestinationClients),
        json::field("federation_id", &A::FederationID),
        json::field("federation_name", &A::FederationName),
        json::field("is_incremental", &A::IsIncremental),
        json::field("sync_timestamp", &A::SyncTimestamp),
        json::field("warehouseClientCerts", &A::WarehouseClientCerts),
    };
  }
};

// The lists of a peer's assortments answer that the licence and permit sync
// stores; the envelope is read beside it.
struct LicensesPermitsAnswer {
  std::vector<SourcePermit> AllPermits;
  std::vector<SourceLicense> AllLicenses;

  static constexpr auto fields() {
    using A = LicensesPermitsAnswer;
    return vd::json::FieldList{
        json::field("allPermits", &A::AllPermits),
        json::field("allLicenses", &A::AllLicenses),
    };
  }
};

// A contract is in force at `now` strictly between its first and last second.
inline bool InForce(const ConsumerContract& c, std::int64_t now) { return c.DateFrom < now && now < c.DateTo; }

}  // namespace vd::domain
