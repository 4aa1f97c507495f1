// Felling permits and licences of sources (twins: one set of steps over two
// statement sets), and the documents attached to sources.

#include "store/sqlstore/permits.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/source_store.hpp"
#include "store/sqlstore/files.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::permits {

namespace detail_permits_sql {

using P = domain::SourcePermit;
using L = domain::SourceLicense;
using D = domain::SourceDocument;

// What sets the two kinds of paper apart.
template <class R>
struct PaperKind;
// The primary template is only declared, so using Paper with a type that has no specialization
// fails to compile. A new kind of paper has to define the same five members, because Paper and
// list read them by name.
template <>
struct PaperKind<P> {
  static constexpr auto kRow = tables::kPermits;
  static constexpr auto kStampedRow = tables::kSharedPermits;
  // A column name cannot be a bound parameter, so it is spliced into the text of kSelectEudr.
  static constexpr std::string_view kEudrLink = "permit_id";
  // The arguments are passed by position in list: the error message, the row's id, then the file
  // id.
  static constexpr std::string_view kFileWarning =
      "GetSourceFellingPermits GetFileByID WARNING: %v, PermitID: %s, FileID: %s";
};
// The twin of the permit's traits; a member added to one is needed in the other as soon as the
// shared templates use it.
template <>
struct PaperKind<L> {
  static constexpr auto kRow = tables::kLicenses;
  static constexpr auto kStampedRow = tables::kSharedLicenses;
  static constexpr std::string_view kEudrLink = "license_id";
  static constexpr std::string_view kFileWarning =
      "GetSourceLicenses GetFileByID WARNING: %v, LicenseID: %s, FileID: %s";
};

// The statements and row shapes of one kind of paper: the columns of its
// table, of its mirror (with the stamp) and of the active reads (without the
// file). A licence's list of cadastres is stored as its JSON text ("null"
// when never given).
template <class R>
struct Paper : PaperKind<R> {
  using K = PaperKind<R>;
  using K::kRow;
  using K::kStampedRow;
  // Rows of the active reads come back with FileID unset, so no file can be looked up from them.
  static constexpr auto kActiveRow = kRow.without(&R::FileID);
  static constexpr auto kActiveStampedRow = kStampedRow.without(&R::FileID);
  // Every column but the key and the creation time.
  static constexpr auto kEdit = kRow.without(&R::ID, &R::SourceID, &R::CreatedAt, &R::DeletedAt);

