#pragma once

// The descriptions of the tables that several repository files read or
// write (see platform/mysql/table.hpp); a table used by one file only is
// described in that file.

#include "domain/certificates.hpp"
#include "domain/classifiers.hpp"
#include "domain/clients.hpp"
#include "domain/departments.hpp"
#include "domain/destinations.hpp"
#include "domain/federation.hpp"
#include "domain/feedback.hpp"
#include "domain/fleet.hpp"
#include "domain/harvests.hpp"
#include "domain/logyards.hpp"
#include "domain/permits.hpp"
#include "domain/products.hpp"
#include "domain/rates.hpp"
#include "domain/routes.hpp"
#include "domain/source_mirrors.hpp"
#include "domain/sources.hpp"
#include "domain/waybill_numbers.hpp"
#include "platform/mysql/table.hpp"
#include "store/sqlstore/mirror.hpp"

namespace vd::sqlstore::tables {

// ---- master data and their mirrors (own rows read an empty stamp)

inline constexpr auto kBanks = mysql::Table<domain::Bank>::of("banks").without(
    &domain::Bank::Shared, &domain::Bank::FederationID, &domain::Bank::FederationName);
inline constexpr auto kSharedBanks = twinTable(kBanks, "shared_banks");

inline constexpr auto kCompanyForms =
    mysql::Table<domain::CompanyForm>::of("company_forms")
        .without(&domain::CompanyForm::FederationID, &domain::CompanyForm::FederationName);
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
        .without(&domain::Certificate::CertificateID, &domain::Certificate::ClientID, &domain::Certificate::Printable,
                 &domain::Certificate::FederationID, &domain::Certificate::FederationName);
inline constexpr auto kSharedCompanyCerts = twinTable(kCompanyCerts, "shared_company_certificates");
inline constexpr auto kClientCerts =
    mysql::Table<domain::Certificate>::of("client_certificates")
        .without(&domain::Certificate::CertificateID, &domain::Certificate::FederationID,
                 &domain::Certificate::FederationName);
inline constexpr auto kSharedClientCerts = twinTable(kClientCerts, "shared_client_certificates");

// `clients`: the partner types and certificate names are rows of their own.
inline constexpr auto kClients = mysql::Table<domain::Client>::of("clients")
                                     .without(&domain::Client::PartnerType, &domain::Client::CertTypesNames,
                                              &domain::Client::FederationID, &domain::Client::FederationName)
                                     .rename(&domain::Client::CompanyType, "company_form_id")
                                     .rename(&domain::Client::Vat, "vat_nr")
                                     .rename(&domain::Client::State, "county");
// `shared_clients`: the copies carry the stamp instead of the flag.
inline constexpr auto kSharedClients = twinTable(kClients.without(&domain::Client::Shared), "shared_clients");

// `destinations`: the days, location, printables and waypoints are JSON texts.
inline constexpr auto kDestinations =
    mysql::Table<domain::Destination>::of("destinations")
        .without(&domain::Destination::FederationID, &domain::Destination::FederationName,
                 &domain::Destination::FederationShortName)
        .rename(&domain::Destination::Days, "working_days");
// `shared_destinations`: the copies carry the stamp instead of the flag.
inline constexpr auto kSharedDestinations =
    twinTable(kDestinations.without(&domain::Destination::Shared), "shared_destinations");

// `department_users`: a user's links to departments; the department's name
// is joined apart.
inline constexpr auto kUserDepartments =
    mysql::Table<domain::UserDepartment>::of("department_users")
        .only(&domain::UserDepartment::ID, &domain::UserDepartment::DepartmentID, &domain::UserDepartment::UserID,
              &domain::UserDepartment::CreatedAt, &domain::UserDepartment::UpdatedAt,
              &domain::UserDepartment::DeletedAt)
        .rename(&domain::UserDepartment::DepartmentID, "department_id");

// `federations`: what this server learned of each peer.
inline constexpr auto kFederations =
    mysql::Table<domain::FederationServerInfo>::of("federations")
        .rename(&domain::FederationServerInfo::LocalServerID, "federation_local_id")
        .rename(&domain::FederationServerInfo::ServerID, "federation_id")
        .rename(&domain::FederationServerInfo::ServerName, "federation_name")
        .rename(&domain::FederationServerInfo::ServerAddress, "federation_server_address")
        .rename(&domain::FederationServerInfo::ServerOnline, "federation_online");

// `timbers` and `timber_attributes`: an attribute's name and group are
// derived from its product, apart.
inline constexpr auto kProducts = mysql::Table<domain::Product>::of("timbers").without(
    &domain::Product::FederationID, &domain::Product::FederationName);
inline constexpr auto kSharedProducts = twinTable(kProducts, "shared_timbers");
inline constexpr auto kAttributes =
    mysql::Table<domain::ProductAttribute>::of("timber_attributes")
        .without(&domain::ProductAttribute::FullName, &domain::ProductAttribute::FederationID,
                 &domain::ProductAttribute::FederationName, &domain::ProductAttribute::GroupID)
        .rename(&domain::ProductAttribute::ProductID, "timber_id");
inline constexpr auto kSharedAttributes = twinTable(kAttributes, "shared_timber_attributes");

// `rates`: the steps of a ladder and the fixed prices between two
// destinations are rows of their own.
inline constexpr auto kRates = mysql::Table<domain::Rate>::of("rates").without(
    &domain::Rate::Steps, &domain::Rate::FromDestinationID, &domain::Rate::ToDestinationID, &domain::Rate::FixedKm,
    &domain::Rate::FixedPrice, &domain::Rate::FederationID, &domain::Rate::FederationName);
inline constexpr auto kSharedRates = twinTable(kRates, "shared_rates");

// ---- fleet

// `transporter_cars`: the drivers are the links of `car_users`.
inline constexpr auto kCars = mysql::Table<domain::TransporterCar>::of("transporter_cars")
                                  .without(&domain::TransporterCar::UserID, &domain::TransporterCar::FederationID,
                                           &domain::TransporterCar::FederationName);
// `shared_transporter_cars`: a car's KPDC id is this server's own look-up, never a peer's.
inline constexpr auto kSharedCars =
    twinTable(kCars.without(&domain::TransporterCar::KpdcID), "shared_transporter_cars");

// `forestry_machinery`: the operators are the links of `machinery_users`.
inline constexpr auto kMachines =
    mysql::Table<domain::ForestryMachinery>::of("forestry_machinery").without(&domain::ForestryMachinery::UserID);

// ---- routes and their cargo

// `routes`: the cargo are rows of their own; the car's and rate's names, the
// status and the description are filled for answers. The routing result and
// the waypoints are JSON texts.
inline constexpr auto kRoutes =
    mysql::Table<domain::Route>::of("routes")
        .without(&domain::Route::Desc, &domain::Route::Cargo, &domain::Route::CarLicensePlate, &domain::Route::CarCrane,
                 &domain::Route::RateName, &domain::Route::Status, &domain::Route::FederationID,
                 &domain::Route::FederationName)
        .rename(&domain::Route::PricePerKm, "price_per_km_empty");
// `shared_routes`: published routes are never drafts.
inline constexpr auto kSharedRoutes = twinTable(kRoutes.without(&domain::Route::Draft), "shared_routes");

// `route_cargo`: the lines are rows of their own, the price is computed.
inline constexpr auto kCargo = mysql::Table<domain::RouteCargo>::of("route_cargo")
                                   .without(&domain::RouteCargo::RouteCargoAssortments, &domain::RouteCargo::Price,
                                            &domain::RouteCargo::FederationID, &domain::RouteCargo::FederationName);
inline constexpr auto kSharedCargo = twinTable(kCargo, "shared_route_cargo");
inline constexpr auto kCargoLines =
    mysql::Table<domain::RouteCargoAssortment>::of("route_cargo_assortments")
        .without(&domain::RouteCargoAssortment::FederationID, &domain::RouteCargoAssortment::FederationName)
        .rename(&domain::RouteCargoAssortment::RouteCargoID, "cargo_id");
inline constexpr auto kSharedCargoLines = twinTable(kCargoLines, "shared_route_cargo_assortments");

// `kpdc_feedback`: the volumes the KPDC service measured for a cargo; peers'
// copies leave out whether a volume matched.
inline constexpr auto kKpdcFeedback = mysql::Table<domain::TpAnswer>::of("kpdc_feedback")
                                          .without(&domain::TpAnswer::FederationID, &domain::TpAnswer::FederationName)
                                          .rename(&domain::TpAnswer::RouteCargoID, "cargo_id");
inline constexpr auto kSharedKpdcFeedback =
    twinTable(kKpdcFeedback.without(&domain::TpAnswer::IsAccepted), "shared_kpdc_feedback");

// `invoice_numbering`: a series of waybill numbers; its department's name and
// an example number are made for answers.
inline constexpr auto kInvoiceNumbering =
    mysql::Table<domain::InvoiceNumbering>::of("invoice_numbering")
        .without(&domain::InvoiceNumbering::DepartmentName, &domain::InvoiceNumbering::Example,
                 &domain::InvoiceNumbering::FederationID, &domain::InvoiceNumbering::FederationName);

// `warehouse_eudr_codes`: a warehouse client's EUDR codes, by invoice.
inline constexpr auto kWarehouseEudrCodes =
    mysql::Table<domain::Eudr>::of("warehouse_eudr_codes")
        .only(&domain::Eudr::ID, &domain::Eudr::WarehouseID, &domain::Eudr::ClientID, &domain::Eudr::WarehouseInvoiceID,
              &domain::Eudr::EudrNumber, &domain::Eudr::EudrAmount, &domain::Eudr::EudrIsActive,
              &domain::Eudr::CreatedAt, &domain::Eudr::UpdatedAt, &domain::Eudr::DeletedAt);
inline constexpr auto kSharedWarehouseEudrCodes = twinTable(kWarehouseEudrCodes, "shared_warehouse_eudr_codes");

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

// `source_specifications`: the name and the attribute's disabling come from
// the attribute, apart.
inline constexpr auto kSpecifications =
    mysql::Table<domain::SourceSpecification>::of("source_specifications")
        .without(&domain::SourceSpecification::Name, &domain::SourceSpecification::FederationID,
                 &domain::SourceSpecification::FederationName, &domain::SourceSpecification::DisabledAt)
        .rename(&domain::SourceSpecification::AttributeID, "attributes_id");
inline constexpr auto kSharedSpecifications = twinTable(kSpecifications, "shared_source_specifications");

// `source_harvests` and `source_forwards`: the names of the source specification and
// of the creator are looked up.
inline constexpr auto kHarvests =
    mysql::Table<domain::SourceHarvests>::of("source_harvests")
        .without(&domain::SourceHarvests::FullName, &domain::SourceHarvests::CreatedByName,
                 &domain::SourceHarvests::FederationID, &domain::SourceHarvests::FederationName)
        .rename(&domain::SourceHarvests::AttributeID, "specification_id");
inline constexpr auto kSharedHarvests = twinTable(kHarvests, "shared_source_harvests");
inline constexpr auto kForwards =
    mysql::Table<domain::SourceForwards>::of("source_forwards")
        .without(&domain::SourceForwards::FullName, &domain::SourceForwards::CreatedByName,
                 &domain::SourceForwards::FederationID, &domain::SourceForwards::FederationName);
inline constexpr auto kSharedForwards = twinTable(kForwards, "shared_source_forwards");

// `source_permits` and `source_licenses`: the file's name, the EUDR code and
// the stamp of own rows are filled apart; a licence's cadastres are a JSON list.
inline constexpr auto kPermits = mysql::Table<domain::SourcePermit>::of("source_permits")
                                     .without(&domain::SourcePermit::FileDisplayName, &domain::SourcePermit::EudrNr,
                                              &domain::SourcePermit::EudrAmount, &domain::SourcePermit::FederationID,
                                              &domain::SourcePermit::FederationName);
inline constexpr auto kSharedPermits = twinTable(kPermits, "shared_source_permits");
inline constexpr auto kLicenses = mysql::Table<domain::SourceLicense>::of("source_licenses")
                                      .without(&domain::SourceLicense::FileDisplayName, &domain::SourceLicense::EudrNr,
                                               &domain::SourceLicense::EudrAmount, &domain::SourceLicense::FederationID,
                                               &domain::SourceLicense::FederationName);
inline constexpr auto kSharedLicenses = twinTable(kLicenses, "shared_source_licenses");

// `source_certificates`, `source_types`, `source_eudr_codes` (an EUDR record's
// other links are other tables' columns).
inline constexpr auto kSourceCertificates = mysql::Table<domain::SourceCertificate>::of("source_certificates")
                                                .rename(&domain::SourceCertificate::CertificateID, "cert_id");
inline constexpr auto kSourceTypes =
    mysql::Table<domain::SourceType>::of("source_types")
        .without(&domain::SourceType::FederationID, &domain::SourceType::FederationName);
inline constexpr auto kSourceEudrCodes =
    mysql::Table<domain::Eudr>::of("source_eudr_codes")
        .only(&domain::Eudr::ID, &domain::Eudr::SourceID, &domain::Eudr::EudrNumber, &domain::Eudr::EudrAmount,
              &domain::Eudr::CreatedAt, &domain::Eudr::UpdatedAt, &domain::Eudr::DeletedAt);

}  // namespace vd::sqlstore::tables
