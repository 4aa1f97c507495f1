/*
 * Declares free functions that each take the connection pool as their first argument. The lookup
 * by id answers an optional, which keeps an absent signature apart from a failed query; the lists
 * come as vectors. GetSignatureByID stands apart: it takes a file id and answers a plain string,
 * not a record.
 */
#pragma once

// Users' signatures: the statements behind those operations of
// adminRepository (store/administration_store.hpp says what
// each does).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/signatures.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::signatures {

store::Result<domain::Signatures> CreateSignatures(mysql::Pool& db, const domain::Signatures& signature);
store::Result<std::vector<domain::Signatures>> GetAllSignatures(mysql::Pool& db);
store::Result<std::vector<domain::Signatures>> GetSignatures(mysql::Pool& db, std::string_view owner_id);
store::Result<std::optional<domain::Signatures>> GetSignature(mysql::Pool& db, std::string_view id);
store::Result<domain::Signatures> UpdateSignature(mysql::Pool& db, const domain::Signatures& signature);
store::Result<void> DeleteSignature(mysql::Pool& db, std::string_view id);
store::Result<std::string> GetSignatureByID(mysql::Pool& db, std::string_view file_id);

}  // namespace vd::sqlstore::signatures
