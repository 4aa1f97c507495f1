#pragma once

// EUDR reference numbers of sources and warehouses beyond the record `Eudr`
// (domain/source_mirrors.hpp): the links of a source code, and the switch
// that makes a warehouse invoice's code the active one.

#include <string>
#include <tuple>
#include <vector>

#include "domain/source_mirrors.hpp"
#include "platform/json/fields.hpp"

namespace vd::domain {

// The licence and permit ids a source code is linked to, in row order.
struct EudrLinks {
  std::vector<std::string> LicenseIDs;
  std::vector<std::string> PermitIDs;
};

// Body and answer of the activity switch of a warehouse invoice's code.
struct WarehouseEudrSwitch {
  std::string WarehouseID;
  std::string ClientID;
  std::string WarehouseInvoiceID;
  bool SetActive = false;

  static constexpr auto fields() {
    using S = WarehouseEudrSwitch;
    return vd::json::FieldList{
        json::field("warehouse_id", &S::WarehouseID),
        json::field("client_id", &S::ClientID),
        json::field("warehouse_invoice_id", &S::WarehouseInvoiceID),
        json::field("set_active", &S::SetActive),
    };
  }
};

}  // namespace vd::domain
