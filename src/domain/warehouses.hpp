#pragma once

// A client's stock at a warehouse destination: incoming invoices with their
// lines, certificate links and EUDR number; the felling permits and
// licences filed with an invoice; and the stock balance per assortment.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/certificates.hpp"
#include "domain/permits.hpp"
#include "domain/source_mirrors.hpp"
#include "platform/json/fields.hpp"

namespace vd::domain {

// One invoice line (a row of `warehouse_forwards`). Amount and price are
// kept as text.
struct Attribute {
  std::string ID;
  std::string WarehouseID;
  std::string ClientID;
  std::string WarehouseInvoiceID;
  std::string AttributeID;
  std::string Amount;
  std::string Price;
  std::string Notes;
  std::string CreatedBy;
  std::string RouteCargoID;
  std::string FederationID;  // never stored: set on lines a peer hands on
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using A = Attribute;
    return vd::json::FieldList{
        json::field("id", &A::ID),
        json::field("warehouse_id", &A::WarehouseID),
        json::field("client_id", &A::ClientID),
        json::field("warehouse_invoice_id", &A::WarehouseInvoiceID),
        json::field("attribute_id", &A::AttributeID),
        json::field("amount", &A::Amount),
        json::field("price", &A::Price),
        json::field("notes", &A::Notes),
        json::field("created_by", &A::CreatedBy),
        json::field("route_cargo_id", &A::RouteCargoID),
        json::field("federation_id", &A::FederationID, json::omitEmpty),
        json::field("federation_name", &A::FederationName, json::omitEmpty),
        json::field("created_at", &A::CreatedAt),
        json::field("updated_at", &A::UpdatedAt),
        json::field("deleted_at", &A::DeletedAt),
    };
  }
};

// The body of a new invoice.
struct WarehouseInvoiceRequest {
  std::string InvoiceID;
  std::string InvoiceNr;
  std::string WarehouseID;
  std::string ClientID;
  std::vector<Attribute> Attributes;
  std::int64_t Date = 0;
  std::string SellerID;
  std::vector<std::string> Certificates;
  std::string EudrNr;
  double EudrAmount = 0;

  static constexpr auto fields() {
    using R = WarehouseInvoiceRequest;
    return vd::json::FieldList{
        json::field("invoice_id", &R::InvoiceID, json::omitEmpty),
        json::field("invoice_nr", &R::InvoiceNr),
        json::field("warehouse_id", &R::WarehouseID),
        json::field("client_id", &R::ClientID),
        json::field("attributes", &R::Attributes),
        json::field("date", &R::Date),
        json::field("seller_id", &R::SellerID),
        json::field("certificates", &R::Certificates),
        json::field("eudr_nr", &R::EudrNr, json::omitEmpty),
        json::field("eudr_amount", &R::EudrAmount, json::omitEmpty),
    };
  }
};

// An invoice as answered and listed: a stored one, or one derived from a
// route cargo by the warehouse data view.
struct IncomingInvoice {
  std::string ID;
  std::string DestinationID;  // column `warehouse_id` of a stored invoice
  std::string InvoiceNr;
  std::int64_t Date = 0;
  std::string SellerID;
  std::string SourceID;
  std::optional<std::vector<Certificate>> Certificates;  // null when none were read
  std::string FederationID;
  std::string FederationName;
  bool ManuallyCreated = false;
  bool Incoming = false;
  std::string EudrNr;
  double EudrAmount = 0;
  std::optional<bool> IsActive;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using I = IncomingInvoice;
    return vd::json::FieldList{
        json::field("id", &I::ID),
        json::field("destination_id", &I::DestinationID),
        json::field("invoice_nr", &I::InvoiceNr),
        json::field("date", &I::Date),
        json::field("seller_id", &I::SellerID),
        json::field("source_id", &I::SourceID),
        json::field("certificates", &I::Certificates),
        json::field("federation_id", &I::FederationID, json::omitEmpty),
        json::field("federation_name", &I::FederationName, json::omitEmpty),
        json::field("manually_created", &I::ManuallyCreated, json::omitEmpty),
        json::field("incoming", &I::Incoming),
        json::field("eudr_nr", &I::EudrNr, json::omitEmpty),
        json::field("eudr_amount", &I::EudrAmount, json::omitEmpty),
        json::field("is_active", &I::IsActive, json::omitEmpty),
        json::field("created_at", &I::CreatedAt),
        json::field("updated_at", &I::UpdatedAt),
        json::field("deleted_at", &I::DeletedAt),
    };
  }
};

// A felling permit filed with a warehouse invoice.
struct WarehousePermit {
  std::string ID;
  std::string WarehouseID;
  std::string ClientID;
  std::string WarehouseInvoiceID;
  std::string PermitNr;
  std::string County;
  std::string Parish;
  std::string CadastreNr;
  std::string Property;
  std::int64_t DateFrom = 0;
  std::int64_t DateTo = 0;
  std::string FileID;
  std::string FileDisplayName;  // never stored: the file record's name
  std::string FederationID;
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using P = WarehousePermit;
    return vd::json::FieldList{
        json::field("id", &P::ID),
        json::field("warehouse_id", &P::WarehouseID),
        json::field("client_id", &P::ClientID),
        json::field("warehouse_invoice_id", &P::WarehouseInvoiceID),
        json::field("permit_nr", &P::PermitNr),
        json::field("county", &P::County),
        json::field("parish", &P::Parish),
        json::field("cadastre_nr", &P::CadastreNr),
        json::field("property", &P::Property),
        json::field("date_from", &P::DateFrom),
        json::field("date_to", &P::DateTo),
        json::field("file_id", &P::FileID),
        json::field("file_display_name", &P::FileDisplayName),
        json::field("federation_id", &P::FederationID, json::omitEmpty),
        json::field("federation_name", &P::FederationName, json::omitEmpty),
        json::field("created_at", &P::CreatedAt),
        json::field("updated_at", &P::UpdatedAt),
        json::field("deleted_at", &P::DeletedAt),
    };
  }
};

