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
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::permits {

namespace detail_permits_sql {

using P = domain::SourcePermit;
using L = domain::SourceLicense;
using D = domain::SourceDocument;

constexpr std::string_view kSelectFileByID =
    "SELECT id, owner, path, name, displayname, size, type, created_at, updated_at, deleted_at FROM file_cache "
    "WHERE id = ?";

// The statements and row shapes of one kind of paper.
template <class R>
struct Paper;

#define VD_PERMIT_PAYLOAD "permit_nr, county, parish, cadastre_nr, property"
#define VD_PERMIT_COLUMNS "id, source_id, " VD_PERMIT_PAYLOAD ", date_from, date_to, file_id"
#define VD_PERMIT_ACTIVE "id, source_id, " VD_PERMIT_PAYLOAD ", date_from, date_to"
#define VD_TIMES "created_at, updated_at, deleted_at"

template <>
struct Paper<P> {
  // The 13 columns of `source_permits`, the 15 of its mirror.
  static constexpr auto kRow =
      mysql::Columns<P>::without(&P::FileDisplayName, &P::EudrNr, &P::EudrAmount, &P::FederationID, &P::FederationName);
  static constexpr auto kStampedRow = mysql::Columns<P>::without(&P::FileDisplayName, &P::EudrNr, &P::EudrAmount);
  static constexpr auto kActiveRow = mysql::Columns<P>::without(&P::FileID, &P::FileDisplayName, &P::EudrNr,
                                                                &P::EudrAmount, &P::FederationID, &P::FederationName);
  static constexpr auto kActiveStampedRow =
      mysql::Columns<P>::without(&P::FileID, &P::FileDisplayName, &P::EudrNr, &P::EudrAmount);

  static constexpr std::string_view kInsert =
      "INSERT INTO source_permits VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)";
  static constexpr std::string_view kSelectLive =
      "SELECT " VD_PERMIT_COLUMNS ", " VD_TIMES " FROM source_permits WHERE source_id = ? AND deleted_at = 0";
  static constexpr std::string_view kSelectEvery =
      "SELECT " VD_PERMIT_COLUMNS ", " VD_TIMES " FROM source_permits WHERE source_id = ?";
  static constexpr std::string_view kSelectActive =
      "SELECT " VD_PERMIT_ACTIVE ", " VD_TIMES " FROM source_permits "
      "WHERE source_id = ? AND deleted_at = 0 AND date_to >= ?";
  static constexpr std::string_view kSelectActiveCopies =
      "SELECT " VD_PERMIT_ACTIVE ", federation_id, federation_name, " VD_TIMES " FROM shared_source_permits "
      "WHERE source_id = ? AND deleted_at = 0 AND date_to >= ?";
  static constexpr std::string_view kSelectCopies =
      "SELECT " VD_PERMIT_COLUMNS ", federation_id, federation_name, " VD_TIMES " FROM shared_source_permits "
      "WHERE source_id = ? AND deleted_at = 0";
  static constexpr std::string_view kSelectByID =
      "SELECT " VD_PERMIT_COLUMNS ", " VD_TIMES " FROM source_permits WHERE id = ? AND source_id = ?";
  static constexpr std::string_view kUpdate =
      "UPDATE source_permits SET permit_nr = ?, county = ?, parish = ?, cadastre_nr = ?, property = ?, "
      "date_from = ?, date_to = ?, file_id = ?, updated_at = ? WHERE id = ? AND source_id = ?";
  static constexpr std::string_view kSoftDelete =
      "UPDATE source_permits SET deleted_at = ? WHERE id = ? AND source_id = ?";
  // The first live link to a live code.
  static constexpr std::string_view kSelectEudr =
      "SELECT c.eudr_nr, c.eudr_amount FROM eudr_code_relation r JOIN source_eudr_codes c ON c.id = r.eudr_code_id "
      "WHERE r.permit_id = ? AND r.deleted_at = 0 AND c.deleted_at = 0 LIMIT 1";
  static constexpr std::string_view kFileWarning =
      "GetSourceFellingPermits GetFileByID WARNING: %v, PermitID: %s, FileID: %s";

  static mysql::Args payload(const P& p) {
    mysql::Args a;
    a.add(p.PermitNr).add(p.County).add(p.Parish).add(p.CadastreNr).add(p.Property);
    return a;
  }
};

#undef VD_PERMIT_PAYLOAD
#undef VD_PERMIT_COLUMNS
#undef VD_PERMIT_ACTIVE

#define VD_LICENSE_PAYLOAD "license_nr, forestry, forestry_department, cadastres"
#define VD_LICENSE_COLUMNS "id, source_id, " VD_LICENSE_PAYLOAD ", date_from, date_to, file_id"
#define VD_LICENSE_ACTIVE "id, source_id, " VD_LICENSE_PAYLOAD ", date_from, date_to"

template <>
struct Paper<L> {
  // The 12 columns of `source_licenses`, the 14 of its mirror.
  static constexpr auto kRow =
      mysql::Columns<L>::without(&L::FileDisplayName, &L::EudrNr, &L::EudrAmount, &L::FederationID, &L::FederationName);
  static constexpr auto kStampedRow = mysql::Columns<L>::without(&L::FileDisplayName, &L::EudrNr, &L::EudrAmount);
  static constexpr auto kActiveRow = mysql::Columns<L>::without(&L::FileID, &L::FileDisplayName, &L::EudrNr,
                                                                &L::EudrAmount, &L::FederationID, &L::FederationName);
  static constexpr auto kActiveStampedRow =
      mysql::Columns<L>::without(&L::FileID, &L::FileDisplayName, &L::EudrNr, &L::EudrAmount);

  static constexpr std::string_view kInsert = "INSERT INTO source_licenses VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)";
  static constexpr std::string_view kSelectLive =
      "SELECT " VD_LICENSE_COLUMNS ", " VD_TIMES " FROM source_licenses WHERE source_id = ? AND deleted_at = 0";
  static constexpr std::string_view kSelectEvery =
      "SELECT " VD_LICENSE_COLUMNS ", " VD_TIMES " FROM source_licenses WHERE source_id = ?";
  static constexpr std::string_view kSelectActive =
      "SELECT " VD_LICENSE_ACTIVE ", " VD_TIMES " FROM source_licenses "
      "WHERE source_id = ? AND deleted_at = 0 AND date_to >= ?";
  static constexpr std::string_view kSelectActiveCopies =
      "SELECT " VD_LICENSE_ACTIVE ", federation_id, federation_name, " VD_TIMES " FROM shared_source_licenses "
      "WHERE source_id = ? AND deleted_at = 0 AND date_to >= ?";
  static constexpr std::string_view kSelectCopies =
      "SELECT " VD_LICENSE_COLUMNS ", federation_id, federation_name, " VD_TIMES " FROM shared_source_licenses "
      "WHERE source_id = ? AND deleted_at = 0";
  static constexpr std::string_view kSelectByID =
      "SELECT " VD_LICENSE_COLUMNS ", " VD_TIMES " FROM source_licenses WHERE id = ? AND source_id = ?";
  static constexpr std::string_view kUpdate =
      "UPDATE source_licenses SET license_nr = ?, forestry = ?, forestry_department = ?, cadastres = ?, "
      "date_from = ?, date_to = ?, file_id = ?, updated_at = ? WHERE id = ? AND source_id = ?";
  static constexpr std::string_view kSoftDelete =
      "UPDATE source_licenses SET deleted_at = ? WHERE id = ? AND source_id = ?";
  static constexpr std::string_view kSelectEudr =
      "SELECT c.eudr_nr, c.eudr_amount FROM eudr_code_relation r JOIN source_eudr_codes c ON c.id = r.eudr_code_id "
      "WHERE r.license_id = ? AND r.deleted_at = 0 AND c.deleted_at = 0 LIMIT 1";
  static constexpr std::string_view kFileWarning = "GetSourceLicenses GetFileByID WARNING: %v, LicenseID: %s, FileID: %s";

  // The list of cadastres is stored as its JSON text ("null" when never given).
  static mysql::Args payload(const L& l) {
    mysql::Args a;
    a.add(l.LicenseNr).add(l.Forestry).add(l.ForestryDepartment);
    a.add(json::encode(l.Cadastres).value_or("null"));
    return a;
  }
};

#undef VD_LICENSE_PAYLOAD
#undef VD_LICENSE_COLUMNS
#undef VD_LICENSE_ACTIVE

constexpr auto kDocumentRow = mysql::Columns<D>::without(&D::FileDisplayName);
constexpr std::string_view kInsertDocument = "INSERT INTO source_documents VALUES (?, ?, ?, ?, ?, ?, ?, 0)";
constexpr std::string_view kSelectDocuments =
    "SELECT id, source_id, name, type, file_id, " VD_TIMES " FROM source_documents WHERE source_id = ?";
constexpr std::string_view kSelectDocument =
    "SELECT id, source_id, name, type, file_id, " VD_TIMES " FROM source_documents WHERE source_id = ? AND id = ?";
constexpr std::string_view kUpdateDocument =
    "UPDATE source_documents SET name = ?, type = ?, file_id = ?, updated_at = ? WHERE id = ? AND source_id = ?";
constexpr std::string_view kDeleteDocument = "DELETE FROM source_documents WHERE id = ? AND source_id = ?";

#undef VD_TIMES

store::Error withCause(std::string_view prefix, const store::Error& cause) {
  return store::Error{std::string(prefix) + cause.message, cause.code};
}

template <class R>
store::Result<R> create(mysql::Pool& db, const R& given) {
  R out = given;
  out.ID = utils::NewID();
  out.CreatedAt = out.UpdatedAt = unixNow();
  out.DeletedAt = 0;
  if (auto r = db.exec(Paper<R>::kInsert, out.ID, out.SourceID, Paper<R>::payload(out), out.DateFrom, out.DateTo,
                       out.FileID, out.CreatedAt, out.UpdatedAt);
      !r) {
    return std::unexpected(r.error());
  }
  return out;
}

// The source's rows; live ones get their file's display name and, unless
// every row is asked for, the number and amount of their EUDR code.
template <class R>
store::Result<std::vector<R>> list(mysql::Pool& db, std::string_view source_id, bool every_row) {
  auto rows = db.query(Paper<R>::kRow, every_row ? Paper<R>::kSelectEvery : Paper<R>::kSelectLive, source_id);
  if (!rows) return rows;
  for (R& row : *rows) {
    if (!every_row) {
      // A failed look-up leaves the numbers empty.
      auto eudr = db.optional<std::tuple<std::string, double>>(Paper<R>::kSelectEudr, row.ID);
      if (eudr && *eudr) std::tie(row.EudrNr, row.EudrAmount) = **eudr;
    }
    if (row.DeletedAt != 0 || row.FileID.empty()) continue;
    auto file = GetFileByID(db, row.FileID);
    if (file) {
      row.FileDisplayName = std::move(file->DisplayName);
    } else {
      vdlog::plain::Printf(Paper<R>::kFileWarning, file.error().message, row.ID, row.FileID);
    }
  }
  return rows;
}

template <class R>
store::Result<std::vector<R>> active(mysql::Pool& db, std::string_view source_id, bool own) {
  const std::int64_t cutoff = domain::ActiveValidityCutoff(unixNow());
  if (own) return db.query(Paper<R>::kActiveRow, Paper<R>::kSelectActive, source_id, cutoff);
  return db.query(Paper<R>::kActiveStampedRow, Paper<R>::kSelectActiveCopies, source_id, cutoff);
}

template <class R>
store::Result<R> update(mysql::Pool& db, const R& given) {
  R out = given;
  out.UpdatedAt = unixNow();
  out.DeletedAt = 0;
  out.EudrNr.clear();
  out.EudrAmount = 0;
  if (auto r = db.exec(Paper<R>::kUpdate, Paper<R>::payload(out), out.DateFrom, out.DateTo, out.FileID,
                       out.UpdatedAt, out.ID, out.SourceID);
      !r) {
    return std::unexpected(r.error());
  }
  return out;
}

template <class R>
store::Result<void> softDelete(mysql::Pool& db, std::string_view source_id, std::string_view id) {
  if (auto r = db.exec(Paper<R>::kSoftDelete, unixNow(), id, source_id); !r) {
    return std::unexpected(store::Error{std::string(store::kSourceBadRequest), 0});
  }
  return {};
}

}  // namespace detail_permits_sql

namespace dps = detail_permits_sql;

// ---- permits

store::Result<domain::SourcePermit> CreateSourceFellingPermit(mysql::Pool& db, const domain::SourcePermit& permit) {
  return dps::create(db, permit);
}

store::Result<std::vector<domain::SourcePermit>> GetSourceFellingPermits(mysql::Pool& db, std::string_view source_id,
                                                                        bool every_row) {
  return dps::list<domain::SourcePermit>(db, source_id, every_row);
}

store::Result<std::vector<domain::SourcePermit>> GetActiveSourceFellingPermits(mysql::Pool& db,
                                                                              std::string_view source_id, bool own) {
  return dps::active<domain::SourcePermit>(db, source_id, own);
}

store::Result<std::vector<domain::SourcePermit>> GetFederationSourceFellingPermits(mysql::Pool& db,
                                                                                  std::string_view source_id) {
  return db.query(dps::Paper<dps::P>::kStampedRow, dps::Paper<dps::P>::kSelectCopies, source_id);
}

store::Result<domain::SourcePermit> GetSourceFellingPermitByID(mysql::Pool& db, std::string_view source_id,
                                                               std::string_view id) {
  return db.single(dps::Paper<dps::P>::kRow, dps::Paper<dps::P>::kSelectByID, id, source_id);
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
  return db.query(dps::Paper<dps::L>::kStampedRow, dps::Paper<dps::L>::kSelectCopies, source_id);
}

store::Result<domain::SourceLicense> GetSourceLicenseByID(mysql::Pool& db, std::string_view source_id,
                                                          std::string_view id) {
  return db.single(dps::Paper<dps::L>::kRow, dps::Paper<dps::L>::kSelectByID, id, source_id);
}

store::Result<domain::SourceLicense> UpdateSourceLicense(mysql::Pool& db, const domain::SourceLicense& license) {
  return dps::update(db, license);
}

store::Result<void> DeleteSourceLicense(mysql::Pool& db, std::string_view source_id, std::string_view id) {
  return dps::softDelete<domain::SourceLicense>(db, source_id, id);
}

// ---- documents

store::Result<domain::SourceDocument> CreateSourceDocument(mysql::Pool& db, const domain::SourceDocument& document) {
  domain::SourceDocument out;
  out.ID = utils::NewID();
  out.SourceID = document.SourceID;
  out.Name = document.Name;
  out.Type = document.Type;
  out.FileID = document.FileID;
  out.CreatedAt = out.UpdatedAt = unixNow();
  if (auto r = db.exec(dps::kInsertDocument, out.ID, out.SourceID, out.Name, out.Type, out.FileID, out.CreatedAt,
                       out.UpdatedAt);
      !r) {
    return std::unexpected(r.error());
  }
  return out;
}

store::Result<std::vector<domain::SourceDocument>> GetSourceDocuments(mysql::Pool& db, std::string_view source_id) {
  auto rows = db.query(dps::kDocumentRow, dps::kSelectDocuments, source_id);
  if (!rows) return std::unexpected(dps::withCause("error querying source documents: ", rows.error()));
  for (domain::SourceDocument& row : *rows) {
    if (row.FileID.empty()) continue;
    auto file = GetFileByID(db, row.FileID);
    if (!file) return std::unexpected(file.error());
    row.FileDisplayName = std::move(file->DisplayName);
  }
  return rows;
}

store::Result<domain::SourceDocument> GetSourceDocumentByID(mysql::Pool& db, std::string_view source_id,
                                                            std::string_view id) {
  auto row = db.single(dps::kDocumentRow, dps::kSelectDocument, source_id, id);
  if (!row) {
    return std::unexpected(dps::withCause(
        row.error().isNoRows() ? "source document not found: " : "error scanning source document: ", row.error()));
  }
  return row;
}

store::Result<domain::SourceDocument> UpdateSourceDocument(mysql::Pool& db, const domain::SourceDocument& document) {
  domain::SourceDocument out = document;
  out.UpdatedAt = unixNow();
  if (auto r = db.exec(dps::kUpdateDocument, out.Name, out.Type, out.FileID, out.UpdatedAt, out.ID, out.SourceID); !r) {
    return std::unexpected(dps::withCause("error updating source document: ", r.error()));
  }
  return out;
}

store::Result<void> DeleteSourceDocument(mysql::Pool& db, std::string_view source_id, std::string_view id) {
  if (auto r = db.exec(dps::kDeleteDocument, id, source_id); !r) {
    return std::unexpected(store::Error{std::string(store::kSourceBadRequest), 0});
  }
  return {};
}

store::Result<domain::File> GetFileByID(mysql::Pool& db, std::string_view id) {
  return db.single<domain::File>(dps::kSelectFileByID, id);
}

}  // namespace vd::sqlstore::permits
