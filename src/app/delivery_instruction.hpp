#pragma once

// The DeliveryInstruction document of a cargo: one sequence per origin
// sequence, each with the delivery leg and one line item per cargo line.

#include <cstdint>
#include <string>
#include <vector>

#include "app/cargo_origin.hpp"
#include "app/delivery_leg.hpp"

namespace vd::app {

// One cargo line: its planned and loaded volumes and the first papiNet code
// of its group.
struct InstructionLine {
  double amount = 0;
  std::string code;
  double loaded = 0;
};

struct InstructionValues {
  std::string status;  // "Original" or "Cancelled"
  std::int64_t year = 0;
  std::string waybill;
  std::string route4;
  std::string user_name;
  std::string driver_name;
  std::string customer_global_id;
  std::string matrix;
  std::vector<InstructionLine> lines;
  LegValues leg;  // `leg.now` is the issue date
};

// The SOAP envelope holding the DeliveryInstruction, as text: a line break,
// no XML declaration. Needs at least one sequence in `origin`.
std::string DeliveryInstructionDocument(const InstructionValues& v, const CargoOrigin& origin);

// DeliveryMessage `index` (0-based) of the cargo, as text: the XML
// declaration, the message with the leg of that sequence and the loaded
// volumes divided by the number of sequences, a closing line break.
std::string DeliveryMessageDocument(const InstructionValues& v, const CargoOrigin& origin, std::size_t index);

}  // namespace vd::app
