// The waybill's certificate texts and EUDR ids stored on a cargo's feedback.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_driver_views {

namespace driver_views_test {

constexpr const char* kConsumer = "cons1";

// The defaults describe a source certificate that is valid and a consumer who holds a printable
// one of the same type. Each case changes one field by name, and an empty printed list means that
// no certificate is expected on the waybill.
struct CertCase {
  const char* name;
  bool own_link = true;                   // the source's certificate linked in the own tables, else in the mirror
  std::int64_t source_valid_for = 86400;  // seconds from now
  const char* consumer_type = "coc";
  bool consumer_printable = true;
  std::vector<std::string> printed;
};

// A cargo from the source's logyard to the consumer, with live feedback;
// the source holds CC-123 of the type "Chain of Custody" and three EUDR codes.
std::string certFixture(const CertCase& c) {
  reset();
  // The rows below use fixed ids and the function runs once per case, so leftovers would collide
  // with them or add certificates to the next result.
  for (const char* table : {"certificate_types", "company_certificates", "source_certificates",
                            "shared_company_certificates", "shared_source_certificates", "client_certificates",
                            "shared_client_certificates", "clients", "source_eudr_codes"}) {
    exec(std::string("DELETE FROM ") + table);
  }
  seed("certificate_types", {{"id", "coc"}, {"name", "Chain of Custody"}, {"code", "C"}});
  seed("certificate_types", {{"id", "oth"}, {"name", "Cits"}, {"code", "O"}});
  // Switches the certificate and its link to the source together, so the two are either both own
  // or both mirrored.
  const std::string prefix = c.own_link ? "" : "shared_";
  // The validity is relative to the current time: 86400 seconds ends a day from now, and -86400
  // ended a day ago.
  seed(prefix + "company_certificates",
       {{"id", "cc1"}, {"cert_type_id", "coc"}, {"cert_number", "CC-123"}, {"valid_to", now() + c.source_valid_for}});
  seed(prefix + "source_certificates", {{"id", "sl1"}, {"source_id", std::string(kSource)}, {"cert_id", "cc1"}});
  seed("clients", {{"id", std::string(kConsumer)}, {"name", "Pircējs"}, {"reg_no", "40001"}});
  // The consumer's certificate is always in date, so only its type and its printable flag can keep
  // the source's certificate off the waybill.
  seed("client_certificates", {{"id", "k1"},
                               {"client_id", std::string(kConsumer)},
                               {"cert_type_id", std::string(c.consumer_type)},
                               {"cert_number", "K-1"},
                               {"valid_to", now() + 86400},
                               {"printable", c.consumer_printable}});
  int n = 0;
  // Three spellings that must come out as the single id "ABC": "abc " is a duplicate once the
  // space and the case are ignored, and the empty code is dropped.
  for (const char* code : {"ABC", "abc ", ""}) {
    seed("source_eudr_codes",
         {{"id", "e" + std::to_string(n++)}, {"source_id", std::string(kSource)}, {"eudr_nr", std::string(code)}});
  }
  const std::string cargo = addCargo(addRoute(), kConsumer);
  addLine(cargo);
  addFeedback(cargo);
  return cargo;
}

Reply addCerts(const std::string& cargo_id, const Caller& who) {
  return call(&DriverViews::addCertsToRouteFeedback, "POST", "/api/fendo/invoice/route-cargo/" + cargo_id + "/add", who,
              "", {{"id", cargo_id}});
}

// The column name is joined into the SQL text because a bound parameter cannot stand for a column,
// so pass only fixed names. Only live feedback is read, and text that does not decode as a list
// fails the test without stopping it.
std::vector<std::string> storedList(const std::string& column, const std::string& cargo_id) {
  std::vector<std::string> list;
  const std::string stored =
      text("SELECT " + column + " FROM route_cargo_feedback WHERE cargo_id = ? AND deleted_at = 0", cargo_id);
  EXPECT_TRUE(vd::json::decode(stored, list)) << stored;
  return list;
}

// A certificate is printed when the source's is in date and the consumer holds a printable one of
// the same type. With consumer type "oth", for example, the source's "coc" has no counterpart and
// the list is empty.
TEST(WaybillCertificates, PrintedCertificatesAndSourceEudrIds) {
  const CertCase cases[] = {
      {.name = "printable", .printed = {"Chain of Custody CC-123"}},
      {.name = "consumer's certificate not printable", .consumer_printable = false},
      {.name = "source's certificate expired", .source_valid_for = -86400},
      {.name = "type the consumer does not hold", .consumer_type = "oth"},
      {.name = "links only in the mirror", .own_link = false, .printed = {"Chain of Custody CC-123"}},
  };
  for (const CertCase& c : cases) {
    const std::string cargo = certFixture(c);
    const Reply reply = addCerts(cargo, callerWith("update_routes"));
    ASSERT_EQ(reply.status, 200) << c.name << ": " << reply.body;
    EXPECT_EQ(reply.body, "") << c.name;
    EXPECT_EQ(storedList("certificates", cargo), c.printed) << c.name;
    // The same in every case, since the EUDR ids do not depend on whether a certificate is
    // printed.
    EXPECT_EQ(storedList("eudr_ids", cargo), std::vector<std::string>{"ABC"}) << c.name;
  }
}

// Warehouse cargo takes the certificates of the warehouse's client and the
// pair's active EUDR code, which a shipment to the sender's own company skips.
TEST(WaybillCertificates, WarehouseCargoSkipsEudrOnSelfShipment) {
  // Called for its certificate types and the consumer's certificate; the cargo it returns is not
  // used.
  certFixture({.name = "warehouse"});
  for (const char* table :
       {"destination_clients", "destination_certificates", "warehouse_eudr_codes", "shared_clients", "federations"}) {
    exec(std::string("DELETE FROM ") + table);
  }
  seed("company_certificates",
       {{"id", "wc1"}, {"cert_type_id", "coc"}, {"cert_number", "W-9"}, {"valid_to", now() + 86400}});
  // Ties client "wcl" to warehouse "wh1". The certificate hangs on this link, dc1, and not on the
  // client directly.
  seed("destination_clients", {{"id", "dc1"}, {"destination_id", "wh1"}, {"client_id", "wcl"}, {"warehouse", 1}});
  seed("destination_certificates",
       {{"id", "dl1"}, {"destination_client_id", "dc1"}, {"cert_id", "wc1"}, {"cert_type_id", "coc"}});
  // The spaces around the code are deliberate: the stored id is expected to be "W-1".
  seed("warehouse_eudr_codes",
       {{"id", "we1"}, {"warehouse_id", "wh1"}, {"client_id", "wcl"}, {"eudr_nr", " W-1 "}, {"is_active", 1}});
  // A peer's client whose registration number is the peer company's VAT number.
  seed("shared_clients", {{"id", "peercl"}, {"name", "Kaimiņš"}, {"reg_no", "LV123 "}, {"federation_id", "pf"}});
  // Gives the peer's client a printable certificate of the right type, so W-9 is printed for it as
  // well and only the EUDR list differs between the cases.
  seed("shared_client_certificates", {{"id", "pk1"},
                                      {"client_id", "peercl"},
                                      {"cert_type_id", "coc"},
                                      {"cert_number", "P-1"},
                                      {"valid_to", now() + 86400},
                                      {"printable", 1},
                                      {"federation_id", "pf"}});
  // The client and the federation meet through the id "pf". Registration number "LV123 " has to
  // match VAT number "123", so the country prefix and the trailing space must not count.
  seed("federations", {{"id", "f1"},
                       {"federation_local_id", "loc1"},
                       {"federation_id", "pf"},
                       {"federation_info", "{\"vat_nr\":\"123\"}"}});
  // The own company needs a printable certificate too, for the same reason as the peer's client.
  seed("client_certificates", {{"id", "k2"},
                               {"client_id", std::string(kCompanyID)},
                               {"cert_type_id", "coc"},
                               {"cert_number", "K-2"},
                               {"valid_to", now() + 86400},
                               {"printable", 1}});
  struct Case {
    const char* name;
    std::string consumer;
    std::vector<std::string> eudr;
  };
  const Case cases[] = {
      {"another client", kConsumer, {"W-1"}},
      {"the own company", kCompanyID, {}},
      {"a peer's own company", "peercl", {}},
  };
  for (const Case& c : cases) {
    const std::string cargo = addCargo(addRoute(), c.consumer);
    // Turns the new cargo into warehouse cargo: the logyard id becomes the word "warehouse", and
    // the two other columns name the place and the client whose certificates and EUDR code apply.
    exec(
        "UPDATE route_cargo SET logyard_id = 'warehouse', warehouse_id = 'wh1', warehouse_client_id = 'wcl' "
        "WHERE id = ?",
        cargo);
    addLine(cargo);
    addFeedback(cargo);
    const Reply reply = addCerts(cargo, callerWith("update_routes"));
    ASSERT_EQ(reply.status, 200) << c.name << ": " << reply.body;
    EXPECT_EQ(storedList("certificates", cargo), std::vector<std::string>{"Chain of Custody W-9"}) << c.name;
    EXPECT_EQ(storedList("eudr_ids", cargo), c.eudr) << c.name;
  }
}

// Each refused cargo lacks one thing the request needs, and the last check looks for any
// certificates written despite the refusals.
TEST(WaybillCertificates, Refusals) {
  const std::string cargo = certFixture({.name = "base"});
  const std::string closed_cargo = addCargo(addRoute({.closed_at = 5}), kConsumer);
  addLine(closed_cargo);
  addFeedback(closed_cargo);
  // This cargo exists only in the mirrored table, so its id is known to the server but is not one
  // it may change.
  const std::string peer_cargo = vd::utils::NewID();
  seed("shared_route_cargo", {{"id", peer_cargo},
                              {"route_id", "peer-route"},
                              {"logyard_id", std::string(kLogyard)},
                              {"consumer_id", std::string(kConsumer)},
                              {"federation_id", "peer"}});
  // Has a route and a line but no feedback row, so there is nowhere to store the lists.
  const std::string unfed = addCargo(addRoute(), kConsumer);
  addLine(unfed);
  const Caller who = callerWith("update_routes");
  struct Case {
    const char* name;
    std::string cargo;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"closed route", closed_cargo, 403, "Route is closed"},
      {"a peer's cargo", peer_cargo, 400, "Bad request"},
      {"no live feedback", unfed, 400, "Neizdevās atjaunot pavadzīmes sertifikātus"},
  };
  for (const Case& c : cases) {
    const Reply reply = addCerts(c.cargo, who);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.answer + "\n") << c.name;
  }
  // The base cargo has an open route and live feedback, so only the caller's missing right can
  // cause this 403.
  EXPECT_EQ(addCerts(cargo, callerWith("view_routes")).status, 403);
  // Counts over the whole feedback table, so a write to any of the cargoes above would show.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_feedback WHERE certificates IS NOT NULL"), 0);
}

