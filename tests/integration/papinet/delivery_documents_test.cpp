// The DeliveryInstruction and DeliveryMessages of a cargo: the document
// endpoint, the sending by status and state, and the withdrawal on route
// deletion, against the fake KPDC service.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <pugixml.hpp>

#include "app/driver_views.hpp"
#include "fixture.hpp"

namespace integration_papinet {
namespace {

using vd::testing::KpdcSoapReply;

// The tests post to the create endpoint or delete a route, and then compare the documents the fake
// KPDC service received and the ids left in the cargo's feedback row. A typical case stores a
// cargo with addDelivery, puts its feedback into a state with setIDs, queues the service's replies
// in the order they will be used, makes the request and reads the new posts through sentSince. The
// stored tdu_id stands for the instruction and kva_ids for its messages, and together they decide
// what a run still has to send.
constexpr const char* kNotCreated = ", neizdevās izveidot Transporta Darba Uzdevumu\n";

// The text is the id the service hands out for the posted document; the runs store it in tdu_id or
// kva_ids.
KpdcSoapReply accept(std::string id) { return {.text = std::move(id)}; }
KpdcSoapReply refuse(std::string text) { return {.body = KpdcSoapReply::Body::Fault, .text = std::move(text)}; }

// A posted document: "DI", "DM <sequence>" or "SS", then its status.
std::string sentDocument(const std::string& body) {
  // Reduces a post to a short label such as "DM 2 Original", so that a whole run can be compared
  // as a list. Element names are matched with their prefixes as written, because pugixml does not
  // resolve namespaces. A document without the expected envelope gives an empty text.
  pugi::xml_document doc;
  if (!doc.load_string(body.c_str())) return "not XML";
  const pugi::xml_node root = doc.child("SOAP-ENV:Envelope").child("SOAP-ENV:Body").first_child();
  const std::string name = root.name();
  if (name == "ns1:DeliveryInstruction")
    return std::string("DI ") + root.attribute("DeliveryInstructionStatusType").value();
  if (name == "ns1:DeliveryMessage") {
    // A message header holds several references, so the sequence number is picked by its type and
    // not by its position.
    const std::string sequence = root.select_node(
                                         "ns1:DeliveryMessageHeader/ns1:DeliveryMessageReference"
                                         "[@DeliveryMessageReferenceType='DeliveryInstructionSequenceNumber']")
                                     .node()
                                     .text()
                                     .get();
    return "DM " + sequence + " " + root.attribute("DeliveryMessageStatusType").value();
  }
  if (name == "ns1:ShipmentStatus") return "SS";
  return name;
}

// The texts of the nodes the XPath selects, in document order.
std::vector<std::string> texts(const pugi::xml_node& at, const char* xpath) {
  std::vector<std::string> out;
  for (const pugi::xpath_node& n : at.select_nodes(xpath)) {
    // An XPath may end in an attribute, as "@MeasuringMethod" does below; for element hits
    // attribute() is empty and the text is taken instead.
    out.push_back(n.attribute() ? n.attribute().value() : n.node().text().get());
  }
  return out;
}

using Strings = std::vector<std::string>;

// A logyard cargo of the source "Lejas & Kalni <A>", whose permits name the
// cadastres 80960010001 and 80960010002, driven by truck AB-1234 (KPDC unit
// 501; with trailer TR-77, unit 502) 70 km; one line planned 10, loaded 8, of
// a product with the codes "1100" and "1101".
class DeliveryDocuments : public ShipmentStatusTest {
 protected:
  void SetUp() override {
    ShipmentStatusTest::SetUp();
    // These tables are emptied so that the permits, certificates, cars and trailers added below
    // are the only ones the documents can draw on.
    for (const char* table : {"source_permits", "source_licenses", "client_certificates", "destination_clients",
                              "transporter_cars", "transporter_trailers"})
      exec(std::string("DELETE FROM ") + table);
    exec("UPDATE sources SET property = 'Lejas & Kalni <A>', county = 'Kuldīgas', parish = 'Rendas' WHERE id = 'src'");
    exec("UPDATE source_logyards SET code = 'LY-01' WHERE id = 'ly1'");
    exec("UPDATE destinations SET address = 'Ostas iela 1' WHERE id = 'wh1'");
    // There is no WHERE, so every product gets both codes and any line of a cargo fits the matrix
    // for 1100.
    exec("UPDATE timbers SET papinet_code = '1100', papinet_alt_codes = '[\"1101\"]'");
    // Thirty days ahead keeps the permits valid while the tests run.
    const std::int64_t later = now() + 86400 * 30;
    seed("source_permits", {{"id", "p1"},
                            {"source_id", "src"},
                            {"permit_nr", "P-1"},
                            {"cadastre_nr", "80960010001"},
                            {"date_from", 1},
                            {"date_to", later}});
    seed("source_permits", {{"id", "p2"},
                            {"source_id", "src"},
                            {"permit_nr", "P-2"},
                            {"cadastre_nr", "80960010002"},
                            {"date_from", 1},
                            {"date_to", later}});
    seed("client_certificates", {{"id", "cc1"}, {"client_id", "cust"}, {"cert_number", "N-1"}});
    seed("transporter_cars", {{"id", "car1"}, {"client_id", "tr"}, {"license_plate", "AB-1234"}});
    seed("transporter_trailers", {{"id", "tr1"}, {"client_id", "tr"}, {"license_plate", "TR-77"}});
    // The same truck is listed once alone and once with the trailer, so the unit id in a document
    // shows whether the trailer was taken into account.
    kpdc.setUnits({{501, 77, "AB-1234", "", {}}, {502, 77, "AB-1234", "TR-77", {}}});
    kpdc.setMatrices("public_matrix", {matrix("M-1", "88", R"(["1100"])")});
  }

