// A balance that cannot be read fails the table: never a row of zeros or a
// stock with its outgoing wood left out.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"

namespace integration_balance_tables {

namespace balance_tables_test {

namespace wt = integration_warehouses::warehouses_test;

TEST(UnreadableBalance, FailsTheLogyardAndTheWarehouseTable) {
  federated();
  exec("UPDATE source_logyards SET deleted_at = 1 WHERE deleted_at = 0");
  exec("UPDATE destination_clients SET deleted_at = 1 WHERE deleted_at = 0");
  const Site s = site("Apses");
  ASSERT_EQ(addForward(s.source.ID, s.logyard.ID, s.spec.ID, 7).status, 200);
  exec("UPDATE source_forwards SET created_at = created_at - 10");
  wt::Pair pair(false);
  wt::addInvoice(pair, {{wt::addAttribute("A1"), "3"}});
  ASSERT_EQ(tableOf(logyardTable()).Rows.size(), 1u);
  ASSERT_EQ(tableOf(warehouseTable()).Rows.size(), 1u);

  // Both balances read the cargo lines.
  exec("RENAME TABLE route_cargo_assortments TO route_cargo_assortments_away");
  const Reply logyards = logyardTable();
  const Reply warehouses = warehouseTable();
  exec("RENAME TABLE route_cargo_assortments_away TO route_cargo_assortments");
  EXPECT_EQ(logyards.status, 500);
  EXPECT_EQ(logyards.body, "failed to load logyards\n");
  EXPECT_EQ(warehouses.status, 500);
  EXPECT_EQ(warehouses.body, "Failed to fetch warehouse clients\n");

  EXPECT_EQ(tableOf(logyardTable()).Rows.at(0).Values.at("KOPĀ"), 7);
  EXPECT_EQ(tableOf(warehouseTable()).Rows.at(0).Values.at("KOPĀ"), 3);
}

}  // namespace balance_tables_test

}  // namespace integration_balance_tables
