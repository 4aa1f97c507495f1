/*
 * Writes new kpdc_id values to many rows of transporter_cars with few statements. The updates are
 * cut into batches, each sent as one UPDATE whose text is built for its number of cars. All
 * batches run in one transaction with one time stamp, and the single commit comes after the last
 * of them. An error in any step returns before that commit.
 */
#include "store/sqlstore/kpdc_car_sync.hpp"

#include <algorithm>
#include <string_view>

#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"

namespace vd::sqlstore::kpdc_car_sync {

namespace detail_kpdc_car_sync_sql {

// One UPDATE of a batch: a CASE branch per car (car id, new kpdc_id), the
// time stamp, then the car ids of the IN list.
constexpr std::string_view kUpdateKpdcIdsHead = "UPDATE transporter_cars SET kpdc_id = CASE id ";
constexpr std::string_view kUpdateKpdcIdsBranch = "WHEN ? THEN ? ";
constexpr std::string_view kUpdateKpdcIdsMiddle = "ELSE kpdc_id END, updated_at = ? WHERE id IN (";
constexpr std::string_view kUpdateKpdcIdsTail = ")";

constexpr std::size_t kProgressEvery = 100;

// Needs at least one car: with zero, the CASE would have no branch, which is invalid SQL. The
// caller's loop never asks for an empty batch.
std::string updateStatement(std::size_t cars) {
  std::string sql(kUpdateKpdcIdsHead);
  for (std::size_t i = 0; i < cars; ++i) sql += kUpdateKpdcIdsBranch;
  sql += kUpdateKpdcIdsMiddle;
  sql += mysql::placeholders(cars);
  sql += kUpdateKpdcIdsTail;
  return sql;
}

}  // namespace detail_kpdc_car_sync_sql

store::Result<std::vector<std::string>> BulkUpdateKPDCID(mysql::Pool& db,
                                                         const std::vector<domain::CarUpdate>& updates) {
  namespace d = detail_kpdc_car_sync_sql;
  using vdlog::plain::Printf;
  if (updates.empty()) {
    Printf("[INFO] No KPDC ID updates to perform");
    return std::vector<std::string>{};
  }
  Printf("[INFO] Updating KPDC IDs for %d cars in single SQL", updates.size());
  auto pub = Publishing::Begin(db);
  if (!pub) return std::unexpected(store::Error{"failed to start transaction: " + pub.error().message, 0});
  mysql::Tx& tx = pub->tx();
  const std::int64_t now = pub->stamp();
  std::uint64_t changed = 0;
  std::size_t prepared = 0;
  for (std::size_t start = 0; start < updates.size(); start += kCarsPerStatement) {
    // The last batch takes the remainder: 2500 updates run as 1000, 1000 and 500.
    const std::size_t count = std::min(kCarsPerStatement, updates.size() - start);
    // Values are bound by position, so two cars give id1, kpdc1, id2, kpdc2, now, id1, id2. If a
    // car id repeats within a batch, its first branch wins; across batches the later statement
    // does.
    mysql::Args args;
    for (std::size_t i = start; i < start + count; ++i) {
      args.add(updates[i].CarID);
      args.add(updates[i].KpdcID);
      ++prepared;
      if (updates.size() > d::kProgressEvery && prepared % d::kProgressEvery == 0) {
        Printf("[DEBUG] Prepared %d/%d cars", prepared, updates.size());
      }
    }
    args.add(now);
    for (std::size_t i = start; i < start + count; ++i) args.add(updates[i].CarID);
    Printf("[INFO] Executing single UPDATE for %d cars", count);
    auto r = tx.exec(d::updateStatement(count), args);
    if (!r) return std::unexpected(store::Error{"KPDC update failed: " + r.error().message, 0});
    changed += r->affected;
  }
  if (auto r = pub->commit(); !r) {
    return std::unexpected(store::Error{"failed to commit KPDC update: " + r.error().message, 0});
  }
  Printf("[INFO] KPDC IDs updated for %d cars", changed);
  // The result echoes the requested car ids in input order, duplicates included, whether or not a
  // row matched.
  std::vector<std::string> ids;
  ids.reserve(updates.size());
  for (const domain::CarUpdate& u : updates) ids.push_back(u.CarID);
  return ids;
}

}  // namespace vd::sqlstore::kpdc_car_sync