// Calls the store directly, without the handler, to pin down what each action does to lists
// already stored. The actions are matched without regard to case: "NEW", "new" and "Refresh" all
// work.
TEST(WaybillCertificates, StoringTheListsByAction) {
  reset();
  const std::string cargo = addCargo(addRoute());
  addLine(cargo);
  addFeedback(cargo);
  auto& routes = *Env::get().store().Routes;
  const std::vector<std::string> first{"A 1"}, second{"B 2"}, none;

  // Nothing stored yet: "NEW" writes, and empty lists are stored as [] rather than NULL.
  ASSERT_TRUE(routes.PatchCertsInRoutesFeedback(cargo, "NEW", none, none));
  EXPECT_EQ(text("SELECT eudr_ids FROM route_cargo_feedback WHERE cargo_id = ?", cargo), "[]");
  // The empty lists written just before count as nothing stored, so "new" may still fill them.
  ASSERT_TRUE(routes.PatchCertsInRoutesFeedback(cargo, "new", first, first));
  EXPECT_EQ(storedList("certificates", cargo), first);
  // Stored certificates are kept by "new", EUDR ids included, and overwritten by "Refresh".
  ASSERT_TRUE(routes.PatchCertsInRoutesFeedback(cargo, "new", second, second));
  EXPECT_EQ(storedList("eudr_ids", cargo), first);
  // Refresh replaces both lists, even with an empty one: the EUDR ids go from "A 1" to none.
  ASSERT_TRUE(routes.PatchCertsInRoutesFeedback(cargo, "Refresh", second, none));
  EXPECT_EQ(storedList("certificates", cargo), second);
  EXPECT_EQ(storedList("eudr_ids", cargo), none);

  // The quote inside the action checks that the error message escapes the text it repeats.
  auto odd = routes.PatchCertsInRoutesFeedback(cargo, "re\"do", first, first);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message, R"(unsupported action "re\"do" (use "refresh" or "new"))");
  auto missing = routes.PatchCertsInRoutesFeedback("nope", "refresh", first, first);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "record with cargo_id nope not found");
  // Neither failed call may have touched the lists stored by the refresh.
  EXPECT_EQ(storedList("certificates", cargo), second);
}

}  // namespace driver_views_test

}  // namespace integration_driver_views
