#include "store/sqlstore/named_lock.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vd::sqlstore {

namespace detail_named_lock {

// The server's name of a lock: the database's name and the key, hashed so
// that locks of databases on one server stay apart and every name keeps
// within the server's length limit for lock names.
#define VD_LOCK_NAME "CONCAT('vd.', MD5(CONCAT(DATABASE(), '.', ?)))"
constexpr std::string_view kGetLock = "SELECT GET_LOCK(" VD_LOCK_NAME ", ?)";
constexpr std::string_view kReleaseLock = "SELECT RELEASE_LOCK(" VD_LOCK_NAME ")";
#undef VD_LOCK_NAME

}  // namespace detail_named_lock

NamedLock::~NamedLock() {
  if (held_) (void)conn_.exec(detail_named_lock::kReleaseLock, key_);
}

store::Result<void> NamedLock::acquire(int wait_seconds) {
  auto got = conn_.scalar<std::optional<std::int64_t>>(detail_named_lock::kGetLock, key_, wait_seconds);
  if (!got) return std::unexpected(got.error());
  if (!*got || **got != 1) return std::unexpected(store::Error{busy_text_, 0});
  held_ = true;
  return {};
}

}  // namespace vd::sqlstore
