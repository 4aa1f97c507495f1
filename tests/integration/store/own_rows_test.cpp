// Writes over the route tables read the rows they write, not the company's
// history. Each case puts a thousand closed routes of earlier years beside its
// own rows (two cargo each, with two lines in both line tables and a feedback
// row), runs one write through the store on a pool of one connection, and
// counts the rows the storage engine handed to that connection meanwhile (the
// session's Handler_read_* counters): a statement that walks a whole table, or
// runs a subquery for each of its rows, reads thousands.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "domain/route_closing.hpp"
#include "platform/mysql/pool.hpp"
#include "store/sqlstore/route_closing.hpp"
#include "store/sqlstore/route_patch.hpp"
#include "support/handlers.hpp"

namespace integration_store {

namespace own_rows_test {

using namespace vd::testing::handlers;

// More than any case's own rows can come to; far fewer than one table of the
// history holds (1,000 routes, 2,000 cargo, 4,000 lines, 2,000 feedback rows).
constexpr std::int64_t kMostRowsRead = 200;

// The numbers 0..999 as column n.
std::string thousand() {
  const std::string digits =
      "(SELECT 0 AS d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL "
      "SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 "
      "UNION ALL SELECT 9)";
  return "(SELECT a.d + 10 * b.d + 100 * c.d AS n FROM " + digits + " a CROSS JOIN " + digits + " b CROSS JOIN " +
         digits + " c) t";
}

// A thousand closed routes with their cargo, lines and feedback, in the own
// and the mirror tables.
void addHistory() {
  const std::string routes = thousand();
  const std::string cargo = "(SELECT CONCAT('hc', t.n, '-', k.k) AS id, CONCAT('hr', t.n) AS route_id FROM " +
                            thousand() + " CROSS JOIN (SELECT 0 AS k UNION ALL SELECT 1) k) c";
  const std::string lines = "(SELECT CONCAT(c.id, '-', j.j) AS id, c.id AS cargo_id FROM " + cargo +
                            " CROSS JOIN (SELECT 0 AS j UNION ALL SELECT 1) j) l";
  exec(
      "INSERT INTO routes (id, number, notes, driver_notes, route, waypoints, completed, closed_at, created_at) "
      "SELECT CONCAT('hr', n), 'n', '', '', 'null', 'null', 1, 100, 1 FROM " +
      routes);
  for (const std::string table : {"route_cargo", "shared_route_cargo"}) {
    exec("INSERT INTO " + table + " (id, route_id, logyard_id, created_at) SELECT id, route_id, 'ly', 1 FROM " + cargo);
  }
  for (const std::string table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    exec("INSERT INTO " + table + " (id, cargo_id, specification_id, amount) SELECT id, cargo_id, 's', 1 FROM " +
         lines);
  }
  exec("INSERT INTO route_cargo_feedback (id, cargo_id, status, closed_at) SELECT CONCAT('f', id), id, 2, 50 FROM " +
       cargo);
  for (const char* table : {"routes", "route_cargo", "shared_route_cargo", "route_cargo_assortments",
                            "shared_route_cargo_assortments", "route_cargo_feedback"}) {
    exec(std::string("ANALYZE TABLE ") + table);
  }
}

// An open, completed route of one cargo loaded at a logyard whose source
// has the type `type`; the cargo has two lines in both tables and an
// accepted feedback row.
std::string addOpenRoute(const std::string& type, std::int64_t accepted_at) {
  const std::string type_id = vd::utils::NewID(), source = vd::utils::NewID(), logyard = vd::utils::NewID();
  seed("source_types", {{"id", type_id}, {"name", type}});
  seed("sources", {{"id", source}, {"source_type_id", type_id}});
  seed("source_logyards", {{"id", logyard}, {"source_id", source}});
  const std::string route = vd::utils::NewID(), cargo = vd::utils::NewID();
  seed("routes", {{"id", route}, {"route", "null"}, {"waypoints", "null"}, {"completed", true}, {"created_at", 1}});
  for (const char* table : {"route_cargo", "shared_route_cargo"}) {
    seed(table, {{"id", cargo}, {"route_id", route}, {"logyard_id", logyard}});
  }
  for (int j = 0; j < 2; ++j) {
    const std::string line = vd::utils::NewID();
    for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
      seed(table, {{"id", line}, {"cargo_id", cargo}, {"specification_id", "s"}, {"amount", 1}});
    }
  }
  seed("route_cargo_feedback",
       {{"id", vd::utils::NewID()}, {"cargo_id", cargo}, {"status", 2}, {"closed_at", accepted_at}});
  return route;
}

std::int64_t rowsRead(vd::mysql::Pool& pool) {
  auto n = pool.scalar<std::int64_t>(
      "SELECT CAST(SUM(VARIABLE_VALUE) AS SIGNED) FROM information_schema.SESSION_STATUS "
      "WHERE VARIABLE_NAME LIKE 'HANDLER\\_READ\\_%'");
  EXPECT_TRUE(n) << n.error().message;
  return n ? *n : 0;
}

TEST(OwnRows, RouteWritesReadTheirOwnRowsWhateverTheHistory) {
  addHistory();
  const std::int64_t long_ago = now() - vd::domain::kAutoCloseAgeSeconds - 3600;
  struct Case {
    const char* name;
    std::string route;
    std::function<vd::store::Result<void>(vd::mysql::Pool&, const std::string&)> write;
    const char* done;  // true of the route once written
  };
  const Case cases[] = {
      {"route deletion", addOpenRoute("Cits", long_ago),
       [](vd::mysql::Pool& pool, const std::string& route) {
         return vd::sqlstore::route_patch::DeleteRoute(pool, route);
       },
       "SELECT deleted_at > 0 FROM routes WHERE id = ?"},
      {"nightly closing", addOpenRoute(std::string(vd::domain::kAutoCloseSourceTypeA), long_ago),
       [](vd::mysql::Pool& pool, const std::string&) { return vd::sqlstore::route_closing::AutoCloseOldRoutes(pool); },
       "SELECT closed_at > 0 FROM routes WHERE id = ?"},
  };
  for (const Case& c : cases) {
    auto pool = vd::mysql::Pool::open(vd::testing::dataSource(), {.max_open = 1, .max_idle = 1});
    ASSERT_TRUE(pool) << pool.error().message;
    rowsRead(**pool);
    // What reading the counters itself reads, taken off the write's count.
    const std::int64_t first = rowsRead(**pool), second = rowsRead(**pool);
    auto written = c.write(**pool, c.route);
    ASSERT_TRUE(written) << c.name << ": " << written.error().message;
    const std::int64_t read = rowsRead(**pool) - second - (second - first);
    EXPECT_LT(read, kMostRowsRead) << c.name;
    EXPECT_EQ(scalar(c.done, c.route), 1) << c.name;
  }
}

}  // namespace own_rows_test

}  // namespace integration_store
