#include "app/shipment_status.hpp"

namespace vd::app {

namespace detail_shipment_status_doc {

void party(const papinet::Element& header, std::string_view element, std::string_view type,
           std::string_view global_id, std::string_view contact_type) {
  const papinet::Element p = header.add(element).attr("PartyType", type);
  p.add("PartyIdentifier", global_id).attr("PartyIdentifierType", "papiNetGlobalPartyIdentifier");
  p.add("NameAddress").add("Name1", "_");
  if (!contact_type.empty()) p.add("CommonContact").attr("ContactType", contact_type).add("ContactName", "_");
}

void reference(const papinet::Element& shipment, std::string_view type, std::string_view value) {
  shipment.add("ShipmentStatusReference", value).attr("ShipmentStatusReferenceType", type).attr("AssignedBy", "Other");
}

}  // namespace detail_shipment_status_doc

std::string ShipmentStatusDocument(const ShipmentStatusValues& v) {
  using detail_shipment_status_doc::party;
  using detail_shipment_status_doc::reference;
  papinet::Envelope doc;
  const papinet::Element status = doc.body().add("ShipmentStatus").attr("Language", "lat");
  const papinet::Element header = status.add("ShipmentStatusHeader");
  header.add("ShipmentStatusNumber", papinet::ShipmentStatusNumber(v.year, v.waybill, v.route4));
  papinet::AddDateTime(header.add("ShipmentStatusIssueDate"), v.now);
  party(header, "SenderParty", "Other", v.own_global_id, "TransportPlanner");
  party(header, "ReceiverParty", "Other", v.own_global_id, "");
  party(header, "OtherParty", "Supplier", v.customer_global_id, "AccountManager");
  party(header, "OtherParty", "Buyer", v.supplier_party, "AccountManager");

  const papinet::Element shipment =
      status.add("ShipmentStatusShipment").attr("LegStageType", "MainCarriage").attr("ShipmentComplete", "Yes");
  reference(shipment, "Author", v.own_global_id);
  reference(shipment, "DeliveryInstructionNumber", papinet::InstructionNumber(v.year, v.waybill, v.route4));
  reference(shipment, "ContractNumber", v.matrix);
  const papinet::Element event = shipment.add("ShipmentEventInformation").attr("ShipmentEventStatusType", v.status);
  event.add("ShipmentEventIdentifier", "_")
      .attr("ShipmentEventType", "Unloading")
      .attr("ShipmentEventQualifierType", "Completed")
      .attr("AssignedBy", "Other");
  papinet::AddDateTime(event.add("ShipmentEventDate"), v.now);
  event.add("ShipmentStatusIdentifier", "_").attr("ShipmentStatusType", "OnTime").attr("AssignedBy", "Other");
  event.add("ShipmentStatusDescription", "freeform text");
  return doc.text();
}


}  // namespace vd::app
