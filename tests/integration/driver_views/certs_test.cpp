// The waybill's certificate texts and EUDR ids stored on a cargo's feedback.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_driver_views {

namespace driver_views_test {

constexpr const char* kConsumer = "cons1";

struct CertCase {
  const char* name;
  bool own_link = true;            // the source's certificate linked in the own tables, else in the mirror
  std::int64_t source_valid_for = 86400;  // seconds from now
  const char* consumer_type = "coc";
  bool consumer_printable = true;
  std::vector<std::string> printed;
};

// A cargo from the source's logyard to the consumer, with live feedback;
// the source holds CC-123 of the type "Chain of Custody" and three EUDR codes.
std::string certFixture(const CertCase& c) {
  reset();
  for (const char* table : {"certificate_types", "company_certificates", "source_certificates",
                            "shared_company_certificates", "shared_source_certificates", "client_certificates",
                            "shared_client_certificates", "clients", "source_eudr_codes"}) {
    exec(std::string("DELETE FROM ") + table);
  }
  exec("INSERT INTO certificate_types (id, name, code) VALUES ('coc', 'Chain of Custody', 'C'), ('oth', 'Cits', 'O')");
  const std::string prefix = c.own_link ? "" : "shared_";
  exec("INSERT INTO " + prefix + "company_certificates (id, cert_type_id, cert_number, valid_to) "
       "VALUES ('cc1', 'coc', 'CC-123', ?)", now() + c.source_valid_for);
  exec("INSERT INTO " + prefix + "source_certificates (id, source_id, cert_id) VALUES ('sl1', ?, 'cc1')",
       std::string(kSource));
  exec("INSERT INTO clients (id, name, reg_no) VALUES (?, 'Pircējs', '40001')", std::string(kConsumer));
  exec("INSERT INTO client_certificates (id, client_id, cert_type_id, cert_number, valid_to, printable) "
       "VALUES ('k1', ?, ?, 'K-1', ?, ?)",
       std::string(kConsumer), std::string(c.consumer_type), now() + 86400, c.consumer_printable);
  int n = 0;
  for (const char* code : {"ABC", "abc ", ""}) {
    exec("INSERT INTO source_eudr_codes (id, source_id, eudr_nr) VALUES (?, ?, ?)", "e" + std::to_string(n++),
         std::string(kSource), std::string(code));
  }
  const std::string cargo = addCargo(addRoute(), kConsumer);
  addLine(cargo);
  addFeedback(cargo);
  return cargo;
}

Reply addCerts(const std::string& cargo_id, const Caller& who) {
  return call(&DriverViews::addCertsToRouteFeedback, "POST", "/api/fendo/invoice/route-cargo/" + cargo_id + "/add",
              who, "", {{"id", cargo_id}});
}

std::vector<std::string> storedList(const std::string& column, const std::string& cargo_id) {
  std::vector<std::string> list;
  const std::string stored =
      text("SELECT " + column + " FROM route_cargo_feedback WHERE cargo_id = ? AND deleted_at = 0", cargo_id);
  EXPECT_TRUE(vd::json::decode(stored, list)) << stored;
  return list;
}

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
    EXPECT_EQ(storedList("eudr_ids", cargo), std::vector<std::string>{"ABC"}) << c.name;
  }
}