  // The static members of a template have no fixed order of initialization. These strings are
  // therefore built from constexpr parts and literals alone; building one from another could read
  // a string that does not exist yet.
  static inline const std::string kInsert = kRow.insert();
  static inline const std::string kSelectLive = kRow.select() + " WHERE source_id = ? AND deleted_at = 0";
  static inline const std::string kSelectEvery = kRow.select() + " WHERE source_id = ?";
  // The end of validity is inclusive: with a cutoff of 1000, a paper whose date_to is 1000 is kept
  // and one with 999 is left out.
  static inline const std::string kSelectActive =
      kActiveRow.select() + " WHERE source_id = ? AND deleted_at = 0 AND date_to >= ?";
  static inline const std::string kSelectActiveCopies =
      kActiveStampedRow.select() + " WHERE source_id = ? AND deleted_at = 0 AND date_to >= ?";
  // Unlike kSelectActiveCopies this has no condition on date_to, so expired copies are read too.
  static inline const std::string kSelectCopies = kStampedRow.select() + " WHERE source_id = ? AND deleted_at = 0";
  // There is no condition on deleted_at, so a soft-deleted paper is still found by its id.
  static inline const std::string kSelectByID = kRow.select() + " WHERE id = ? AND source_id = ?";
  // The edited columns bind first, then the id and the source id. As deleted_at is not among the
  // columns, an edit neither deletes a paper nor brings a deleted one back.
  static inline const std::string kUpdate = kEdit.update() + " WHERE id = ? AND source_id = ?";
  static inline const std::string kSoftDelete =
      "UPDATE " + std::string(kRow.name()) + " SET deleted_at = ? WHERE id = ? AND source_id = ?";
  // The first live link to a live code.
  static inline const std::string kSelectEudr =
      "SELECT c.eudr_nr, c.eudr_amount FROM eudr_code_relation r JOIN source_eudr_codes c ON c.id = r.eudr_code_id "
      "WHERE r." +
      std::string(K::kEudrLink) + " = ? AND r.deleted_at = 0 AND c.deleted_at = 0 LIMIT 1";
};

// The display name belongs to the file and not to the document's row, so it is kept out of the
// statements here; GetSourceDocuments fills it in afterwards.
constexpr auto kDocuments = mysql::Table<D>::of("source_documents").without(&D::FileDisplayName);
const std::string kInsertDocument = kDocuments.insert();
// No condition on deleted_at is needed for removed documents, because kDeleteDocument takes the
// row out of the table.
const std::string kSelectDocuments = kDocuments.select() + " WHERE source_id = ?";
const std::string kSelectDocument = kDocuments.select() + " WHERE source_id = ? AND id = ?";
// An update can change only these four columns; the creation time stays as it was inserted.
constexpr auto kDocumentEdit = kDocuments.only(&D::Name, &D::Type, &D::FileID, &D::UpdatedAt);
const std::string kUpdateDocument = kDocumentEdit.update() + " WHERE id = ? AND source_id = ?";
constexpr std::string_view kDeleteDocument = "DELETE FROM source_documents WHERE id = ? AND source_id = ?";

const std::string kSelectFileByID = kFileCacheTable.select() + " WHERE id = ?";

// Only the message grows. The code is carried over, so a caller that decides by it still sees the
// cause's own code.
store::Error withCause(std::string_view prefix, const store::Error& cause) {
  return store::Error{std::string(prefix) + cause.message, cause.code};
}

// An id or deletion time given by the caller is replaced: a new paper gets a fresh id and starts
// live.
template <class R>
store::Result<R> create(mysql::Pool& db, const R& given) {
  R out = given;
  out.ID = utils::NewID();
  out.DeletedAt = 0;
  return PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) -> store::Result<R> {
    // The closure holds out by reference, so the stamp has to be set before values(out) reads the
    // row. Both times are equal on a new paper.
    out.CreatedAt = out.UpdatedAt = now;
    if (auto r = tx.exec(Paper<R>::kInsert, Paper<R>::kRow.values(out)); !r) return std::unexpected(r.error());
    return out;
  });
}

// The source's rows; live ones get their file's display name and, unless
// every row is asked for, the number and amount of their EUDR code.
template <class R>
store::Result<std::vector<R>> list(mysql::Pool& db, std::string_view source_id, bool every_row) {
  // Both statements select the columns of kRow in the same order, so one column list decodes
  // either result.
  auto rows = db.query(Paper<R>::kRow.columns(), every_row ? Paper<R>::kSelectEvery : Paper<R>::kSelectLive, source_id);
  if (!rows) return rows;
  for (R& row : *rows) {
    if (!every_row) {
      // A failed look-up leaves the numbers empty.
      auto eudr = db.optional<std::tuple<std::string, double>>(Paper<R>::kSelectEudr, row.ID);
      // The first test is for a query that succeeded, the second for a row that was found; without
      // a linked code both fields stay as they were read.
      if (eudr && *eudr) std::tie(row.EudrNr, row.EudrAmount) = **eudr;
    }
    // Deleted rows turn up only when every row is asked for. An empty file id is skipped because
    // its look-up could only end in a needless warning.
    if (row.DeletedAt != 0 || row.FileID.empty()) continue;
    auto file = GetFileByID(db, row.FileID);
    if (file) {
      row.FileDisplayName = std::move(file->DisplayName);
    } else {
      // A file that cannot be read costs the row its display name and leaves a warning, but does
      // not fail the list. GetSourceDocuments is stricter.
      vdlog::plain::Printf(Paper<R>::kFileWarning, file.error().message, row.ID, row.FileID);
    }
  }
  return rows;
}

// An own source is read from the paper's own table, another one from the mirror with the stamp.
// Both use the same cutoff, taken once from the current time.
template <class R>
store::Result<std::vector<R>> active(mysql::Pool& db, std::string_view source_id, bool own) {
  const std::int64_t cutoff = domain::ActiveValidityCutoff(unixNow());
  if (own) return db.query(Paper<R>::kActiveRow.columns(), Paper<R>::kSelectActive, source_id, cutoff);
  return db.query(Paper<R>::kActiveStampedRow.columns(), Paper<R>::kSelectActiveCopies, source_id, cutoff);
}