  // Adds a cargo and completes it with what the documents need: a car, a distance, and amounts
  // that differ between planned (10) and loaded (8), so that a check can tell which of them a
  // document uses. The route id is handed back through route_out when a test has to change or
  // delete the route.
  std::string addDelivery(const Cargo& c = {}, std::string* route_out = nullptr) {
    std::string route;
    const std::string cargo = addCargo(c, &route);
    exec("UPDATE routes SET car_id = 'car1', distance_total = 70 WHERE id = ?", route);
    // Lines exist in the own table and in the mirror, and both must hold the same amounts
    // whichever of them a reader uses.
    for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"})
      exec(std::string("UPDATE ") + table + " SET amount = 10, amount_loaded = 8 WHERE cargo_id = ?", cargo);
    if (route_out) *route_out = route;
    return cargo;
  }

  // Takes the raw body and the caller, for the cases that need a broken body or a user without the
  // permission.
  Reply create(const std::string& body, const Caller& who) {
    return call(&vd::api::Delivery::createDeliveryInstruction, "POST", "/api/fendo/kpdc/tdu/create-tdu", who, body);
  }
  // The invoice number is fixed, which is why PAV0001 appears in the expected document numbers.
  Reply create(const std::string& cargo, const std::string& status) {
    return create(R"({"invoice_nr":"PAV0001","route_cargo_id":")" + cargo + R"(","status":")" + status + R"("})",
                  sender);
  }

  // tdu_id and kva_ids of the cargo's feedback, NULL as empty text.
  std::pair<std::string, std::string> ids(const std::string& cargo) {
    return {scalar<std::string>("SELECT COALESCE(tdu_id, '') FROM route_cargo_feedback WHERE cargo_id = ?", cargo),
            scalar<std::string>("SELECT COALESCE(kva_ids, '') FROM route_cargo_feedback WHERE cargo_id = ?", cargo)};
  }
  // An empty kva is stored as NULL, while an empty tdu is stored as empty text. The tests can
  // therefore set up both "no messages recorded yet" (NULL) and "recorded as none" ("[]").
  void setIDs(const std::string& cargo, const std::string& tdu, const std::string& kva) {
    exec("UPDATE route_cargo_feedback SET tdu_id = ?, kva_ids = NULLIF(?, '') WHERE cargo_id = ?", tdu, kva, cargo);
  }

