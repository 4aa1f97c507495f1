// The waybill PDF download, the supply addresses of a destination's clients
// and the delivery check, against a scripted KPDC service.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/waybill_pdf.hpp"
#include "app/waybill_pdf.hpp"
#include "support/fake_peer.hpp"
#include "support/handlers.hpp"

namespace integration_waybill_pdf {

namespace waybill_pdf_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::WaybillPdf;
using vd::testing::FakePeer;
using vd::testing::PeerAnswer;

// Tests the waybill download, the supply address lookup and the delivery check, with a FakePeer
// playing the remote service. useService points the shared settings at the fake's port and leaves
// a single access token, so it has to run after the fake exists and again for each new one. The
// download tests store feedback rows whose ids name the document, call the handler and inspect
// both its answer and the requests the fake received. The address tests do the same through client
// rows linked to a destination. The delivery check works on database rows alone and needs no
// service.
constexpr const char* kToken = "kpdc-access-9d2e";
constexpr const char* kPdfPrefix = "/api/mobile/delivery_message/";

// Changes settings shared by the whole test program, so they keep pointing at this fake until the
// next call. The old tokens are removed so that the one seeded here is the only one that can be
// sent.
void useService(const FakePeer& service) {
  Env::get().services().KpdcSettings.BaseURL = "http://127.0.0.1:" + std::to_string(service.port());
  exec("DELETE FROM kpdc_access_token");
  seed("kpdc_access_token",
       {{"id", vd::utils::NewID()}, {"token", kToken}, {"refresh_token", "r"}, {"created_at", now()}});
}

// The ids are passed as the JSON text kept in the column, such as ["k1"], which lets a test store
// "[]" or "null" too.
void addFeedback(const std::string& cargo, const std::string& kva_ids, std::int64_t deleted_at = 0) {
  seed("route_cargo_feedback", {{"id", vd::utils::NewID()},
                                {"cargo_id", cargo},
                                {"kva_ids", kva_ids},
                                {"created_at", 1},
                                {"updated_at", 1},
                                {"deleted_at", deleted_at}});
}

struct Download {
  int status = 0;
  std::string body, type, disposition;
};

// Builds the request by hand because the test needs the sent Content-Disposition header as well as
// status and body.
Download getWayBill(const std::string& cargo) {
  // Created once and reused by all downloads. The caller is given no named permission, yet the
  // downloads succeed.
  static const Caller who = callerWith("");
  auto r = vd::http::Request::make("GET", "/api/fendo/kpdc/waybill/get/" + cargo);
  EXPECT_TRUE(r);
  r->headers().set("Authorization", "Bearer " + who.token);
  // No router runs here, so the id in the path has to be supplied as a path value too.
  r->setPathValues({{"id", cargo}});
  vd::http::ResponseWriter w;
  Env::get().api().area<WaybillPdf>().getWayBill(w, *r);
  return {w.status(), w.body(), std::string(w.sentHeaders().get("Content-Type")),
          std::string(w.sentHeaders().get("Content-Disposition"))};
}

// A PDF answer with its content type; binary bytes included.
const std::string kPdf = std::string("%PDF-1.4\0\xFF\n%%EOF", 16);

PeerAnswer pdfAnswer(const std::string& type = "application/pdf") {
  return {200, kPdf, false, {{"Content-Type", type}}};
}

// The live row wins over the deleted one, and of its three ids only the first is requested.
TEST(Waybill, TheFirstKvaIdIsFetchedAndHandedOver) {
  FakePeer service;
  service.onPrefix("GET", kPdfPrefix, [](const vd::testing::PeerRequest&) { return pdfAnswer(); });
  useService(service);
  const std::string cargo = vd::utils::NewID();
  addFeedback(cargo, R"(["old"])", 5);
  addFeedback(cargo, R"(["a/b","k2","k3"])");

  const Download got = getWayBill(cargo);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.type, "application/pdf");
  EXPECT_EQ(got.disposition, "attachment; filename=\"waybill_" + cargo + ".pdf\"");
  // Both sides are std::string, so the comparison runs past the zero byte inside the sample to its
  // full 16 bytes.
  EXPECT_EQ(got.body, kPdf);
  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The slash in "a/b" is escaped, otherwise it would split the id into two path segments.
  EXPECT_EQ(seen[0].target, std::string(kPdfPrefix) + "a%2Fb/pdf/true");
  EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kToken);
}

