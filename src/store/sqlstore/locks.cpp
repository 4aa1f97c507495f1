// lockRepository: named locks held across the calls of one operation, and
// the nightly jobs' claims of their nights.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "store/sqlstore/named_lock.hpp"
#include "store/sqlstore/sqlstore.hpp"

namespace vd::sqlstore {

namespace detail_locks {

constexpr std::string_view kLockNightOfJob = "SELECT night FROM nightly_job_runs WHERE job = ? FOR UPDATE";
constexpr std::string_view kClaimNightOfJob =
    "INSERT INTO nightly_job_runs (job, night, started_at) VALUES (?, ?, ?) "
    "ON DUPLICATE KEY UPDATE night = ?, started_at = ?";

class lockRepository final : public store::LockStore {
 public:
  explicit lockRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  store::Result<std::shared_ptr<void>> Hold(std::string_view name, std::string_view busy_text,
                                            int wait_seconds) override {
    auto held = HoldNamedLock(*Db, std::string(name), std::string(busy_text), wait_seconds);
    if (!held) return std::unexpected(held.error());
    return std::shared_ptr<void>(std::move(*held));
  }

  // The jobs' lock is taken without waiting: a process that finds it held
  // leaves the night to the holder. Under the lock the night is claimed in
  // the table, so a process that wakes after the holder has finished does not
  // run the night's jobs again either.
  store::Result<std::shared_ptr<void>> ClaimNightlyJob(std::string_view job, std::int64_t night) override {
    auto held = TryHoldNamedLock(*Db, "nightly_job." + std::string(job));
    if (!held) return std::unexpected(held.error());
    if (!*held) return std::shared_ptr<void>();
    auto tx = (*held)->conn.begin();
    if (!tx.ok()) return std::unexpected(*tx.error());
    auto claimed = tx.optional<std::int64_t>(kLockNightOfJob, job);
    if (!claimed) return std::unexpected(claimed.error());
    if (*claimed && **claimed >= night) return std::shared_ptr<void>();
    const std::int64_t now = unixNow();
    if (auto r = tx.exec(kClaimNightOfJob, job, night, now, night, now); !r) return std::unexpected(r.error());
    if (auto r = tx.commit(); !r) return std::unexpected(r.error());
    return std::shared_ptr<void>(std::move(*held));
  }

 private:
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_locks

std::shared_ptr<store::LockStore> NewLockRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_locks::lockRepository>(std::move(db));
}

}  // namespace vd::sqlstore