  // The documents posted from position `from` of the SOAP posts on.
  Strings sentSince(std::size_t from) {
    // Callers take the number of posts before the request and pass it as from, because posts from
    // earlier requests in the same test stay in the list.
    Strings out;
    const auto posts = soapPosts();
    for (std::size_t i = from; i < posts.size(); ++i) out.push_back(sentDocument(posts[i].body));
    return out;
  }
};

TEST_F(DeliveryDocuments, RefusalsSendNothingAndLeaveTheFeedback) {
  struct Case {
    const char* name;
    // Changes the stored cargo or route before the request; null where the case needs no change.
    std::function<void(const std::string& cargo, std::string& route)> arrange;
    bool permitted;
    std::string body;  // empty: the standard body
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"no update_routes", nullptr, false, "", 403, "jums nav piešķirta pieeja šim resursam"},
      {"closed route",
       [](const std::string&, std::string& route) { exec("UPDATE routes SET closed_at = 5 WHERE id = ?", route); },
       true, "", 403, "Route is closed"},
      {"a line not loaded",
       [](const std::string& cargo, std::string&) {
         // Only the mirror's lines are changed, and that alone has to cause the refusal.
         exec("UPDATE shared_route_cargo_assortments SET amount_loaded = -1 WHERE cargo_id = ?", cargo);
       },
       true, "", 422, "Viens vai vairāki sortimenti nav ielādēti (amount_loaded = -1)"},
      {"not JSON", nullptr, true, "x", 400, "Bad request"},
  };
  const Caller viewer = callerWith("view_routes");
  for (const Case& c : cases) {
    std::string route;
    const std::string cargo = addDelivery({}, &route);
    if (c.arrange) c.arrange(cargo, route);
    // CONCAT_WS leaves out NULL values, so each nullable column is turned into '-' first;
    // otherwise NULL and a missing part would look alike. Including updated_at also reveals a
    // write that puts the same ids back but moves the time.
    const auto before = scalar<std::string>(
        "SELECT CONCAT_WS('|', COALESCE(tdu_id, '-'), COALESCE(kva_ids, '-'), COALESCE(certificates, '-'), "
        "updated_at) FROM route_cargo_feedback WHERE cargo_id = ?",
        cargo);
    const std::size_t posted = soapPosts().size();
    const std::string body =
        c.body.empty() ? R"({"invoice_nr":"PAV0001","route_cargo_id":")" + cargo + R"(","status":"Original"})" : c.body;
    const Reply reply = create(body, c.permitted ? sender : viewer);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.answer + "\n") << c.name;
    EXPECT_EQ(soapPosts().size(), posted) << c.name;
    EXPECT_EQ(scalar<std::string>(
                  "SELECT CONCAT_WS('|', COALESCE(tdu_id, '-'), COALESCE(kva_ids, '-'), COALESCE(certificates, '-'), "
                  "updated_at) FROM route_cargo_feedback WHERE cargo_id = ?",
                  cargo),
              before)
        << c.name;
  }
}