// A waybill longer than a piece comes whole.
TEST(Waybill, ALongWaybillComesWhole) {
  std::string pdf = kPdf;
  // Grows to at least 307200 bytes. The running numbers make every stretch different, so a lost,
  // repeated or swapped piece would show.
  for (int i = 0; pdf.size() < (300u << 10); ++i) pdf += std::to_string(i) + "\n";
  FakePeer service;
  // Captures the document by reference, which holds because it is declared before the service and
  // so outlives it.
  service.onPrefix("GET", kPdfPrefix, [&](const vd::testing::PeerRequest&) {
    return PeerAnswer{200, pdf, false, {{"Content-Type", "application/pdf"}}};
  });
  useService(service);
  const std::string cargo = vd::utils::NewID();
  addFeedback(cargo, R"(["k1"])");
  const Download got = getWayBill(cargo);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.type, "application/pdf");
  // EXPECT_TRUE with the size keeps a failure from printing both long texts.
  EXPECT_TRUE(got.body == pdf) << got.body.size() << " bytes";
}

// The row with the highest deletion time counts. It is seeded in the middle, so picking the first
// or the last inserted row would fail.
TEST(Waybill, WithoutLiveFeedbackTheLastDeletedRowNamesTheWaybill) {
  FakePeer service;
  service.onPrefix("GET", kPdfPrefix, [](const vd::testing::PeerRequest&) { return pdfAnswer(); });
  useService(service);
  const std::string cargo = vd::utils::NewID();
  addFeedback(cargo, R"(["d5"])", 5);
  addFeedback(cargo, R"(["d9"])", 9);
  addFeedback(cargo, R"(["d7"])", 7);
  EXPECT_EQ(getWayBill(cargo).status, 200);
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].target, std::string(kPdfPrefix) + "d9/pdf/true");
}

TEST(Waybill, FailuresAnswerFixedTexts) {
  struct Case {
    const char* what;
    std::string kva_ids;  // empty: no feedback row
    PeerAnswer answer;
  };
  // The content type must be exactly application/pdf, so even a harmless parameter is refused. An
  // empty list, a JSON null, a missing row and a refusal by the service all end in the same text.
  const Case cases[] = {
      {"a parameter after the PDF type", R"(["k1"])", pdfAnswer("application/pdf; charset=binary")},
      {"no KVA id yet", "[]", pdfAnswer()},
      {"no kva_ids at all", "null", pdfAnswer()},
      {"no feedback row", "", pdfAnswer()},
      {"the service refuses", R"(["k1"])", {404, "missing"}},
  };
  for (const Case& c : cases) {
    FakePeer service;
    // A new fake per case, and useService after it, because each one listens on its own port.
    service.onPrefix("GET", kPdfPrefix, [&](const vd::testing::PeerRequest&) { return c.answer; });
    useService(service);
    const std::string cargo = vd::utils::NewID();
    if (!c.kva_ids.empty()) addFeedback(cargo, c.kva_ids);
    const Download got = getWayBill(cargo);
    EXPECT_EQ(got.status, 500) << c.what;
    EXPECT_EQ(got.body, "Failed to fetch waybill\n") << c.what;
  }

  FakePeer service;
  useService(service);
  // Removes the token useService has just seeded. This failure has a text of its own and is
  // noticed before the service is asked.
  exec("DELETE FROM kpdc_access_token");
  const std::string cargo = vd::utils::NewID();
  addFeedback(cargo, R"(["k1"])");
  const Download got = getWayBill(cargo);
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.body, "Failed to retrieve token\n");
  EXPECT_TRUE(service.requests().empty());
}

// ---- Supply addresses

