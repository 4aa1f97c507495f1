// The ShipmentStatus endpoint: the document each kind of cargo gets, what is
// kept of the answer, and the refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"

namespace integration_papinet {
namespace {

// The document's undated lines for these parties.
std::vector<std::string> golden(const std::string& route4, const std::string& supplier_gln,
                                const std::string& buyer_gln, const std::string& matrix,
                                const std::string& status = "Original") {
  // An empty GLN leaves off the " | " and the value, so the line ends at its attribute. The cargo
  // with neither logyard nor warehouse needs this for its buyer.
  const auto identifier = [](const std::string& gln) {
    return "          ns1:PartyIdentifier PartyIdentifierType=papiNetGlobalPartyIdentifier" +
           (gln.empty() ? std::string() : " | " + gln);
  };
  // These five names carry no values, because the expected text leaves out whatever changes with
  // the clock. The indent is that of the issue date.
  const std::vector<std::string> date = {"          ns1:Date", "            ns1:Year", "            ns1:Month",
                                         "            ns1:Day", "          ns1:Time"};
  // Each level of nesting adds two spaces, attributes follow the element name as name=value, and
  // text comes after " | ". The result is compared as a whole vector, so a line added, dropped or
  // moved fails the test.
  std::vector<std::string> out = {
      "SOAP-ENV:Envelope xmlns:SOAP-ENV=http://schemas.xmlsoap.org/soap/envelope/ "
      "xmlns:ns1=http://www.papinet.org/v2r40",
      "  SOAP-ENV:Body",
      "    ns1:ShipmentStatus Language=lat",
      "      ns1:ShipmentStatusHeader",
      "        ns1:ShipmentStatusNumber | 2024-ST-PAV0001-" + route4,
      "        ns1:ShipmentStatusIssueDate"};
  out.insert(out.end(), date.begin(), date.end());
  // Sender and receiver both carry this server's own GLN whatever the arguments are. Just the
  // supplier and the buyer vary with the cargo.
  const std::vector<std::string> parties = {
      "        ns1:SenderParty PartyType=Other",
      identifier(kOwnGln),
      "          ns1:NameAddress",
      "            ns1:Name1 | _",
      "          ns1:CommonContact ContactType=TransportPlanner",
      "            ns1:ContactName | _",
      "        ns1:ReceiverParty PartyType=Other",
      identifier(kOwnGln),
      "          ns1:NameAddress",
      "            ns1:Name1 | _",
      "        ns1:OtherParty PartyType=Supplier",
      identifier(supplier_gln),
      "          ns1:NameAddress",
      "            ns1:Name1 | _",
      "          ns1:CommonContact ContactType=AccountManager",
      "            ns1:ContactName | _",
      "        ns1:OtherParty PartyType=Buyer",
      identifier(buyer_gln),
      "          ns1:NameAddress",
      "            ns1:Name1 | _",
      "          ns1:CommonContact ContactType=AccountManager",
      "            ns1:ContactName | _",
      "      ns1:ShipmentStatusShipment LegStageType=MainCarriage ShipmentComplete=Yes",
      "        ns1:ShipmentStatusReference ShipmentStatusReferenceType=Author AssignedBy=Other | " +
          std::string(kOwnGln),
      "        ns1:ShipmentStatusReference ShipmentStatusReferenceType=DeliveryInstructionNumber AssignedBy=Other | "
      "2024-DI-PAV0001-" +
          route4,
      "        ns1:ShipmentStatusReference ShipmentStatusReferenceType=ContractNumber AssignedBy=Other | " + matrix,
      "        ns1:ShipmentEventInformation ShipmentEventStatusType=" + status,
      "          ns1:ShipmentEventIdentifier ShipmentEventType=Unloading ShipmentEventQualifierType=Completed "
      "AssignedBy=Other | _",
      "          ns1:ShipmentEventDate"};
  out.insert(out.end(), parties.begin(), parties.end());
  // The event date lies one level deeper than the issue date, so the same five lines are reused
  // with two more spaces.
  for (const std::string& line : date) out.push_back("  " + line);
  out.push_back("          ns1:ShipmentStatusIdentifier ShipmentStatusType=OnTime AssignedBy=Other | _");
  out.push_back("          ns1:ShipmentStatusDescription | freeform text");
  return out;
}

// One cargo goes through four sends in a row, and the id left by one send decides what the next
// must show. The order of the steps is therefore part of the test. The count of posts is
// cumulative: 1 after "Original", still 1 after the refusal, 2 after "Cancelled", 3 after the
// lower-case text.
TEST_F(ShipmentStatusTest, OriginalIsSentAndItsIdKept) {
  const std::string cargo = addCargo({});
  kpdc.setSoapReply({.text = "PF-1"});
  const std::int64_t before = now();
  const Reply reply = send(cargo, "Original");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(pfID(cargo), "PF-1");

  const auto posts = soapPosts();
  ASSERT_EQ(posts.size(), 1u);
  const PeerRequest& post = posts[0];
  EXPECT_EQ(post.header("SOAPAction"), kpdc.baseURL() + "/api/soap#storeDeliveryInstruction");
  EXPECT_EQ(post.header("Content-Type"), "text/xml");
  EXPECT_EQ(post.header("Authorization"), "Bearer " + kpdc.token());
  // The body opens with a line break directly before the first element and has no XML declaration.
  // Both are checked on the raw text, apart from the comparison of the flattened lines.
  ASSERT_TRUE(post.body.starts_with("\n<")) << post.body;
  EXPECT_EQ(post.body.find("<?xml"), std::string::npos);
  EXPECT_EQ(undatedLines(post.body), golden("0007", kCustomerGln, kOwnGln, "M-1"));
  // The issue date is the server's local date in Riga.
  const vd::app::papinet::LocalTime at = vd::app::papinet::Local(before);
  // The golden lines hold no dates, so the year is looked up in the raw body. It is derived from
  // the time read just before the send.
  EXPECT_NE(post.body.find("<ns1:Year>" + std::to_string(at.year) + "</ns1:Year>"), std::string::npos);

  // A second "Original" is refused before anything is sent.
  const Reply again = send(cargo, "Original");
  EXPECT_EQ(again.status, 400);
  EXPECT_TRUE(again.body.starts_with("Bad request\n")) << again.body;
  EXPECT_EQ(soapPosts().size(), 1u);
  EXPECT_EQ(pfID(cargo), "PF-1");

  // "Cancelled" is sent and clears the id; any other text is sent and stores nothing.
  ASSERT_EQ(send(cargo, "Cancelled").status, 200);
  EXPECT_EQ(pfID(cargo), "");
  // The cancelling document differs from the first one in its event status alone; the parties, the
  // numbers and the matrix stay the same.
  EXPECT_EQ(undatedLines(soapPosts().back().body), golden("0007", kCustomerGln, kOwnGln, "M-1", "Cancelled"));
  // A new id is prepared so that storing it by mistake would show: the cargo's id must still be
  // empty after the next send.
  kpdc.setSoapReply({.text = "PF-2"});
  // The keys are spelled in another case than in the other raw bodies here, and one key is extra;
  // the request is still accepted. The value does depend on case: "original" is not "Original", so
  // "PF-2" is not kept.
  const Reply lower = send(R"({"ROUTE_CARGO_ID":")" + cargo + R"(","Status":"original","destination":"x"})", sender);
  EXPECT_EQ(lower.status, 200) << lower.body;
  EXPECT_EQ(soapPosts().size(), 3u);
  EXPECT_EQ(pfID(cargo), "");
}

// Each row changes a few fields of the default cargo and names the four values that then differ in
// the document. A new kind of cargo needs just a new row.
TEST_F(ShipmentStatusTest, PartiesByKindOfCargo) {
  struct Case {
    const char* name;
    Cargo cargo;
    std::string route4, supplier, buyer, matrix;
  };
  // The "PM-9" of the peer's destination is not among the matrices set below, so it has to come
  // from elsewhere. The self-shipment has the own GLN on both sides and picks "M-X". Route number
  // "7" puts "rmat" where the others have "0007", in both the status number and the delivery
  // instruction number.
  const Case cases[] = {
      {"own destination, own logyard", {}, "0007", kCustomerGln, kOwnGln, "M-1"},
      {"peer's destination, own warehouse",
       {.logyard = "warehouse", .warehouse = "wh1", .destination = "pdest", .specification = "warehouse"},
       "0007",
       kCustomerGln,
       kOwnGln,
       "PM-9"},
      {"self-shipment", {.consumer = kCompanyID}, "0007", kOwnGln, kOwnGln, "M-X"},
      {"neither logyard nor warehouse", {.logyard = ""}, "0007", kCustomerGln, "", "M-1"},
      {"route number of another form", {.route_number = "7"}, "rmat", kCustomerGln, kOwnGln, "M-1"},
      {"own destination, peer's warehouse",
       {.logyard = "warehouse", .warehouse = "pwh", .specification = "warehouse"},
       "0007",
       kCustomerGln,
       kPeerGln,
       "M-1"},
  };
  // Both matrices are on offer in each case and cover the same product code, so the number in the
  // document shows which one was chosen.
  kpdc.setMatrices("public_matrix", {matrix("M-1", "88", R"(["PC1"])"), matrix("M-X", "77", R"(["PC1"])")});
  for (const Case& c : cases) {
    const std::string cargo = addCargo(c.cargo);
    // Posts pile up over the cases. The count taken before the send proves that this case added
    // exactly one, so that back() below is its own document and not the one of an earlier case.
    const std::size_t sent = soapPosts().size();
    const Reply reply = send(cargo, "Original");
    ASSERT_EQ(reply.status, 200) << c.name << ": " << reply.body;
    ASSERT_EQ(soapPosts().size(), sent + 1) << c.name;
    EXPECT_EQ(undatedLines(soapPosts().back().body), golden(c.route4, c.supplier, c.buyer, c.matrix)) << c.name;
  }
}

TEST_F(ShipmentStatusTest, PeersDestinationAsksThePeerForTheMatrix) {
  const std::string cargo =
      addCargo({.logyard = "warehouse", .warehouse = "wh1", .destination = "pdest", .specification = "warehouse"});
  ASSERT_EQ(send(cargo, "Original").status, 200);
  const auto asked = peer.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, "/api/federation/matrix");
  // The whole string is compared, so the order of the keys and the nesting of assortment_ids are
  // fixed too.
  EXPECT_EQ(asked[0].body,
            R"({"from_company_id":"99","to_company_id":"88","matrix_type":"public_matrix",)"
            R"("synced_at":"2020-11-04_10:00:00","assortment_ids":[["PC1","ALT1"]],"supply_address":45})");

