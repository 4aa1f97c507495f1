#pragma once

// The ShipmentStatus document of a cargo, from the values its sender gathered.

#include <cstdint>
#include <string>

#include "app/papinet_frame.hpp"

namespace vd::app {

// The values one ShipmentStatus is filled from.
struct ShipmentStatusValues {
  std::string status;
  papinet::LocalTime now;  // the issue date and the event date
  std::int64_t year = 0;
  std::string waybill;
  std::string route4;
  std::string own_global_id;
  std::string customer_global_id;
  std::string supplier_party;
  std::string matrix;
};

// The SOAP envelope holding the ShipmentStatus, as text: a line break, no
// XML declaration. Every value is escaped; characters XML cannot carry are
// dropped.
std::string ShipmentStatusDocument(const ShipmentStatusValues& v);

}  // namespace vd::app
