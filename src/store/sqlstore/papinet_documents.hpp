#pragma once

// What the papiNet document runs of one cargo keep in the database: their
// lock and the PF id they must not overwrite.

#include <memory>
#include <string>
#include <string_view>

#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::papinet_documents {

inline constexpr std::string_view kCargoDocumentsBusy = "cargo documents are being sent";

// A handle holding the named lock "papinet_cargo.<id>" on its own connection;
// releasing the handle releases the lock and the connection.
store::Result<std::shared_ptr<void>> LockCargoDocuments(const std::shared_ptr<mysql::Pool>& db,
                                                        std::string_view cargo_id);

// The PF id of the cargo's own live feedback row; empty without one.
store::Result<std::string> GetCargoPfID(mysql::Pool& db, std::string_view cargo_id);

}  // namespace vd::sqlstore::papinet_documents
