// The DeliveryInstruction of a logyard cargo with two cadastre numbers, read
// back element by element.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/delivery_instruction.hpp"
#include "support/xml_flat.hpp"

namespace unit_app_papinet {

namespace delivery_instruction_test {

using vd::testing::flatXml;

// Builds the DeliveryInstruction and DeliveryMessage documents from one shared set of sample
// values and compares them with expected lines. flatXml turns each document into a list with one
// line per element, indented two spaces per level, so comparing a line also checks its depth. The
// instruction holds both sequences in one document, while the message is produced once per
// sequence index. The sample functions return a fresh object on each call, so a test can change
// its copy without affecting another.
vd::app::CargoOrigin origin() {
  vd::app::CargoOrigin o;
  o.location_name = "Lejas & Kalni <A>";
  o.location_code_line = "LY-01";
  o.county = "Kuldīgas";
  o.parish = "Rendas";
  o.sequences = {"80960010001", "80960010002"};
  o.cadastre_info = {"_", "_"};
  o.certificates = {{"FSC", "C-1", 1800000000}};
  o.eudr_numbers = {"EU-9"};
  o.supplier_party = "SUP-GLN";
  return o;
}

vd::app::InstructionValues values() {
  vd::app::InstructionValues v;
  v.status = "Original";
  v.year = 2024;
  v.waybill = "PAV0001";
  v.route4 = "0007";
  v.user_name = "Anna Ozola";
  v.driver_name = "Jānis Bērziņš";
  v.customer_global_id = "CUST-GLN";
  v.matrix = "M-1";
  v.lines = {{10, "1100"}};
  v.leg.now = {2024, 3, 5, 7, 8, 9};
  v.leg.own_global_id = "OWN-GLN";
  v.leg.vehicle = {"AB-1234", std::nullopt, "U-5"};
  v.leg.distance_total = 70;
  return v;
}

// The lines from the one equal to `first` up to the next line at its depth or above.
std::vector<std::string> block(const std::vector<std::string>& lines, const std::string& first, std::size_t nth = 0) {
  // The step moves past the match just found, so the next search can't return it again. With nth =
  // 1 the first hit is passed over and the second ends the loop. The end check comes before the
  // step, so the iterator is not advanced beyond the end.
  auto at = lines.begin();
  for (std::size_t k = 0;; ++k, ++at) {
    at = std::find(at, lines.end(), first);
    if (at == lines.end() || k == nth) break;
  }
  // A missing start line gives a block of exactly one line that names it. Callers can therefore
  // test for a size above one, and a failed comparison prints what was sought.
  if (at == lines.end()) return {"missing: " + first};
  // The depth is the count of leading spaces, so `first` must be passed with its full indentation.
  const std::size_t depth = first.find_first_not_of(' ');
  // The search starts after the opening line, which would otherwise end its own block at once. If
  // no later line is as shallow, the block runs to the end of the document.
  auto end = std::find_if(at + 1, lines.end(), [&](const std::string& l) { return l.find_first_not_of(' ') <= depth; });
  return {at, end};
}

TEST(DeliveryInstructionDocument, HeaderLineItemAndSummary) {
  const std::string text = vd::app::DeliveryInstructionDocument(values(), origin());
  // The instruction begins with a line break and the envelope, without an XML declaration; the
  // delivery message does carry one.
  ASSERT_TRUE(text.starts_with("\n<SOAP-ENV:Envelope")) << text;
  const std::vector<std::string> lines = flatXml(text);

  // A size above one means that the element was found with exactly these attributes and that it
  // has children.
  EXPECT_GT(block(lines,
                  "    ns1:DeliveryInstruction DeliveryInstructionType=DeliveryInstruction "
                  "DeliveryInstructionStatusType=Original Reissued=No Language=lat ExecutionType=Fixed")
                .size(),
            1u);
  // Sender and receiver carry the same own identifier, but only the sender has contacts: the user
  // as planner and the driver for the vehicle.
  const std::vector<std::string> header = {
      "      ns1:DeliveryInstructionHeader DeliveryInstructionHeaderStatusType=New",
      "        ns1:DeliveryInstructionNumber | 2024-DI-PAV0001-0007",
      "        ns1:DeliveryInstructionDate",
      "          ns1:Date",
      "            ns1:Year | 2024",
      "            ns1:Month | 03",
      "            ns1:Day | 05",
      "          ns1:Time | 07:08:09",
      "        ns1:TransactionHistoryNumber | 1",
      "        ns1:SenderParty PartyType=Other",
      "          ns1:PartyIdentifier PartyIdentifierType=papiNetGlobalPartyIdentifier | OWN-GLN",
      "          ns1:NameAddress",
      "            ns1:Name1 | _",
      "          ns1:CommonContact ContactType=TransportPlanner",
      "            ns1:ContactName | Anna Ozola",
      "          ns1:CommonContact ContactType=TransportVehicle",
      "            ns1:ContactName | Jānis Bērziņš",
      "        ns1:ReceiverParty PartyType=Other",
      "          ns1:PartyIdentifier PartyIdentifierType=papiNetGlobalPartyIdentifier | OWN-GLN",
      "          ns1:NameAddress",
      "            ns1:Name1 | _",
  };
  // The whole subtree is compared, so an added, missing or reordered child fails as well as a
  // wrong value.
  EXPECT_EQ(block(lines, header[0]), header);

  // Both sequences, each with its own cadastre number as supply point.
  for (std::size_t i = 0; i < 2; ++i) {
    const auto seq = block(lines, "      ns1:DeliveryInstructionSequence DeliveryInstructionSequenceStatusType=New", i);
    // Stops the test before seq[1] is read, since a sequence that isn't found comes back as a
    // single line.
    ASSERT_GT(seq.size(), 2u);
    EXPECT_EQ(seq[1], "        ns1:DeliveryInstructionSequenceNumber | " + std::to_string(i + 1));
    // This line lies inside the sequence's delivery leg. The position isn't checked, only that the
    // block of sequence i holds cadastre number i.
    EXPECT_NE(
        std::find(seq.begin(), seq.end(), "              ns1:SupplyPointCode Agency=Other | " + origin().sequences[i]),
        seq.end());
    EXPECT_EQ(seq.back(), "        ns1:ValidityPeriod");
  }

  const auto seq1 = block(lines, "      ns1:DeliveryInstructionSequence DeliveryInstructionSequenceStatusType=New");
  // The sequence from the buyer onwards. QuantityInformation holds the full 10.000, while the line
  // item holds this sequence's half with six decimals. Product code 1100 serves as both catalogue
  // number and measuring code. The EUDR text includes its line breaks and tabs: nine tabs before
  // the closing tag, matching the element's depth, and ten before the number.
  const std::vector<std::string> parties_and_item = {
      "        ns1:BuyerParty",
      "          ns1:PartyIdentifier PartyIdentifierType=papiNetGlobalPartyIdentifier | CUST-GLN",
      "          ns1:NameAddress",
      "            ns1:Name1 | _",
      "          ns1:CommonContact ContactType=AccountManager",
      "            ns1:ContactName | _",
      "        ns1:SupplierParty",
      "          ns1:PartyIdentifier PartyIdentifierType=papiNetGlobalPartyIdentifier | SUP-GLN",
      "          ns1:NameAddress",
      "            ns1:Name1 | _",
      "          ns1:CommonContact ContactType=AccountManager",
      "            ns1:ContactName | _",
      "        ns1:QuantityInformation",
      "          ns1:Quantity QuantityType=Volume QuantityTypeContext=Allocated AdjustmentType=None "
      "MeasuringMethodType=VisualEstimated MeasuringAgency=ISO MeasuringMethod=uz aci",
      "            ns1:Value UOM=CubicMeter | 10.000",
      "        ns1:DeliveryInstructionReference DeliveryInstructionReferenceType=ContractNumber AssignedBy=Other | M-1",
      "        ns1:DeliveryInstructionSequenceLineItem InstructionByType=ByProduct",
      "          ns1:DeliveryInstructionSequenceLineItemNumber | 1",
      "          ns1:PurchaseOrderInformation",
      "          ns1:Product",
      "            ns1:ProductIdentifier ProductIdentifierType=CatalogueNumber Agency=Other | 1100",
      "            ns1:ProductDescription | _",
      "            ns1:ForestWood ForestWoodType=Unspecified",
      "              ns1:SafetyAndEnvironmentalInformation SafetyAndEnvironmentalType=FSC Agency=EndUser",
      "                ns1:LicenceNumber | C-1",
      "                ns1:SafetyAndEnvironmentalCertification",
      "                  ns1:Value UOM=Second | 1800000000",
      "              ns1:SafetyAndEnvironmentalInformation SafetyAndEnvironmentalType=Deforestation Agency=EU",
      "                ns1:SafetyAndEnvironmentalReferenceInfo",
      "                  ns1:SafetyAndEnvironmentalReferenceID "
      "SafetyAndEnvironmentalReferenceIDType=EUDRDueDiligenceStatementReferenceNumber | "
      "\n\t\t\t\t\t\t\t\t\t\tEU-9\n\t\t\t\t\t\t\t\t\t",
      "          ns1:Quantity QuantityType=Volume",
      "            ns1:Value UOM=CubicMeter | 5.000000",
      "          ns1:NumberOfPackages | 1",
      "          ns1:CountryOfConsumption",
      "            ns1:Country | _",
      "          ns1:CountryOfDestination",
      "            ns1:Country | _",
      "          ns1:CountryOfOrigin",
      "            ns1:Country | _",
      "          ns1:MeasuringSpecification MeasuringType=ByLoad",
      "            ns1:MeasuringCodeInfo Agency=Other MeasuringCodeType=Other",
      "              ns1:Code | 1100",
      "        ns1:ValidityPeriod",
  };
  // The match includes the indentation, so only a buyer directly under the sequence is found. The
  // leg that comes before it is compared in full by the delivery leg test.
  const auto buyer = std::find(seq1.begin(), seq1.end(), parties_and_item[0]);
  ASSERT_NE(buyer, seq1.end());
  EXPECT_EQ(std::vector<std::string>(buyer, seq1.end()), parties_and_item);

  // The total stays 10.000 for two sequences: it is the cargo's volume once, not the sequences'
  // QuantityInformation values added together.
  const std::vector<std::string> summary = {
      "      ns1:DeliveryInstructionSummary",
      "        ns1:TotalNumberOfSequences | 2",
      "        ns1:TotalQuantityInformation",
      "          ns1:TotalQuantity QuantityType=Volume QuantityTypeContext=Allocated AdjustmentType=None "
      "MeasuringMethodType=VisualEstimated MeasuringAgency=ISO MeasuringMethod=uz aci",
      "            ns1:Value UOM=CubicMeter | 10.000",
      "        ns1:TermsAndDisclaimers Language=lat | _",
  };
  // The offset 6 is the length of `summary` and must change with it. Reading from the end also
  // proves that nothing follows the summary.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 6, lines.end()), summary);
}

}  // namespace delivery_instruction_test

namespace delivery_message_test {

using vd::testing::flatXml;

// Compares whole lines including indentation, so the right element at another depth doesn't count.
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(DeliveryMessageDocument, MessageOfEachSequenceCarriesItsLegAndTheLoadedShare) {
  vd::app::InstructionValues v = delivery_instruction_test::values();
  // The third value is the loaded volume. Halved over two sequences, 8 and 4 give the 4.000 and
  // 2.000 expected below; the first values, 10 and 2, would give 5.000 and 1.000, so the two
  // sources can't be confused.
  v.lines = {{10, "1100", 8}, {2, "2200", 4}};
  const vd::app::CargoOrigin o = delivery_instruction_test::origin();
  for (std::size_t i = 0; i < 2; ++i) {
    // The index counts from zero, while the sequence number written into the document counts from
    // one.
    const std::string text = vd::app::DeliveryMessageDocument(v, o, i);
    ASSERT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")) << text;
    ASSERT_TRUE(text.ends_with("</SOAP-ENV:Envelope>\n"));
    const std::vector<std::string> lines = flatXml(text);
    const std::string seq = std::to_string(i + 1);
    // The sequence number at the end keeps the two messages of one cargo apart.
    EXPECT_TRUE(has(lines, "        ns1:DeliveryMessageNumber | 2024-DM-PAV0001-0007-" + seq)) << text;
    EXPECT_TRUE(has(lines,
                    "        ns1:DeliveryMessageReference "
                    "DeliveryMessageReferenceType=DeliveryInstructionSequenceNumber | " +
                        seq));
    // This must equal the number in the instruction's header, as it ties the message to that
    // document.
    EXPECT_TRUE(has(lines,
                    "        ns1:DeliveryMessageReference "
                    "DeliveryMessageReferenceType=DeliveryInstructionNumber | 2024-DI-PAV0001-0007"));
    EXPECT_TRUE(has(lines, "              ns1:SupplyPointCode Agency=Other | " + o.sequences[i]));
    EXPECT_TRUE(has(lines, "          ns1:Value UOM=CubicMeter | 4.000"));
    EXPECT_TRUE(has(lines, "          ns1:Value UOM=CubicMeter | 2.000"));
    EXPECT_TRUE(has(lines,
                    "            ns1:SafetyAndEnvironmentalInformation SafetyAndEnvironmentalType=FSC "
                    "Agency=EndUser"));
    // The 6.000 is this message's own 4.000 plus 2.000, not the cargo's loaded 12. MeasuringMethod
    // is VisualEstimated here, where the instruction has "uz aci".
    const std::vector<std::string> summary = {
        "      ns1:DeliveryMessageSummary",
        "        ns1:TotalNumberOfLineItems | 2",
        "        ns1:TotalQuantity QuantityType=Volume QuantityTypeContext=Allocated AdjustmentType=None "
        "MeasuringMethodType=VisualEstimated MeasuringAgency=ISO MeasuringMethod=VisualEstimated",
        "          ns1:Value UOM=CubicMeter | 6.000",
        "        ns1:TermsAndDisclaimers Language=lat | _",
    };
    // As with the instruction, the offset is the number of lines in `summary`.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()), summary);
    // The leg is the last element of the header.
    const auto header_end =
        std::find(lines.begin(), lines.end(), "      ns1:DeliveryMessageLineItem InstructionByType=ByProduct");
    ASSERT_NE(header_end, lines.end());
    // TermsOfChartering closes the delivery leg, so finding it just before the first line item
    // shows that no header element follows the leg.
    EXPECT_EQ(*(header_end - 1), "          ns1:TermsOfChartering | _");
  }
}

}  // namespace delivery_message_test

}  // namespace unit_app_papinet