TEST_F(DeliveryDocuments, OriginalSendsTheInstructionThenOneMessagePerCadastre) {
  const std::string cargo = addDelivery();
  // The replies are used in sending order: the first id becomes the tdu_id, the next two become
  // the kva_ids.
  kpdc.queueSoapReplies({accept("TDU-1"), accept("KVA-1"), accept("KVA-2")});
  const Reply reply = create(cargo, "Original");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "");
  const auto posts = soapPosts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(sentSince(0), (Strings{"DI Original", "DM 1 Original", "DM 2 Original"}));

  const std::string& di_text = posts[0].body;
  // The instruction begins with a line break and no XML declaration, whereas the messages further
  // down begin with the declaration.
  EXPECT_TRUE(di_text.starts_with("\n<SOAP-ENV:Envelope")) << di_text.substr(0, 60);
  // The source name contains &, < and >, so it has to be escaped in the raw text and read back
  // unchanged after parsing.
  EXPECT_NE(di_text.find("Lejas &amp; Kalni &lt;A&gt;"), std::string::npos);
  pugi::xml_document di;
  ASSERT_TRUE(di.load_string(di_text.c_str()));
  const pugi::xml_node root = di.child("SOAP-ENV:Envelope").child("SOAP-ENV:Body").child("ns1:DeliveryInstruction");
  EXPECT_EQ(texts(root, "ns1:DeliveryInstructionHeader/ns1:DeliveryInstructionNumber"),
            Strings{"2024-DI-PAV0001-0007"});
  const char* seq = "ns1:DeliveryInstructionSequence";
  const std::string leg = std::string(seq) + "/ns1:DeliveryLeg";
  const std::string address = leg + "/ns1:DeliveryOrigin/ns1:LocationParty/ns1:NameAddress";
  const Strings cadastres{"80960010001", "80960010002"};
  // The two permits name different cadastres, and each cadastre gets its own sequence. The single
  // values of the leg therefore appear twice in the checks that follow.
  EXPECT_EQ(texts(root, (leg + "/ns1:DeliveryOrigin/ns1:SupplyPoint/ns1:SupplyPointCode").c_str()), cadastres);
  EXPECT_EQ(texts(root, (address + "/ns1:Address3").c_str()), cadastres);
  EXPECT_EQ(texts(root, (address + "/ns1:Name1").c_str()), (Strings{"Lejas & Kalni <A>", "Lejas & Kalni <A>"}));
  // Each sequence states the full planned quantity of 10, while its line item carries only its
  // share: 10 over 2 cadastres is 5.
  EXPECT_EQ(texts(root, (std::string(seq) + "/ns1:QuantityInformation/ns1:Quantity/ns1:Value").c_str()),
            (Strings{"10.000", "10.000"}));
  EXPECT_EQ(texts(root, (std::string(seq) + "/ns1:DeliveryInstructionSequenceLineItem/ns1:Quantity/ns1:Value").c_str()),
            (Strings{"5.000000", "5.000000"}));
  EXPECT_EQ(texts(root, (std::string(seq) + "/ns1:DeliveryInstructionReference").c_str()), (Strings{"M-1", "M-1"}));
  const std::string vehicle = leg + "/ns1:TransportVehicleCharacteristics";
  EXPECT_EQ(texts(root, (vehicle + "/ns1:TransportVehicleCode").c_str()), (Strings{"AB-1234", "AB-1234"}));
  // Without a trailer on the route the unit listed without one is chosen, and no equipment element
  // is written.
  EXPECT_EQ(texts(root, (vehicle + "/ns1:TransportVehicleIdentifier").c_str()), (Strings{"501", "501"}));
  EXPECT_TRUE(texts(root, (vehicle + "/ns1:TransportVehicleEquipment").c_str()).empty());
  // Both permits are listed in each of the two legs, not just the permit of the leg's own
  // cadastre.
  EXPECT_EQ(texts(root, (leg + "/ns1:ResourceInformation/ns1:ResourceCharacteristics/ns1:ResourceIDInfo/"
                               "ns1:ResourceIdentifier")
                            .c_str()),
            (Strings{"P-1", "P-2", "P-1", "P-2"}));
  EXPECT_EQ(texts(root, (leg + "/ns1:Route/ns1:RouteLength/ns1:Value").c_str()), (Strings{"70.00", "70.00"}));
  EXPECT_EQ(texts(root, (leg + "/ns1:Route/ns1:RouteName").c_str()), (Strings{"1503-0007", "1503-0007"}));
  EXPECT_EQ(texts(root, "ns1:DeliveryInstructionSummary/ns1:TotalNumberOfSequences"), Strings{"2"});
  // The planned volume counts once here; the 10.000 of the two sequences are not added up to 20.
  EXPECT_EQ(texts(root, "ns1:DeliveryInstructionSummary/ns1:TotalQuantityInformation/ns1:TotalQuantity/ns1:Value"),
            Strings{"10.000"});
  EXPECT_EQ(texts(root,
                  "ns1:DeliveryInstructionSummary/ns1:TotalQuantityInformation/ns1:TotalQuantity/"
                  "@MeasuringMethod"),
            Strings{"uz aci"});

  for (std::size_t i = 1; i <= 2; ++i) {
    const std::string& text = posts[i].body;
    SCOPED_TRACE("message " + std::to_string(i));
    EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text.substr(0, 60);
    pugi::xml_document dm;
    ASSERT_TRUE(dm.load_string(text.c_str()));
    const pugi::xml_node message = dm.child("SOAP-ENV:Envelope").child("SOAP-ENV:Body").child("ns1:DeliveryMessage");
    const char* header = "ns1:DeliveryMessageHeader";
    EXPECT_EQ(texts(message, "ns1:DeliveryMessageHeader/ns1:DeliveryMessageNumber"),
              Strings{"2024-DM-PAV0001-0007-" + std::to_string(i)});
    // The references are compared in order: contract, invoice, sequence number, number of the
    // instruction, own GLN. The fourth ties the message to the instruction sent before it.
    EXPECT_EQ(texts(message, "ns1:DeliveryMessageHeader/ns1:DeliveryMessageReference"),
              (Strings{"M-1", "PAV0001", std::to_string(i), "2024-DI-PAV0001-0007", kOwnGln}));
    // Message 1 belongs to the first cadastre and message 2 to the second, in the order of the
    // instruction's sequences.
    EXPECT_EQ(texts(message, (std::string(header) + "/ns1:DeliveryLeg/ns1:DeliveryOrigin/ns1:SupplyPoint/"
                                                    "ns1:SupplyPointCode")
                                 .c_str()),
              Strings{cadastres[i - 1]});
    // Messages report the loaded amount and not the planned one: 8 over 2 cadastres is 4.
    EXPECT_EQ(texts(message, "ns1:DeliveryMessageLineItem/ns1:Quantity/ns1:Value"), Strings{"4.000"});
    EXPECT_EQ(texts(message, "ns1:DeliveryMessageSummary/ns1:TotalQuantity/ns1:Value"), Strings{"4.000"});
  }

  EXPECT_EQ(ids(cargo), std::make_pair(std::string("TDU-1"), std::string(R"(["KVA-1","KVA-2"])")));
  // Sending documents fills in the ids but leaves the feedback status at 0.
  EXPECT_EQ(scalar("SELECT status FROM route_cargo_feedback WHERE cargo_id = ?", cargo), 0);
  // The certificates are collected again and encoded the same way as a comparison for the stored
  // text, so the test does not depend on a fixed JSON string.
  auto certs = Env::get().operations<vd::app::DriverViews>().collectCertData(cargo);
  ASSERT_TRUE(certs) << certs.error();
  std::string expected;
  ASSERT_TRUE(vd::json::encodeInto(expected, certs->certificates));
  EXPECT_EQ(
      scalar<std::string>("SELECT COALESCE(certificates, '') FROM route_cargo_feedback WHERE cargo_id = ?", cargo),
      expected);

  // Both kinds of id are stored by now, so a repeated request succeeds without posting anything.
  const Reply again = create(cargo, "Original");
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(soapPosts().size(), 3u);
}