constexpr const char* kByReg = "/api/openapi/token/organization_by_reg/";
// Followed by the organisation id from the first lookup, not by the registration number.
constexpr const char* kAddresses = "/api/openapi/token/organization_supply_addresses/";

// A client reaches a destination only through the link row, so both are stored.
void addClient(const std::string& destination, const std::string& id, const std::string& reg_no,
               const std::string& global_id) {
  seed("clients", {{"id", id}, {"name", "Client " + id}, {"reg_no", reg_no}, {"global_id", global_id}});
  seed("destination_clients", {{"id", vd::utils::NewID()}, {"destination_id", destination}, {"client_id", id}});
}

Reply getSupplyAddresses(const std::string& query, const Caller& who) {
  return call(&WaybillPdf::getAllKpdcSupplyAddresses, "GET", "/api/fendo/kpdc/supply-addresses" + query, who);
}

// Each client of the first destination but one breaks a single condition: too few digits, no
// global id, or a country prefix before the digits. The company itself is linked as well and must
// not be looked up.
TEST(SupplyAddresses, OnlyElevenDigitClientsWithGlobalIdAreLookedUp) {
  exec("DELETE FROM company");
  seed("company", {{"id", "own"},
                   {"name", "Mēs SIA"},
                   {"vat_nr", "LV1"},
                   {"global_id", "GOWN"},
                   {"created_at", 1},
                   {"updated_at", 1}});
  const std::string dest = vd::utils::NewID(), idle = vd::utils::NewID();
  addClient(dest, "eleven", "40003000001", "G1");
  addClient(dest, "ten", "4000300000", "G2");
  addClient(dest, "noglobal", "40003000003", "");
  addClient(dest, "prefix", "LV40003000004", "G4");
  seed("destination_clients", {{"id", vd::utils::NewID()}, {"destination_id", dest}, {"client_id", "own"}});
  addClient(idle, "idle", "4000300000", "G5");
  addClient(idle, "stranger", "40003000006", "G6");  // unknown to the service: passed over

  FakePeer service;
  // The lookup takes two steps: the registration number gives organisation 5, and that id is then
  // used to fetch the addresses.
  service.on("GET", std::string(kByReg) + "40003000001", {200, R"({"organizations":{"id":5,"global_id":"G1"}})"});
  service.on("GET", std::string(kAddresses) + "5",
             {200, R"({"addresses":[{"id":2,"name":"B<"},{"id":1,"name":"A"}]})"});
  useService(service);
  const Caller who = callerWith("view_products");

  Reply got = getSupplyAddresses("?destination_id=" + dest, who);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.content_type, "application/json");
  // The service's order is kept, 2 before 1, and "<" is written as an escape in the JSON.
  EXPECT_EQ(got.body, "[{\"id\":2,\"name\":\"B\\u003c\"},{\"id\":1,\"name\":\"A\"}]\n");
  std::vector<std::string> targets;
  for (const auto& r : service.requests()) targets.push_back(r.target);
  // The exact list proves that the other linked clients caused no request.
  EXPECT_EQ(targets, (std::vector<std::string>{std::string(kByReg) + "40003000001", std::string(kAddresses) + "5"}));

  // Remembered because the fake keeps counting. Of the three queries only the idle destination
  // asks anything, once for "stranger"; its ten-digit client and the two empty queries ask
  // nothing.
  const std::size_t asked = service.requests().size();
  for (const std::string& query : {"?destination_id=" + idle, std::string("?destination_id="), std::string()}) {
    got = getSupplyAddresses(query, who);
    EXPECT_EQ(got.status, 200) << query;
    EXPECT_EQ(got.content_type, "application/json") << query;
    // Finding nothing gives null, not an empty array.
    EXPECT_EQ(got.body, "null\n") << query;
  }
  ASSERT_EQ(service.requests().size(), asked + 1);
  EXPECT_EQ(service.requests().back().target, std::string(kByReg) + "40003000006");

  // The service failing one organisation's addresses ends the request with its status.
  FakePeer refusing;
  refusing.on("GET", std::string(kByReg) + "40003000001", {200, R"({"organizations":{"id":5,"global_id":"G1"}})"});
  refusing.on("GET", std::string(kAddresses) + "5", {404, "{}"});
  useService(refusing);
  // An organisation unknown to the service is passed over, but once it is found, a failure to
  // fetch its addresses ends the request.
  got = getSupplyAddresses("?destination_id=" + dest, who);
  EXPECT_EQ(got.status, 404);
  EXPECT_EQ(got.body, "Bad request\n");
}

