#pragma once

// EUDR codes and balances through their handlers, over route cargo,
// assortments and feedback written with SQL.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/eudr.hpp"
#include "domain/eudr.hpp"
#include "support/handlers.hpp"

namespace integration_eudr {

namespace eudr_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::domain::Eudr;

inline const Caller& boss() {
  static const Caller c = admin();
  return c;
}

inline std::string fresh() { return vd::utils::NewID(); }

// Own tables, or the mirror tables under a partner's federation id.
enum class Tables { Own, Mirror };

inline void addCargo(Tables t, const std::string& id, const std::string& logyard_id,
                     const std::string& warehouse_id = "", const std::string& client_id = "",
                     std::int64_t deleted_at = 0) {
  if (t == Tables::Own) {
    exec("INSERT INTO route_cargo (id, route_id, logyard_id, warehouse_id, warehouse_client_id, deleted_at) "
         "VALUES (?, 'route', ?, ?, ?, ?)",
         id, logyard_id, warehouse_id, client_id, deleted_at);
  } else {
    exec("INSERT INTO shared_route_cargo (id, route_id, logyard_id, warehouse_id, warehouse_client_id, "
         "federation_id, deleted_at) VALUES (?, 'route', ?, ?, ?, 'partner', ?)",
         id, logyard_id, warehouse_id, client_id, deleted_at);
  }
}

// An assortment line: planned, loaded and accepted (-1 = not set).
inline void addLine(Tables t, const std::string& cargo_id, double planned, double loaded, double accepted,
                    std::int64_t deleted_at = 0) {
  exec(std::string("INSERT INTO ") + (t == Tables::Own ? "route_cargo_assortments" : "shared_route_cargo_assortments") +
           " (id, cargo_id, amount, amount_loaded, amount_accepted, deleted_at) VALUES (?, ?, ?, ?, ?, ?)",
       fresh(), cargo_id, planned, loaded, accepted, deleted_at);
}

inline void addFeedback(Tables t, const std::string& cargo_id, const std::string& eudr_ids,
                        std::int64_t deleted_at = 0) {
  exec(std::string("INSERT INTO ") + (t == Tables::Own ? "route_cargo_feedback" : "shared_route_cargo_feedback") +
           " (id, cargo_id, eudr_ids, deleted_at) VALUES (?, ?, ?, ?)",
       fresh(), cargo_id, eudr_ids, deleted_at);
}

}  // namespace eudr_test

}  // namespace integration_eudr
