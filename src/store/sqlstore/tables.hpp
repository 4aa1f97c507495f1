#pragma once

// The descriptions of the tables that several repository files read or
// write (see platform/mysql/table.hpp); a table used by one file only is
// described in that file.

#include "domain/certificates.hpp"
#include "domain/classifiers.hpp"
#include "domain/clients.hpp"
#include "domain/federation.hpp"
#include "domain/fleet.hpp"
#include "domain/sources.hpp"
#include "platform/mysql/table.hpp"
#include "store/sqlstore/mirror.hpp"

namespace vd::sqlstore::tables {

// ---- master data and their mirrors (own rows read an empty stamp)

inline constexpr auto kBanks = mysql::Table<domain::Bank>::of("banks").without(
    &domain::Bank::Shared, &domain::Bank::FederationID, &domain::Bank::FederationName);
inline constexpr auto kSharedBanks = twinTable(kBanks, "shared_banks");

inline constexpr auto kCompanyForms = mysql::Table<domain::CompanyForm>::of("company_forms")
                                          .without(&domain::CompanyForm::FederationID,
                                                   &domain::CompanyForm::FederationName);
inline constexpr auto kSharedCompanyForms = twinTable(kCompanyForms, "shared_company_forms");

// A type has no validity and no print flag.
inline constexpr auto kCertTypes =
    mysql::Table<domain::CertificateType>::of("certificate_types")
        .without(&domain::CertificateType::ValidTo, &domain::CertificateType::Printable,
                 &domain::CertificateType::FederationID, &domain::CertificateType::FederationName);
inline constexpr auto kSharedCertTypes = twinTable(kCertTypes, "shared_certificate_types");

// A company certificate has no client and no print flag.
inline constexpr auto kCompanyCerts =
    mysql::Table<domain::Certificate>::of("company_certificates")
        .without(&domain::Certificate::CertificateID, &domain::Certificate::ClientID,
                 &domain::Certificate::Printable, &domain::Certificate::FederationID,
                 &domain::Certificate::FederationName);
inline constexpr auto kSharedCompanyCerts = twinTable(kCompanyCerts, "shared_company_certificates");
inline constexpr auto kClientCerts =
    mysql::Table<domain::Certificate>::of("client_certificates")
        .without(&domain::Certificate::CertificateID, &domain::Certificate::FederationID,
                 &domain::Certificate::FederationName);
inline constexpr auto kSharedClientCerts = twinTable(kClientCerts, "shared_client_certificates");

// `clients`: the partner types and certificate names are rows of their own.
inline constexpr auto kClients =
    mysql::Table<domain::Client>::of("clients")
        .without(&domain::Client::PartnerType, &domain::Client::CertTypesNames, &domain::Client::FederationID,
                 &domain::Client::FederationName)
        .rename(&domain::Client::CompanyType, "company_form_id")
        .rename(&domain::Client::Vat, "vat_nr")
        .rename(&domain::Client::State, "county");
// `shared_clients`: the copies carry the stamp instead of the flag.
inline constexpr auto kSharedClients = twinTable(kClients.without(&domain::Client::Shared), "shared_clients");

// `federations`: what this server learned of each peer.
inline constexpr auto kFederations = mysql::Table<domain::FederationServerInfo>::of("federations")
                                         .rename(&domain::FederationServerInfo::LocalServerID, "federation_local_id")
                                         .rename(&domain::FederationServerInfo::ServerID, "federation_id")
                                         .rename(&domain::FederationServerInfo::ServerName, "federation_name")
                                         .rename(&domain::FederationServerInfo::ServerAddress,
                                                 "federation_server_address")
                                         .rename(&domain::FederationServerInfo::ServerOnline, "federation_online");

// ---- sources

// `sources`: the logger is read from the first live logger link, apart.
inline constexpr auto kSources =
    mysql::Table<domain::Source>::of("sources")
        .without(&domain::Source::FederationID, &domain::Source::FederationName, &domain::Source::Logger)
        .rename(&domain::Source::Supplier, "supplier_id")
        .rename(&domain::Source::Department, "department_id");
// `shared_sources`: the copies carry the stamp instead of the flag.
inline constexpr auto kSharedSources = twinTable(kSources.without(&domain::Source::Shared), "shared_sources");

// `source_logyards`: the peer's short name is looked up, never stored.
inline constexpr auto kLogyards =
    mysql::Table<domain::SourceLogyard>::of("source_logyards")
        .without(&domain::SourceLogyard::FederationID, &domain::SourceLogyard::FederationName,
                 &domain::SourceLogyard::FederationShortName);
inline constexpr auto kSharedLogyards = twinTable(kLogyards, "shared_source_logyards");

// `forestry_machinery`: the operators are the links of `machinery_users`.
inline constexpr auto kMachines =
    mysql::Table<domain::ForestryMachinery>::of("forestry_machinery").without(&domain::ForestryMachinery::UserID);

}  // namespace vd::sqlstore::tables
