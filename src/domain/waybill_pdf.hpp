#pragma once

// The KPDC supply addresses of an organisation, passed on to the front end
// without reading any member.

#include <vector>

#include "platform/json/fields.hpp"
#include "platform/json/value.hpp"

namespace vd::domain {

struct KpdcSupplyAddressAnswer {
  std::vector<json::Value> Addresses;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("addresses", &KpdcSupplyAddressAnswer::Addresses)};
  }
};

}  // namespace vd::domain
