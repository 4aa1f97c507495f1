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

inline vd::app::App& app() { return Env::get().app(); }

// A warehouse destination of this server with the client attached.
struct Pair {
  std::string warehouse = fresh();
  std::string client = fresh();

  explicit Pair(bool count_incoming_wood = false) {
    exec("INSERT INTO destinations (id, working_days, location, printables, waypoints) "
         "VALUES (?, 'null', 'null', 'null', 'null')",
         warehouse);
    exec("INSERT INTO destination_clients (id, destination_id, client_id, notes, warehouse, count_incoming_wood) "
         "VALUES (?, ?, ?, '', 1, ?)",
         fresh(), warehouse, client, count_incoming_wood);
  }
};

// An assortment (product attribute); its display name is "<code> (Priede), 300 cm (10 - 20)".
inline std::string addAttribute(const std::string& code) {
  const std::string product = fresh();
  const std::string id = fresh();
  exec("INSERT INTO timbers (id, code, description, papinet_alt_codes) VALUES (?, ?, 'Priede', '')", product, code);
  exec("INSERT INTO timber_attributes (id, timber_id, timber_properties, length, min_diameter, max_diameter) "
       "VALUES (?, ?, 'ievadīt garumu', 300, 10, 20)",
       id, product);
  return id;
}
inline std::string fullName(const std::string& code) { return code + " (Priede), 300 cm (10 - 20)"; }

// A source specification naming the attribute.
inline std::string addSpecification(const std::string& attribute) {
  const std::string id = fresh();
  exec("INSERT INTO source_specifications (id, source_id, attributes_id, description) VALUES (?, 'src', ?, '')", id,
       attribute);
  return id;
}

inline std::string addRoute(bool completed) {
  const std::string id = fresh();
  exec("INSERT INTO routes (id, notes, driver_notes, route, waypoints, completed) VALUES (?, '', '', '', '', ?)", id,
       completed);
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
  exec("INSERT INTO route_cargo (id, route_id, logyard_id, warehouse_id, destination_id, consumer_id, "
       "warehouse_client_id, invoice_nr, date) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
       id, addRoute(c.completed), c.logyard, c.warehouse, c.destination, c.consumer, c.warehouse_client, "WB-" + id,
       c.date);
  return id;
}

// A line of the cargo: planned 1, loaded and accepted as given (-1 = not set).
inline void addLine(const std::string& cargo, const std::string& specification, const std::string& attribute,
                    double loaded, double accepted) {
  exec("INSERT INTO route_cargo_assortments (id, cargo_id, specification_id, attribute_id, amount, amount_loaded, "
       "amount_accepted) VALUES (?, ?, ?, ?, 1, ?, ?)",
       fresh(), cargo, specification, attribute, loaded, accepted);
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

}  // namespace warehouses_test

}  // namespace integration_warehouses
