#pragma once

// Truck routes: a route carries cargo, each cargo one load under one
// waybill from one loading place to one destination, split into assortment
// lines with the planned, loaded and accepted volume in cubic metres.
// Also the route number forms, the status and crane words, and the reading
// of a waypoint element.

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

// A JSON object the client sends and gets back unchanged, never read inside
// (a route's planned road, a waypoint element). Null when absent. Members are
// kept sorted by key at every depth, the order every free object is written in.
struct FreeObject {
  json::Value Data;

  json::Value toJsonValue() const { return Data; }
  std::expected<void, std::string> fromJsonValue(const json::Value& v);
  bool isJsonEmpty() const { return Data.isNull(); }
};

// Placeholders that mark an invoice-only route and its cargo.
inline constexpr std::string_view kInvoiceOnlyCarID = "car_id";
inline constexpr std::string_view kInvoiceOnlyRateID = "rate_id";
inline constexpr std::string_view kInvoiceOnlyDestinationID = "destination_id";
// The logyard and specification of cargo loaded at a warehouse.
inline constexpr std::string_view kWarehouseCargo = "warehouse";
// The waybill number of a cargo that has none yet.
inline constexpr std::string_view kInvoiceNotSet = "not-set";

// One assortment line of a cargo. -1 in `amount_loaded` / `amount_accepted`
// means not set.
struct RouteCargoAssortment {
  std::string ID;
  std::string RouteCargoID;  // column `cargo_id`
  std::string SpecificationID;
  std::string AttributeID;
  double Amount = 0;
  double AmountLoaded = 0;
  double AmountAccepted = 0;
  double Price = 0;
  std::string FederationID;  // the mirror stamp, on lines read from the mirror
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using R = RouteCargoAssortment;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("route_cargo_id", &R::RouteCargoID),
        json::field("specification_id", &R::SpecificationID),
        json::field("attribute_id", &R::AttributeID, json::omitEmpty),
        json::field("amount", &R::Amount),
        json::field("amount_loaded", &R::AmountLoaded),
        json::field("amount_accepted", &R::AmountAccepted),
        json::field("price", &R::Price),
        json::field("federation_id", &R::FederationID, json::omitEmpty),
        json::field("federation_name", &R::FederationName, json::omitEmpty),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
    };
  }
};

// One load of a route.
struct RouteCargo {
  std::string ID;
  std::string RouteID;
  std::string LogyardID;    // "warehouse" for warehouse cargo
  std::string WarehouseID;  // the warehouse destination of warehouse cargo
  std::string DestinationID;
  std::string ConsumerID;
  std::string WarehouseClientID;
  std::string InvoiceNR;      // "not-set" until a number is issued
  std::string ParentInvoice;  // the waybill this cargo travels under, if any
  std::int64_t Date = 0;
  bool Fotoweb = false;
  std::optional<std::vector<RouteCargoAssortment>> RouteCargoAssortments;  // the live lines; null when none
  double Price = 0;          // the share of the route price, filled by the route reads
  std::string FederationID;  // the mirror stamp, on cargo read from the mirror
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using R = RouteCargo;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("route_id", &R::RouteID),
        json::field("logyard_id", &R::LogyardID),
        json::field("warehouse_id", &R::WarehouseID),
        json::field("destination_id", &R::DestinationID),
        json::field("consumer_id", &R::ConsumerID),
        json::field("warehouse_client_id", &R::WarehouseClientID),
        json::field("invoice_nr", &R::InvoiceNR),
        json::field("parent_invoice", &R::ParentInvoice),
        json::field("date", &R::Date),
        json::field("fotoweb", &R::Fotoweb),
        json::field("route_cargo_assortments", &R::RouteCargoAssortments),
        json::field("price", &R::Price),
        json::field("federation_id", &R::FederationID, json::omitEmpty),
        json::field("federation_name", &R::FederationName, json::omitEmpty),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
    };
  }
};

// One truck trip. `number` is stored as YYYYMMDD-NNNN and shown by the reads
// in its display form; a draft is a stored route with `draft` set.
struct Route {
  std::string ID;
  std::string CarID;
  std::string RateID;
  std::string Number;
  std::int64_t Date = 0;
  std::string Notes;
  std::string DriverNotes;
  std::string Desc;  // never stored: built by the route list
  bool Available = false;
  bool Completed = false;
  bool Canceled = false;
  bool CorrectionRequred = false;
  FreeObject RouteData;                              // key `route`
  std::optional<std::vector<FreeObject>> Waypoints;  // null when absent
  std::optional<std::vector<RouteCargo>> Cargo;      // key `route_cargo`, never stored: the live cargo, null when none
  double BasePrice = 0;
  double PricePerKm = 0;  // column `price_per_km_empty`
  double PricePerKmLoaded = 0;
  double Price = 0;
  double PriceChange = 0;
  double FuelPrice = 0;
  std::string TransporterID;
  std::string DriverID;
  bool Trailer = false;
  std::string TrailerID;
  double SortingMinutes = 0;
  double IdlingMinutes = 0;
  double TransferMinutes = 0;
  double LoadingMinutes = 0;
  double FotowebMinutes = 0;
  double DistanceTotal = 0;
  double DistanceEmpty = 0;
  double DistanceLoaded = 0;
  std::string CarLicensePlate;  // this and the next three: filled by the reads, never stored
  std::string CarCrane;
  std::string RateName;
  std::string Status;
  std::string UserID;
  std::string FederationID;  // a peer's route read from the mirror
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;
  std::int64_t ClosedAt = 0;  // above 0: closed
  bool Draft = false;

