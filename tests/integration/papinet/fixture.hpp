/*
 * Builds a small, fixed world for each test: it clears the tables, seeds the records and answers
 * the fakes need, and lets the test call the papiNet handler directly. A test usually adds a cargo
 * with addCargo, may shift it with moveCargo, calls send, then looks at the reply, the stored
 * pf_id or the SOAP posts that reached the fake. Rows, fakes and expectations are tied together by
 * shared ids and VAT numbers, so a value changed in one place usually has to change in the others.
 * The process time zone is replaced for the length of a test and put back afterwards.
 */
#pragma once

// The ShipmentStatus of a cargo over the handlers called in-process, against
// a fake KPDC service (organisations, matrices, the SOAP endpoint) and, for
// a peer's destination, a fake peer. The records are written with SQL.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "api/delivery.hpp"
#include "api/driver_views.hpp"
#include "api/papinet.hpp"
#include "api/route_patch.hpp"
#include "app/papinet_frame.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "support/fake_kpdc.hpp"
#include "support/fake_peer.hpp"
#include "support/handlers.hpp"
#include "support/local_time.hpp"
#include "support/xml_flat.hpp"

namespace integration_papinet {

using namespace vd::testing::handlers;
using vd::api::API;
using vd::api::DriverViews;
using vd::api::RoutePatch;
using vd::testing::FakeKpdc;
using vd::testing::FakePeer;
using vd::testing::KpdcMatrix;
using vd::testing::PeerRequest;

constexpr const char* kCompanyID = "c0mpany";
constexpr const char* kIdentity = "0123456789abcdef0123456789abcdef";
// The fake KPDC service hands out these three GLNs by VAT number. The seeded rows hold other
// values in global_id ("stored-gln", "x"), so a test can tell a looked-up GLN from a stored one.
constexpr const char* kOwnGln = "GLN-OWN";
constexpr const char* kCustomerGln = "GLN-CUST";
constexpr const char* kPeerGln = "GLN-PEER";
// Goes into the federation_id of the peer's shared rows. It is not the local id that CreateServer
// gives the peer; the federations row links the two.
constexpr const char* kPeerFederation = "FB";

// Every cargo's records: the company (VAT "LV-OWN"), this server's identity,
// the KPDC token, the own destination "dest1" (supply address 23), the own
// warehouse "wh1", the client "cust" (reg no "LV-CUST"), the source "src"
// with its logyard "ly1" and specification "s1" of a product with the codes
// "PC1" and "ALT1"; the peer "FB" (VAT "LV-PEER") with its destination
// "pdest", its warehouse "pwh", its copy of "cust" and of the product.
class ShipmentStatusTest : public ::testing::Test {
 protected:
  // The fakes are members, so they already exist here and their addresses can be written into the
  // settings and the database.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied into a string because the setenv below may invalidate the pointer getenv returned. An
    // unset TZ is kept as nullopt, distinct from an empty one.
    old_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "Europe/Riga", 1);
    ::tzset();
    // Must point at the fake before a test calls a handler.
    Env::get().services().KpdcSettings.BaseURL = kpdc.baseURL();
    kpdc.addOrganisation({"LV-OWN", 77, kOwnGln});
    kpdc.addOrganisation({"LV-CUST", 88, kCustomerGln});
    kpdc.addOrganisation({"LV-PEER", 99, kPeerGln});
    // M-1 runs from organisation 77 to 88, which is LV-CUST. It lists only ALT1, a code the
    // product carries in papinet_alt_codes and not as its papinet_code PC1.
    kpdc.setMatrices("public_matrix", {matrix("M-1", "88", R"(["ALT1"])")});

