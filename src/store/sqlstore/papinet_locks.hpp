#pragma once

// The lock of one cargo's papiNet document runs.

#include <memory>
#include <string_view>

#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::papinet_locks {

inline constexpr std::string_view kCargoDocumentsBusy = "cargo documents are being sent";

// A handle holding the named lock "papinet_cargo.<id>" on its own connection;
// releasing the handle releases the lock and the connection.
store::Result<std::shared_ptr<void>> LockCargoDocuments(const std::shared_ptr<mysql::Pool>& db,
                                                        std::string_view cargo_id);

}  // namespace vd::sqlstore::papinet_locks
