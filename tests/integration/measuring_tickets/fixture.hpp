#pragma once

// The clerk's feedback list against a fake KPDC service: the own company, a
// stored KPDC token, products with papiNet codes, routes, cargo (own and in
// the mirror, as route creation stores it), lines and feedback rows, added
// with SQL per test.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/measuring_tickets.hpp"
#include "support/fake_kpdc.hpp"
#include "support/handlers.hpp"

namespace integration_measuring_tickets {

namespace measuring_tickets_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::MeasuringTickets;
using vd::testing::FakeKpdc;
using vd::testing::KpdcListedDocument;
using vd::testing::PeerAnswer;
using vd::testing::PeerRequest;

inline vd::app::App& app() { return Env::get().app(); }

// The service, the company and the token, once per binary.
inline FakeKpdc& kpdc() {
  static FakeKpdc* service = [] {
    auto* s = new FakeKpdc();
    exec("INSERT INTO company (id, name) VALUES ('c0mpany', 'Meža SIA')");
    exec("INSERT INTO kpdc_access_token VALUES ('tok', ?, 'refresh', 0, ?, 0, 0)", s->token(), now());
    exec("INSERT INTO departments (id, name, description, payment_order, invoice_footer) VALUES "
         "('depA', 'A', '', '', ''), ('depB', 'B', '', '', '')");
    exec("INSERT INTO source_logyards (id, name, location, source_id, driver_notes, waypoints) "
         "VALUES ('ly-any', 'Krautuve', '{}', 'no-source', '', 'null')");
    app().Services.KpdcSettings.BaseURL = s->baseURL();
    return s;
  }();
  return *service;
}

// The list as this caller sees it.
inline Reply list(const Caller& who, const std::string& query = "") {
  kpdc();
  return call(&MeasuringTickets::getRoutesFeedback, "GET", "/api/fendo/routes/feedback/get" + query, who, "");
}

// A specification of a product with these papiNet codes; returns its id.
inline std::string addSpecification(const std::string& code, const std::string& alt_codes = "[]") {
  const std::string timber = vd::utils::NewID(), attribute = vd::utils::NewID(), id = vd::utils::NewID();
  exec("INSERT INTO timbers VALUES (?, 'P', 'Priede', 1, ?, '', ?, 1, 1, 0)", timber, code, alt_codes);
  exec("INSERT INTO timber_attributes VALUES (?, ?, 'zāģbaļķi', 400, 14, 40, 'a', 0, 1, 1, 0)", attribute, timber);
  exec("INSERT INTO source_specifications (id, source_id, attributes_id, description) VALUES (?, 's', ?, '')", id,
       attribute);
  return id;
}

// A route of that rate, 50 km loaded; prices 1 and 2.
inline std::string addRoute(const std::string& rate_id, double km = 50) {
  const std::string id = vd::utils::NewID();
  exec("INSERT INTO routes (id, rate_id, number, notes, driver_notes, route, waypoints, base_price, price, "
       "distance_loaded) VALUES (?, ?, '20240301-0001', '', '', 'null', 'null', 1, 2, ?)",
       id, rate_id, km);
  return id;
}

// A ladder rate of coefficient 2 up to 100 km.
inline std::string addLadder() {
  const std::string id = vd::utils::NewID();
  exec("INSERT INTO rates (id, rate_type, name) VALUES (?, 'ladder', 'Kāpnes')", id);
  exec("INSERT INTO ladder_rates VALUES (?, '[{\"km_to\":100,\"coefficient\":2}]', 1, 1, 0)", id);
  return id;
}

struct CargoRow {
  std::string invoice_nr;
  std::int64_t date = 1;
  std::string logyard_id = "ly-any", warehouse_id, warehouse_client_id;
};

// Cargo of the route in the own table and the mirror, the consumer being the company.
inline std::string addCargo(const std::string& route, const CargoRow& c) {
  const std::string id = vd::utils::NewID();
  for (const char* table : {"route_cargo", "shared_route_cargo"}) {
    exec(std::string("INSERT INTO ") + table +
             " (id, route_id, logyard_id, warehouse_id, destination_id, consumer_id, warehouse_client_id, "
             "invoice_nr, date) VALUES (?, ?, ?, ?, 'dest', 'c0mpany', ?, ?, ?)",
         id, route, c.logyard_id, c.warehouse_id, c.warehouse_client_id, c.invoice_nr, c.date);
  }
  return id;
}

// A line in both line tables, planned 10.
inline std::string addLine(const std::string& cargo, const std::string& spec, double loaded) {
  const std::string id = vd::utils::NewID();
  for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    exec(std::string("INSERT INTO ") + table +
             " (id, cargo_id, specification_id, amount, amount_loaded, amount_accepted) VALUES (?, ?, ?, 10, ?, -1)",
         id, cargo, spec, loaded);
  }
  return id;
}

inline void addFeedback(const std::string& cargo, int status = 0, const std::string& tdu = "TDU-1") {
  exec("INSERT INTO route_cargo_feedback (id, cargo_id, status, tdu_id, created_at) VALUES (?, ?, ?, ?, 1)",
       vd::utils::NewID(), cargo, status, tdu);
}

inline void setCursor(std::int64_t last) {
  exec("DELETE FROM kpdc_sync_state");
  if (last > 0) exec("INSERT INTO kpdc_sync_state VALUES ('cur', 'MeasuringTicket', ?, 1, 1)", last);
}

inline std::int64_t cursor() {
  return scalar("SELECT COALESCE(MAX(last_doc_id), 0) FROM kpdc_sync_state WHERE endpoint = 'MeasuringTicket'");
}

// A ticket reply with one line item per (code, volume).
inline std::string ticket(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string body =
      R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><MeasuringTicket>)"
      "<MeasuringTicketSequence>";
  for (const auto& [code, volume] : items) {
    body += "<MeasuringTicketSequenceLineItem><Product><ProductIdentifier>" + code +
            "</ProductIdentifier></Product><QuantityInformation><Quantity QuantityType=\"SolidWoodVolume\">"
            "<Value UOM=\"CubicMeter\">" + volume + "</Value></Quantity></QuantityInformation>"
            "</MeasuringTicketSequenceLineItem>";
  }
  return body + "</MeasuringTicketSequence></MeasuringTicket></soap:Body></soap:Envelope>";
}

// The requests the service saw since `from` whose target starts with `path`.
inline std::vector<PeerRequest> requestsTo(const std::string& path, std::size_t from = 0) {
  std::vector<PeerRequest> out;
  const auto all = kpdc().requests();
  for (std::size_t i = from; i < all.size(); ++i)
    if (all[i].target.rfind(path, 0) == 0) out.push_back(all[i]);
  return out;
}

}  // namespace measuring_tickets_test

}  // namespace integration_measuring_tickets
