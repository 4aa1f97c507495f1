#pragma once

// The receiver's feedback on delivered cargo: one cargo's feedback with its
// assortment lines as the feedback screens, the KPDC flow and the peers see
// it, and the measured volumes of a KPDC measuring ticket.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "domain/classifiers.hpp"
#include "domain/permits.hpp"
#include "domain/products.hpp"
#include "platform/json/fields.hpp"

namespace vd::domain {

// Feedback status codes.
inline constexpr int kFeedbackWaitingForTicket = 0;  // made by the delivery documents, waits for the ticket
inline constexpr int kFeedbackTicketApplied = 1;     // accepted volumes written from a measuring ticket
inline constexpr int kFeedbackAccepted = 2;          // accepted by the receiver

// The frozen waybill data of a cargo: the parties, vehicles, places and
// papers as they were when the wood was shipped, stored as compact JSON in
// the cargo's feedback row.

// A company on the waybill; every key is always written.
struct InvoiceSnapshotParty {
  std::string ID;
  std::string Name;
  std::string CompanyType;  // a company form id
  std::string CompanyTypeName;
  std::string VatNr;
  std::string RegNo;
  std::string Line1;
  std::string Line2;
  std::string City;
  std::string ZipCode;
  std::string State;
  std::string Country;
  std::string BankID;  // a bank's id or its code
  std::string BankName;
  std::string BankCode;
  std::string Account;
  std::string GlobalID;

  static constexpr auto fields() {
    using R = InvoiceSnapshotParty;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("name", &R::Name),
        json::field("company_type", &R::CompanyType),
        json::field("company_type_name", &R::CompanyTypeName),
        json::field("vat_nr", &R::VatNr),
        json::field("reg_no", &R::RegNo),
        json::field("line1", &R::Line1),
        json::field("line2", &R::Line2),
        json::field("city", &R::City),
        json::field("zip_code", &R::ZipCode),
        json::field("state", &R::State),
        json::field("country", &R::Country),
        json::field("bank_id", &R::BankID),
        json::field("bank_name", &R::BankName),
        json::field("bank_code", &R::BankCode),
        json::field("account", &R::Account),
        json::field("global_id", &R::GlobalID),
    };
  }
};

struct InvoiceSnapshotDepartment {
  std::string Name;
  std::string PaymentOrder;
  std::string InvoiceFooter;

  static constexpr auto fields() {
    using R = InvoiceSnapshotDepartment;
    return vd::json::FieldList{
        json::field("name", &R::Name),
        json::field("payment_order", &R::PaymentOrder),
        json::field("invoice_footer", &R::InvoiceFooter),
    };
  }
};

struct InvoiceSnapshotLicense {
  std::string LicenseNr;
  std::string Forestry;
  std::string ForestryDepartment;
  std::optional<std::vector<Cadastre>> Cadastres;  // as read: null when the licence has none
  std::int64_t DateFrom = 0;
  std::int64_t DateTo = 0;

  static constexpr auto fields() {
    using R = InvoiceSnapshotLicense;
    return vd::json::FieldList{
        json::field("license_nr", &R::LicenseNr),
        json::field("forestry", &R::Forestry),
        json::field("forestry_department", &R::ForestryDepartment),
        json::field("cadastres", &R::Cadastres),
        json::field("date_from", &R::DateFrom),
        json::field("date_to", &R::DateTo),
    };
  }
};

struct InvoiceSnapshotPermit {
  std::string PermitNr;
  std::string County;
  std::string Parish;
  std::string CadastreNr;
  std::string Property;
  std::int64_t DateFrom = 0;
  std::int64_t DateTo = 0;

  static constexpr auto fields() {
    using R = InvoiceSnapshotPermit;
    return vd::json::FieldList{
        json::field("permit_nr", &R::PermitNr), json::field("county", &R::County),
        json::field("parish", &R::Parish),      json::field("cadastre_nr", &R::CadastreNr),
        json::field("property", &R::Property),  json::field("date_from", &R::DateFrom),
        json::field("date_to", &R::DateTo),
    };
  }
};

struct InvoiceSnapshot {
  InvoiceSnapshotParty Sender;
  InvoiceSnapshotParty Recipient;
  InvoiceSnapshotParty Carrier;
  InvoiceSnapshotParty Subcontractor;  // the route's transporter when it is another company
  bool IsSelfShipment = false;
  InvoiceSnapshotDepartment Department;
  std::string CarLicensePlate;
  std::string TrailerLicensePlate;
  std::string DriverName;
  std::string LoadingAddress;
  std::string LoadingPlaceCode;
  std::string DeliveryAddress;
  std::string DestinationName;
  std::string LogyardName;
  std::string WarehouseName;
  std::string CadastreNr;
  std::string SupplierName;
  std::string SupplierRegNr;
  std::vector<InvoiceSnapshotLicense> SourceLicenses;
  std::vector<InvoiceSnapshotPermit> SourcePermits;
  double HourlyRate = 0;

