#pragma once

// The delivery leg of one sequence of a cargo's delivery documents (the same
// leg stands in the DeliveryInstruction sequence and in the DeliveryMessage
// of that sequence) and the vehicle block it carries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cargo_origin.hpp"
#include "app/papinet_frame.hpp"
#include "domain/routes.hpp"

namespace vd::app {

struct VehicleValues {
  std::string truck_plate;
  std::optional<std::string> trailer_plate;  // only when the route has a trailer
  std::string unit_id;                       // the KPDC transport unit
};

// `TransportVehicleCharacteristics` under `parent`.
void AddVehicleBlock(const papinet::Element& parent, const VehicleValues& v);

struct LegValues {
  papinet::LocalTime now;
  std::string own_global_id;
  VehicleValues vehicle;
  std::string route_name;
  std::string route_comment;
  double distance_total = 0;
  std::int64_t destination_kpdc = 0;
  double destination_lat = 0;
  double destination_lng = 0;
};

// The route's description: the names of the waypoints that refer to a
// logyard or a destination, in order, joined by " - ", at most 250
// characters. Each counted name is printed on standard output.
std::string RouteComment(const std::optional<std::vector<domain::FreeObject>>& waypoints);

// The `DeliveryLeg` of sequence `index` (0-based) of `origin` under `parent`.
void AddDeliveryLeg(const papinet::Element& parent, const LegValues& v, const CargoOrigin& origin, std::size_t index);

}  // namespace vd::app
