#include "store/sqlstore/named_lock.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "store/store.hpp"

namespace vd::sqlstore {

namespace detail_named_lock {

// The server's name of a lock: the database's name and the key, hashed so
// that locks of databases on one server stay apart and every name keeps
// within the server's length limit for lock names.
#define VD_LOCK_NAME "CONCAT('vd.', MD5(CONCAT(DATABASE(), '.', ?)))"
constexpr std::string_view kGetLock = "SELECT GET_LOCK(" VD_LOCK_NAME ", ?)";
constexpr std::string_view kReleaseLock = "SELECT RELEASE_LOCK(" VD_LOCK_NAME ")";
#undef VD_LOCK_NAME

// The longest part of a wait for a lock: a third of a call's wait for the
// database's answer.
constexpr std::chrono::seconds kWaitPart = store::kDatabaseAnswerWait / 3;

// A connection holding the lock, or none when `wait_seconds` passed first.
store::Result<std::shared_ptr<HeldLock>> hold(mysql::Pool& db, std::string key, std::string busy_text,
                                              int wait_seconds) {
  auto conn = db.connection();
  if (!conn) return std::unexpected(conn.error());
  auto held = std::make_shared<HeldLock>(std::move(*conn));
  held->lock.emplace(held->conn, std::move(key), std::move(busy_text));
  auto got = held->lock->tryAcquire(wait_seconds);
  if (!got) return std::unexpected(got.error());
  if (!*got) return std::shared_ptr<HeldLock>();
  return held;
}

}  // namespace detail_named_lock

NamedLock::~NamedLock() {
  if (held_) (void)conn_.exec(detail_named_lock::kReleaseLock, key_);
}

store::Result<bool> NamedLock::tryAcquire(int wait_seconds) {
  // The wait goes in parts, each well within what a call waits for the
  // database's answer.
  using std::chrono::seconds;
  const auto until = std::chrono::steady_clock::now() + seconds(std::max(wait_seconds, 0));
  for (bool first = true;; first = false) {
    const seconds left = std::chrono::ceil<seconds>(until - std::chrono::steady_clock::now());
    if (!first && left.count() <= 0) return false;
    const std::int64_t part = std::clamp<std::int64_t>(left.count(), 0, detail_named_lock::kWaitPart.count());
    auto got = conn_.scalar<std::optional<std::int64_t>>(detail_named_lock::kGetLock, key_, part);
    if (!got) return std::unexpected(got.error());
    // NULL: the server could not take the lock at all (an error, not a holder).
    if (!*got) return std::unexpected(store::Error{busy_text_, 0});
    if (**got == 1) {
      held_ = true;
      return true;
    }
  }
}

store::Result<void> NamedLock::acquire(int wait_seconds) {
  auto got = tryAcquire(wait_seconds);
  if (!got) return std::unexpected(got.error());
  if (!*got) return std::unexpected(store::Error{busy_text_, 0});
  return {};
}

store::Result<std::shared_ptr<HeldLock>> HoldNamedLock(mysql::Pool& db, std::string key, std::string busy_text,
                                                       int wait_seconds) {
  const std::string busy = busy_text;
  auto held = detail_named_lock::hold(db, std::move(key), std::move(busy_text), wait_seconds);
  if (held && !*held) return std::unexpected(store::Error{busy, 0});
  return held;
}

store::Result<std::shared_ptr<HeldLock>> TryHoldNamedLock(mysql::Pool& db, std::string key) {
  std::string busy = "named lock " + key + " could not be taken";
  return detail_named_lock::hold(db, std::move(key), std::move(busy), 0);
}

}  // namespace vd::sqlstore
