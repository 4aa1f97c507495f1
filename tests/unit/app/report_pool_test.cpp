// The pool that splits the report rows' costs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/report_pool.hpp"

namespace unit_app {

namespace report_pool_test {

using vd::domain::ReportRoute;

TEST(ReportPool, AtMostFiveAtWorkEveryRowArrivesAndACargosRowsKeepTheirOrder) {
  std::vector<ReportRoute> rows(40);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].RouteID = "r" + std::to_string(i);
  // The pool may run the work callback on several threads at once, so these counters are atomic.
  // `got` is a plain vector filled without a lock, which relies on the pool never running two
  // collect calls at the same time.
  std::atomic<int> busy{0}, most{0};
  std::vector<ReportRoute> got;
  vd::app::RunReportPool(
      rows, 5, 10,
      [&](const ReportRoute& in, const std::function<void(ReportRoute&&)>& emit) {
        const int now = ++busy;
        // Raises `most` to `now` without a lock. A failed exchange reloads `seen`, so the loop
        // ends once this value is stored or another thread has stored one at least as high.
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        for (int k = 0; k < 3; ++k) {
          // The pause keeps calls open long enough to overlap; without it a single worker might
          // drain the rows and leave `most` at 1.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          ReportRoute out;
          out.RouteID = in.RouteID;
          out.AmountAssortment = k;
          emit(std::move(out));
        }
        --busy;
      },
      [&](ReportRoute&& out) { got.push_back(std::move(out)); });
  EXPECT_LE(most.load(), 5);
  EXPECT_GE(most.load(), 2);
  ASSERT_EQ(got.size(), 120u);
  std::map<std::string, std::vector<double>> per_cargo;
  for (const auto& r : got) per_cargo[r.RouteID].push_back(r.AmountAssortment);
  ASSERT_EQ(per_cargo.size(), 40u);
  for (const auto& [id, order] : per_cargo) EXPECT_EQ(order, (std::vector<double>{0, 1, 2})) << id;

  // No rows: nothing runs and nothing is collected.
  bool called = false;
  vd::app::RunReportPool({}, 5, 10, [&](const ReportRoute&, const auto&) { called = true; },
                         [&](ReportRoute&&) { called = true; });
  EXPECT_FALSE(called);
}

}  // namespace report_pool_test

}  // namespace unit_app