  // From here the peer answers 200 with an empty body. A second cargo is needed, as the first has
  // already had its "Original".
  peer.on("POST", "/api/federation/matrix", {200, ""});
  const std::string other =
      addCargo({.logyard = "warehouse", .warehouse = "wh1", .destination = "pdest", .specification = "warehouse"});
  const Reply empty = send(other, "Original");
  // A peer that answers with nothing gives 500, unlike the 400 for failing matrices in the
  // refusals below. The single post counted afterwards is that of the first cargo.
  EXPECT_EQ(empty.status, 500);
  EXPECT_EQ(empty.body, "No response data\nBad request\n");
  EXPECT_EQ(soapPosts().size(), 1u);
}

TEST_F(ShipmentStatusTest, RefusalsSendNothing) {
  const std::string cargo = addCargo({.pf_id = ""});
  const std::string peer_warehouse =
      addCargo({.logyard = "warehouse", .warehouse = "pwh", .specification = "warehouse"});
  // The change comes after the cargo was added: the warehouse exists, but its federation id is now
  // one that the "origin's owner unknown" case expects to be refused.
  exec("UPDATE shared_destinations SET federation_id = 'FX' WHERE id = 'pwh'");
  const std::string body = R"({"route_cargo_id":")" + cargo + R"(","status":"Original"})";
  struct Case {
    const char* name;
    std::function<Reply()> run;
    int status;
    std::string answer;
  };
  // The cases run in order, and the last two change the fake matrix service inside their lambdas,
  // so the change takes effect when the case is reached. One cargo can serve several cases because
  // no refusal sends anything.
  const Case cases[] = {
      {"no update_routes", [&] { return send(body, callerWith("view_routes")); }, 403,
       "jums nav piešķirta pieeja šim resursam\n"},
      {"not JSON", [&] { return send("x", sender); }, 400, "Bad request\n"},
      {"no such cargo", [&] { return send("nope", "Original"); }, 400, "Bad request\nBad request\n"},
      {"origin's owner unknown", [&] { return send(peer_warehouse, "Original"); }, 400, "Bad request\nBad request\n"},
      {"no fitting matrix",
       [&] {
         kpdc.setMatrices("public_matrix", {});
         return send(cargo, "Original");
       },
       400, "no matching matrix found for the given criteria\nBad request\n"},
      {"matrices fail",
       [&] {
         kpdc.failMatrices(500, "oops");
         return send(cargo, "Original");
       },
       400, "API returned error status: 500, response: oops\nBad request\n"},
  };
  for (const Case& c : cases) {
    const Reply reply = c.run();
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.answer) << c.name;
  }
  // One check after the loop covers all the cases, since a post made by any of them would still be
  // in the list.
  EXPECT_TRUE(soapPosts().empty());
}

