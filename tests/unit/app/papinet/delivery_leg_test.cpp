// The delivery leg of a sequence and its vehicle block, read back element by element.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/delivery_leg.hpp"
#include "platform/json/record.hpp"
#include "support/xml_flat.hpp"

namespace unit_app_papinet {

namespace {

namespace papinet = vd::app::papinet;
using vd::testing::flatXml;

// Runs with the server's zone for the resource documents' dates.
class DeliveryLegTest : public ::testing::Test {
 protected:
  // The zone is state of the whole process, so the old one is kept for TearDown. tzset makes the C
  // library take up the changed variable.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Remembers whether TZ was set at all, because an unset variable and an empty one are
    // different states to restore.
    had_ = tz != nullptr;
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    if (tz) old_ = tz;
    ::setenv("TZ", "Europe/Riga", 1);
    ::tzset();
  }
  // GoogleTest runs this even when an ASSERT has left the test body early, so the Riga zone
  // doesn't leak into tests that run later in the same process.
  void TearDown() override {
    if (had_) ::setenv("TZ", old_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

  // A leg with a trailer; the warehouse test clears the plate on its own copy. The time in `now`
  // is already split into fields and appears in the document as given, unlike the permit dates,
  // which are converted from seconds.
  static vd::app::LegValues values() {
    vd::app::LegValues v;
    v.now = {2024, 3, 5, 7, 8, 9};
    v.own_global_id = "OWN-GLN";
    v.vehicle = {"AB-1234", std::string("P-77"), "U-5"};
    v.route_name = "240305-0007";
    v.route_comment = "Kalni - Osta";
    v.distance_total = 70;
    v.destination_kpdc = 23;
    v.destination_lat = 56.5;
    v.destination_lng = 21.25;
    return v;
  }

  // Writes one leg straight under the body of an empty envelope and returns its lines as if the
  // leg were the root. `index` picks the sequence, counting from zero.
  static std::vector<std::string> leg(const vd::app::LegValues& v, const vd::app::CargoOrigin& origin,
                                      std::size_t index) {
    papinet::Envelope doc;
    vd::app::AddDeliveryLeg(doc.body(), v, origin, index);
    std::vector<std::string> lines = flatXml(doc.text());
    // Needs at least two lines in the list, which the envelope and body elements provide.
    lines.erase(lines.begin(), lines.begin() + 2);  // envelope and body
    // The leg lies two levels deep, so each remaining line starts with at least four spaces. A
    // shorter line would make substr throw.
    for (std::string& l : lines) l = l.substr(4);
    return lines;
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST_F(DeliveryLegTest, LogyardLegWithTrailerAndPermits) {
  vd::app::CargoOrigin origin;
  origin.location_name = "Lejas & Kalni <A>";
  origin.location_code_line = "LY-01";
  origin.county = "Kuldīgas";
  origin.parish = "Rendas";
  origin.latitude = 57.1;
  origin.longitude = 22.2;
  // The test asks for index 1, so the second number must appear in both Address3 and the supply
  // point code. The cadastre text of index 0, "Kv. 1 Ng. 2", must not appear anywhere.
  origin.sequences = {"80960010001", "80960010002"};
  origin.cadastre_info = {"Kv. 1 Ng. 2", "_"};
  // Both moments are midnight in Riga but late evening of the day before in UTC: 22:00 on 4 March
  // in winter time and 21:00 on 31 May in summer time. Without the fixture's zone the dates and
  // times expected below would not match.
  origin.documents = {{"permit", "P-1", 1709589600, 1717189200, "Ciršanas atļauja"}};  // 2024-03-05, 2024-06-01

  // The location name is used twice, as Name1 and Address2, with the code line between them. The
  // leg's own sequence number is 1 although the second sequence is asked for. Coordinates have
  // latitude first with six decimals, and the route length has two.
  const std::vector<std::string> expected = {
      "ns1:DeliveryLeg DeliveryModeType=Deliver DeliveryLegType=Fixed EventType=Current "
      "LegStageType=MainCarriage TransportContextType=Normal",
      "  ns1:DeliveryLegSequenceNumber | 1",
      "  ns1:DeliveryOrigin IsOptionalDeliveryOrigin=No",
      "    ns1:Date",
      "      ns1:Year | 2024",
      "      ns1:Month | 03",
      "      ns1:Day | 05",
      "    ns1:Time | 07:08:09",
      "    ns1:LocationParty PartyType=Other",
      "      ns1:NameAddress",
      "        ns1:Name1 | Lejas & Kalni <A>",
      "        ns1:Address1 | LY-01",
      "        ns1:Address2 | Lejas & Kalni <A>",
      "        ns1:Address3 | 80960010002",
      "        ns1:Address4 | Kuldīgas",
      "        ns1:County | _",
      "        ns1:StateOrProvince | Rendas",
      "    ns1:SupplyPoint",
      "      ns1:SupplyPointCode Agency=Other | 80960010002",
      "      ns1:SupplyPointDescription | _",
      "      ns1:MapCoordinates MapReferenceSystem=WGS84 MapCoordinateType=LatLong",
      "        ns1:Coordinates CoordinateFormatType=XY CoordinateDisplayOrder=1 | 57.100000 22.200000",
      "      ns1:SupplyPointCharacteristics",
      "        ns1:SupplyPointProperty",
      "          ns1:SupplyPointPropertyCode Agency=Other | _",
      "          ns1:SupplyPointPropertyDescription | _",
      "        ns1:QuantityInformation",
      "          ns1:Quantity QuantityType=Volume",
      "            ns1:Value UOM=CubicMeter | 0.00",
      "        ns1:MapPoint",
      "          ns1:MapPointName | _",
      "          ns1:MapCoordinates MapReferenceSystem=WGS84 MapCoordinateType=LatLong",
      "            ns1:Coordinates CoordinateFormatType=Degrees CoordinateDisplayOrder=1 | _",
      "  ns1:CarrierParty",
      "    ns1:PartyIdentifier PartyIdentifierType=papiNetGlobalPartyIdentifier | OWN-GLN",
      "    ns1:NameAddress",
      "      ns1:Name1 | _",
      "    ns1:CommonContact ContactType=AccountManager",
      "      ns1:ContactName | _",
      "  ns1:TransportModeCharacteristics TransportModeType=Road",
      "    ns1:TransportModeCode Agency=Other | 1",
      "    ns1:TransportModeText | Road",
      "  ns1:TransportVehicleCharacteristics",
      "    ns1:TransportVehicleCode Agency=Other | AB-1234",
      "    ns1:TransportVehicleEquipment",
      "      ns1:TransportVehicleEquipmentCode Agency=Other | P-77",
      "      ns1:TransportVehicleEquipmentDescription | Piekabe",
      "    ns1:TransportVehicleIdentifier | U-5",
      "  ns1:ResourceInformation",
      "    ns1:ResourceCharacteristics",
      "      ns1:ResourceTypeCode Agency=Other | Ciršanas apliecinājums",
      "      ns1:ResourceIDInfo",
      "        ns1:ResourceIdentifier ResourceIdentifierType=Other | P-1",
      "      ns1:ResourceAvailability",
      "        ns1:DateTimeRange",
      "          ns1:DateTimeFrom",
      "            ns1:Date",
      "              ns1:Year | 2024",
      "              ns1:Month | 03",
      "              ns1:Day | 05",
      "            ns1:Time | 00:00:00",
      "          ns1:DateTimeTo",
      "            ns1:Date",
      "              ns1:Year | 2024",
      "              ns1:Month | 06",
      "              ns1:Day | 01",
      "            ns1:Time | 00:00:00",
      "  ns1:Route RouteType=DeliveryOriginToDeliveryDestination IsWithLoad=Yes",
      "    ns1:RouteName | 240305-0007",
      "    ns1:RouteComment | Kalni - Osta",
      "    ns1:RouteLength LengthType=Estimated",
      "      ns1:Value UOM=Kilometer | 70.00",
      "    ns1:RouteDefinition RouteDefinitionFormat=gpx",
      "    ns1:eAttachment",
      "      ns1:URL",
      "  ns1:DeliveryTransitTime",
      "    ns1:Days | 0",
      "  ns1:DeliveryDestination",
      "    ns1:LocationParty PartyType=Other",
      "      ns1:NameAddress",
      "        ns1:Name1 | 23",
      "    ns1:MapCoordinates MapReferenceSystem=WGS84 MapCoordinateType=LatLong",
      "      ns1:Coordinates CoordinateFormatType=Degrees | 56.500000 21.250000",
      "  ns1:TermsOfChartering | _",
  };
  const std::vector<std::string> got = leg(values(), origin, 1);
  // Comparing the full lists checks order and completeness as well, so a new element in the leg
  // has to be added to `expected` at its exact place.
  EXPECT_EQ(got, expected);
}

// The location code line and the documents are left unset and the trailer is removed, so each of
// the three optional elements looked for at the end has nothing to show.
TEST_F(DeliveryLegTest, WarehouseLegWithoutTrailer) {
  vd::app::CargoOrigin origin;
  origin.warehouse = true;
  origin.location_name = "Ostas iela 1";
  origin.county = origin.parish = "_";
  origin.sequences = {"Noliktava"};
  origin.cadastre_info = {"_"};
  vd::app::LegValues v = values();
  // values() supplies the plate P-77, so it has to be cleared here.
  v.vehicle.trailer_plate.reset();
  const std::vector<std::string> got = leg(v, origin, 0);
  // Matches complete lines with their indentation, relative to the leg as root.
  const auto has = [&](const std::string& line) { return std::find(got.begin(), got.end(), line) != got.end(); };
  EXPECT_TRUE(has("        ns1:Address3 | Noliktava"));
  EXPECT_TRUE(has("        ns1:Address4 | _"));
  EXPECT_TRUE(has("        ns1:County | _"));
  EXPECT_TRUE(has("        ns1:StateOrProvince | _"));
  EXPECT_TRUE(has("      ns1:SupplyPointCode Agency=Other | Noliktava"));
  for (const char* absent : {"ns1:Address1", "ns1:ResourceInformation", "ns1:TransportVehicleEquipment"}) {
    // An element line has a space after its name when attributes or text follow, and otherwise
    // ends with the name. Testing for these two forms keeps a longer name such as
    // TransportVehicleEquipmentCode from counting as TransportVehicleEquipment.
    EXPECT_FALSE(std::any_of(got.begin(), got.end(), [&](const std::string& l) {
      return l.find(std::string(absent) + " ") != std::string::npos || l.ends_with(absent);
    })) << absent;
  }
}

}  // namespace

namespace route_comment_test {

// Turns JSON text into the optional list that RouteComment takes. Text that can't be decoded gives
// nullopt, for which the comment is empty, so a typing error in the sample JSON fails the
// comparison instead of passing unnoticed.
std::optional<std::vector<vd::domain::FreeObject>> points(const std::string& text) {
  std::vector<vd::domain::FreeObject> out;
  if (!vd::json::decode(text, out)) return std::nullopt;
  return out;
}

TEST(RouteComment, CountedNamesJoinedAndCutByCharacters) {
  // Only points whose loading place or destination has a non-empty id count. "Pauze" has neither
  // and "Tukšs" has an empty id, so both drop out without leaving a separator. The text comes from
  // the name in properties, not from the loading place's own "x".
  EXPECT_EQ(vd::app::RouteComment(points(R"([
      {"loading_places":{"id":"ly1","name":"x"},"properties":{"name":"Kalni"}},
      {"properties":{"name":"Pauze"}},
      {"loading_places":{"id":""},"properties":{"name":"Tukšs"}},
      {"destinations":{"id":"d1","kpdc":23},"properties":{"name":"Osta"}}])")),
            "Kalni - Osta");
  // A route without a list of points is valid input and gives an empty comment.
  EXPECT_EQ(vd::app::RouteComment(std::nullopt), "");

  std::string many = "[";
  // The comma goes before each object except the first, which keeps the array valid JSON.
  for (int i = 0; i < 50; ++i)
    many += std::string(i ? "," : "") + R"({"destinations":{"id":"d"},"properties":{"name":"Āži"}})";
  const std::string comment = vd::app::RouteComment(points(many + "]"));
  // 50 names make 297 characters; 41 whole "Āži - " pairs and "Āži " remain.
  std::string expected;
  // 41 times 6 characters plus the last 4 make 250, the limit. The cut may fall inside a
  // separator, and the space left at the end stays. In bytes the same text is 334 long, so a limit
  // counted in bytes would give a shorter result.
  for (int i = 0; i < 41; ++i) expected += "Āži - ";
  EXPECT_EQ(comment, expected + "Āži ");
}

}  // namespace route_comment_test

}  // namespace unit_app_papinet
