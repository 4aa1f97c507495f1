// `verdane invoice snapshot backfill` over the live feedback rows without a snapshot.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"

namespace integration_invoice_snapshots {

namespace invoice_snapshots_test {

TEST(InvoiceSnapshotBackfill, DryRunOnlyCountsAndARealRunFillsTheRowsThatCanBeBuilt) {
  world();
  // The command counts over the whole table, so rows left by other tests would change the totals
  // below.
  exec("DELETE FROM route_cargo_feedback");
  const std::string good = addFeedback(addCargo(addRoute()));
  // The route is deleted, so no snapshot can be built for this row: it counts in the total and as
  // a failure.
  const std::string on_deleted_route = addFeedback(addCargo(addRoute({.deleted_at = 3})));
  const std::string filled = addFeedback(addCargo(addRoute()), R"({"kept":1})");
  addFeedback(addCargo(addRoute()), std::nullopt, 1);  // parked: not looked at

  vd::testing::WorkDir dir;
  auto dry = vd::testing::runVerdane(dir.path(), {"invoice", "snapshot", "backfill", "--dry-run"});
  EXPECT_EQ(dry.exit_status, 0) << dry.err;
  // The 2 are the good row and the one on the deleted route. The filled and the parked rows are
  // not counted.
  EXPECT_NE(dry.err.find("dry run: 1/2 invoices would receive a snapshot, 1 would fail\n"), std::string::npos)
      << dry.err;
  EXPECT_EQ(storedSnapshot(good), std::nullopt);

  auto real = vd::testing::runVerdane(dir.path(), {"invoice", "snapshot", "backfill"});
  // A row that fails does not fail the command: the exit status stays 0 and the others are still
  // filled.
  EXPECT_EQ(real.exit_status, 0) << real.err;
  EXPECT_NE(real.err.find("BackfillInvoiceSnapshots: failed to build invoice snapshot for cargo"), std::string::npos)
      << real.err;
  EXPECT_NE(real.err.find("backfill complete: 1/2 invoices updated, 1 failed\n"), std::string::npos) << real.err;
  EXPECT_NE(storedSnapshot(good).value_or("").find(R"("hourly_rate":60)"), std::string::npos);
  EXPECT_EQ(storedSnapshot(on_deleted_route), std::nullopt);
  // An existing snapshot is left exactly as it was.
  EXPECT_EQ(storedSnapshot(filled).value_or(""), R"({"kept":1})");
}

}  // namespace invoice_snapshots_test

}  // namespace integration_invoice_snapshots
