/*
 * Writes the cargo, line and feedback rows from which EUDR balances are worked out, to the own or
 * the mirror tables. The caller picks the cargo id and hands it to addLine and addFeedback with
 * the same Tables value; otherwise the rows land in different sets and do not belong together. No
 * table is emptied here, so tests stay apart by using new source, logyard and cargo ids.
 */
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

// The admin is made on the first call and then shared by every test in the program that asks for
// it.
inline const Caller& boss() {
  static const Caller c = admin();
  return c;
}

inline std::string fresh() { return vd::utils::NewID(); }

// Own tables, or the mirror tables under a partner's federation id.
enum class Tables { Own, Mirror };

// The cargo hangs on a fixed route id for which no route row is written here. A deleted_at other
// than 0 makes it a dropped cargo.
inline void addCargo(Tables t, const std::string& id, const std::string& logyard_id,
                     const std::string& warehouse_id = "", const std::string& client_id = "",
                     std::int64_t deleted_at = 0) {
  if (t == Tables::Own) {
    seed("route_cargo", {{"id", id},
                         {"route_id", "route"},
                         {"logyard_id", logyard_id},
                         {"warehouse_id", warehouse_id},
                         {"warehouse_client_id", client_id},
                         {"deleted_at", deleted_at}});
  } else {
    // The same columns as above plus the partner's federation_id, which the own table's rows are
    // written without.
    seed("shared_route_cargo", {{"id", id},
                                {"route_id", "route"},
                                {"logyard_id", logyard_id},
                                {"warehouse_id", warehouse_id},
                                {"warehouse_client_id", client_id},
                                {"federation_id", "partner"},
                                {"deleted_at", deleted_at}});
  }
}

// An assortment line: planned, loaded and accepted (-1 = not set).
inline void addLine(Tables t, const std::string& cargo_id, double planned, double loaded, double accepted,
                    std::int64_t deleted_at = 0) {
  // Both tables take the same columns, so just the name changes; a mirror line gets no
  // federation_id of its own here.
  seed(t == Tables::Own ? "route_cargo_assortments" : "shared_route_cargo_assortments", {{"id", fresh()},
                                                                                         {"cargo_id", cargo_id},
                                                                                         {"amount", planned},
                                                                                         {"amount_loaded", loaded},
                                                                                         {"amount_accepted", accepted},
                                                                                         {"deleted_at", deleted_at}});
}

// eudr_ids is stored exactly as given, so a test can write an empty text or a list with blanks
// around it as well as proper JSON.
inline void addFeedback(Tables t, const std::string& cargo_id, const std::string& eudr_ids,
                        std::int64_t deleted_at = 0) {
  seed(t == Tables::Own ? "route_cargo_feedback" : "shared_route_cargo_feedback",
       {{"id", fresh()}, {"cargo_id", cargo_id}, {"eudr_ids", eudr_ids}, {"deleted_at", deleted_at}});
}

}  // namespace eudr_test

}  // namespace integration_eudr