// The result is the given paper with a new update time, not a row read back. The EUDR number and
// amount are cleared because they come from the linked code, which list looks up, and not from the
// caller.
template <class R>
store::Result<R> update(mysql::Pool& db, const R& given) {
  R out = given;
  out.DeletedAt = 0;
  out.EudrNr.clear();
  out.EudrAmount = 0;
  return PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) -> store::Result<R> {
    out.UpdatedAt = now;
    // The values must come in the order of kEdit's columns, followed by the two ids of the WHERE
    // clause.
    if (auto r = tx.exec(Paper<R>::kUpdate, Paper<R>::kEdit.values(out), out.ID, out.SourceID); !r) {
      return std::unexpected(r.error());
    }
    return out;
  });
}

// The row is kept and stamped with the deletion time, which lets reads of every row still return
// it.
template <class R>
store::Result<void> softDelete(mysql::Pool& db, std::string_view source_id, std::string_view id) {
  return PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) -> store::Result<void> {
    // The id binds before the source id, the reverse of this function's parameters; both are
    // string_views, so the compiler would not notice a swap. The database's own error is replaced
    // by the general bad-request message with code 0.
    if (auto r = tx.exec(Paper<R>::kSoftDelete, now, id, source_id); !r) {
      return std::unexpected(store::Error{std::string(store::kSourceBadRequest), 0});
    }
    return {};
  });
}

}  // namespace detail_permits_sql

namespace dps = detail_permits_sql;

// ---- permits

store::Result<domain::SourcePermit> CreateSourceFellingPermit(mysql::Pool& db, const domain::SourcePermit& permit) {
  return dps::create(db, permit);
}

store::Result<std::vector<domain::SourcePermit>> GetSourceFellingPermits(mysql::Pool& db, std::string_view source_id,
                                                                         bool every_row) {
  // The kind of paper appears only in the result type, so it has to be spelled out here, while
  // create and update deduce it from their argument.
  return dps::list<domain::SourcePermit>(db, source_id, every_row);
}

store::Result<std::vector<domain::SourcePermit>> GetActiveSourceFellingPermits(mysql::Pool& db,
                                                                               std::string_view source_id, bool own) {
  return dps::active<domain::SourcePermit>(db, source_id, own);
}

store::Result<std::vector<domain::SourcePermit>> GetFederationSourceFellingPermits(mysql::Pool& db,
                                                                                   std::string_view source_id) {
  // The copies are returned as stored, without the display names and EUDR numbers that list adds.
  return db.query(dps::Paper<dps::P>::kStampedRow.columns(), dps::Paper<dps::P>::kSelectCopies, source_id);
}

store::Result<domain::SourcePermit> GetSourceFellingPermitByID(mysql::Pool& db, std::string_view source_id,
                                                               std::string_view id) {
  return db.single(dps::Paper<dps::P>::kRow.columns(), dps::Paper<dps::P>::kSelectByID, id, source_id);
}

store::Result<domain::SourcePermit> UpdateSourceFellingPermit(mysql::Pool& db, const domain::SourcePermit& permit) {
  return dps::update(db, permit);
}

store::Result<void> DeleteSourceFellingPermit(mysql::Pool& db, std::string_view source_id, std::string_view id) {
  return dps::softDelete<domain::SourcePermit>(db, source_id, id);
}

// ---- licences

store::Result<domain::SourceLicense> CreateSourceLicense(mysql::Pool& db, const domain::SourceLicense& license) {
  return dps::create(db, license);
}

store::Result<std::vector<domain::SourceLicense>> GetSourceLicenses(mysql::Pool& db, std::string_view source_id,
                                                                    bool every_row) {
  return dps::list<domain::SourceLicense>(db, source_id, every_row);
}

store::Result<std::vector<domain::SourceLicense>> GetActiveSourceLicenses(mysql::Pool& db, std::string_view source_id,
                                                                          bool own) {
  return dps::active<domain::SourceLicense>(db, source_id, own);
}