// A felling licence filed with a warehouse invoice.
struct WarehouseLicense {
  std::string ID;
  std::string WarehouseID;
  std::string ClientID;
  std::string WarehouseInvoiceID;
  std::string LicenseNr;
  std::string Forestry;
  std::string ForestryDepartment;
  std::optional<std::vector<Cadastre>> Cadastres;  // stored as JSON text; null when never given
  std::int64_t DateFrom = 0;
  std::int64_t DateTo = 0;
  std::string FileID;
  std::string FileDisplayName;  // never stored: the file record's name
  std::string FederationID;
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using L = WarehouseLicense;
    return vd::json::FieldList{
        json::field("id", &L::ID),
        json::field("warehouse_id", &L::WarehouseID),
        json::field("client_id", &L::ClientID),
        json::field("warehouse_invoice_id", &L::WarehouseInvoiceID),
        json::field("license_nr", &L::LicenseNr),
        json::field("forestry", &L::Forestry),
        json::field("forestry_department", &L::ForestryDepartment),
        json::field("cadastres", &L::Cadastres),
        json::field("date_from", &L::DateFrom),
        json::field("date_to", &L::DateTo),
        json::field("file_id", &L::FileID),
        json::field("file_display_name", &L::FileDisplayName),
        json::field("federation_id", &L::FederationID, json::omitEmpty),
        json::field("federation_name", &L::FederationName, json::omitEmpty),
        json::field("created_at", &L::CreatedAt),
        json::field("updated_at", &L::UpdatedAt),
        json::field("deleted_at", &L::DeletedAt),
    };
  }
};

// One line of a stock balance: in minus out, in cubic metres.
struct AssortmentGroup {
  std::string AttributeID;
  double Balance = 0;
  std::string FullName;

  static constexpr auto fields() {
    using G = AssortmentGroup;
    return vd::json::FieldList{
        json::field("attribute_id", &G::AttributeID),
        json::field("balance", &G::Balance),
        json::field("full_name", &G::FullName),
    };
  }
};

// A peer's answer of a warehouse's invoices for one client.
struct WarehouseInvoicesAnswer {
  std::vector<IncomingInvoice> IncomingInvoices;
  std::vector<Eudr> EudrCodes;
  std::string FederationID;
  std::string FederationName;

  static constexpr auto fields() {
    using A = WarehouseInvoicesAnswer;
    return vd::json::FieldList{
        json::field("eudr", &A::EudrCodes),
        json::field("federation_id", &A::FederationID),
        json::field("federation_name", &A::FederationName),
        json::field("incomingInvoice", &A::IncomingInvoices),
    };
  }
};

// A peer's answer of one invoice's lines.
struct WarehouseAssortmentAnswer {
  std::vector<Attribute> Attributes;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("attribute", &WarehouseAssortmentAnswer::Attributes)};
  }
};

// ---- the reads of stock balances, for many warehouse clients at once

// A warehouse and one of its clients.
struct StockPair {
  std::string WarehouseID;
  std::string ClientID;
  auto operator<=>(const StockPair&) const = default;
};

// Which cargo of completed routes a stock read gives: delivered to the
// warehouse for the client (as consumer), the part of that loaded at another
// warehouse, or loaded out of the client's stock at the warehouse.
enum class StockCargo { Delivered, FromWarehouse, Out };

// One live line of such a cargo with the cargo's pair and date; a cargo
// without a live line gives one entry with an empty LineID.
struct StockLine {
  StockPair Pair;
  std::string CargoID;
  std::string CargoFederationID;  // mirror cargo: its stamp
  std::int64_t Date = 0;
  std::string LineID;
  std::string SpecificationID;
  std::string AttributeID;
  double AmountLoaded = -1;
  double AmountAccepted = -1;
};

// One line of an invoice of a pair as typed, with the invoice's creation
// time; an invoice without lines gives one entry with an empty LineID. An
// invoice comes once per live EUDR code row it has (once when it has none).
struct StockInvoiceLine {
  StockPair Pair;
  std::string InvoiceID;
  std::int64_t CreatedAt = 0;
  std::string LineID;
  std::string AttributeID;
  std::string Amount;
};

// A number typed by a person: blanks around it and inside it are ignored
// and a decimal comma reads as a point; an empty text is 0. A text that
// does not read fails with `invalid number "<text>": <reason>`.
std::expected<double, std::string> toFloat64(std::string_view typed);

// A number in its shortest text that reads back exactly ("12.5", "3").
std::string ShortestNumber(double value);

// The volume a cargo assortment moved: accepted unless not set (-1), else
// loaded; neither set moves nothing.
double MovedAmount(double amount_loaded, double amount_accepted);

}  // namespace vd::domain