// What each run sends and leaves behind, by the state of the cargo's
// feedback and the status asked for.
TEST_F(DeliveryDocuments, RunsByStateAndStatus) {
  const std::string both = R"(["K1","K2"])";
  const std::string none;  // no kva_ids stored (NULL)
  // The stored ids before the run, the replies to queue, and the posts, answer and stored ids
  // expected afterwards. In kva and kva_after an empty text stands for NULL.
  struct Row {
    const char* name;
    std::string tdu, kva;  // stored before
    const char* status;
    std::vector<KpdcSoapReply> replies;
    Strings sent;
    int answer_status;
    std::string answer;
    std::string tdu_after, kva_after;
  };
  // An Original run sends what is missing and stops at the first refusal, keeping the ids it
  // already got: after T1 and K1 with the second message refused, T1 and ["K1"] are stored. A
  // Cancelled run goes the other way, messages first and the instruction last. There a refused
  // message does not hold back the next one, but it does hold back the instruction. The ids are
  // cleared only when everything was withdrawn; after any refusal they stay, so the cancellation
  // can be asked for again.
  const Row rows[] = {
      {"nothing sent",
       "",
       none,
       "Original",
       {accept("T1"), accept("K1"), accept("K2")},
       {"DI Original", "DM 1 Original", "DM 2 Original"},
       200,
       "",
       "T1",
       both},
      {"instruction sent, first message only",
       "T0",
       R"(["K1"])",
       "Original",
       {accept("K2")},
       {"DM 2 Original"},
       200,
       "",
       "T0",
       both},
      {"complete", "T0", both, "Original", {}, {}, 200, "", "T0", both},
      {"instruction refused", "", none, "Original", {refuse("Nope")}, {"DI Original"}, 400, kNotCreated, "", none},
      {"first message refused: the run stops",
       "",
       none,
       "Original",
       {accept("T1"), refuse("Nope"), accept("K2")},
       {"DI Original", "DM 1 Original"},
       400,
       kNotCreated,
       "T1",
       "[]"},
      {"second message refused",
       "",
       none,
       "Original",
       {accept("T1"), accept("K1"), refuse("Nope")},
       {"DI Original", "DM 1 Original", "DM 2 Original"},
       400,
       kNotCreated,
       "T1",
       R"(["K1"])"},
      {"cancelled",
       "T0",
       both,
       "Cancelled",
       {},
       {"DM 1 Cancelled", "DM 2 Cancelled", "DI Cancelled"},
       200,
       "",
       "",
       "[]"},
      {"cancelling, a message refused",
       "T0",
       both,
       "Cancelled",
       {refuse("Nope"), accept("x")},
       {"DM 1 Cancelled", "DM 2 Cancelled"},
       400,
       std::string("Nope\n") + kNotCreated,
       "T0",
       both},
      {"cancelling, the instruction refused",
       "T0",
       both,
       "Cancelled",
       {accept("x"), accept("x"), refuse("No DI")},
       {"DM 1 Cancelled", "DM 2 Cancelled", "DI Cancelled"},
       400,
       std::string("No DI\n") + kNotCreated,
       "T0",
       both},
      {"after a cancellation everything goes again",
       "",
       "[]",
       "Original",
       {accept("T2"), accept("K1"), accept("K2")},
       {"DI Original", "DM 1 Original", "DM 2 Original"},
       200,
       "",
       "T2",
       both},
      {"unknown status", "T0", both, "Draft", {}, {}, 400, kNotCreated, "T0", both},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new cargo for each row, so the ids left by one case cannot influence the next.
    const std::string cargo = addDelivery();
    setIDs(cargo, row.tdu, row.kva);
    const std::size_t posted = soapPosts().size();
    // The "cancelled" row queues nothing and still expects success, because the fake service
    // accepts a post when no reply is waiting.
    kpdc.queueSoapReplies(row.replies);
    const Reply reply = create(cargo, row.status);
    EXPECT_EQ(reply.status, row.answer_status);
    // A refused cancellation puts the service's own text before the general one, for example
    // "Nope" and then kNotCreated; a refused Original run answers with the general text alone.
    EXPECT_EQ(reply.body, row.answer);
    EXPECT_EQ(sentSince(posted), row.sent);
    EXPECT_EQ(ids(cargo), std::make_pair(row.tdu_after, row.kva_after));
  }
}

