// The papiNet XML layer and the ShipmentStatus document built on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/papinet_frame.hpp"
#include "app/shipment_status.hpp"
#include "support/xml_flat.hpp"

namespace unit_app_papinet {

namespace {

namespace papinet = vd::app::papinet;
using vd::testing::flatXml;

// Tests the ShipmentStatus document as a whole, then the papiNet helpers for text cleaning,
// cutting, document numbers, number formats and local time. The document tests start from the
// sample values made here, and one changes its copy to hold characters that XML must escape or
// can't contain. They look at the raw text for escaping and declarations, and at the flatXml lines
// for structure. The helper tests call the functions directly; the last one sets the process time
// zone and puts it back itself.
vd::app::ShipmentStatusValues values() {
  vd::app::ShipmentStatusValues v;
  v.status = "Original";
  v.now = {2024, 3, 5, 7, 8, 9};
  v.year = 2024;
  v.waybill = "PAV0001";
  v.route4 = "0007";
  v.own_global_id = "OWN-GLN";
  v.customer_global_id = "CUST-GLN";
  v.supplier_party = "SUP-GLN";
  v.matrix = "M-1";
  return v;
}

TEST(ShipmentStatusDocument, GoldenElementByElement) {
  const std::string text = vd::app::ShipmentStatusDocument(values());
  ASSERT_TRUE(text.starts_with("\n<SOAP-ENV:Envelope")) << text;
  // Searches the whole text, since the leading line break means a declaration could not be ruled
  // out by the first characters alone.
  EXPECT_EQ(text.find("<?xml"), std::string::npos);
  // The own identifier appears three times: as sender, as receiver and as the Author reference.
  // The single time in `now` fills both the issue date and the event date. The instruction number
  // uses the same year, waybill and route part as the status number, with DI in place of ST.
  const std::vector<std::string> expected = {
      "SOAP-ENV:Envelope xmlns:SOAP-ENV=http://schemas.xmlsoap.org/soap/envelope/ "
      "xmlns:ns1=http://www.papinet.org/v2r40",
      "  SOAP-ENV:Body",
      "    ns1:ShipmentStatus Language=lat",
      "      ns1:ShipmentStatusHeader",
      "        ns1:ShipmentStatusNumber | 2024-ST-PAV0001-0007",
      "        ns1:ShipmentStatusIssueDate",
      "          ns1:Date",
      "            ns1:Year | 2024",
      "            ns1:Month | 03",
      "            ns1:Day | 05",
      "          ns1:Time | 07:08:09",
      "        ns1:SenderParty PartyType=Other",
      "          ns1:PartyIdentifier PartyIdentifierType=papiNetGlobalPartyIdentifier | OWN-GLN",
      "          ns1:NameAddress",
      "            ns1:Name1 | _",
      "          ns1:CommonContact ContactType=TransportPlanner",
      "            ns1:ContactName | _",
      "        ns1:ReceiverParty PartyType=Other",
      "          ns1:PartyIdentifier PartyIdentifierType=papiNetGlobalPartyIdentifier | OWN-GLN",
      "          ns1:NameAddress",
      "            ns1:Name1 | _",
      "        ns1:OtherParty PartyType=Supplier",
      "          ns1:PartyIdentifier PartyIdentifierType=papiNetGlobalPartyIdentifier | CUST-GLN",
      "          ns1:NameAddress",
      "            ns1:Name1 | _",
      "          ns1:CommonContact ContactType=AccountManager",
      "            ns1:ContactName | _",
      "        ns1:OtherParty PartyType=Buyer",
      "          ns1:PartyIdentifier PartyIdentifierType=papiNetGlobalPartyIdentifier | SUP-GLN",
      "          ns1:NameAddress",
      "            ns1:Name1 | _",
      "          ns1:CommonContact ContactType=AccountManager",
      "            ns1:ContactName | _",
      "      ns1:ShipmentStatusShipment LegStageType=MainCarriage ShipmentComplete=Yes",
      "        ns1:ShipmentStatusReference ShipmentStatusReferenceType=Author AssignedBy=Other | OWN-GLN",
      "        ns1:ShipmentStatusReference ShipmentStatusReferenceType=DeliveryInstructionNumber AssignedBy=Other | "
      "2024-DI-PAV0001-0007",
      "        ns1:ShipmentStatusReference ShipmentStatusReferenceType=ContractNumber AssignedBy=Other | M-1",
      "        ns1:ShipmentEventInformation ShipmentEventStatusType=Original",
      "          ns1:ShipmentEventIdentifier ShipmentEventType=Unloading ShipmentEventQualifierType=Completed "
      "AssignedBy=Other | _",
      "          ns1:ShipmentEventDate",
      "            ns1:Date",
      "              ns1:Year | 2024",
      "              ns1:Month | 03",
      "              ns1:Day | 05",
      "            ns1:Time | 07:08:09",
      "          ns1:ShipmentStatusIdentifier ShipmentStatusType=OnTime AssignedBy=Other | _",
      "          ns1:ShipmentStatusDescription | freeform text",
  };
  // Equality of the full lists also fixes the order of elements and attributes.
  EXPECT_EQ(flatXml(text), expected);
}

TEST(ShipmentStatusDocument, ValuesAreEscapedAndUnwritableCharactersDropped) {
  vd::app::ShipmentStatusValues v = values();
  // The status ends up in an attribute and the matrix in element text, so both kinds of escaping
  // are covered.
  v.status = "Orig\"inal & <b>'";
  // \x01 is a control character that XML 1.0 doesn't allow and \xff can't occur in UTF-8. Both
  // vanish, and M&<"1 remains.
  v.matrix = "M&<\"1\x01\xff";
  v.supplier_party = "";
  const std::string text = vd::app::ShipmentStatusDocument(v);
  EXPECT_NE(text.find("&amp;"), std::string::npos);
  EXPECT_NE(text.find("&lt;"), std::string::npos);
  // In the attribute the double quote, ampersand and less-than sign are escaped, while the
  // greater-than sign and the apostrophe stay as they are.
  EXPECT_NE(text.find("ShipmentEventStatusType=\"Orig&quot;inal &amp; &lt;b>'\""), std::string::npos) << text;
  const auto lines = flatXml(text);
  ASSERT_GT(lines.size(), 3u) << lines.front();
  const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  // After parsing, the escapes are resolved again and the value equals the one put in.
  EXPECT_TRUE(has("        ns1:ShipmentEventInformation ShipmentEventStatusType=Orig\"inal & <b>'"));
  EXPECT_TRUE(
      has("        ns1:ShipmentStatusReference ShipmentStatusReferenceType=ContractNumber AssignedBy=Other | "
          "M&<\"1"));
  // No supplier: an empty identifier.
  EXPECT_TRUE(has("          ns1:PartyIdentifier PartyIdentifierType=papiNetGlobalPartyIdentifier"));
}

TEST(PapinetFrame, TextCleaningAndCuts) {
  // Tab, line feed and carriage return are the control characters that survive. A broken sequence
  // loses only its bad byte: in "x\xC3(y" the bracket is kept. The literal before "b" is split
  // because a hex escape takes as many hex digits as follow, so \x1fb would be read as one
  // character.
  const std::pair<std::string, std::string> cleaned[] = {
      {"a\tb\nc\rd", "a\tb\nc\rd"},
      {"a\x01\x1f"
       "b",
       "ab"},
      {"Rīga \xE2\x82\xAC", "Rīga \xE2\x82\xAC"},
      {"x\xC3(y", "x(y"},                  // a broken sequence
      {"\xED\xA0\x80z", "z"},              // an encoded surrogate
      {"\xEF\xBF\xBEq\xEF\xBF\xBF", "q"},  // U+FFFE, U+FFFF
      {"\xC0\xAF", ""},                    // overlong
      {"\xF0\x9F\x8C\xB2", "\xF0\x9F\x8C\xB2"},
  };
  for (const auto& [in, out] : cleaned) EXPECT_EQ(papinet::XmlText(in), out) << in;
  // Three letters are six bytes here, so a cut by bytes would keep only one and a half of them.
  EXPECT_EQ(papinet::CutCodePoints("ŠķēlēAB", 3), "Šķē");
  EXPECT_EQ(papinet::CutCodePoints("ab", 5), "ab");
}

TEST(PapinetFrame, FormatsAndNumbers) {
  // The last four characters are taken without checking the format, so "Invalid Format" gives
  // "rmat". Shorter text comes back whole, and the accented case shows that characters are
  // counted, not bytes.
  const std::pair<std::string, std::string> route4[] = {
      {"1503-0007", "0007"}, {"Invalid Format", "rmat"}, {"abc", "abc"}, {"abcd", "abcd"}, {"", ""}, {"xĀĒĪŪ", "ĀĒĪŪ"},
  };
  for (const auto& [number, last] : route4) EXPECT_EQ(papinet::Route4(number), last) << number;
  // The parts are joined as given: a short route part isn't padded, and neither is the year 987
  // below.
  EXPECT_EQ(papinet::ShipmentStatusNumber(2024, "PAV0001", "abc"), "2024-ST-PAV0001-abc");
  EXPECT_EQ(papinet::InstructionNumber(987, "W", "0001"), "987-DI-W-0001");

  EXPECT_EQ(papinet::Volume(1.0005), "1.000");  // 1.0005 is held as 1.000499...
  EXPECT_EQ(papinet::Volume(2.5), "2.500");
  // 0.0625 is held exactly in binary, so this is a true tie between 0.062 and 0.063. The .125 in
  // the kilometres below is exact too and goes to .12.
  EXPECT_EQ(papinet::Volume(0.0625), "0.062");  // a tie, to even
  EXPECT_EQ(papinet::LineVolume(12.3456789), "12.345679");
  EXPECT_EQ(papinet::Kilometres(1234567.125), "1234567.12");
  EXPECT_EQ(papinet::Coordinates(56.9496, -24.1052), "56.949600 -24.105200");

  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer. `old` itself is used later only to
  // tell whether TZ was set.
  const std::string kept = old ? old : "";
  ::setenv("TZ", "Europe/Riga", 1);
  ::tzset();
  // Riga is three hours ahead of UTC in summer, so midnight UTC becomes hour 3 on the same day.
  const papinet::LocalTime summer = papinet::Local(1719792000);  // 2024-07-01 00:00 UTC
  // This has to stay an EXPECT: a failing ASSERT would return at once and leave the Riga zone set
  // for the tests that follow.
  EXPECT_EQ(std::vector<int>({summer.year, summer.month, summer.day, summer.hour}), std::vector<int>({2024, 7, 1, 3}));
  if (old) ::setenv("TZ", kept.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace

}  // namespace unit_app_papinet
