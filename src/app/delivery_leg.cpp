/*
 * Writes the DeliveryLeg of one origin sequence with its vehicle block, and makes the text for a
 * route's comment. RouteComment runs apart from the element builders; LegValues::route_comment is
 * the field that AddDeliveryLeg copies into the Route element. AddDeliveryLeg takes the sequence
 * code and the cadastre entry by index from CargoOrigin, and everything else is the same for each
 * sequence of a cargo. Elements are added in document order, with "_" where no value is given.
 */
#include "app/delivery_leg.hpp"

#include <cstdio>
#include <string>

namespace vd::app {

namespace detail_delivery_leg {

// A date at midnight local time, for the validity range of a resource document.
void addDay(const papinet::Element& parent, std::int64_t at) {
  // The value is taken as a time_t. Only the clock fields are cleared, so 14:37:20 becomes
  // 00:00:00 on the same local day.
  papinet::LocalTime day = papinet::Local(static_cast<std::time_t>(at));
  day.hour = day.minute = day.second = 0;
  papinet::AddDateTime(parent, day);
}

// Returns MapCoordinates without its Coordinates, because the callers differ in the format
// attributes they put there.
papinet::Element mapCoordinates(const papinet::Element& parent) {
  return parent.add("MapCoordinates").attr("MapReferenceSystem", "WGS84").attr("MapCoordinateType", "LatLong");
}

}  // namespace detail_delivery_leg

namespace ddl = detail_delivery_leg;

// No list gives an empty text, the same as a list in which no waypoint counts.
std::string RouteComment(const std::optional<std::vector<domain::FreeObject>>& waypoints) {
  std::string comment;
  bool any = false;
  if (waypoints) {
    for (const domain::FreeObject& point : *waypoints) {
      // Waypoints that refer to nothing are passed over before the name is read, so they add
      // neither a name nor a separator.
      if (domain::ReadWaypoint(point.Data).kind == domain::WaypointRef::Kind::None) continue;
      std::string name;
      if (const json::Value* props = point.Data.find("properties")) {
        // A name that is absent or not a JSON string leaves an empty one, and the waypoint still
        // counts.
        if (const json::Value* n = props->find("name"); n != nullptr && n->asString() != nullptr) name = *n->asString();
      }
      std::printf("waypoint name: '%s'\n", name.c_str());
      // The flag, not the length of the comment so far, decides on the separator, since a first
      // name may be empty: "A", "" and "B" give "A -  - B".
      if (any) comment += " - ";
      comment += name;
      any = true;
    }
  }
  // The cut comes after the joining, so a long route can end inside a name.
  return papinet::CutCodePoints(comment, 250);
}

void AddVehicleBlock(const papinet::Element& parent, const VehicleValues& v) {
  const papinet::Element block = parent.add("TransportVehicleCharacteristics");
  block.add("TransportVehicleCode", v.truck_plate).attr("Agency", "Other");
  // Without a trailer the whole equipment element is left out; a plate that is present but empty
  // still writes it.
  if (v.trailer_plate) {
    const papinet::Element equipment = block.add("TransportVehicleEquipment");
    equipment.add("TransportVehicleEquipmentCode", *v.trailer_plate).attr("Agency", "Other");
    equipment.add("TransportVehicleEquipmentDescription", "Piekabe");
  }
  block.add("TransportVehicleIdentifier", v.unit_id);
}

void AddDeliveryLeg(const papinet::Element& parent, const LegValues& v, const CargoOrigin& origin, std::size_t index) {
  // at() throws std::out_of_range for a bad index, and does so before the parent gets a leg.
  const std::string& sequence = origin.sequences.at(index);
  const papinet::Element leg = parent.add("DeliveryLeg")
                                   .attr("DeliveryModeType", "Deliver")
                                   .attr("DeliveryLegType", "Fixed")
                                   .attr("EventType", "Current")
                                   .attr("LegStageType", "MainCarriage")
                                   .attr("TransportContextType", "Normal");
  leg.add("DeliveryLegSequenceNumber", "1");

  const papinet::Element from = leg.add("DeliveryOrigin").attr("IsOptionalDeliveryOrigin", "No");
  papinet::AddDateTime(from, v.now);
  const papinet::Element address = from.add("LocationParty").attr("PartyType", "Other").add("NameAddress");
  address.add("Name1", origin.location_name);
  // An empty code line drops Address1 only; the later address lines keep their numbers.
  if (!origin.location_code_line.empty()) address.add("Address1", origin.location_code_line);
  address.add("Address2", origin.location_name);
  address.add("Address3", sequence);
  address.add("Address4", origin.county);
  // cadastre_info may be shorter than sequences: with three sequences and two entries, index 2
  // writes "_".
  address.add("County", index < origin.cadastre_info.size() ? origin.cadastre_info[index] : "_");
  address.add("StateOrProvince", origin.parish);

  const papinet::Element point = from.add("SupplyPoint");
  point.add("SupplyPointCode", sequence).attr("Agency", "Other");
  point.add("SupplyPointDescription", "_");
  ddl::mapCoordinates(point)
      .add("Coordinates", papinet::Coordinates(origin.latitude, origin.longitude))
      .attr("CoordinateFormatType", "XY")
      .attr("CoordinateDisplayOrder", "1");
  const papinet::Element traits = point.add("SupplyPointCharacteristics");
  const papinet::Element property = traits.add("SupplyPointProperty");
  property.add("SupplyPointPropertyCode", "_").attr("Agency", "Other");
  property.add("SupplyPointPropertyDescription", "_");
  traits.add("QuantityInformation")
      .add("Quantity")
      .attr("QuantityType", "Volume")
      .add("Value", "0.00")
      .attr("UOM", "CubicMeter");
  const papinet::Element map_point = traits.add("MapPoint");
  map_point.add("MapPointName", "_");
  ddl::mapCoordinates(map_point)
      .add("Coordinates", "_")
      .attr("CoordinateFormatType", "Degrees")
      .attr("CoordinateDisplayOrder", "1");

  const papinet::Element carrier = leg.add("CarrierParty");
  carrier.add("PartyIdentifier", v.own_global_id).attr("PartyIdentifierType", "papiNetGlobalPartyIdentifier");
  carrier.add("NameAddress").add("Name1", "_");
  carrier.add("CommonContact").attr("ContactType", "AccountManager").add("ContactName", "_");

  const papinet::Element mode = leg.add("TransportModeCharacteristics").attr("TransportModeType", "Road");
  mode.add("TransportModeCode", "1").attr("Agency", "Other");
  mode.add("TransportModeText", "Road");
  AddVehicleBlock(leg, v.vehicle);

  // Cargo from a warehouse carries no felling certificates, and with no documents an empty
  // ResourceInformation is avoided.
  if (!origin.warehouse && !origin.documents.empty()) {
    const papinet::Element resources = leg.add("ResourceInformation");
    for (const ResourceDocument& doc : origin.documents) {
      const papinet::Element r = resources.add("ResourceCharacteristics");
      r.add("ResourceTypeCode", "Ciršanas apliecinājums").attr("Agency", "Other");
      r.add("ResourceIDInfo").add("ResourceIdentifier", doc.Number).attr("ResourceIdentifierType", "Other");
      const papinet::Element range = r.add("ResourceAvailability").add("DateTimeRange");
      ddl::addDay(range.add("DateTimeFrom"), doc.DateFrom);
      ddl::addDay(range.add("DateTimeTo"), doc.DateTo);
    }
  }

  const papinet::Element route =
      leg.add("Route").attr("RouteType", "DeliveryOriginToDeliveryDestination").attr("IsWithLoad", "Yes");
  route.add("RouteName", v.route_name);
  route.add("RouteComment", v.route_comment);
  route.add("RouteLength")
      .attr("LengthType", "Estimated")
      .add("Value", papinet::Kilometres(v.distance_total))
      .attr("UOM", "Kilometer");
  route.add("RouteDefinition").attr("RouteDefinitionFormat", "gpx");
  route.add("eAttachment").add("URL");
  leg.add("DeliveryTransitTime").add("Days", "0");

  const papinet::Element to = leg.add("DeliveryDestination");
  // The destination is named by its number in decimal, not by a title.
  to.add("LocationParty")
      .attr("PartyType", "Other")
      .add("NameAddress")
      .add("Name1", std::to_string(v.destination_kpdc));
  ddl::mapCoordinates(to)
      .add("Coordinates", papinet::Coordinates(v.destination_lat, v.destination_lng))
      .attr("CoordinateFormatType", "Degrees");
  leg.add("TermsOfChartering", "_");
}

}  // namespace vd::app
