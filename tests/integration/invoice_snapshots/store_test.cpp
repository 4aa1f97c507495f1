// The route repository's feedback creation, the route of a cargo, and the
// statements that park, restore and clear stored snapshots.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"

namespace integration_invoice_snapshots {

namespace invoice_snapshots_test {

// A row is live while deleted_at is 0; parked and deleted rows keep another value there and are
// not counted.
inline std::int64_t liveRows(const std::string& cargo_id) {
  return scalar("SELECT COUNT(*) FROM route_cargo_feedback WHERE cargo_id = ? AND deleted_at = 0", cargo_id);
}

TEST(FeedbackCreation, WaybillNumberParentWaybillAndTheKeptTduID) {
  const std::string route = addRoute();
  // "not-set" stands for a waybill number that has not been generated, and without a parent
  // waybill that refuses the creation. The error text ends with the number as stored.
  const std::string unnumbered = addCargo(route, {.invoice_nr = "not-set"});
  auto refused = routes().CreateRouteCargoFeedback(unnumbered, "TDU", std::nullopt, 0, 0, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "pavadzīme nav uzģenerēta: not-set");

  // With a parent waybill the missing number is no error: the call succeeds but writes nothing, so
  // success alone does not mean that a row exists.
  const std::string child = addCargo(route, {.invoice_nr = "not-set", .parent_invoice = "W-0"});
  EXPECT_TRUE(routes().CreateRouteCargoFeedback(child, "TDU", std::nullopt, 0, 0, std::nullopt));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_feedback WHERE cargo_id = ?", child), 0);

  EXPECT_TRUE(
      routes().CreateRouteCargoFeedback("no-such-cargo", "", std::nullopt, 0, 0, std::nullopt).error().isNoRows());

  // A row made with a TDU id keeps it when KVA ids come without one.
  const std::string cargo = addCargo(route);
  ASSERT_TRUE(routes().CreateRouteCargoFeedback(cargo, "TDU-1", std::nullopt, 0, 0, std::nullopt));
  // Absent KVA ids are stored as the JSON text null, not as SQL NULL.
  EXPECT_EQ(scalar<std::string>("SELECT kva_ids FROM route_cargo_feedback WHERE cargo_id = ?", cargo), "null");
  // The second call for a cargo updates its row. The empty TDU id means "not given" and leaves
  // TDU-1 in place, while the KVA ids replace the null.
  ASSERT_TRUE(routes().CreateRouteCargoFeedback(cargo, "", std::vector<std::string>{"K1", "K2"}, 2, 7, std::nullopt));
  EXPECT_EQ(scalar<std::string>("SELECT tdu_id FROM route_cargo_feedback WHERE cargo_id = ?", cargo), "TDU-1");
  EXPECT_EQ(scalar<std::string>("SELECT kva_ids FROM route_cargo_feedback WHERE cargo_id = ?", cargo),
            R"(["K1","K2"])");
  // Status and date of the existing row are never changed here.
  EXPECT_EQ(scalar("SELECT status + measuring_ticket_date FROM route_cargo_feedback WHERE cargo_id = ?", cargo), 0);
  // A TDU id that is not empty does replace the old one.
  ASSERT_TRUE(routes().CreateRouteCargoFeedback(cargo, "TDU-2", std::vector<std::string>{}, 0, 0, std::nullopt));
  EXPECT_EQ(scalar<std::string>("SELECT tdu_id FROM route_cargo_feedback WHERE cargo_id = ?", cargo), "TDU-2");
  // Three creations for the cargo have left one live row.
  EXPECT_EQ(liveRows(cargo), 1);

  // An invoice-only cargo takes its own date as measuring-ticket date.
  const std::string invoice_only = addCargo(route, {.destination_id = "destination_id", .date = 1234});
  // The date argument is 0 and the cargo's own date is 1234, so the 1234 read back can only come
  // from the cargo.
  ASSERT_TRUE(routes().CreateRouteCargoFeedback(invoice_only, "", std::nullopt, 2, 0, std::nullopt));
  EXPECT_EQ(scalar("SELECT measuring_ticket_date FROM route_cargo_feedback WHERE cargo_id = ?", invoice_only), 1234);
}

TEST(FeedbackCreation, EightCreationsAtOnceLeaveOneLiveRow) {
  const std::string route = addRoute();
  // A race may well pass unnoticed once, so it is tried on 20 fresh cargoes.
  for (int round = 0; round < 20; ++round) {
    const std::string cargo = addCargo(route);
    // A latch opens only once, so each round needs its own. It holds the threads until all eight
    // have arrived, to make their calls overlap.
    std::latch start(8);
    std::atomic<int> failed = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        // Losing the race must not be an error: each of the eight calls has to succeed. The
        // threads only count failures, and the checks follow after the join.
        if (!routes().CreateRouteCargoFeedback(cargo, "", std::nullopt, 0, 0, std::nullopt)) ++failed;
      });
    }
    // The threads use this round's cargo, latch and counter by reference, so they must end before
    // these go out of scope and before an ASSERT can leave the function.
    for (auto& t : threads) t.join();
    ASSERT_EQ(failed, 0) << "round " << round;
    ASSERT_EQ(liveRows(cargo), 1) << "round " << round;
  }
}