  static constexpr auto fields() {
    using R = InvoiceSnapshot;
    constexpr auto o = json::omitEmpty;
    return vd::json::FieldList{
        json::field("sender", &R::Sender),
        json::field("recipient", &R::Recipient),
        json::field("carrier", &R::Carrier),
        json::field("subcontractor", &R::Subcontractor),
        json::field("is_self_shipment", &R::IsSelfShipment),
        json::field("department", &R::Department),
        json::field("car_license_plate", &R::CarLicensePlate, o),
        json::field("trailer_license_plate", &R::TrailerLicensePlate, o),
        json::field("driver_name", &R::DriverName, o),
        json::field("loading_address", &R::LoadingAddress, o),
        json::field("loading_place_code", &R::LoadingPlaceCode, o),
        json::field("delivery_address", &R::DeliveryAddress, o),
        json::field("destination_name", &R::DestinationName, o),
        json::field("logyard_name", &R::LogyardName, o),
        json::field("warehouse_name", &R::WarehouseName, o),
        json::field("cadastre_nr", &R::CadastreNr, o),
        json::field("supplier_name", &R::SupplierName, o),
        json::field("supplier_reg_nr", &R::SupplierRegNr, o),
        json::field("source_licenses", &R::SourceLicenses, o),
        json::field("source_permits", &R::SourcePermits, o),
        json::field("hourly_rate", &R::HourlyRate, o),
    };
  }
};

// The counts of one back-fill run: rows found without a snapshot, snapshots
// written (built, in a dry run) and rows that failed. Processed + Failed = Total.
struct InvoiceSnapshotBackfillResult {
  int Total = 0;
  int Processed = 0;
  int Failed = 0;
};

// The names of a party's company form and bank: the first form whose id is
// the party's `company_type`, and the first bank whose code equals the
// party's `bank_id` in any letter case or whose id equals it exactly.
void resolveInvoiceSnapshotPartyNames(const std::vector<CompanyForm>& forms, const std::vector<Bank>& banks,
                                      InvoiceSnapshotParty& party);

// Whether a licence or permit ending at `date_to` is printed on a waybill of
// the reference time: always for date_to 0, else while the reference time is
// not after date_to plus three calendar months in local time (a day the
// target month lacks rolls over into the next month).
bool isInvoiceLicenseOrPermitActive(std::int64_t date_to, std::int64_t reference);

// One answer of a measuring ticket: a measured volume for one papiNet code.
struct TpAnswer {
  std::string ID;  // "new" on input asks for a new row
  std::string RouteCargoID;
  double Amount = 0;
  std::string PapinetCode;
  bool IsAccepted = false;  // false: the volume matched no assortment of the cargo
  std::string FederationID;
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using R = TpAnswer;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("route_cargo_id", &R::RouteCargoID),
        json::field("amount", &R::Amount),
        json::field("papinet_code", &R::PapinetCode),
        json::field("is_accepted", &R::IsAccepted),
        json::field("federation_id", &R::FederationID, json::omitEmpty),
        json::field("federation_name", &R::FederationName, json::omitEmpty),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
    };
  }
};

// One assortment line of a cargo as feedback sees it.
struct FeedbackAssortment {
  std::string ID;
  std::string RouteCargoID;
  std::string SpecificationID;  // "warehouse" for warehouse cargo
  std::string AttributeID;
  std::string AttributeName;  // the attribute's display name
  std::int64_t AttributeLength = 0;
  double Amount = 0;
  double AmountLoaded = 0;    // -1: not set
  double AmountAccepted = 0;  // -1: not set
  double Price = 0;
  std::string FederationID;
  std::string FederationName;
  bool IsTP = false;
  std::string PapinetCode;
  std::vector<std::string> PapinetAltCodes;
  std::string TimberCode;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using R = FeedbackAssortment;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("route_cargo_id", &R::RouteCargoID),
        json::field("specification_id", &R::SpecificationID, json::omitEmpty),
        json::field("attribute_id", &R::AttributeID, json::omitEmpty),
        json::field("attribute_name", &R::AttributeName, json::omitEmpty),
        json::field("length", &R::AttributeLength, json::omitEmpty),
        json::field("amount", &R::Amount),
        json::field("amount_loaded", &R::AmountLoaded),
        json::field("amount_accepted", &R::AmountAccepted),
        json::field("price", &R::Price),
        json::field("federation_id", &R::FederationID, json::omitEmpty),
        json::field("federation_name", &R::FederationName, json::omitEmpty),
        json::field("is_tp", &R::IsTP),
        json::field("papinet_code", &R::PapinetCode, json::omitEmpty),
        json::field("papinet_alt_codes", &R::PapinetAltCodes, json::omitEmpty),
        json::field("timber_code", &R::TimberCode, json::omitEmpty),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
    };
  }
};

