#pragma once

// The balance tables and the EUDR report through their handlers, over
// sources, logyards, specifications and forwards made through their own
// handlers, and warehouse clients, codes, cargo and feedback written with SQL.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "api/balance_tables.hpp"
#include "domain/balance_tables.hpp"
#include "domain/eudr_report.hpp"
#include "integration/harvests/fixture.hpp"
#include "integration/warehouses/fixture.hpp"

namespace integration_balance_tables {

namespace balance_tables_test {

using namespace integration_harvests::harvests_test;
using vd::domain::ReportEudrBalance;
using vd::domain::TableData;
using vd::domain::TableRow;

inline std::string fresh() { return vd::utils::NewID(); }

inline Reply logyardTable(const std::string& query = "", const Caller& who = boss()) {
  return call(&vd::api::BalanceTables::getLogyardsTableData, "GET", "/api/fendo/reports/logyards/get" + query, who);
}
inline Reply warehouseTable(const std::string& query = "", const Caller& who = boss()) {
  return call(&vd::api::BalanceTables::getWarehousesTableData, "GET", "/api/fendo/reports/warehouses/get" + query, who);
}
inline Reply eudrReport(const Caller& who = boss()) {
  return call(&vd::api::BalanceTables::getEudrTableData, "GET", "/api/fendo/reports/eudr/get", who);
}

inline TableData tableOf(const Reply& reply) {
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.content_type, "application/json");
  return reply.as<TableData>();
}

// The table's rows by id (rows of one id: the last one).
inline std::map<std::string, TableRow> rowsById(const TableData& t) {
  std::map<std::string, TableRow> out;
  for (const auto& r : t.Rows) out[r.ID] = r;
  return out;
}

inline std::string addDepartment(const std::string& name) {
  const std::string id = fresh();
  seed("departments", {{"id", id}, {"name", name}});
  return id;
}

}  // namespace balance_tables_test

}  // namespace integration_balance_tables
