#include "store/sqlstore/signatures.hpp"

#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::signatures {

namespace detail_signatures {

// The rows as records: the display name is not a column and reads empty.
#define VD_SIGNATURE_COLUMNS "id, owner, file_id, '', created_at, updated_at, deleted_at "
constexpr std::string_view kInsertSignature = "INSERT INTO signatures VALUES (?, ?, ?, ?, ?, 0)";
constexpr std::string_view kSelectLiveSignatures =
    "SELECT " VD_SIGNATURE_COLUMNS "FROM signatures WHERE deleted_at = 0";
constexpr std::string_view kSelectSignaturesOfOwner = "SELECT " VD_SIGNATURE_COLUMNS "FROM signatures WHERE owner = ?";
constexpr std::string_view kSelectSignature = "SELECT " VD_SIGNATURE_COLUMNS "FROM signatures WHERE id = ? LIMIT 1";
constexpr std::string_view kUpdateSignature =
    "UPDATE signatures SET owner = ?, file_id = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kDeleteSignature = "DELETE FROM signatures WHERE id = ?";
constexpr std::string_view kSelectFileOwner = "SELECT owner FROM file_cache WHERE id = ?";
#undef VD_SIGNATURE_COLUMNS

}  // namespace detail_signatures

namespace d = detail_signatures;

store::Result<domain::Signatures> CreateSignatures(mysql::Pool& db, const domain::Signatures& signature) {
  domain::Signatures s;
  s.ID = utils::NewID();
  s.OwnerID = signature.OwnerID;
  s.FileID = signature.FileID;
  s.CreatedAt = s.UpdatedAt = unixNow();
  if (auto r = db.exec(d::kInsertSignature, s.ID, s.OwnerID, s.FileID, s.CreatedAt, s.UpdatedAt); !r) {
    return std::unexpected(r.error());
  }
  return s;
}

store::Result<std::vector<domain::Signatures>> GetAllSignatures(mysql::Pool& db) {
  return db.query<domain::Signatures>(d::kSelectLiveSignatures);
}

store::Result<std::vector<domain::Signatures>> GetSignatures(mysql::Pool& db, std::string_view owner_id) {
  return db.query<domain::Signatures>(d::kSelectSignaturesOfOwner, owner_id);
}

store::Result<std::optional<domain::Signatures>> GetSignature(mysql::Pool& db, std::string_view id) {
  return db.optional<domain::Signatures>(d::kSelectSignature, id);
}

store::Result<domain::Signatures> UpdateSignature(mysql::Pool& db, const domain::Signatures& signature) {
  domain::Signatures out = signature;
  out.UpdatedAt = unixNow();
  if (auto r = db.exec(d::kUpdateSignature, out.OwnerID, out.FileID, out.UpdatedAt, out.ID); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

store::Result<void> DeleteSignature(mysql::Pool& db, std::string_view id) {
  if (auto r = db.exec(d::kDeleteSignature, id); !r) return std::unexpected(r.error());
  return {};
}

store::Result<std::string> GetSignatureByID(mysql::Pool& db, std::string_view file_id) {
  return db.single<std::string>(d::kSelectFileOwner, file_id);
}

}  // namespace vd::sqlstore::signatures
