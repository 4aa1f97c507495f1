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

// The service, the company and the token, once per binary.
inline FakeKpdc& kpdc() {
  static FakeKpdc* service = [] {
    auto* s = new FakeKpdc();
    seed("company", {{"id", "c0mpany"}, {"name", "Meža SIA"}});
    seed("kpdc_access_token",
         {{"id", "tok"}, {"token", s->token()}, {"refresh_token", "refresh"}, {"created_at", now()}});
    seed("departments", {{"id", "depA"}, {"name", "A"}});
    seed("departments", {{"id", "depB"}, {"name", "B"}});
    seed("source_logyards", {{"id", "ly-any"},
                             {"name", "Krautuve"},
                             {"location", "{}"},
                             {"source_id", "no-source"},
                             {"waypoints", "null"}});
    Env::get().services().KpdcSettings.BaseURL = s->baseURL();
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
  seed("timbers", {{"id", timber},
                   {"code", "P"},
                   {"description", "Priede"},
                   {"group_id", 1},
                   {"papinet_code", code},
                   {"papinet_alt_codes", alt_codes},
                   {"created_at", 1},
                   {"updated_at", 1}});
  seed("timber_attributes", {{"id", attribute},
                             {"timber_id", timber},
                             {"timber_properties", "zāģbaļķi"},
                             {"length", 400},
                             {"min_diameter", 14},
                             {"max_diameter", 40},
                             {"code", "a"},
                             {"created_at", 1},
                             {"updated_at", 1}});
  seed("source_specifications", {{"id", id}, {"source_id", "s"}, {"attributes_id", attribute}});
  return id;
}

// A route of that rate, 50 km loaded; prices 1 and 2.
inline std::string addRoute(const std::string& rate_id, double km = 50) {
  const std::string id = vd::utils::NewID();
  seed("routes", {{"id", id},
                  {"rate_id", rate_id},
                  {"number", "20240301-0001"},
                  {"route", "null"},
                  {"waypoints", "null"},
                  {"base_price", 1},
                  {"price", 2},
                  {"distance_loaded", km}});
  return id;
}

// A ladder rate of coefficient 2 up to 100 km.
inline std::string addLadder() {
  const std::string id = vd::utils::NewID();
  seed("rates", {{"id", id}, {"rate_type", "ladder"}, {"name", "Kāpnes"}});
  seed("ladder_rates",
       {{"rate_id", id}, {"steps", "[{\"km_to\":100,\"coefficient\":2}]"}, {"created_at", 1}, {"updated_at", 1}});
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
    seed(table, {{"id", id},
                 {"route_id", route},
                 {"logyard_id", c.logyard_id},
                 {"warehouse_id", c.warehouse_id},
                 {"destination_id", "dest"},
                 {"consumer_id", "c0mpany"},
                 {"warehouse_client_id", c.warehouse_client_id},
                 {"invoice_nr", c.invoice_nr},
                 {"date", c.date}});
  }
  return id;
}

// A line in both line tables, planned 10.
inline std::string addLine(const std::string& cargo, const std::string& spec, double loaded) {
  const std::string id = vd::utils::NewID();
  for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    seed(table,
         {{"id", id}, {"cargo_id", cargo}, {"specification_id", spec}, {"amount", 10}, {"amount_loaded", loaded}});
  }
  return id;
}

inline void addFeedback(const std::string& cargo, int status = 0, const std::string& tdu = "TDU-1") {
  seed("route_cargo_feedback",
       {{"id", vd::utils::NewID()}, {"cargo_id", cargo}, {"status", status}, {"tdu_id", tdu}, {"created_at", 1}});
}

inline void setCursor(std::int64_t last) {
  exec("DELETE FROM kpdc_sync_state");
  if (last > 0)
    seed("kpdc_sync_state",
         {{"id", "cur"}, {"endpoint", "MeasuringTicket"}, {"last_doc_id", last}, {"created_at", 1}, {"updated_at", 1}});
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
            "<Value UOM=\"CubicMeter\">" +
            volume +
            "</Value></Quantity></QuantityInformation>"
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
