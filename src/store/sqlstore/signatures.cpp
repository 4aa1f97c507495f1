/*
 * Creates, reads, updates and deletes signature rows through free functions that borrow the
 * caller's pool. One table description supplies the insert and select text, the bound values and
 * the columns used to read rows back, which keeps them in step. A narrower description derived
 * from it limits what an update may write.
 */
#include "store/sqlstore/signatures.hpp"

#include "platform/mysql/table.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::signatures {

namespace detail_signatures {

using domain::Signatures;

// The rows as records: the display name is not a column and reads empty.
constexpr auto kSignatures = mysql::Table<Signatures>::of("signatures")
                                 .without(&Signatures::FileDisplayName)
                                 .rename(&Signatures::OwnerID, "owner");
const std::string kInsertSignature = kSignatures.insert();
// Only this select filters on deleted_at; the lookups by owner and by id also return rows where it
// is not 0.
const std::string kSelectLiveSignatures = kSignatures.select() + " WHERE deleted_at = 0";
const std::string kSelectSignaturesOfOwner = kSignatures.select() + " WHERE owner = ?";
const std::string kSelectSignature = kSignatures.select() + " WHERE id = ? LIMIT 1";
// An update writes just these three columns, so changes to other fields of the record never reach
// the table.
constexpr auto kSignatureEdit = kSignatures.only(&Signatures::OwnerID, &Signatures::FileID, &Signatures::UpdatedAt);
const std::string kUpdateSignature = kSignatureEdit.update() + " WHERE id = ?";
constexpr std::string_view kDeleteSignature = "DELETE FROM signatures WHERE id = ?";
constexpr std::string_view kSelectFileOwner = "SELECT owner FROM file_cache WHERE id = ?";

}  // namespace detail_signatures

namespace d = detail_signatures;

store::Result<domain::Signatures> CreateSignatures(mysql::Pool& db, const domain::Signatures& signature) {
  // Only the owner and file are taken from the argument; an id or timestamps set by the caller are
  // ignored.
  domain::Signatures s;
  s.ID = utils::NewID();
  s.OwnerID = signature.OwnerID;
  s.FileID = signature.FileID;
  s.CreatedAt = s.UpdatedAt = unixNow();
  if (auto r = db.exec(d::kInsertSignature, d::kSignatures.values(s)); !r) {
    return std::unexpected(r.error());
  }
  return s;
}

store::Result<std::vector<domain::Signatures>> GetAllSignatures(mysql::Pool& db) {
  return db.query(d::kSignatures.columns(), d::kSelectLiveSignatures);
}

store::Result<std::vector<domain::Signatures>> GetSignatures(mysql::Pool& db, std::string_view owner_id) {
  return db.query(d::kSignatures.columns(), d::kSelectSignaturesOfOwner, owner_id);
}

store::Result<std::optional<domain::Signatures>> GetSignature(mysql::Pool& db, std::string_view id) {
  return db.optional(d::kSignatures.columns(), d::kSelectSignature, id);
}

store::Result<domain::Signatures> UpdateSignature(mysql::Pool& db, const domain::Signatures& signature) {
  domain::Signatures out = signature;
  out.UpdatedAt = unixNow();
  // The values must come from the same narrowed description as the statement; the id follows them
  // for the WHERE clause.
  if (auto r = db.exec(d::kUpdateSignature, d::kSignatureEdit.values(out), out.ID); !r) {
    return std::unexpected(r.error());
  }
  // This is the caller's record with a new UpdatedAt, not a reread row, so fields outside the
  // narrowed set may differ from the table.
  return out;
}

store::Result<void> DeleteSignature(mysql::Pool& db, std::string_view id) {
  // Removes the row itself rather than setting deleted_at.
  if (auto r = db.exec(d::kDeleteSignature, id); !r) return std::unexpected(r.error());
  return {};
}

// Takes a file id and returns that file's owner from file_cache; the signatures table is not
// consulted.
store::Result<std::string> GetSignatureByID(mysql::Pool& db, std::string_view file_id) {
  return db.single<std::string>(d::kSelectFileOwner, file_id);
}

}  // namespace vd::sqlstore::signatures