TEST_F(DeliveryDocuments, WarehouseCargoHasOneSequenceNamedAfterTheWarehouse) {
  // Links the consumer to the warehouse. Without such a row the origin of a warehouse cargo cannot
  // be read and the run would fail.
  seed("destination_clients", {{"id", "dc1"}, {"destination_id", "wh1"}, {"client_id", "cust"}, {"warehouse", true}});
  Cargo c;
  c.logyard = "warehouse";
  c.warehouse = "wh1";
  c.specification = "warehouse";
  const std::string cargo = addDelivery(c);
  // addDelivery does not set the warehouse client, so the cargo is tied to the linked client here,
  // before the request.
  exec("UPDATE route_cargo SET warehouse_client_id = 'cust' WHERE id = ?", cargo);
  const std::size_t posted = soapPosts().size();
  const Reply reply = create(cargo, "Original");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // A warehouse has no cadastres to split by, so there is one sequence and just one message.
  ASSERT_EQ(sentSince(posted), (Strings{"DI Original", "DM 1 Original"}));

  pugi::xml_document di;
  ASSERT_TRUE(di.load_string(soapPosts()[posted].body.c_str()));
  const pugi::xml_node leg = di.select_node("//ns1:DeliveryInstructionSequence/ns1:DeliveryLeg").node();
  const pugi::xml_node address = leg.select_node("ns1:DeliveryOrigin/ns1:LocationParty/ns1:NameAddress").node();
  Strings children;
  // Name and text are joined so that a single comparison covers the order of the elements as well
  // as their content.
  for (const pugi::xml_node& n : address.children()) children.push_back(std::string(n.name()) + "=" + n.text().get());
  // Address3 and the supply point hold "Ostas", the first word of the warehouse's address, where a
  // logyard cargo has its cadastre. The parts without a value are written as "_" and not left out.
  EXPECT_EQ(children, (Strings{"ns1:Name1=Ostas iela 1", "ns1:Address2=Ostas iela 1", "ns1:Address3=Ostas",
                               "ns1:Address4=_", "ns1:County=_", "ns1:StateOrProvince=_"}));
  EXPECT_EQ(texts(leg, "ns1:DeliveryOrigin/ns1:SupplyPoint/ns1:SupplyPointCode"), Strings{"Ostas"});
  // SetUp did store permits for the source, but a warehouse cargo must not list them.
  EXPECT_FALSE(leg.child("ns1:ResourceInformation"));
  EXPECT_EQ(texts(di, "//ns1:TotalNumberOfSequences"), Strings{"1"});
  // The whole planned volume falls to the one sequence.
  EXPECT_EQ(texts(di, "//ns1:DeliveryInstructionSequenceLineItem/ns1:Quantity/ns1:Value"), Strings{"10.000000"});
}

