/*
 * Builds the DeliveryInstruction of a cargo as one SOAP text. The planned volume is summed first,
 * then the header, one sequence per origin sequence and the summary are added to a
 * papinet::Envelope in the order they stand in the document, and the text is taken at the end. A
 * helper adds children under the element it gets, and a chained attr or add works on the element
 * the previous call returned. The leg and certificate blocks come from AddDeliveryLeg and
 * AddOriginCertificates, which the DeliveryMessage uses too.
 */
#include "app/delivery_instruction.hpp"

#include <string>

namespace vd::app {

namespace detail_delivery_instruction {

// Returns the party element itself, not its NameAddress, so the caller can still set PartyType on
// it or hang a contact under it.
papinet::Element party(const papinet::Element& parent, std::string_view element, std::string_view global_id) {
  const papinet::Element p = parent.add(element);
  p.add("PartyIdentifier", global_id).attr("PartyIdentifierType", "papiNetGlobalPartyIdentifier");
  p.add("NameAddress").add("Name1", "_");
  return p;
}

// Call it after party(), so that CommonContact follows the identifier and the NameAddress;
// repeated calls add further contacts, as for the sender's planner and driver.
void contact(const papinet::Element& p, std::string_view type, std::string_view name) {
  p.add("CommonContact").attr("ContactType", type).add("ContactName", name);
}

// The six attributes of an allocated volume estimated by eye.
papinet::Element allocated(const papinet::Element& q) {
  // The result is the quantity again, so a Value added in the same chain lands under it, and the
  // UOM set after that belongs to the Value.
  return q.attr("QuantityType", "Volume")
      .attr("QuantityTypeContext", "Allocated")
      .attr("AdjustmentType", "None")
      .attr("MeasuringMethodType", "VisualEstimated")
      .attr("MeasuringAgency", "ISO")
      .attr("MeasuringMethod", "uz aci");
}

}  // namespace detail_delivery_instruction

namespace ddi = detail_delivery_instruction;

std::string DeliveryInstructionDocument(const InstructionValues& v, const CargoOrigin& origin) {
  double total = 0;
  // The planned amounts are summed here; the loaded ones are left to DeliveryMessageDocument.
  for (const InstructionLine& line : v.lines) total += line.amount;
  const std::size_t n = origin.sequences.size();

  papinet::Envelope doc;
  const papinet::Element di = doc.body()
                                  .add("DeliveryInstruction")
                                  .attr("DeliveryInstructionType", "DeliveryInstruction")
                                  .attr("DeliveryInstructionStatusType", v.status)
                                  .attr("Reissued", "No")
                                  .attr("Language", "lat")
                                  .attr("ExecutionType", "Fixed");
  const papinet::Element header =
      di.add("DeliveryInstructionHeader").attr("DeliveryInstructionHeaderStatusType", "New");
  header.add("DeliveryInstructionNumber", papinet::InstructionNumber(v.year, v.waybill, v.route4));
  papinet::AddDateTime(header.add("DeliveryInstructionDate"), v.leg.now);
  header.add("TransactionHistoryNumber", "1");
  const papinet::Element sender = ddi::party(header, "SenderParty", v.leg.own_global_id).attr("PartyType", "Other");
  ddi::contact(sender, "TransportPlanner", v.user_name);
  ddi::contact(sender, "TransportVehicle", v.driver_name);
  ddi::party(header, "ReceiverParty", v.leg.own_global_id).attr("PartyType", "Other");

  // With no sequences this loop is skipped, so the division by n further down does not run with
  // zero.
  for (std::size_t i = 0; i < n; ++i) {
    const papinet::Element seq =
        di.add("DeliveryInstructionSequence").attr("DeliveryInstructionSequenceStatusType", "New");
    seq.add("DeliveryInstructionSequenceNumber", std::to_string(i + 1));
    AddDeliveryLeg(seq, v.leg, origin, i);
    ddi::contact(ddi::party(seq, "BuyerParty", v.customer_global_id), "AccountManager", "_");
    ddi::contact(ddi::party(seq, "SupplierParty", origin.supplier_party), "AccountManager", "_");
    // Each sequence states the whole cargo's planned total, while its line items state shares of
    // theirs.
    ddi::allocated(seq.add("QuantityInformation").add("Quantity"))
        .add("Value", papinet::Volume(total))
        .attr("UOM", "CubicMeter");
    seq.add("DeliveryInstructionReference", v.matrix)
        .attr("DeliveryInstructionReferenceType", "ContractNumber")
        .attr("AssignedBy", "Other");
    for (std::size_t k = 0; k < v.lines.size(); ++k) {
      const InstructionLine& line = v.lines[k];
      const papinet::Element item =
          seq.add("DeliveryInstructionSequenceLineItem").attr("InstructionByType", "ByProduct");
      item.add("DeliveryInstructionSequenceLineItemNumber", std::to_string(k + 1));
      item.add("PurchaseOrderInformation");
      const papinet::Element product = item.add("Product");
      product.add("ProductIdentifier", line.code)
          .attr("ProductIdentifierType", "CatalogueNumber")
          .attr("Agency", "Other");
      product.add("ProductDescription", "_");
      // Envelope, Body, DeliveryInstruction, sequence, line item, Product, ForestWood.
      AddOriginCertificates(product.add("ForestWood").attr("ForestWoodType", "Unspecified"), origin, 6);
      // Volumes are split evenly over the sequences: a line of 30 with three sequences gives 10 in
      // each.
      item.add("Quantity")
          .attr("QuantityType", "Volume")
          .add("Value", papinet::LineVolume(line.amount / static_cast<double>(n)))
          .attr("UOM", "CubicMeter");
      item.add("NumberOfPackages", "1");
      for (const char* country : {"CountryOfConsumption", "CountryOfDestination", "CountryOfOrigin"})
        item.add(country).add("Country", "_");
      // The line's code serves twice, as the catalogue number of the product and as the measuring
      // code.
      item.add("MeasuringSpecification")
          .attr("MeasuringType", "ByLoad")
          .add("MeasuringCodeInfo")
          .attr("Agency", "Other")
          .attr("MeasuringCodeType", "Other")
          .add("Code", line.code);
    }
    seq.add("ValidityPeriod");
  }

  const papinet::Element summary = di.add("DeliveryInstructionSummary");
  summary.add("TotalNumberOfSequences", std::to_string(n));
  ddi::allocated(summary.add("TotalQuantityInformation").add("TotalQuantity"))
      .add("Value", papinet::Volume(total))
      .attr("UOM", "CubicMeter");
  summary.add("TermsAndDisclaimers", "_").attr("Language", "lat");
  return doc.text();
}

}  // namespace vd::app