// Warehouse cargo takes the certificates of the warehouse's client and the
// pair's active EUDR code, which a shipment to the sender's own company skips.
TEST(WaybillCertificates, WarehouseCargoSkipsEudrOnSelfShipment) {
  certFixture({.name = "warehouse"});
  for (const char* table : {"destination_clients", "destination_certificates", "warehouse_eudr_codes",
                            "shared_clients", "federations"}) {
    exec(std::string("DELETE FROM ") + table);
  }
  exec("INSERT INTO company_certificates (id, cert_type_id, cert_number, valid_to) VALUES ('wc1', 'coc', 'W-9', ?)",
       now() + 86400);
  exec("INSERT INTO destination_clients (id, destination_id, client_id, notes, warehouse) "
       "VALUES ('dc1', 'wh1', 'wcl', '', 1)");
  exec("INSERT INTO destination_certificates (id, destination_client_id, cert_id, cert_type_id) "
       "VALUES ('dl1', 'dc1', 'wc1', 'coc')");
  exec("INSERT INTO warehouse_eudr_codes (id, warehouse_id, client_id, eudr_nr, is_active) "
       "VALUES ('we1', 'wh1', 'wcl', ' W-1 ', 1)");
  // A peer's client whose registration number is the peer company's VAT number.
  exec("INSERT INTO shared_clients (id, name, reg_no, federation_id) VALUES ('peercl', 'Kaimiņš', 'LV123 ', 'pf')");
  exec("INSERT INTO shared_client_certificates (id, client_id, cert_type_id, cert_number, valid_to, printable, "
       "federation_id) VALUES ('pk1', 'peercl', 'coc', 'P-1', ?, 1, 'pf')",
       now() + 86400);
  exec("INSERT INTO federations (id, federation_local_id, federation_id, federation_info) "
       "VALUES ('f1', 'loc1', 'pf', '{\"vat_nr\":\"123\"}')");
  exec("INSERT INTO client_certificates (id, client_id, cert_type_id, cert_number, valid_to, printable) "
       "VALUES ('k2', ?, 'coc', 'K-2', ?, 1)",
       std::string(kCompanyID), now() + 86400);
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
    exec("UPDATE route_cargo SET logyard_id = 'warehouse', warehouse_id = 'wh1', warehouse_client_id = 'wcl' "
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

TEST(WaybillCertificates, Refusals) {
  const std::string cargo = certFixture({.name = "base"});
  const std::string closed_cargo = addCargo(addRoute({.closed_at = 5}), kConsumer);
  addLine(closed_cargo);
  addFeedback(closed_cargo);
  const std::string peer_cargo = vd::utils::NewID();
  exec("INSERT INTO shared_route_cargo (id, route_id, logyard_id, consumer_id, federation_id) "
       "VALUES (?, 'peer-route', ?, ?, 'peer')",
       peer_cargo, std::string(kLogyard), std::string(kConsumer));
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
  EXPECT_EQ(addCerts(cargo, callerWith("view_routes")).status, 403);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_feedback WHERE certificates IS NOT NULL"), 0);
}

TEST(WaybillCertificates, StoringTheListsByAction) {
  reset();
  const std::string cargo = addCargo(addRoute());
  addLine(cargo);
  addFeedback(cargo);
  auto& routes = *app().Store.Routes;
  const std::vector<std::string> first{"A 1"}, second{"B 2"}, none;

  // Nothing stored yet: "NEW" writes, and empty lists are stored as [] rather than NULL.
  ASSERT_TRUE(routes.PatchCertsInRoutesFeedback(cargo, "NEW", none, none));
  EXPECT_EQ(text("SELECT eudr_ids FROM route_cargo_feedback WHERE cargo_id = ?", cargo), "[]");
  ASSERT_TRUE(routes.PatchCertsInRoutesFeedback(cargo, "new", first, first));
  EXPECT_EQ(storedList("certificates", cargo), first);
  // Stored certificates are kept by "new", EUDR ids included, and overwritten by "Refresh".
  ASSERT_TRUE(routes.PatchCertsInRoutesFeedback(cargo, "new", second, second));
  EXPECT_EQ(storedList("eudr_ids", cargo), first);
  ASSERT_TRUE(routes.PatchCertsInRoutesFeedback(cargo, "Refresh", second, none));
  EXPECT_EQ(storedList("certificates", cargo), second);
  EXPECT_EQ(storedList("eudr_ids", cargo), none);

  auto odd = routes.PatchCertsInRoutesFeedback(cargo, "re\"do", first, first);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message, R"(unsupported action "re\"do" (use "refresh" or "new"))");
  auto missing = routes.PatchCertsInRoutesFeedback("nope", "refresh", first, first);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "record with cargo_id nope not found");
  EXPECT_EQ(storedList("certificates", cargo), second);
}

}  // namespace driver_views_test

}  // namespace integration_driver_views