    // The seeds below use fixed ids such as "dest1", so rows left by an earlier test have to go
    // first. A table that a new seed writes to belongs in this list too.
    for (const char* table : {"routes",
                              "rates",
                              "route_cargo",
                              "route_cargo_assortments",
                              "shared_route_cargo",
                              "shared_route_cargo_assortments",
                              "route_cargo_feedback",
                              "shared_route_cargo_feedback",
                              "company",
                              "federation_access_tokens",
                              "kpdc_access_token",
                              "destinations",
                              "shared_destinations",
                              "clients",
                              "shared_clients",
                              "sources",
                              "source_logyards",
                              "source_specifications",
                              "timbers",
                              "timber_attributes",
                              "shared_timbers",
                              "shared_timber_attributes",
                              "federations",
                              "federation_servers"}) {
      exec(std::string("DELETE FROM ") + table);
    }
    seed("company", {{"id", std::string(kCompanyID)},
                     {"name", "Meža SIA"},
                     {"vat_nr", "LV-OWN"},
                     {"global_id", "stored-gln"},
                     {"created_at", 1},
                     {"updated_at", 1}});
    seed("federation_access_tokens",
         {{"id", std::string(kIdentity)}, {"token", "secret"}, {"created_at", 1}, {"updated_at", 1}});
    // The token is the fake's own and created_at is the current time, unlike the placeholder 1 in
    // other rows, so the stored token counts as newly issued.
    seed("kpdc_access_token", {{"id", "t1"}, {"token", kpdc.token()}, {"refresh_token", "r"}, {"created_at", now()}});
    for (const char* d : {"dest1", "wh1"}) {
      seed("destinations", {{"id", std::string(d)},
                            {"name", "Ostas"},
                            {"working_days", "[]"},
                            {"location", "{}"},
                            {"printables", "{}"},
                            {"waypoints", "null"},
                            {"kpdc", 23}});
    }
    // Supply address 45 differs from the 23 of the own destinations, so a document shows which
    // side's address was used.
    for (const char* d : {"pdest", "pwh"}) {
      seed("shared_destinations", {{"id", std::string(d)},
                                   {"name", "Partnera"},
                                   {"working_days", "[]"},
                                   {"location", "{}"},
                                   {"printables", "{}"},
                                   {"waypoints", "null"},
                                   {"kpdc", 45},
                                   {"federation_id", std::string(kPeerFederation)}});
    }
    // The reg_no is the key to the matrix: LV-CUST is organisation 88 at the fake, and M-1 is
    // addressed to 88.
    seed("clients", {{"id", "cust"}, {"name", "Pircējs"}, {"reg_no", "LV-CUST"}, {"global_id", "x"}});
    seed("shared_clients", {{"id", "cust"},
                            {"name", "Pircējs"},
                            {"reg_no", "LV-CUST"},
                            {"global_id", "x"},
                            {"federation_id", std::string(kPeerFederation)}});
    seed("sources", {{"id", "src"}, {"code", "S-1"}});
    seed("source_logyards",
         {{"id", "ly1"}, {"name", "Krautuve"}, {"location", "{}"}, {"source_id", "src"}, {"waypoints", "null"}});
    // A cargo line reaches its product by ids: specification s1 names attribute1, whose timber_id
    // is product1, which holds the papiNet codes.
    seed("source_specifications", {{"id", "s1"}, {"source_id", "src"}, {"attributes_id", "attribute1"}});
    seed("timbers", {{"id", "product1"},
                     {"code", "P1"},
                     {"description", "Priede"},
                     {"group_id", 1},
                     {"papinet_code", "PC1"},
                     {"papinet_alt_codes", "[\"ALT1\"]"},
                     {"created_at", 1},
                     {"updated_at", 1}});
    seed("timber_attributes", {{"id", "attribute1"},
                               {"timber_id", "product1"},
                               {"timber_properties", "zb"},
                               {"length", 300},
                               {"min_diameter", 14},
                               {"max_diameter", 40},
                               {"code", "A1"},
                               {"created_at", 1},
                               {"updated_at", 1}});
    // The peer's copy reuses the ids product1 and attribute1; only the table and the federation_id
    // tell it from the own product.
    seed("shared_timbers", {{"id", "product1"},
                            {"code", "P1"},
                            {"description", "Priede"},
                            {"group_id", 1},
                            {"papinet_code", "PC1"},
                            {"papinet_alt_codes", "[\"ALT1\"]"},
                            {"federation_id", std::string(kPeerFederation)},
                            {"federation_name", "Partneris"},
                            {"created_at", 1},
                            {"updated_at", 1}});
    seed("shared_timber_attributes", {{"id", "attribute1"},
                                      {"timber_id", "product1"},
                                      {"timber_properties", "zb"},
                                      {"length", 300},
                                      {"min_diameter", 14},
                                      {"max_diameter", 40},
                                      {"code", "A1"},
                                      {"federation_id", std::string(kPeerFederation)},
                                      {"federation_name", "Partneris"},
                                      {"created_at", 1},
                                      {"updated_at", 1}});
    // The server comes first because the federations row needs its generated ID. If this assertion
    // fails, SetUp returns at once and GoogleTest skips the test body but still runs TearDown.
    auto added = vd::sqlstore::NewFederationRepository(Env::get().store().db)->CreateServer(peer.address(), "tok");
    ASSERT_TRUE(added) << added.error().message;
    seed("federations", {{"id", "fedrow"},
                         {"federation_local_id", added->ID},
                         {"federation_id", std::string(kPeerFederation)},
                         {"federation_name", "Partneris"},
                         {"federation_online", 1},
                         {"federation_color", "#c"},
                         {"federation_info", R"({"vat_nr":"LV-PEER","name":"Partneris"})"}});
    // PM-9 differs from the own M-1, so a test can see whether the matrix came from the peer.
    peer.on("POST", "/api/federation/matrix", {200, R"({"matrix":"PM-9"})"});
  }

  void TearDown() override {
    // A variable that was unset is removed, not set to an empty text, and tzset then makes the C
    // library reread it.
    if (old_tz_) ::setenv("TZ", old_tz_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

  // An active matrix from the own organisation (77) to `to`.
  static KpdcMatrix matrix(std::string id, const std::string& to, std::string codes) {
    // The ends are stored as JSON text, so "88" gets its quotes here, while codes must already be
    // a JSON array such as ["ALT1"]. Being active since an hour ago keeps the matrix valid at the
    // time of the call.
    KpdcMatrix m;
    m.identificator = std::move(id);
    m.from = "\"77\"";
    m.to = "\"" + to + "\"";
    m.assortments = std::move(codes);
    m.active_from = vd::testing::kpdcTimeFromNow(-3600);
    return m;
  }

  // The defaults describe a cargo from the own logyard to the own destination, with no warehouse
  // and empty feedback ids. A test changes only the fields it is about.
  struct Cargo {
    std::string route_number = "20240315-0007";
    std::string logyard = "ly1";
    std::string warehouse;
    std::string destination = "dest1";
    std::string consumer = "cust";
    std::string specification = "s1";
    std::string pf_id;
    std::string tdu_id;
  };

  // Moves the cargo (and its twin) to the route.
  void moveCargo(const std::string& cargo, const std::string& route) {
    // A table name can't be a bound parameter, so it is joined into the text, while the ids are
    // bound. Both rows share the cargo id, so one call keeps them on the same route.
    for (const char* table : {"route_cargo", "shared_route_cargo"})
      exec(std::string("UPDATE ") + table + " SET route_id = ? WHERE id = ?", route, cargo);
  }

  // A route holding one cargo (waybill "PAV0001", dated 15 March 2024) with
  // one line and a feedback row; returns the cargo id.
  std::string addCargo(const Cargo& c, std::string* route_out = nullptr) {
    // The route id also serves as the id of its rate, which gives each route a rate of its own and
    // lets several cargos exist in one test.
    const std::string route = vd::utils::NewID(), cargo = vd::utils::NewID();
    seed("rates", {{"id", route}, {"rate_type", "default"}, {"name", "T"}, {"hourly_rate", 60}, {"created_at", 1}});
    seed("routes", {{"id", route},
                    {"rate_id", route},
                    {"number", c.route_number},
                    {"route", "null"},
                    {"waypoints", "null"},
                    {"created_at", 1}});
    for (const char* table : {"route_cargo", "shared_route_cargo"}) {
      seed(table, {{"id", cargo},
                   {"route_id", route},
                   {"logyard_id", c.logyard},
                   {"warehouse_id", c.warehouse},
                   {"destination_id", c.destination},
                   {"consumer_id", c.consumer},
                   {"invoice_nr", "PAV0001"},
                   {"date", vd::testing::localUnix(2024, 3, 15, 10)}});
    }
    // The loop writes the same columns to both tables, so the shared row's federation_id is set
    // afterwards. It is this server's identity, not the peer's "FB".
    exec("UPDATE shared_route_cargo SET federation_id = ? WHERE id = ?", std::string(kIdentity), cargo);
    const std::string line = vd::utils::NewID();
    // The attribute stays attribute1 whatever specification the cargo names, and all 5 ordered
    // pieces are loaded.
    for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
      seed(table, {{"id", line},
                   {"cargo_id", cargo},
                   {"specification_id", c.specification},
                   {"attribute_id", "attribute1"},
                   {"amount", 5},
                   {"amount_loaded", 5}});
    }
    exec("UPDATE shared_route_cargo_assortments SET federation_id = ? WHERE id = ?", std::string(kIdentity), line);
    // Only the own feedback table gets a row; shared_route_cargo_feedback stays as SetUp left it,
    // empty.
    seed(
        "route_cargo_feedback",
        {{"id", vd::utils::NewID()}, {"cargo_id", cargo}, {"tdu_id", c.tdu_id}, {"pf_id", c.pf_id}, {"created_at", 1}});
    if (route_out) *route_out = route;
    return cargo;
  }

  // Takes the body as it stands and any caller, for tests of malformed requests or missing
  // permissions.
  Reply send(const std::string& body, const Caller& who) {
    return call(&vd::api::Papinet::createShipmentStatus, "POST", "/api/fendo/kpdc/pf/create-pf", who, body);
  }
  Reply send(const std::string& cargo, const std::string& status) {
    // The values are joined in without JSON escaping, so they must hold no quotes or backslashes.
    return send(R"({"route_cargo_id":")" + cargo + R"(","status":")" + status + R"("})", sender);
  }

  // A NULL pf_id and an empty one both read as "".
  std::string pfID(const std::string& cargo) {
    return scalar<std::string>("SELECT COALESCE(pf_id, '') FROM route_cargo_feedback WHERE cargo_id = ?", cargo);
  }

  // The SOAP posts the service received since the test began.
  std::vector<PeerRequest> soapPosts() const {
    std::vector<PeerRequest> out;
    // Other requests reach the same fake, so only POSTs to the exact SOAP path are kept, in the
    // order the fake lists them.
    for (const PeerRequest& r : kpdc.requests())
      if (r.method == "POST" && r.target == "/api/soap") out.push_back(r);
    return out;
  }

  // GoogleTest builds a new fixture object for each test, so the fakes start with no recorded
  // requests.
  FakeKpdc kpdc;
  FakePeer peer;
  Caller sender = callerWith("update_routes");

 private:
  std::optional<std::string> old_tz_;
};

// The document's lines (support/xml_flat.hpp) with the date and time texts
// left out, which follow the clock.
inline std::vector<std::string> undatedLines(const std::string& text) {
  // The lines stay in the list with only their values cut, so a comparison still checks that the
  // date elements are present and in order.
  std::vector<std::string> lines = vd::testing::flatXml(text);
  for (std::string& line : lines) {
    for (const char* timed : {"ns1:Year |", "ns1:Month |", "ns1:Day |", "ns1:Time |"}) {
      const auto at = line.find(timed);
      // The 2 drops the trailing " |" of the marker: "ns1:Year |" has 10 characters, so the line
      // is kept up to 8 past the match and ends in "ns1:Year".
      if (at != std::string::npos) line = line.substr(0, at + std::string(timed).size() - 2);
    }
  }
  return lines;
}

}  // namespace integration_papinet