// Buyer, supplier and contract of a warehouse cargo by its destination and
// consumer, in the instruction and in the message alike.
TEST_F(DeliveryDocuments, PartiesByDestinationAndConsumer) {
  // SetUp empties the own link table but not this one, and the peer's row added below should be
  // the only link there.
  exec("DELETE FROM shared_destination_clients");
  seed("destination_clients", {{"id", "dc1"}, {"destination_id", "wh1"}, {"client_id", "cust"}, {"warehouse", true}});
  // The company is linked as a client of its own warehouse too, which the self-shipment row needs.
  seed("destination_clients",
       {{"id", "dc2"}, {"destination_id", "wh1"}, {"client_id", std::string(kCompanyID)}, {"warehouse", true}});
  seed("shared_destination_clients", {{"id", "dc3"},
                                      {"destination_id", "pwh"},
                                      {"client_id", "cust"},
                                      {"federation_id", std::string(kPeerFederation)},
                                      {"warehouse", true}});
  // M-SELF is the contract expected when the company is its own consumer. PM-9, expected for the
  // peer's destination, is not among the matrices set here.
  kpdc.setMatrices("public_matrix", {matrix("M-1", "88", R"(["1100"])"), matrix("M-SELF", "77", R"(["1100"])")});
  struct Row {
    const char* name;
    std::string warehouse, destination, consumer;
    std::string buyer, supplier, contract;
  };
  // The consumer decides the buyer and the destination decides the supplier: a customer at an own
  // destination buys from the company, the company shipping to itself is on both sides, and at a
  // peer's destination the peer's GLN takes the supplier's place.
  const Row rows[] = {
      {"own client at an own destination", "wh1", "dest1", "cust", kCustomerGln, kOwnGln, "M-1"},
      {"self-shipment", "wh1", "dest1", kCompanyID, kOwnGln, kOwnGln, "M-SELF"},
      {"a peer's destination and warehouse", "pwh", "pdest", "cust", kCustomerGln, kPeerGln, "PM-9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Cargo c;
    c.logyard = "warehouse";
    c.warehouse = row.warehouse;
    c.destination = row.destination;
    c.consumer = row.consumer;
    c.specification = "warehouse";
    const std::string cargo = addDelivery(c);
    // Here the client is set in both tables, and it is the row's consumer, so that it matches one
    // of the links added above.
    for (const char* table : {"route_cargo", "shared_route_cargo"})
      exec(std::string("UPDATE ") + table + " SET warehouse_client_id = ? WHERE id = ?", row.consumer, cargo);
    const std::size_t posted = soapPosts().size();
    const Reply reply = create(cargo, "Original");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto posts = soapPosts();
    // One instruction and one message per warehouse cargo, which fixes the positions read below.
    ASSERT_EQ(posts.size(), posted + 2);
    pugi::xml_document di, dm;
    ASSERT_TRUE(di.load_string(posts[posted].body.c_str()));
    ASSERT_TRUE(dm.load_string(posts[posted + 1].body.c_str()));
    EXPECT_EQ(texts(di, "//ns1:BuyerParty/ns1:PartyIdentifier"), Strings{row.buyer});
    EXPECT_EQ(texts(di, "//ns1:SupplierParty/ns1:PartyIdentifier"), Strings{row.supplier});
    EXPECT_EQ(texts(di, "//ns1:DeliveryInstructionReference"), Strings{row.contract});
    // The sender stays the own company even where the supplier is the peer.
    EXPECT_EQ(texts(di, "//ns1:SenderParty/ns1:PartyIdentifier"), Strings{kOwnGln});
    // In the message both parties are OtherParty elements, told apart here by their order:
    // supplier first, then buyer.
    EXPECT_EQ(texts(dm, "//ns1:OtherParty/ns1:PartyIdentifier"), (Strings{row.supplier, row.buyer}));
    EXPECT_EQ(texts(dm, "//ns1:DeliveryMessageReference[@DeliveryMessageReferenceType='ContractNumber']"),
              Strings{row.contract});
  }
}

// A matrix look-up that fails at the service ends the run as a failure: the
// endpoint adds its own text and a route deletion keeps the route.
TEST_F(DeliveryDocuments, AFailedMatrixLookUpSendsNothingAndFails) {
  std::string route;
  const std::string cargo = addDelivery({}, &route);
  // Marks the instruction and both messages as sent, so that a cancellation or a deletion has
  // something to withdraw.
  setIDs(cargo, "T0", R"(["K1","K2"])");
  kpdc.failMatrices(500, "oops");
  const Reply reply = create(cargo, "Cancelled");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, std::string("API returned error status: 500, response: oops\n") + kNotCreated);

  // The deletion runs into the same failing look-up, since it has to withdraw the cargo's
  // documents before the route may go.
  const Reply deleting = call(&RoutePatch::deleteRoute, "POST", "/api/fendo/routes/" + route + "/delete",
                              callerWith("delete_routes"), "", {{"id", route}});
  EXPECT_EQ(deleting.status, 400);
  EXPECT_EQ(scalar("SELECT deleted_at FROM routes WHERE id = ?", route), 0);
  // Covers both requests: the look-up comes before the first post, so nothing was withdrawn and
  // the stored ids still hold.
  EXPECT_TRUE(soapPosts().empty());
  EXPECT_EQ(ids(cargo), std::make_pair(std::string("T0"), std::string(R"(["K1","K2"])")));
}

