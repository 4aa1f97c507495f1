#pragma once

// Waybill numbers: the departments' number series and the company-wide
// settings, the user's request for a cargo's number, the request sent to the
// peer that owns a cargo's origin, and that peer's answer.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json/fields.hpp"

namespace vd::domain {

// The departments' series rows are filed under this word instead of a
// department id when they are the company's own; reads file them under the
// company's id.
inline constexpr std::string_view kCompanySeriesDepartment = "companyCredentials";

// The answer to a number that could not be drawn or stored.
inline constexpr std::string_view kInvoiceNumberNotIssued = "Neizdevās piešķirt pavadzīmes numuru";

// One department's waybill number series. DepartmentName, Example and the
// federation stamp are not stored: the reads fill them.
struct InvoiceNumbering {
  std::string ID;
  std::string Prefix;
  std::string Suffix;
  std::string NumberStart;
  std::string NumberEnd;
  std::string CurrentNumber;
  std::string DepartmentID;
  std::string DepartmentName;
  bool MotherDepartment = false;
  std::string Example;
  std::int64_t EndDate = 0;
  std::string FederationID;
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using R = InvoiceNumbering;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("prefix", &R::Prefix),
        json::field("suffix", &R::Suffix),
        json::field("number_start", &R::NumberStart),
        json::field("number_end", &R::NumberEnd),
        json::field("current_number", &R::CurrentNumber),
        json::field("department_id", &R::DepartmentID),
        json::field("department_name", &R::DepartmentName),
        json::field("mother_department", &R::MotherDepartment),
        json::field("example", &R::Example),
        json::field("end_date", &R::EndDate),
        json::field("federation_id", &R::FederationID, json::omitEmpty),
        json::field("federation_name", &R::FederationName, json::omitEmpty),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
    };
  }
};

// The one company-wide row of waybill settings.
struct InvoiceSettings {
  std::string ID;
  bool MotherDepartmentInvoices = false;
  bool AllowJoinInvoices = false;
  std::int64_t UpdatedAt = 0;

  static constexpr auto fields() {
    using R = InvoiceSettings;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("mother_department_invoices", &R::MotherDepartmentInvoices),
        json::field("allow_join_invoices", &R::AllowJoinInvoices),
        json::field("updated_at", &R::UpdatedAt),
    };
  }
};

// A server's own series listing as peers ask for it.
struct InvoiceNumberingAnswer {
  std::vector<InvoiceNumbering> Rows;

  static constexpr auto fields() {
    using R = InvoiceNumberingAnswer;
    return vd::json::FieldList{json::field("invoiceNumbering", &R::Rows)};
  }
};

// The body of the user's request. The origin is read from the stored cargo;
// the client goes to a peer when the cargo names none.
struct GenerateInvoiceNumberRequest {
  std::string CargoID;
  std::string LogyardID;
  std::string WarehouseID;
  std::string ClientID;

  static constexpr auto fields() {
    using R = GenerateInvoiceNumberRequest;
    return vd::json::FieldList{json::field("CargoID", &R::CargoID), json::field("LogyardID", &R::LogyardID),
                               json::field("WarehouseID", &R::WarehouseID), json::field("ClientID", &R::ClientID)};
  }
};

// Sent to the peer that owns the cargo's origin; `server_id` is that peer's federation id.
struct InvoiceNumberRequest {
  std::string CargoID;
  std::string LogyardID;
  std::string WarehouseID;
  std::string ClientID;
  std::string ServerID;

  static constexpr auto fields() {
    using R = InvoiceNumberRequest;
    return vd::json::FieldList{json::field("cargo_id", &R::CargoID), json::field("logyard_id", &R::LogyardID),
                               json::field("warehouse_id", &R::WarehouseID), json::field("client_id", &R::ClientID),
                               json::field("server_id", &R::ServerID)};
  }
};

struct FederationInvoiceResponse {
  std::string Invoice;

  static constexpr auto fields() {
    using R = FederationInvoiceResponse;
    return vd::json::FieldList{json::field("invoice", &R::Invoice)};
  }
};

}  // namespace vd::domain