// One cargo's feedback.
struct FeedbackRoute {
  std::string ID;  // filled only where the row is sent to peers
  std::string RouteID;
  std::string RouteCargoID;
  std::string LogyardID;    // "warehouse" for warehouse cargo
  std::string LogyardName;  // or the warehouse's name for warehouse cargo
  std::string WarehouseID;
  std::string WarehouseName;  // never filled
  std::string TransporterID;
  std::string DriverID;
  std::string DestinationName;  // never filled
  std::string ConsumerName;
  std::string OrganizationName;
  std::string DestinationID;
  std::string ConsumerID;
  std::string WarehouseClientID;
  std::string InvoiceNR;
  std::string ParentInvoice;
  std::optional<std::vector<FeedbackAssortment>> RouteCargoAssortments;  // always written; null when no list
  std::int64_t Date = 0;
  int Status = 0;
  std::string TduName;
  std::string TduID;
  std::vector<std::string> KvaIDs;  // in the order the service accepted them
  std::string PfID;
  std::vector<std::string> InvoiceCertificates;
  std::vector<std::string> EudrIDs;
  std::optional<InvoiceSnapshot> Snapshot;  // key `invoice_snapshot`
  bool Fotoweb = false;
  std::string FederationID;
  std::string FederationName;
  std::string ConnectedFederationID;
  std::int64_t MeasuringTicketDate = 0;
  std::vector<TpAnswer> UnmatchedKpdcEntries;
  std::int64_t ClosedAt = 0;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using R = FeedbackRoute;
    constexpr auto o = json::omitEmpty;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("route_id", &R::RouteID, o),
        json::field("route_cargo_id", &R::RouteCargoID, o),
        json::field("logyard_id", &R::LogyardID, o),
        json::field("logyard_name", &R::LogyardName, o),
        json::field("warehouse_id", &R::WarehouseID, o),
        json::field("warehouse_name", &R::WarehouseName, o),
        json::field("transporter_id", &R::TransporterID, o),
        json::field("driver_id", &R::DriverID, o),
        json::field("destination_name", &R::DestinationName, o),
        json::field("consumer_name", &R::ConsumerName, o),
        json::field("organization_name", &R::OrganizationName, o),
        json::field("destination_id", &R::DestinationID, o),
        json::field("consumer_id", &R::ConsumerID, o),
        json::field("warehouse_client_id", &R::WarehouseClientID, o),
        json::field("invoice_nr", &R::InvoiceNR, o),
        json::field("parent_invoice", &R::ParentInvoice, o),
        json::field("route_cargo_assortments", &R::RouteCargoAssortments),
        json::field("date", &R::Date, o),
        json::field("status", &R::Status),
        json::field("tdu_name", &R::TduName, o),
        json::field("tdu_id", &R::TduID, o),
        json::field("kva_ids", &R::KvaIDs, o),
        json::field("pf_id", &R::PfID, o),
        json::field("invoice_certificates", &R::InvoiceCertificates, o),
        json::field("eudr_ids", &R::EudrIDs, o),
        json::field("invoice_snapshot", &R::Snapshot, o),
        json::field("fotoweb", &R::Fotoweb, o),
        json::field("federation_id", &R::FederationID, o),
        json::field("federation_name", &R::FederationName, o),
        json::field("connected_federation_id", &R::ConnectedFederationID, o),
        json::field("measuring_ticket_date", &R::MeasuringTicketDate, o),
        json::field("unmatched_kpdc_entries", &R::UnmatchedKpdcEntries, o),
        json::field("closed_at", &R::ClosedAt, o),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
    };
  }
};

// The timber attribute of an assortment as the feedback reads find it: the
// attribute with its display name and its product's group, and the
// product's papiNet code, code and alternative papiNet codes.
struct FeedbackAttribute {
  ProductAttribute Attribute;
  std::string PapinetCode;
  std::string TimberCode;
  std::vector<std::string> PapinetAltCodes;
};

}  // namespace vd::domain
