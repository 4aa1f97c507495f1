#pragma once

// Report rows: one delivered cargo (and, after the cost split, one cargo
// assortment) of the invoice and source reports, the effective volumes of
// assortments and routes, and the split of a route's costs onto the
// assortments of one cargo.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/destinations.hpp"
#include "domain/feedback.hpp"
#include "domain/routes.hpp"
#include "domain/sources.hpp"
#include "platform/json/fields.hpp"

namespace vd::domain {

// What a report shows where the invoice snapshot lacks a value, and where a
// look-up found nothing.
inline constexpr std::string_view kReportNoWaybillData = "nav atrasti pavadzīmes dati";
inline constexpr std::string_view kReportNotFound = "Nav atrasts";
// The transporter and plate of an invoice-only route, and its destination name.
inline constexpr std::string_view kReportManualInvoice = "manual invoice";
inline constexpr std::string_view kReportManualDestination = "manual_invoice";
// The cadastre number and source type shown for warehouse cargo.
inline constexpr std::string_view kReportWarehouseCadastre = "Noliktava";
inline constexpr std::string_view kReportWarehouseSourceType = "Koklaukums";
// E-invoice states of a row.
inline constexpr std::string_view kEInvoiceSent = "IR";
inline constexpr std::string_view kEInvoiceNotMade = "Nav izveidota";
inline constexpr std::string_view kEInvoiceNone = "NAV";

struct ReportRoute {
  std::string RouteID;
  Route RouteRecord;  // never written: the route (the reports read it without its cargo)
  // Never written: SumRouteAmounts of the route with all its cargo, or its error.
  std::expected<double, std::string> RouteAmount = 0.0;
  std::string RouteStatus;
  std::string Number;
  std::string RouteCargoID;
  Source SourceRecord;                // key `source`
  SourceLogyard SourceLogyardRecord;  // key `logyard`
  std::string LogyardID;
  std::string LogyardName;
  std::string WarehouseID;
  std::string WarehouseName;
  std::string TransporterName;
  std::string DriverID;
  std::string DestinationName;
  std::string ConsumerName;
  std::string OrganizationName;
  std::string DestinationID;
  std::string ConsumerID;
  std::string WarehouseClientID;
  DestinationClient WarehouseClient;
  std::string InvoiceNR;
  std::string ParentInvoice;
  std::vector<FeedbackAssortment> RouteCargoAssortments;
  int Status = 0;
  std::string TduName;
  std::string TduID;
  std::vector<std::string> KvaIDs;
  bool ConsumerEInvoice = false;  // never written
  std::string EInvoiceStatus;
  std::string CertificatesString;
  std::vector<std::string> InvoiceCertificates;
  double DistanceTotal = 0;
  double DistanceEmpty = 0;
  double DistanceLoaded = 0;
  bool Fotoweb = false;
  std::int64_t CreatedAt = 0;  // the cargo's date
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;
  double AmountRoute = 0;
  double AmountAssortment = 0;
  double InvoicePriceM3 = 0;
  double KmEmptyPerAssortment = 0;
  double KmLoadedPerAssortment = 0;
  double EurM3 = 0;
  double EurRoute = 0;
  double EurKmLoaded = 0;
  std::string CarLicensePlate;
  double Sorting = 0;
  double Transfer = 0;
  double Idling = 0;
  double Loading = 0;
  double FotowebAmount = 0;
  double PriceChange = 0;
  double RoutePrice = 0;
  double RouteBasePrice = 0;
  std::string SourceTypeName;
  std::string SenderName;
  std::string DriverName;
  std::string CadastreNr;
  std::string SupplierName;
  std::string SupplierRegNr;
  std::string ConsumerRegNr;
  std::int64_t MeasuringDate = 0;
  // Never written; shared, as a cargo's rows all read the one snapshot.
  std::shared_ptr<const InvoiceSnapshot> Snapshot;
  // Never written: the id of the feedback row the source report read the row from.
  std::string FeedbackID;

