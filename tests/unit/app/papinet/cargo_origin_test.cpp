// The location values, sequences and certificate block of a cargo's origin.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cargo_origin.hpp"
#include "app/papinet_frame.hpp"

namespace unit_app_papinet {

namespace {

namespace papinet = vd::app::papinet;

// Checks how a cargo's source data becomes papiNet content: location texts with their length
// limits, sequences and documents gathered from permits and licenses, and certificate elements
// written under a ForestWood node. Each test builds its own input and calls the app function
// directly, so no state is shared. The strings of two-byte letters made here hold twice as many
// bytes as characters, which exposes a limit counted in bytes.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CargoOrigin, LocationValuesCountCharactersNotBytes) {
  struct Case {
    std::string in, name, line;
  };
  // Both limits are 60 characters. At 61 letters the name keeps 57 and adds three dots, while the
  // code line is cut at 60 without a mark.
  const std::vector<Case> cases = {
      {repeat("ā", 60), repeat("ā", 60), repeat("ā", 60)},
      {repeat("ā", 61), repeat("ā", 57) + "...", repeat("ā", 60)},
      {"Lejas & Kalni", "Lejas & Kalni", "Lejas & Kalni"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vd::app::OriginLocationName(c.in), c.name) << c.in;
    EXPECT_EQ(vd::app::OriginCodeLine(c.in), c.line) << c.in;
  }
}

TEST(CargoOrigin, SequencesAreDistinctInFirstSeenOrderAndDocumentsNeedBothDates) {
  // P2 has both dates but no cadastre number, so it yields a document and no sequence; P3 has
  // DateFrom 0 and yields the reverse.
  vd::domain::SourcePermit p1{.PermitNr = "P1", .CadastreNr = "222", .DateFrom = 1, .DateTo = 2};
  vd::domain::SourcePermit p2{.PermitNr = "P2", .CadastreNr = "", .DateFrom = 3, .DateTo = 4};
  vd::domain::SourcePermit p3{.PermitNr = "P3", .CadastreNr = "111", .DateFrom = 0, .DateTo = 4};
  vd::domain::SourceLicense l1{.LicenseNr = "L1"};
  l1.Cadastres = std::vector<vd::domain::Cadastre>{{.CadastreNr = "111"}, {.CadastreNr = "333"}, {.CadastreNr = ""}};
  l1.DateFrom = 5;
  l1.DateTo = 0;
  vd::domain::SourceLicense l2{.LicenseNr = "L2"};
  l2.DateFrom = 6;
  l2.DateTo = 7;

  vd::app::CargoOrigin origin;
  vd::app::CollectOriginSequences({p1, p2, p3}, {l1, l2}, origin);
  // 222 comes from P1, 111 from P3 and 333 from L1, whose repeated 111 and empty number add
  // nothing.
  EXPECT_EQ(origin.sequences, (std::vector<std::string>{"222", "111", "333"}));
  ASSERT_EQ(origin.documents.size(), 3u);
  EXPECT_EQ(origin.documents[0].Number, "P1");
  EXPECT_EQ(origin.documents[1].Number, "P2");
  EXPECT_EQ(origin.documents[1].Type, "permit");
  EXPECT_EQ(origin.documents[2].Number, "L2");
  EXPECT_EQ(origin.documents[2].Type, "license");
  EXPECT_EQ(origin.documents[2].DateTo, 7);
}

TEST(CargoOrigin, CertificateBlockCutsNumbersAndPutsEachEudrNumberOnItsOwnLine) {
  vd::app::CargoOrigin origin;
  origin.certificates = {{"FSC", repeat("č", 35), 1700000000}};
  origin.eudr_numbers = {"EU-1"};
  papinet::Envelope doc;
  papinet::Element wood = doc.body().add("ForestWood");
  vd::app::AddOriginCertificates(wood, origin, 3);

  // pugixml gives a null node for a missing child and empty text for a null node, so a wrong tree
  // fails the comparisons below instead of crashing.
  pugi::xml_node first = wood.node().first_child();
  EXPECT_STREQ(first.name(), "ns1:SafetyAndEnvironmentalInformation");
  EXPECT_STREQ(first.attribute("SafetyAndEnvironmentalType").value(), "FSC");
  EXPECT_STREQ(first.attribute("Agency").value(), "EndUser");
  EXPECT_EQ(std::string(first.child("ns1:LicenceNumber").text().get()), repeat("č", 30));
  pugi::xml_node value = first.child("ns1:SafetyAndEnvironmentalCertification").child("ns1:Value");
  EXPECT_STREQ(value.text().get(), "1700000000");
  EXPECT_STREQ(value.attribute("UOM").value(), "Second");

  pugi::xml_node eudr = first.next_sibling();
  EXPECT_STREQ(eudr.attribute("SafetyAndEnvironmentalType").value(), "Deforestation");
  EXPECT_STREQ(eudr.attribute("Agency").value(), "EU");
  pugi::xml_node id =
      eudr.child("ns1:SafetyAndEnvironmentalReferenceInfo").child("ns1:SafetyAndEnvironmentalReferenceID");
  EXPECT_STREQ(id.attribute("SafetyAndEnvironmentalReferenceIDType").value(),
               "EUDRDueDiligenceStatementReferenceNumber");
  const std::string text = id.text().get();
  // Only the kind of white space around the number is fixed here, not the number of tabs.
  EXPECT_TRUE(text.starts_with("\n\t")) << text;
  EXPECT_TRUE(text.ends_with("\t")) << text;
  EXPECT_NE(text.find("EU-1"), std::string::npos);
  EXPECT_TRUE(eudr.next_sibling().empty());
}

}  // namespace

}  // namespace unit_app_papinet
