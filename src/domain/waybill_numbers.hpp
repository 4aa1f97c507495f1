#pragma once

// Waybill numbers: the user's request for a cargo's number, the request sent
// to the peer that owns a cargo's origin, and that peer's answer.

#include <string>
#include <tuple>

#include "platform/json/fields.hpp"

namespace vd::domain {

// The body of the user's request; only the cargo id is used (the origin is
// read from the stored cargo).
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