  static constexpr auto fields() {
    using R = ReportRoute;
    constexpr auto o = json::omitEmpty;
    return vd::json::FieldList{
        json::field("route_id", &R::RouteID, o),
        json::field("route_status", &R::RouteStatus, o),
        json::field("number", &R::Number),
        json::field("route_cargo_id", &R::RouteCargoID, o),
        json::field("source", &R::SourceRecord),
        json::field("logyard", &R::SourceLogyardRecord),
        json::field("logyard_id", &R::LogyardID, o),
        json::field("logyard_name", &R::LogyardName, o),
        json::field("warehouse_id", &R::WarehouseID, o),
        json::field("warehouse_name", &R::WarehouseName, o),
        json::field("transporter_name", &R::TransporterName, o),
        json::field("driver_id", &R::DriverID, o),
        json::field("destination_name", &R::DestinationName, o),
        json::field("consumer_name", &R::ConsumerName, o),
        json::field("organization_name", &R::OrganizationName, o),
        json::field("destination_id", &R::DestinationID, o),
        json::field("consumer_id", &R::ConsumerID, o),
        json::field("warehouse_client_id", &R::WarehouseClientID, o),
        json::field("warehouse_client", &R::WarehouseClient),
        json::field("invoice_nr", &R::InvoiceNR, o),
        json::field("parent_invoice", &R::ParentInvoice, o),
        json::field("route_cargo_assortments", &R::RouteCargoAssortments),
        json::field("status", &R::Status),
        json::field("tdu_name", &R::TduName, o),
        json::field("tdu_id", &R::TduID, o),
        json::field("kva_ids", &R::KvaIDs, o),
        json::field("e_invoice_status", &R::EInvoiceStatus, o),
        json::field("certificates_string", &R::CertificatesString, o),
        json::field("invoice_certificates", &R::InvoiceCertificates, o),
        json::field("distance_total", &R::DistanceTotal, o),
        json::field("distance_empty", &R::DistanceEmpty, o),
        json::field("distance_loaded", &R::DistanceLoaded, o),
        json::field("fotoweb", &R::Fotoweb),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
        json::field("amount_route", &R::AmountRoute),
        json::field("amount_assortment", &R::AmountAssortment),
        json::field("invoice_price_m3", &R::InvoicePriceM3),
        json::field("km_empty_per_assortment", &R::KmEmptyPerAssortment),
        json::field("km_loaded_per_assortment", &R::KmLoadedPerAssortment),
        json::field("eur_m3", &R::EurM3),
        json::field("eur_route", &R::EurRoute),
        json::field("eur_km_loaded", &R::EurKmLoaded),
        json::field("car_license_plate", &R::CarLicensePlate, o),
        json::field("sorting", &R::Sorting),
        json::field("transfer", &R::Transfer),
        json::field("idling", &R::Idling),
        json::field("loading", &R::Loading),
        json::field("fotoweb_amount", &R::FotowebAmount),
        json::field("price_change", &R::PriceChange),
        json::field("route_price", &R::RoutePrice),
        json::field("route_base_price", &R::RouteBasePrice),
        json::field("source_type_name", &R::SourceTypeName, o),
        json::field("sender_name", &R::SenderName, o),
        json::field("driver_name", &R::DriverName, o),
        json::field("cadastre_nr", &R::CadastreNr, o),
        json::field("supplier_name", &R::SupplierName, o),
        json::field("supplier_reg_nr", &R::SupplierRegNr, o),
        json::field("consumer_reg_nr", &R::ConsumerRegNr, o),
        json::field("measuring_date", &R::MeasuringDate, o),
    };
  }
};

// ---- effective volumes (-1 in amount_loaded / amount_accepted: not set)

// Whether a line's volumes lie within their bound; a read leaves out a line
// beyond it (stored before writes were bounded, or a peer's), from its sums
// and its rows.
bool ReportLineWithinBounds(const FeedbackAssortment& a);

// One assortment's volume: accepted, else loaded, else the planned amount;
// "invalid assortment state: ..." for a negative value other than -1.
std::expected<double, std::string> GetAssortmentAmount(const FeedbackAssortment& a);
// The sum over the lines of accepted, else loaded volumes (planned volumes
// count 0); the first invalid line ends it with the same error.
std::expected<double, std::string> SumAssortmentsAmount(const std::vector<FeedbackAssortment>& lines);
// The same over every line of every cargo of the route; a route without
// cargo is 0 with a warning line.
std::expected<double, std::string> SumRouteAmounts(const Route& route);
// minutes × rate ÷ amounts × amount, left to right; 0 (and a line) when
// amounts is 0.
double GetTransportReportMinEur(double minutes, double rate, double amount, double amounts);

// ---- the cost split of one cargo

// What the split of one cargo needs beyond its row, found by the caller.
struct CargoCostContext {
  std::string DestinationName;        // after the snapshot's name has been applied
  bool DestinationEInvoice = false;   // the destination's printables hold "support": true
  double RouteVolume = 0;             // V
  double CargoVolume = 0;             // C
  double RatePerMinute = 0;           // r = H ÷ 60
  DestinationClient WarehouseClient;  // the record found for warehouse cargo
  std::string TransporterName;
  bool InvoiceReportLines = true;  // the invoice report's own diagnostic lines
};

// Whether the destination's printables hold "support": true.
bool DestinationSupportsEInvoice(const Destination& d);
// The transporter shown for the row (invoice-only route, subcontractor,
// carrier, else the no-data text).
std::string ReportTransporterName(const ReportRoute& row);

// Makes one output row per assortment of the cargo, in order, and hands each
// to `emit` as soon as it is made (without the input's snapshot). An assortment whose volume is invalid
// stops the cargo there (its earlier rows stay emitted); the error is
// answered after its line was written. The
// per-line "[DEBUG]" lines are written at the debug level only.
std::expected<void, std::string> SplitCargoCosts(const ReportRoute& in, const CargoCostContext& ctx,
                                                 const std::function<void(ReportRoute&&)>& emit);

// ---- the fields the reads fill from the snapshot and the route

// "Slēgts", "Pabeigts" or "Aktīvs".
std::string_view ReportRouteStatus(const Route& r);
// The row's logyard name and plate from its snapshot (and the route's car).
void FillReportSnapshotNames(ReportRoute& row);

}  // namespace vd::domain
