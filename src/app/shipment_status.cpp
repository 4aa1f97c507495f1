// The ShipmentStatus of a cargo: the document, its sending and the owner of
// the cargo's origin that it names.

#include "app/shipment_status.hpp"

#include <chrono>
#include <ctime>
#include <string>

#include "app/kpdc.hpp"
#include "app/papinet.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/destination_store.hpp"
#include "store/route_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_shipment_status_doc {

// Appends one party block to the header. The name and contact name are filled with "_", so the
// global id is what tells the party. An empty contact_type leaves CommonContact out altogether, as
// for the receiver.
void party(const papinet::Element& header, std::string_view element, std::string_view type, std::string_view global_id,
           std::string_view contact_type) {
  const papinet::Element p = header.add(element).attr("PartyType", type);
  p.add("PartyIdentifier", global_id).attr("PartyIdentifierType", "papiNetGlobalPartyIdentifier");
  p.add("NameAddress").add("Name1", "_");
  if (!contact_type.empty()) p.add("CommonContact").attr("ContactType", contact_type).add("ContactName", "_");
}

void reference(const papinet::Element& shipment, std::string_view type, std::string_view value) {
  shipment.add("ShipmentStatusReference", value).attr("ShipmentStatusReferenceType", type).attr("AssignedBy", "Other");
}

}  // namespace detail_shipment_status_doc

// Works from v alone, with no store read and no clock, so the same values give the same document.
// Each add returns the new element, and the nesting follows from which element the next add is
// called on.
std::string ShipmentStatusDocument(const ShipmentStatusValues& v) {
  using detail_shipment_status_doc::party;
  using detail_shipment_status_doc::reference;
  papinet::Envelope doc;
  const papinet::Element status = doc.body().add("ShipmentStatus").attr("Language", "lat");
  const papinet::Element header = status.add("ShipmentStatusHeader");
  // Built from the same year, waybill and route4 as the DeliveryInstructionNumber reference below,
  // so both numbers point to the same cargo.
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
  // The status reaches the document only here, as an attribute; the rest of the event is the same
  // for "Original" and "Cancelled".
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

// Gathers the values step by step and returns at the first failure, so the document goes out only
// when every one of them was found. The requested destination is not used: the destination comes
// from the cargo itself.
std::expected<void, DocumentError> Papinet::generateShipmentStatus(std::string_view status,
                                                                   std::string_view /*req_destination*/,
                                                                   std::string_view route_cargo_id) {
  using vdlog::plain::Println;
  Println("createShipmentStatus");
  app::ShipmentStatusValues v;
  v.status = std::string(status);
  // The clock is read once, so the issue date and the event date in the document are equal.
  v.now = app::papinet::Local(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));

  // held lives until the function returns, so the check for a stored id, the sending and the
  // change of that id all happen under one lock. Releasing it earlier would let two "Original"
  // calls for one cargo both find no id and both send.
  auto held = routes_.LockCargoDocuments(route_cargo_id);
  if (!held) return papinetBadRequest("Error locking cargo documents:", held.error().message);

  domain::PapinetParties p;
  if (auto own = resolveOwnParties(p); !own) return own;
  v.own_global_id = p.own_org.Global_ID;

  auto cargo = routes_.GetRouteCargoByID(route_cargo_id);
  if (!cargo) return papinetBadRequest("Error getting route cargo:", cargo.error().message);
  // The year is that of the cargo's date, not of the sending: a cancellation sent in January for a
  // cargo of mid-December still carries the December year in its numbers.
  v.year = app::papinet::Local(static_cast<std::time_t>(cargo->Date)).year;
  v.waybill = cargo->InvoiceNR;

  // The store keeps the first PF id; a second "Original" would leave at the
  // service a document whose id is lost here.
  if (status == "Original") {
    auto stored = routes_.GetCargoPfID(cargo->ID);
    if (!stored) return papinetBadRequest("Error getting feedback:", stored.error().message);
    // An empty id means that none is recorded. Other statuses skip this check, so a "Cancelled"
    // goes through while an id is stored.
    if (!stored->empty()) {
      return papinetBadRequest("", "pf_id already set for cargo_id " + cargo->ID + "; not overwriting");
    }
  }

  // Has to come before the customer, the assortment groups, the matrix and the origin: they are
  // given p or p.local as it stands after this step.
  if (auto destination = resolveDestination(*cargo, p); !destination) return destination;
  Println("local", p.local ? "true" : "false");
  Println("cargo id", cargo->RouteID);
  auto route = routes_.GetRouteByID(cargo->RouteID);
  if (!route) return papinetBadRequest("Error getting route:", route.error().message);
  v.route4 = app::papinet::Route4(route->Number);

  auto token = administration_.GetKpdcToken();
  if (!token) return papinetBadRequest("Error getting token:", token.error().message);

  if (auto customer = resolveCustomer(*cargo, p, false); !customer) return customer;
  v.customer_global_id = p.customer.Global_ID;

  // This and the two steps after it fail with a complete DocumentError, which is passed on
  // unchanged instead of being wrapped in another bad request.
  auto groups = assortmentCodeGroups(*cargo, p.local);
  if (!groups) return std::unexpected(groups.error());
  auto matrix = contractMatrix(p, *groups);
  if (!matrix) return std::unexpected(matrix.error());
  v.matrix = std::move(*matrix);

  // The value may be empty without an error, when the cargo names neither a logyard nor a
  // warehouse; the "Buyer" party then has an empty identifier.
  auto supplier = originParty(*cargo, p);
  if (!supplier) return std::unexpected(supplier.error());
  v.supplier_party = std::move(*supplier);

  // The first step that acts outside this server. Whatever can be refused from stored data must be
  // checked above it.
  auto pf_id = kpdc_.CreateShipmentStatus(token->Token, app::ShipmentStatusDocument(v));
  if (!pf_id) {
    Println("Error creating PF:", pf_id.error());
    // The service's text serves twice: as the cause that gets logged and as a 403 answer for the
    // caller.
    return std::unexpected(DocumentError{pf_id.error(), AppError{pf_id.error(), 403}});
  }
  // "Original" records the new id and "Cancelled" clears the recorded one; with any other status
  // the feedback row is left alone.
  if (status == "Original") {
    if (auto stored = routes_.PatchPfInRoutesFeedback(cargo->ID, *pf_id); !stored)
      return papinetBadRequest("", stored.error().message);
  } else if (status == "Cancelled") {
    if (auto cleared = routes_.ClearPfFromRoutesFeedback(cargo->ID); !cleared)
      return papinetBadRequest("", cleared.error().message);
  }
  return {};
}