// The cargo starts with an id because a successful "Cancelled" would clear it; finding it
// unchanged shows that the fault stopped the update.
TEST_F(ShipmentStatusTest, AFaultKeepsTheStoredIdAndAQuoteStaysWellFormed) {
  const std::string cargo = addCargo({.pf_id = "PF-OLD"});
  kpdc.setSoapReply({.body = vd::testing::KpdcSoapReply::Body::Fault, .text = "Invalid document"});
  const Reply refused = send(cargo, "Cancelled");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "fault: Invalid document\nBad request\n");
  EXPECT_EQ(pfID(cargo), "PF-OLD");

  kpdc.setSoapReply({});
  // After JSON decoding the status is Or"ig & <x>, which holds characters that XML must escape
  // inside an attribute. Reading it back unchanged from the parsed document proves the escaping.
  // The stored id neither blocks this text nor is altered by it.
  const Reply quoted = send(R"({"route_cargo_id":")" + cargo + R"(","status":"Or\"ig & <x>"})", sender);
  EXPECT_EQ(quoted.status, 200) << quoted.body;
  const auto lines = vd::testing::flatXml(soapPosts().back().body);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "        ns1:ShipmentEventInformation ShipmentEventStatusType=Or\"ig & <x>"),
            lines.end());
  EXPECT_EQ(pfID(cargo), "PF-OLD");
}

TEST_F(ShipmentStatusTest, ConcurrentOriginalsForOneCargoSendOnce) {
  const std::string cargo = addCargo({});
  // The delay holds the first answer back for 300 ms, so the second request arrives while the
  // first is still in flight and no id is stored yet.
  kpdc.setSoapReply({.text = "PF-A", .delay = std::chrono::milliseconds(300)});
  Reply first, second;
  std::thread other([&] { first = send(cargo, "Original"); });
  second = send(cargo, "Original");
  // The other thread writes its reply into a local variable, so it has to be joined before that
  // variable is read.
  other.join();
  EXPECT_EQ(soapPosts().size(), 1u);
  // Either thread may win, so the sum is checked rather than each status: 200 + 400 in whichever
  // order.
  EXPECT_EQ(first.status + second.status, 200 + 400) << first.body << second.body;
  EXPECT_EQ(pfID(cargo), "PF-A");
}

}  // namespace
}  // namespace integration_papinet