TEST(SupplyAddresses, PermissionBySource) {
  struct Case {
    std::string source, permission;
    int status;
  };
  // The source text selects the permission and is matched as spelled here: "destiantion-edit" asks
  // for view_destination, while "destination-edit" is not recognised and falls back to
  // view_products like an empty source. Correcting the spelling in these rows would change what
  // they test.
  const Case cases[] = {
      {"destination-edit", "view_destination", 403},
      {"destination-edit", "view_products", 200},
      {"destiantion-edit", "view_destination", 200},
      {"destiantion-create", "view_destination", 200},
      {"destiantion-edit", "view_products", 403},
      {"transporters", "view_transporters", 200},
      {"forestry", "view_products", 403},
      {"", "view_products", 200},
  };
  for (const Case& c : cases) {
    // No destination is given, so a permitted caller gets 200 without the service being involved.
    const Reply got = getSupplyAddresses("?source=" + c.source, callerWith(c.permission));
    EXPECT_EQ(got.status, c.status) << c.source << " " << c.permission << ": " << got.body;
  }
}

// ---- Delivery check

TEST(DeliveryCheck, EveryLineMustBeLoaded) {
  const std::string timber = vd::utils::NewID(), attribute = vd::utils::NewID();
  seed("timbers", {{"id", timber},
                   {"code", "P"},
                   {"description", "Priede"},
                   {"group_id", 3},
                   {"papinet_code", "PAP"},
                   {"papinet_name", "n"},
                   {"papinet_alt_codes", "[]"},
                   {"created_at", 1},
                   {"updated_at", 1}});
  seed("timber_attributes", {{"id", attribute},
                             {"timber_id", timber},
                             {"timber_properties", "x"},
                             {"length", 400},
                             {"min_diameter", 14},
                             {"max_diameter", 60},
                             {"code", "ac"},
                             {"created_at", 1},
                             {"updated_at", 1}});
  // The ordered amount is 10 on every line, so only the loaded amount decides the outcome.
  auto addLine = [&](const std::string& cargo, const std::string& id, double loaded) {
    seed("shared_route_cargo_assortments", {{"id", id},
                                            {"cargo_id", cargo},
                                            {"specification_id", "warehouse"},
                                            {"attribute_id", attribute},
                                            {"amount", 10},
                                            {"amount_loaded", loaded},
                                            {"federation_id", "home"},
                                            {"federation_name", "Mēs SIA"}});
  };
  const std::string loaded = vd::utils::NewID(), missing = vd::utils::NewID();
  // Zero passes, and so does 12.5, although it is more than the ordered 10. The refused line is
  // the one with a negative amount.
  addLine(loaded, vd::utils::NewID(), 0);
  addLine(loaded, vd::utils::NewID(), 12.5);
  // Fixed ids, because the error text names the line that failed.
  addLine(missing, "line-ok", 3);
  addLine(missing, "line-missing", -1);

  EXPECT_TRUE(Env::get().operations<vd::app::WaybillPdf>().ValidateCargoAssortmentsForDelivery(loaded));
  // A cargo without lines has nothing left to load and passes.
  EXPECT_TRUE(Env::get().operations<vd::app::WaybillPdf>().ValidateCargoAssortmentsForDelivery(vd::utils::NewID()));
  auto refused = Env::get().operations<vd::app::WaybillPdf>().ValidateCargoAssortmentsForDelivery(missing);
  ASSERT_FALSE(refused);
  // The amount is stored from a double but printed without decimals.
  EXPECT_EQ(refused.error(), "sortiments line-missing nav ielādēts (amount_loaded = -1)");
}

}  // namespace waybill_pdf_test

}  // namespace integration_waybill_pdf
