#pragma once

// Warehouse stock through its handlers and operations, over destinations,
// assortments, routes and cargo written with SQL.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/warehouses.hpp"
#include "domain/warehouses.hpp"
#include "support/handlers.hpp"

namespace integration_warehouses {

namespace warehouses_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::Warehouses;

inline std::string fresh() { return vd::utils::NewID(); }

inline const Caller& boss() {
  static const Caller c = admin();
  return c;
}

// A warehouse destination of this server with the client attached.
struct Pair {
  std::string warehouse = fresh();
  std::string client = fresh();

  explicit Pair(bool count_incoming_wood = false) {
    seed("destinations", {{"id", warehouse},
                          {"working_days", "null"},
                          {"location", "null"},
                          {"printables", "null"},
                          {"waypoints", "null"}});
    seed("destination_clients", {{"id", fresh()},
                                 {"destination_id", warehouse},
                                 {"client_id", client},
                                 {"warehouse", 1},
                                 {"count_incoming_wood", count_incoming_wood}});
  }
};

// An assortment (product attribute); its display name is "<code> (Priede), 300 cm (10 - 20)".
inline std::string addAttribute(const std::string& code) {
  const std::string product = fresh();
  const std::string id = fresh();
  seed("timbers", {{"id", product}, {"code", code}, {"description", "Priede"}});
  seed("timber_attributes", {{"id", id},
                             {"timber_id", product},
                             {"timber_properties", "ievadīt garumu"},
                             {"length", 300},
                             {"min_diameter", 10},
                             {"max_diameter", 20}});
  return id;
}
inline std::string fullName(const std::string& code) { return code + " (Priede), 300 cm (10 - 20)"; }

// A source specification naming the attribute.
inline std::string addSpecification(const std::string& attribute) {
  const std::string id = fresh();
  seed("source_specifications", {{"id", id}, {"source_id", "src"}, {"attributes_id", attribute}});
  return id;
}

inline std::string addRoute(bool completed) {
  const std::string id = fresh();
  seed("routes", {{"id", id}, {"completed", completed}});
  return id;
}

struct Cargo {
  std::string logyard = "warehouse";
  std::string warehouse;
  std::string warehouse_client;
  std::string destination;
  std::string consumer;
  std::int64_t date = 0;
  bool completed = true;
};

// An own cargo of a new route; returns the cargo id.
inline std::string addCargo(const Cargo& c) {
  const std::string id = fresh();
  seed("route_cargo", {{"id", id},
                       {"route_id", addRoute(c.completed)},
                       {"logyard_id", c.logyard},
                       {"warehouse_id", c.warehouse},
                       {"destination_id", c.destination},
                       {"consumer_id", c.consumer},
                       {"warehouse_client_id", c.warehouse_client},
                       {"invoice_nr", "WB-" + id},
                       {"date", c.date}});
  return id;
}

// A line of the cargo: planned 1, loaded and accepted as given (-1 = not set).
inline void addLine(const std::string& cargo, const std::string& specification, const std::string& attribute,
                    double loaded, double accepted) {
  seed("route_cargo_assortments", {{"id", fresh()},
                                   {"cargo_id", cargo},
                                   {"specification_id", specification},
                                   {"attribute_id", attribute},
                                   {"amount", 1},
                                   {"amount_loaded", loaded},
                                   {"amount_accepted", accepted}});
}

inline std::string invoiceBody(const Pair& p, const std::string& lines, const std::string& extra = "") {
  return R"({"invoice_nr":"INV-1","warehouse_id":")" + p.warehouse + R"(","client_id":")" + p.client +
         R"(","attributes":)" + lines + R"(,"date":5,"seller_id":"S")" + extra + "}";
}

inline Reply createInvoice(const std::string& body) {
  return call(&Warehouses::createWarehouseInvoice, "POST", "/api/fendo/warehouse/invoice/create", boss(), body);
}

// A stored invoice with one line per (attribute, amount); returns its id.
inline std::string addInvoice(const Pair& p, const std::vector<std::pair<std::string, std::string>>& lines) {
  std::string list = "[";
  for (const auto& [attribute, amount] : lines) {
    if (list.size() > 1) list += ",";
    list += R"({"attribute_id":")" + attribute + R"(","amount":")" + amount + R"(","price":"1"})";
  }
  Reply r = createInvoice(invoiceBody(p, list + "]"));
  EXPECT_EQ(r.status, 200) << r.body;
  return r.as<vd::domain::IncomingInvoice>().ID;
}

// A line stored as it stands, whatever its amount text (the invoice writes
// refuse one that does not read).
inline void addStoredLine(const Pair& p, const std::string& invoice, const std::string& attribute,
                          const std::string& amount) {
  seed("warehouse_forwards", {{"id", fresh()},
                              {"warehouse_id", p.warehouse},
                              {"client_id", p.client},
                              {"warehouse_invoice_id", invoice},
                              {"attribute_id", attribute},
                              {"amount", amount},
                              {"price", "1"},
                              {"created_at", 1}});
}

}  // namespace warehouses_test

}  // namespace integration_warehouses
