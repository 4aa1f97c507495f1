// The invoice snapshot of a cargo: built from the master data for an own
// cargo, a warehouse cargo and a cargo to a peer's destination, stored by
// the refresh endpoint and by feedback creation.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/invoice_snapshots.hpp"
#include "fixture.hpp"
#include "platform/json/record.hpp"
#include "support/local_time.hpp"

namespace integration_invoice_snapshots {

namespace invoice_snapshots_test {

namespace {

// The party constants are compared as text, so their key order and their empty strings are part of
// what is checked. This one stands for the sender and the carrier of an own cargo. Its bank_id
// "b-swed" differs from its bank_code "HABALV22": the id and the code are separate values.
const std::string kCompany =
    R"({"id":"c0mpany","name":"Meža SIA","company_type":"","company_type_name":"","vat_nr":"LV400","reg_no":"",)"
    R"("line1":"Meža iela 1","line2":"","city":"Rīga","zip_code":"LV-1010","state":"Rīgas","country":"LV",)"
    R"("bank_id":"b-swed","bank_name":"Swedbank","bank_code":"HABALV22","account":"LV00SWED","global_id":"G-1"})";
// The bank id is in lower case and the bank code in upper case, so copying one into the other
// would show up in the comparison.
const std::string kConsumer =
    R"({"id":"cons","name":"Zāģētava","company_type":"f-sia","company_type_name":"SIA","vat_nr":"LV500",)"
    R"("reg_no":"500","line1":"Zāģu iela 3","line2":"","city":"Liepāja","zip_code":"","state":"","country":"LV",)"
    R"("bank_id":"unlalv2x","bank_name":"SEB","bank_code":"UNLALV2X","account":"LV11UNLA","global_id":"G-5"})";
// A party without address line or bank still prints those keys with empty strings, unlike the
// optional keys further down the snapshot, which are left out.
const std::string kTransporter =
    R"({"id":"trans","name":"Vedējs","company_type":"f-sia","company_type_name":"SIA","vat_nr":"LV600",)"
    R"("reg_no":"600","line1":"","line2":"","city":"Cēsis","zip_code":"","state":"","country":"LV","bank_id":"",)"
    R"("bank_name":"","bank_code":"","account":"","global_id":""})";
// A fragment, not a whole JSON value: its trailing comma joins it to the key that follows in each
// expected snapshot.
const std::string kVehicles =
    R"("car_license_plate":"AB-123","trailer_license_plate":"TR-9","driver_name":"Jānis Koks",)";

// Sends an empty body: the cargo id in the path is all that the endpoint is given.
Reply refresh(const std::string& cargo_id, const Caller& who) {
  return call(&InvoiceSnapshots::refreshInvoiceSnapshot, "POST",
              "/api/fendo/invoice/route-cargo/" + cargo_id + "/refresh-snapshot", who, "", {{"id", cargo_id}});
}

// The caller is made on first use and not during static initialisation, and the tests that need
// update_routes then share it.
const Caller& updater() {
  static const Caller c = callerWith("update_routes");
  return c;
}

// Builds the snapshot by calling the operation directly, without the endpoint's permission and
// closed-route checks, and returns it as JSON text. A test can so compare what is built with what
// another path has stored.
std::string built(const std::string& cargo_id) {
  auto cargo = routes().GetRouteCargoByID(cargo_id);
  EXPECT_TRUE(cargo) << cargo.error().message;
  auto snapshot = Env::get().operations<vd::app::InvoiceSnapshots>().BuildInvoiceSnapshot(*cargo);
  EXPECT_TRUE(snapshot) << snapshot.error().message;
  // A failed build has already been recorded as a test failure above; the empty text only lets the
  // caller go on.
  return snapshot ? vd::json::encode(*snapshot).value_or("") : "";
}

}  // namespace

TEST(InvoiceSnapshot, RefreshStoresTheOwnCargoSnapshotInItsKeyOrder) {
  world();
  const std::string cargo = addCargo(addRoute());
  // The row starts with other content, so a refresh that answered 200 without writing would leave
  // {"old":true} behind and fail the comparison at the end.
  const std::string feedback = addFeedback(cargo, R"({"old":true})");

  auto reply = refresh(cargo, updater());
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The endpoint answers with nothing, which is why the result has to be read back from the
  // feedback row.
  EXPECT_EQ(reply.body, "");
  // For an own cargo the company is both sender and carrier, the consumer is the recipient and the
  // transporter is the subcontractor. Inside the raw strings \" is a JSON escape, so the loading
  // address contains real quotes around Mežs. A cadastre without blocks prints null and keeps its
  // key.
  const std::string expected =
      R"({"sender":)" + kCompany + R"(,"recipient":)" + kConsumer + R"(,"carrier":)" + kCompany +
      R"(,"subcontractor":)" + kTransporter +
      R"(,"is_self_shipment":false,"department":{"name":"Centrs","payment_order":"14 dienas","invoice_footer":"Paldies"},)" +
      kVehicles +
      R"("loading_address":"Rīga, Centrs, \"Mežs\"","loading_place_code":"S-7","delivery_address":"Ostas iela 1",)"
      R"("destination_name":"Osta","logyard_name":"Krautuve","cadastre_nr":"8000-1","supplier_name":"Piegādātājs",)"
      R"("supplier_reg_nr":"700","source_licenses":[{"license_nr":"L-1","forestry":"Rīgas","forestry_department":"Centra",)"
      R"("cadastres":[{"cadastre_nr":"8000-1","blocks":null}],"date_from":100,"date_to":0}],"hourly_rate":60})";
  // Compares the stored text byte for byte, so a reordered, added or dropped key fails even when
  // the JSON means the same.
  EXPECT_EQ(storedSnapshot(feedback).value_or(""), expected);
}

TEST(InvoiceSnapshot, WarehouseCargoAndCargoToAPeersDestination) {
  world();
  // The logyard id is the literal word "warehouse" here, and the place of loading comes from
  // warehouse_id and warehouse_client_id.
  const std::string warehouse =
      addCargo(addRoute(), {.logyard_id = "warehouse", .warehouse_id = "wh1", .warehouse_client_id = "cons"});
  // The loading address is the warehouse's and warehouse_name takes the place of logyard_name. The
  // keys that depend on a logyard's source, such as loading_place_code, cadastre_nr, the supplier
  // and the licences, are missing altogether and not printed empty.
  EXPECT_EQ(
      built(warehouse),
      R"({"sender":)" + kCompany + R"(,"recipient":)" + kConsumer + R"(,"carrier":)" + kCompany +
          R"(,"subcontractor":)" + kTransporter +
          R"(,"is_self_shipment":false,"department":{"name":"Noliktava","payment_order":"7 dienas","invoice_footer":"Kājene"},)" +
          kVehicles +
          R"("loading_address":"Noliktavu iela 2","delivery_address":"Ostas iela 1","destination_name":"Osta",)"
          R"("warehouse_name":"Noliktava A","hourly_rate":60})");

  // The consumer is the peer company itself; its own bank code resolves
  // through this server's banks.
  const std::string peer = addCargo(addRoute({.rate_id = "rate_id"}),
                                    {.logyard_id = "peerly", .destination_id = "peerdest", .consumer_id = "peerco"});
  // The same company id appears twice with different data: as sender it has a bank but no company
  // type, as recipient it has type "SIA" and reg_no "900" but no bank. is_self_shipment is true
  // where both ids are "peerco" and false in the snapshots above, where they differ. The route's
  // rate_id is the field's own name, "rate_id", and no hourly_rate is printed.
  EXPECT_EQ(
      built(peer),
      R"({"sender":{"id":"peerco","name":"Partneris SIA","company_type":"","company_type_name":"",)"
      R"("vat_nr":"LV900","reg_no":"","line1":"","line2":"","city":"","zip_code":"","state":"","country":"",)"
      R"("bank_id":"HABALV22","bank_name":"Swedbank","bank_code":"HABALV22","account":"","global_id":""},)"
      R"("recipient":{"id":"peerco","name":"Partneris SIA","company_type":"f-sia","company_type_name":"SIA",)"
      R"("vat_nr":"LV900","reg_no":"900","line1":"","line2":"","city":"","zip_code":"","state":"","country":"",)"
      R"("bank_id":"","bank_name":"","bank_code":"","account":"","global_id":""},"carrier":)" +
          kCompany + R"(,"subcontractor":)" + kTransporter +
          R"(,"is_self_shipment":true,"department":{"name":"Partnera nodaļa","payment_order":"30 dienas","invoice_footer":""},)" +
          kVehicles +
          R"("loading_place_code":"PS-1","delivery_address":"Tālā iela 5","destination_name":"Partnera osta",)"
          R"("logyard_name":"Partnera krautuve","cadastre_nr":"9000-1"})");
}

TEST(InvoiceSnapshot, PartiesAndVehiclesOfUnusualRoutes) {
  world();
  // Only the fields that a case names differ from the RouteRow defaults, so each case shows the
  // effect of those alone.
  struct Case {
    const char* name;
    RouteRow route;
    std::vector<std::string> present;  // parts the snapshot holds
    const char* absent;                // a part it leaves out
  };
  // When the company drives itself there is no subcontractor, but the party is still printed with
  // an empty id and name. Without a transporter the car's plate is dropped as well. The trailer
  // flag decides about the trailer plate, even when the row has a trailer id.
  const Case cases[] = {
      {"the company as transporter",
       {.car_id = "car-own", .transporter_id = "c0mpany", .trailer = false},
       {R"("subcontractor":{"id":"","name":"",)", R"("car_license_plate":"OWN-1")"},
       "trailer_license_plate"},
      {"a car without transporter", {.transporter_id = ""}, {R"("subcontractor":{"id":"",)"}, "car_license_plate"},
      {"a trailer id with the flag off",
       {.trailer = false},
       {R"("car_license_plate":"AB-123")"},
       "trailer_license_plate"},
  };
  for (const Case& c : cases) {
    // Each case gets its own route and cargo in the one world set up above, so the cases do not
    // affect each other.
    const std::string json = built(addCargo(addRoute(c.route)));
    for (const auto& part : c.present) EXPECT_NE(json.find(part), std::string::npos) << c.name << ": " << json;
    // The absent part is a bare key name, so the key must be missing entirely; printing it with an
    // empty value would fail too.
    EXPECT_EQ(json.find(c.absent), std::string::npos) << c.name << ": " << json;
  }
}

TEST(InvoiceSnapshot, LicenceEndingThirtyFirstOfJanuaryIsPrintedUpToFirstOfMay) {
  world();
  seed("sources", {{"id", "src-lic"}, {"code", "S-L"}, {"department_id", "dep1"}});
  // The cargo names only the logyard; the licences are found through the source_id that this row
  // shares with them.
  seed("source_logyards",
       {{"id", "ly-lic"}, {"name", "L"}, {"location", "{}"}, {"source_id", "src-lic"}, {"waypoints", "null"}});
  // The end is noon local time on 31 January 2025. Three months later by the calendar is 31 April,
  // a day that does not exist and rolls over to 1 May at the same hour. Cutting back to 30 April
  // instead would lose the licence a day too early.
  seed("source_licenses", {{"id", "lic-jan"},
                           {"source_id", "src-lic"},
                           {"license_nr", "L-JAN"},
                           {"cadastres", "[]"},
                           {"date_from", 1},
                           {"date_to", vd::testing::localUnix(2025, 1, 31, 12)},
                           {"created_at", 1},
                           {"updated_at", 1}});
  // This licence has no date_to and so should be printed for both cargoes.
  seed("source_licenses", {{"id", "lic-any"},
                           {"source_id", "src-lic"},
                           {"license_nr", "L-ANY"},
                           {"cadastres", "[]"},
                           {"date_from", 1},
                           {"created_at", 1},
                           {"updated_at", 1}});
  const std::string route = addRoute();
  // Exactly noon on 1 May still counts, so the limit is inclusive. Both times are local, so a
  // change to summer time between January and May must not move the limit by an hour.
  const std::string in_time =
      built(addCargo(route, {.logyard_id = "ly-lic", .date = vd::testing::localUnix(2025, 5, 1, 12)}));
  // One second past the limit is enough to drop the licence.
  const std::string late =
      built(addCargo(route, {.logyard_id = "ly-lic", .date = vd::testing::localUnix(2025, 5, 1, 12, 0, 1)}));
  EXPECT_NE(in_time.find("L-JAN"), std::string::npos) << in_time;
  EXPECT_EQ(late.find("L-JAN"), std::string::npos) << late;
  // Shows that the late snapshot still lists licences; otherwise L-JAN could be missing merely
  // because the whole list was.
  EXPECT_NE(late.find("L-ANY"), std::string::npos) << late;
}

TEST(InvoiceSnapshot, RefreshRefusalsWriteNothing) {
  world();
  // Any closing time will do here; 5 is simply not zero.
  const std::string closed_cargo = addCargo(addRoute({.closed_at = 5}));
  const std::string closed_feedback = addFeedback(closed_cargo);
  // A cargo on an open route but without a feedback row, so there is nothing for a refresh to
  // write to.
  const std::string bare = addCargo(addRoute());
  struct Case {
    std::string cargo;
    int status;
    std::string body;
  };
  // A missing feedback row is reported with the cargo's id, while an unknown cargo gets only the
  // general text. The closed cargo does have a feedback row, so its 403 comes from the route and
  // not from a missing row.
  const Case cases[] = {
      {bare, 400, "record with cargo_id " + bare + " not found\n"},
      {closed_cargo, 403, "Route is closed\n"},
      {"no-such-cargo", 400, "Bad request\n"},
  };
  for (const Case& c : cases) {
    auto reply = refresh(c.cargo, updater());
    EXPECT_EQ(reply.status, c.status) << c.cargo;
    EXPECT_EQ(reply.body, c.body);
  }
  EXPECT_EQ(storedSnapshot(closed_feedback), std::nullopt);
  // Refresh only updates existing rows: after the refusal the cargo still has none.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_feedback WHERE cargo_id = ?", bare), 0);
  // The same cargo gave 400 to a caller with update_routes, so the permission is decided before
  // the missing row is reported.
  EXPECT_EQ(refresh(bare, callerWith("view_routes")).status, 403);
}

TEST(InvoiceSnapshot, FeedbackCreationStoresTheSnapshotOrNoneWhenItCannotBeBuilt) {
  world();
  const std::string route = addRoute();
  // Both cargoes share the route and differ only in the consumer, which makes the unknown consumer
  // the reason why the second snapshot cannot be built.
  const std::string good = addCargo(route), unknown_consumer = addCargo(route, {.consumer_id = "nobody"});
  auto& snapshots = Env::get().operations<vd::app::InvoiceSnapshots>();
  ASSERT_TRUE(snapshots.CreateRouteCargoFeedbackWithSnapshot(good, "", std::nullopt, 0, 0));
  // A snapshot that cannot be built does not fail the creation: the feedback matters more than its
  // snapshot and is stored without one.
  ASSERT_TRUE(snapshots.CreateRouteCargoFeedbackWithSnapshot(unknown_consumer, "", std::nullopt, 0, 0));
  // The snapshot is built a second time from unchanged master data, so the comparison also needs
  // the build to give the same text each time.
  EXPECT_EQ(scalar<std::string>("SELECT invoice_snapshot FROM route_cargo_feedback WHERE cargo_id = ?", good),
            built(good));
  // The count must be 1, so the row has to exist and its snapshot has to be SQL NULL, not an empty
  // string or the text "null".
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_feedback WHERE cargo_id = ? AND invoice_snapshot IS NULL",
                   unknown_consumer),
            1);
}

}  // namespace invoice_snapshots_test

}  // namespace integration_invoice_snapshots
