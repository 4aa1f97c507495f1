#pragma once

// A named lock of the database server, held on one connection until it is
// destroyed. Every server process that shares the database waits on the same
// name, so work done under the lock is serialised across processes. Take it
// before the transaction it guards begins and keep it until that transaction
// has ended, so that the next holder reads what the last one committed.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore {

// The lock that every write of a waybill series prefix takes (a department's
// default series, an edited series), so that no two live series of different
// departments end with one prefix.
inline constexpr std::string_view kSeriesPrefixLock = "invoice_numbering_prefix";
inline constexpr std::string_view kSeriesPrefixLockBusy = "waybill prefix lock is busy";

class NamedLock {
 public:
  // `key` names the lock within this database; `busy_text` is the error of
  // an acquire that gave up waiting.
  NamedLock(mysql::Conn& conn, std::string key, std::string busy_text)
      : conn_(conn), key_(std::move(key)), busy_text_(std::move(busy_text)) {}
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  ~NamedLock();

  // Waits up to `wait_seconds` for the lock.
  store::Result<void> acquire(int wait_seconds = 30);
  // The same, answering false when another holder kept the lock for the
  // whole wait (0: do not wait at all).
  store::Result<bool> tryAcquire(int wait_seconds);

 private:
  mysql::Conn& conn_;
  std::string key_;
  std::string busy_text_;
  bool held_ = false;
};

// A connection of the pool holding a named lock: the lock is released, and
// then the connection given back, when the last handle goes. Work that the
// lock guards runs on `conn`.
struct HeldLock {
  explicit HeldLock(mysql::Conn c) : conn(std::move(c)) {}
  mysql::Conn conn;
  std::optional<NamedLock> lock;
};

// Takes a connection and the lock `key` on it, waiting up to `wait_seconds`
// (then the error `busy_text`).
store::Result<std::shared_ptr<HeldLock>> HoldNamedLock(mysql::Pool& db, std::string key, std::string busy_text,
                                                       int wait_seconds = 30);
// The same without waiting: none (a null handle) while another holder has it.
store::Result<std::shared_ptr<HeldLock>> TryHoldNamedLock(mysql::Pool& db, std::string key);

}  // namespace vd::sqlstore
