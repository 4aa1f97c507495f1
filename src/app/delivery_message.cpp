// The DeliveryMessage of one sequence: the header and line-item builders of
// the KPDC senders, with the sequence's leg and the certificate block.

#include <string>

#include "app/delivery_instruction.hpp"
#include "app/kpdc.hpp"

namespace vd::app {

// The text is joined from parts: the Kpdc builders return ready strings, while the leg and the
// certificates are built as fragments and then printed. The header builder leaves
// DeliveryMessageHeader open, because the leg must still go inside it.
std::string DeliveryMessageDocument(const InstructionValues& v, const CargoOrigin& origin, std::size_t index) {
  const double n = static_cast<double>(origin.sequences.size());
  // The message numbers sequences from 1, so index 0 is passed as 1.
  std::string text = Kpdc::GenerateDeliveryMessageHeader(v.status, v.waybill, v.route4, v.matrix, v.leg.own_global_id,
                                                         origin.supplier_party, v.customer_global_id, v.user_name,
                                                         v.driver_name, static_cast<std::int64_t>(index + 1), v.year);

  papinet::Fragment leg;
  // An index past the last sequence throws here, which also keeps an n of zero from reaching the
  // divisions below.
  AddDeliveryLeg(leg.root(), v.leg, origin, index);
  text += leg.text(4) + "\t\t\t</ns1:DeliveryMessageHeader>\n";

  papinet::Fragment certificates;
  AddOriginCertificates(certificates.root(), origin, 2);
  // Built once and repeated in each line item; leading tabs and trailing tabs and line breaks are
  // stripped, since the item builder sets the block within its own text.
  std::string block = certificates.text(3);
  while (!block.empty() && (block.back() == '\n' || block.back() == '\t')) block.pop_back();
  while (!block.empty() && block.front() == '\t') block.erase(block.begin());

  double total = 0;
  for (std::size_t k = 0; k < v.lines.size(); ++k) {
    total += v.lines[k].loaded;
    // Loaded volumes of 12 and 18 over two sequences give items of 6 and 9, and the summary
    // divides their sum once to 15.
    text += Kpdc::GenerateDeliveryMessageLineItem(static_cast<std::int64_t>(k + 1), v.lines[k].loaded / n,
                                                  v.lines[k].code, block);
  }
  text +=
      "\n\t\t\t<ns1:DeliveryMessageSummary>\n"
      "\t\t\t\t<ns1:TotalNumberOfLineItems>" +
      std::to_string(v.lines.size()) +
      "</ns1:TotalNumberOfLineItems>\n"
      "\t\t\t\t<ns1:TotalQuantity QuantityType=\"Volume\" QuantityTypeContext=\"Allocated\" "
      "AdjustmentType=\"None\" MeasuringMethodType=\"VisualEstimated\" MeasuringAgency=\"ISO\" "
      "MeasuringMethod=\"VisualEstimated\">\n"
      "\t\t\t\t\t<ns1:Value UOM=\"CubicMeter\">" +
      papinet::Volume(total / n) +
      "</ns1:Value>\n"
      "\t\t\t\t</ns1:TotalQuantity>\n"
      "\t\t\t\t<ns1:TermsAndDisclaimers Language=\"lat\">_</ns1:TermsAndDisclaimers>\n"
      "\t\t\t</ns1:DeliveryMessageSummary>\n"
      "\t\t</ns1:DeliveryMessage>\n"
      "\t</SOAP-ENV:Body>\n"
      "</SOAP-ENV:Envelope>\n";
  return text;
}

}  // namespace vd::app