  static constexpr auto fields() {
    using R = Route;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("car_id", &R::CarID),
        json::field("rate_id", &R::RateID),
        json::field("number", &R::Number),
        json::field("date", &R::Date),
        json::field("notes", &R::Notes),
        json::field("driver_notes", &R::DriverNotes),
        json::field("desc", &R::Desc, json::omitEmpty),
        json::field("available", &R::Available),
        json::field("completed", &R::Completed),
        json::field("canceled", &R::Canceled),
        json::field("correction_requred", &R::CorrectionRequred),
        json::field("route", &R::RouteData),
        json::field("waypoints", &R::Waypoints),
        json::field("route_cargo", &R::Cargo),
        json::field("base_price", &R::BasePrice),
        json::field("price_per_km", &R::PricePerKm),
        json::field("price_per_km_loaded", &R::PricePerKmLoaded),
        json::field("price", &R::Price),
        json::field("price_change", &R::PriceChange),
        json::field("fuel_price", &R::FuelPrice),
        json::field("transporter_id", &R::TransporterID),
        json::field("driver_id", &R::DriverID, json::omitEmpty),
        json::field("trailer", &R::Trailer),
        json::field("trailer_id", &R::TrailerID, json::omitEmpty),
        json::field("sorting_minutes", &R::SortingMinutes),
        json::field("idling_minutes", &R::IdlingMinutes),
        json::field("transfer_minutes", &R::TransferMinutes),
        json::field("loading_minutes", &R::LoadingMinutes),
        json::field("fotoweb_minutes", &R::FotowebMinutes),
        json::field("distance_total", &R::DistanceTotal),
        json::field("distance_empty", &R::DistanceEmpty),
        json::field("distance_loaded", &R::DistanceLoaded),
        json::field("car_license_plate", &R::CarLicensePlate, json::omitEmpty),
        json::field("car_crane", &R::CarCrane, json::omitEmpty),
        json::field("rate_name", &R::RateName, json::omitEmpty),
        json::field("status", &R::Status, json::omitEmpty),
        json::field("user_id", &R::UserID, json::omitEmpty),
        json::field("federation_id", &R::FederationID, json::omitEmpty),
        json::field("federation_name", &R::FederationName, json::omitEmpty),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
        json::field("closed_at", &R::ClosedAt),
        json::field("draft", &R::Draft),
    };
  }
};

// ---- route numbers

// The stored form of a number: "%04d%02d%02d-%04d" (the counter grows past
// four digits after 9999).
std::string RouteNumber(int year, int month, int day, std::uint64_t counter);
// The month prefix "%04d%02d" that every number of that month begins with.
std::string RouteNumberMonthPrefix(int year, int month);

// The display form DDMM-NNNN of a stored number (every digit of the counter
// is kept), or nullopt when the text is not of the stored form.
std::optional<std::string> RouteNumberDisplay(std::string_view stored);

// What a read shows for a number that is not of the stored form.
inline constexpr std::string_view kInvalidRouteNumber = "Invalid Format";

// ---- status and crane words

inline constexpr std::string_view kRouteStatusDraft = "Sagatave";
inline constexpr std::string_view kRouteStatusClosed = "Slēgts";
inline constexpr std::string_view kRouteStatusCompleted = "Pabeigts";
inline constexpr std::string_view kRouteStatusCanceled = "Atcelts";
inline constexpr std::string_view kRouteStatusActive = "Aktīvs";

// The status word of a route, the first that applies of draft, closed (only
// when `closed_counts`), completed, canceled, else active.
std::string_view RouteStatusWord(const Route& r, bool closed_counts);

// "Jā" for a car with a crane, else "Nē".
std::string_view CraneWord(bool crane);

// ---- waypoints

// What a waypoint element refers to: a logyard (a `loading_places` object with
// a non-empty text `id`, which wins), else a destination (the same under
// `destinations`), else nothing.
struct WaypointRef {
  enum class Kind { None, Logyard, Destination };
  Kind kind = Kind::None;
  std::string id;
};
WaypointRef ReadWaypoint(const json::Value& element);

}  // namespace vd::domain