TEST(FeedbackRows, RouteOfACargoOwnThenMirrored) {
  const std::string route = addRoute();
  const std::string own = addCargo(route);
  // This cargo exists only in the mirror table, so its route can be found only by looking there
  // after the own tables.
  seed("shared_route_cargo", {{"id", "mirrored-cargo"}, {"route_id", "peer-route"}, {"federation_id", "pf"}});
  EXPECT_EQ(routes().GetRouteIDByCargoID(own).value_or(""), route);
  EXPECT_EQ(routes().GetRouteIDByCargoID("mirrored-cargo").value_or(""), "peer-route");
  EXPECT_TRUE(routes().GetRouteIDByCargoID("nowhere").error().isNoRows());
}

TEST(FeedbackRows, ParkRestoreAndClear) {
  const std::string cargo = addCargo(addRoute());
  // Two live rows and, below, one that was already deleted at 77, to tell parking and clearing
  // apart from older deletions.
  const std::string kept = addFeedback(cargo, "{}"), extra = addFeedback(cargo, "{}");
  const std::string old = addFeedback(cargo, "{}", 77);

  auto parked = routes().ParkRouteCargoFeedback(cargo);
  ASSERT_TRUE(parked) << parked.error().message;
  // The order of the returned ids is not part of the contract, so both lists are sorted before
  // they are compared. The row deleted at 77 must not be among them.
  std::sort(parked->begin(), parked->end());
  std::vector<std::string> both{kept, extra};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(*parked, both);
  EXPECT_EQ(liveRows(cargo), 0);

  // Rows made while parked are removed; the listed ones come back.
  const std::string test_row = addFeedback(cargo);
  // Only the listed id comes back. The live row made in between is deleted outright, and the
  // unlisted parked row stays at deleted_at 1.
  ASSERT_TRUE(routes().RestoreRouteCargoFeedback(cargo, {kept}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_feedback WHERE id = ?", test_row), 0);
  EXPECT_EQ(scalar("SELECT deleted_at FROM route_cargo_feedback WHERE id = ?", kept), 0);
  EXPECT_EQ(scalar("SELECT deleted_at FROM route_cargo_feedback WHERE id = ?", extra), 1);

  // Clearing touches live rows only: the restored row loses its snapshot and the row deleted at 77
  // keeps its own.
  ASSERT_TRUE(routes().ClearInvoiceSnapshotForRouteCargoFeedback(cargo));
  EXPECT_EQ(storedSnapshot(kept), std::nullopt);
  EXPECT_EQ(storedSnapshot(old).value_or(""), "{}");

  // An empty list restores nothing but still removes the live rows, and by now the row restored
  // above is one of them. Of the three original rows, those with deleted_at 1 and 77 remain.
  ASSERT_TRUE(routes().RestoreRouteCargoFeedback(cargo, {}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_feedback WHERE cargo_id = ?", cargo), 2);  // parked and old
}

}  // namespace invoice_snapshots_test

}  // namespace integration_invoice_snapshots