TEST_F(DeliveryDocuments, TrailerJoinsTheVehicleBlock) {
  std::string route;
  const std::string cargo = addDelivery({}, &route);
  // Both the flag and the id are set; the expected unit then changes from 501 to 502, the one
  // listed with TR-77.
  exec("UPDATE routes SET trailer = TRUE, trailer_id = 'tr1' WHERE id = ?", route);
  const std::size_t posted = soapPosts().size();
  ASSERT_EQ(create(cargo, "Original").status, 200);
  pugi::xml_document di;
  ASSERT_TRUE(di.load_string(soapPosts()[posted].body.c_str()));
  const pugi::xml_node block = di.select_node("//ns1:TransportVehicleCharacteristics").node();
  EXPECT_EQ(texts(block, "ns1:TransportVehicleEquipment/ns1:TransportVehicleEquipmentCode"), Strings{"TR-77"});
  EXPECT_EQ(texts(block, "ns1:TransportVehicleIdentifier"), Strings{"502"});

  // A trailer that cannot be read fails the run before anything is sent.
  const std::string other = addDelivery({}, &route);
  // No trailer with this id is stored. The run must fail and not fall back to the truck alone.
  exec("UPDATE routes SET trailer = TRUE, trailer_id = 'gone' WHERE id = ?", route);
  const std::size_t before = soapPosts().size();
  const Reply failed = create(other, "Original");
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body, kNotCreated);
  EXPECT_EQ(soapPosts().size(), before);
}

TEST_F(DeliveryDocuments, DeletingARouteWithdrawsTheStatusThenTheInstruction) {
  std::string route;
  // The pf_id marks a shipment status that was already sent, which the deletion has to withdraw as
  // well.
  const std::string cargo = addDelivery({.pf_id = "PF-7"}, &route);
  setIDs(cargo, "T0", R"(["K1","K2"])");
  const Caller who = callerWith("delete_routes");
  const auto remove = [&] {
    return call(&RoutePatch::deleteRoute, "POST", "/api/fendo/routes/" + route + "/delete", who, "", {{"id", route}});
  };

  std::size_t posted = soapPosts().size();
  // Four replies for four posts: the status, the two messages and the instruction. Only the last
  // is refused, so the deletion fails after the other three were accepted.
  kpdc.queueSoapReplies({accept("PF-X"), accept("x"), accept("x"), refuse("No DI")});
  const Reply refused = remove();
  EXPECT_EQ(refused.status, 400);
  // The deletion passes on the service's text alone; kNotCreated is added by the create endpoint.
  EXPECT_EQ(refused.body, "No DI\n");
  EXPECT_EQ(sentSince(posted), (Strings{"SS", "DM 1 Cancelled", "DM 2 Cancelled", "DI Cancelled"}));
  EXPECT_EQ(scalar("SELECT deleted_at FROM routes WHERE id = ?", route), 0);
  // The ids are kept although both messages were accepted, so the next attempt sends their
  // cancellations again.
  EXPECT_EQ(ids(cargo), std::make_pair(std::string("T0"), std::string(R"(["K1","K2"])")));

  posted = soapPosts().size();
  // No replies are queued this time, so the fake service accepts all posts and the route can be
  // deleted.
  const Reply deleted = remove();
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  // The status was withdrawn by the first request already.
  EXPECT_EQ(sentSince(posted), (Strings{"DM 1 Cancelled", "DM 2 Cancelled", "DI Cancelled"}));
  EXPECT_GT(scalar("SELECT deleted_at FROM routes WHERE id = ?", route), 0);
  EXPECT_EQ(scalar<std::string>("SELECT COALESCE(tdu_id, '') FROM route_cargo_feedback WHERE cargo_id = ?", cargo), "");
}

}  // namespace
}  // namespace integration_papinet