// Logs the cause and turns one failure into a list of one or two answers: the specific one, if
// there is any, and then the general 400. A refusal by the KPDC service, for example, gives its
// own text with 403 followed by "Bad request" with 400.
std::expected<void, DocumentAnswers> Papinet::SendShipmentStatus(std::string_view status,
                                                                 std::string_view req_destination,
                                                                 std::string_view route_cargo_id) {
  auto sent = generateShipmentStatus(status, req_destination, route_cargo_id);
  if (sent) return {};
  vdlog::plain::Println(sent.error().cause);
  DocumentAnswers answers;
  if (sent.error().answer) answers.push_back(std::move(*sent.error().answer));
  answers.push_back(AppError{std::string(kBadRequestText), 400});
  return std::unexpected(std::move(answers));
}

// An origin of another federation than the destination's peer: its owner's
// KPDC organisation, found as for a peer's destination.
std::expected<std::string, DocumentError> Papinet::originOwner(const domain::PapinetParties& p,
                                                               std::string_view federation_id) {
  // An empty federation id counts as our own.
  if (federation_id.empty() || federation_id == p.own_federation_id) return p.own_org.Global_ID;
  // With a destination at a peer, p already holds that peer's organisation, and any origin that is
  // not ours is given its id without another lookup. A local destination leaves no such peer to
  // reuse, so the organisation is looked up by the origin's federation.
  if (!p.local) return p.peer_org.Global_ID;
  auto org = peerOrganisation(federation_id, true);
  if (!org) return std::unexpected(org.error());
  return org->Global_ID;
}

// Finds who owns the place the cargo starts from. A logyard takes precedence over a warehouse; the
// literal "warehouse" in LogyardID stands for no logyard and sends the search on to WarehouseID.
std::expected<std::string, DocumentError> Papinet::originParty(const domain::RouteCargo& cargo,
                                                               const domain::PapinetParties& p) {
  if (!cargo.LogyardID.empty() && cargo.LogyardID != "warehouse") {
    auto logyard = p.local ? sources_.GetLogyardByID(cargo.LogyardID)
                           : sources_.GetSharedLogyardByID(cargo.LogyardID, p.own_federation_id);
    if (!logyard)
      return papinetBadRequest(p.local ? "GetLogyardByID: " : "GetSharedLogyardByID: ", logyard.error().message);
    // A logyard's owner is read from its source, which carries the federation id.
    auto source = sources_.GetSourceByID(logyard->SourceID);
    if (!source) return papinetBadRequest("Error getting source by id:", source.error().message);
    return originOwner(p, source->FederationID);
  }
  if (!cargo.WarehouseID.empty()) {
    // A hit among our own destinations settles the owner at once; any other outcome moves on to
    // the shared ones, and only a failure there is reported.
    if (destinations_.GetDestinationByID(cargo.WarehouseID)) return p.own_org.Global_ID;
    auto shared = destinations_.GetSharedDestinationByID(cargo.WarehouseID);
    if (!shared) return papinetBadRequest("Error getting shared destinatnon by id:", shared.error().message);
    return originOwner(p, shared->FederationID);
  }
  return std::string();
}

}  // namespace vd::app