store::Result<std::vector<domain::SourceLicense>> GetFederationSourceLicenses(mysql::Pool& db,
                                                                              std::string_view source_id) {
  return db.query(dps::Paper<dps::L>::kStampedRow.columns(), dps::Paper<dps::L>::kSelectCopies, source_id);
}

store::Result<domain::SourceLicense> GetSourceLicenseByID(mysql::Pool& db, std::string_view source_id,
                                                          std::string_view id) {
  return db.single(dps::Paper<dps::L>::kRow.columns(), dps::Paper<dps::L>::kSelectByID, id, source_id);
}

store::Result<domain::SourceLicense> UpdateSourceLicense(mysql::Pool& db, const domain::SourceLicense& license) {
  return dps::update(db, license);
}

store::Result<void> DeleteSourceLicense(mysql::Pool& db, std::string_view source_id, std::string_view id) {
  return dps::softDelete<domain::SourceLicense>(db, source_id, id);
}

// ---- documents

store::Result<domain::SourceDocument> CreateSourceDocument(mysql::Pool& db, const domain::SourceDocument& document) {
  // The document is built from a blank one, so an id, times or a display name set by the caller do
  // not reach the table or the result.
  domain::SourceDocument out;
  out.ID = utils::NewID();
  out.SourceID = document.SourceID;
  out.Name = document.Name;
  out.Type = document.Type;
  out.FileID = document.FileID;
  // Documents are written directly on the pool and stamped with unixNow, whereas papers take their
  // time from PublishAlone.
  out.CreatedAt = out.UpdatedAt = unixNow();
  if (auto r = db.exec(dps::kInsertDocument, dps::kDocuments.values(out)); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

store::Result<std::vector<domain::SourceDocument>> GetSourceDocuments(mysql::Pool& db, std::string_view source_id) {
  auto rows = db.query(dps::kDocuments.columns(), dps::kSelectDocuments, source_id);
  if (!rows) return std::unexpected(dps::withCause("error querying source documents: ", rows.error()));
  for (domain::SourceDocument& row : *rows) {
    if (row.FileID.empty()) continue;
    auto file = GetFileByID(db, row.FileID);
    // One unreadable file fails the whole list, and its error is passed on without a prefix.
    if (!file) return std::unexpected(file.error());
    row.FileDisplayName = std::move(file->DisplayName);
  }
  return rows;
}

store::Result<domain::SourceDocument> GetSourceDocumentByID(mysql::Pool& db, std::string_view source_id,
                                                            std::string_view id) {
  // This statement names the source id first, the opposite of kSelectByID for papers, so the
  // arguments are bound in that order.
  auto row = db.single(dps::kDocuments.columns(), dps::kSelectDocument, source_id, id);
  if (!row) {
    // The prefix tells a missing document from a failed read; the code of the cause is kept in
    // both cases.
    return std::unexpected(dps::withCause(
        row.error().isNoRows() ? "source document not found: " : "error scanning source document: ", row.error()));
  }
  return row;
}

store::Result<domain::SourceDocument> UpdateSourceDocument(mysql::Pool& db, const domain::SourceDocument& document) {
  // Fields outside kDocumentEdit come back as the caller gave them, although they are not written.
  domain::SourceDocument out = document;
  out.UpdatedAt = unixNow();
  if (auto r = db.exec(dps::kUpdateDocument, dps::kDocumentEdit.values(out), out.ID, out.SourceID); !r) {
    return std::unexpected(dps::withCause("error updating source document: ", r.error()));
  }
  return out;
}

store::Result<void> DeleteSourceDocument(mysql::Pool& db, std::string_view source_id, std::string_view id) {
  // As with papers, the cause is hidden behind the general bad-request message.
  if (auto r = db.exec(dps::kDeleteDocument, id, source_id); !r) {
    return std::unexpected(store::Error{std::string(store::kSourceBadRequest), 0});
  }
  return {};
}

// Both list and GetSourceDocuments take display names from here, one query for each row that has a
// file.
store::Result<domain::File> GetFileByID(mysql::Pool& db, std::string_view id) {
  return db.single(kFileCacheTable.columns(), dps::kSelectFileByID, id);
}

}  // namespace vd::sqlstore::permits
