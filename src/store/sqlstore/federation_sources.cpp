// The source mirror tables: peers' rows received, this server's shared
// source published and retracted, and the reads peers' pulls are answered
// from. Every existence test, update and insert names (id, federation_id).

#include "store/sqlstore/federation_sources.hpp"

#include <string>

#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/eudr.hpp"
#include "store/sqlstore/logyards.hpp"
#include "store/sqlstore/mirror.hpp"
#include "store/sqlstore/sqlstore.hpp"

namespace vd::sqlstore::federation_sources {

namespace detail_federation_sources {

using L = domain::SourceLogyard;
using S = domain::Source;

// ---- shared_sources
constexpr std::string_view kCountSource = "SELECT COUNT(*) FROM shared_sources WHERE id = ? AND federation_id = ?";
constexpr std::string_view kUpdateSource =
    "UPDATE shared_sources SET code = ?, property = ?, cadastre_nr = ?, source_type_id = ?, season_type_id = ?, "
    "payment_type_id = ?, county = ?, parish = ?, supplier_id = ?, department_id = ?, date_from = ?, date_to = ?, "
    "date_finished = ?, federation_name = ?, created_at = ?, updated_at = ?, deleted_at = ? "
    "WHERE id = ? AND federation_id = ?";
constexpr std::string_view kInsertSource =
    "INSERT INTO shared_sources VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The 19 columns and the logger (the client of the first live logger row).
constexpr auto kSharedSourceColumns = mysql::Columns<S>::without(&S::Shared);
constexpr std::string_view kSelectSharedSources =
    "SELECT s.id, s.code, s.property, s.cadastre_nr, s.source_type_id, s.season_type_id, s.payment_type_id, "
    "s.county, s.parish, s.supplier_id, s.department_id, s.date_from, s.date_to, s.date_finished, s.federation_id, "
    "s.federation_name, s.created_at, s.updated_at, s.deleted_at, "
    "COALESCE((SELECT l.client_id FROM source_loggers l WHERE l.source_id = s.id AND l.deleted_at = 0 LIMIT 1), '') "
    "FROM shared_sources s WHERE s.federation_id = ? AND (? <= 0 OR s.updated_at > ? OR s.deleted_at > ?)";

// ---- shared_source_logyards
constexpr std::string_view kCountLogyard =
    "SELECT COUNT(*) FROM shared_source_logyards WHERE id = ? AND federation_id = ?";
constexpr std::string_view kUpdateLogyard =
    "UPDATE shared_source_logyards SET name = ?, location = ?, assortment_id = ?, last_driver = ?, preparation = ?, "
    "forwarding_complete = ?, branch_forwarding_complete = ?, tails = ?, export_complete = ?, inacessible = ?, "
    "extra = ?, limited_control = ?, contract = ?, container = ?, driver_notes = ?, access_road = ?, waypoints = ?, "
    "federation_name = ?, created_at = ?, updated_at = ?, deleted_at = ?, code = ? WHERE id = ? AND federation_id = ?";
constexpr std::string_view kInsertLogyard =
    "INSERT INTO shared_source_logyards VALUES "
    "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kTouchOwnLogyards =
    "UPDATE source_logyards SET updated_at = ? WHERE id IN "
    "(SELECT id FROM shared_source_logyards WHERE federation_id = ?)";
constexpr std::string_view kRenameLogyardCopies =
    "UPDATE shared_source_logyards SET federation_name = ?, updated_at = ? WHERE federation_id = ?";

// ---- shared_source_specifications
constexpr std::string_view kCountSpecification =
    "SELECT COUNT(*) FROM shared_source_specifications WHERE id = ? AND federation_id = ?";
constexpr std::string_view kUpdateSpecification =
    "UPDATE shared_source_specifications SET attributes_id = ?, description = ?, federation_name = ?, updated_at = ?, "
    "deleted_at = ? WHERE id = ? AND federation_id = ?";
constexpr std::string_view kInsertSpecification =
    "INSERT INTO shared_source_specifications VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

// ---- shared_source_forwards
constexpr std::string_view kCountForward =
    "SELECT COUNT(*) FROM shared_source_forwards WHERE id = ? AND federation_id = ?";
constexpr std::string_view kUpdateForward =
    "UPDATE shared_source_forwards SET specification_id = ?, amount = ?, federation_name = ?, updated_at = ?, "
    "deleted_at = ? WHERE id = ? AND federation_id = ?";
constexpr std::string_view kInsertForward = "INSERT INTO shared_source_forwards VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// ---- shared_source_harvests
constexpr std::string_view kCountHarvest =
    "SELECT COUNT(*) FROM shared_source_harvests WHERE id = ? AND federation_id = ?";
constexpr std::string_view kUpdateHarvest =
    "UPDATE shared_source_harvests SET specification_id = ?, amount = ?, federation_name = ?, updated_at = ?, "
    "deleted_at = ? WHERE id = ? AND source_id = ? AND federation_id = ?";
constexpr std::string_view kInsertHarvest = "INSERT INTO shared_source_harvests VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// ---- shared_source_permits, shared_source_licenses
constexpr std::string_view kCountPermit =
    "SELECT COUNT(*) FROM shared_source_permits WHERE id = ? AND federation_id = ?";
constexpr std::string_view kUpdatePermit =
    "UPDATE shared_source_permits SET permit_nr = ?, county = ?, parish = ?, cadastre_nr = ?, property = ?, "
    "date_from = ?, date_to = ?, file_id = ?, updated_at = ?, deleted_at = ?, federation_name = ? "
    "WHERE id = ? AND source_id = ? AND federation_id = ?";
constexpr std::string_view kInsertPermit =
    "INSERT INTO shared_source_permits VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kCountLicense =
    "SELECT COUNT(*) FROM shared_source_licenses WHERE id = ? AND federation_id = ?";
constexpr std::string_view kUpdateLicense =
    "UPDATE shared_source_licenses SET license_nr = ?, forestry = ?, forestry_department = ?, cadastres = ?, "
    "date_from = ?, date_to = ?, file_id = ?, updated_at = ?, deleted_at = ?, federation_name = ? "
    "WHERE id = ? AND source_id = ? AND federation_id = ?";
constexpr std::string_view kInsertLicense =
    "INSERT INTO shared_source_licenses VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// ---- shared_source_certificates, shared_source_types, shared_source_eudr_codes
constexpr std::string_view kCountSourceCertificate =
    "SELECT COUNT(*) FROM shared_source_certificates WHERE id = ? AND federation_id = ?";
constexpr std::string_view kUpdateSourceCertificate =
    "UPDATE shared_source_certificates SET federation_name = ?, deleted_at = ? WHERE id = ? AND federation_id = ?";
constexpr std::string_view kInsertSourceCertificate =
    "INSERT INTO shared_source_certificates VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kCountSourceType =
    "SELECT COUNT(*) FROM shared_source_types WHERE id = ? AND federation_id = ?";
constexpr std::string_view kUpdateSourceType =
    "UPDATE shared_source_types SET name = ?, federation_name = ?, updated_at = ?, deleted_at = ? "
    "WHERE id = ? AND federation_id = ?";
constexpr std::string_view kInsertSourceType = "INSERT INTO shared_source_types VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kCountEudr =
    "SELECT COUNT(*) FROM shared_source_eudr_codes WHERE id = ? AND federation_id = ?";
constexpr std::string_view kUpdateEudr =
    "UPDATE shared_source_eudr_codes SET source_id = ?, eudr_nr = ?, eudr_amount = ?, federation_name = ?, "
    "updated_at = ?, deleted_at = ? WHERE id = ? AND federation_id = ?";
constexpr std::string_view kInsertEudr =
    "INSERT INTO shared_source_eudr_codes (id, source_id, eudr_nr, eudr_amount, federation_id, federation_name, "
    "created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr auto kEudrSyncColumns = mysql::Columns<domain::Eudr>::only(
    &domain::Eudr::ID, &domain::Eudr::SourceID, &domain::Eudr::EudrNumber, &domain::Eudr::EudrAmount,
    &domain::Eudr::CreatedAt, &domain::Eudr::UpdatedAt, &domain::Eudr::DeletedAt);
constexpr std::string_view kSelectSourceEudrForSync =
    "SELECT id, source_id, eudr_nr, eudr_amount, created_at, updated_at, deleted_at FROM source_eudr_codes "
    "WHERE source_id = ? AND (? <= 0 OR updated_at > ? OR deleted_at > ?)";

// ---- this server's rows that a shared source publishes
constexpr std::string_view kSelectLiveHarvests =
    "SELECT id, source_id, specification_id, amount, created_by, created_at, updated_at, deleted_at "
    "FROM source_harvests WHERE source_id = ? AND deleted_at = 0";
constexpr std::string_view kSelectLiveForwards =
    "SELECT id, logyard_id, specification_id, amount, created_by, created_at, updated_at, deleted_at "
    "FROM source_forwards WHERE logyard_id = ? AND deleted_at = 0";
constexpr std::string_view kSelectLiveSpecifications =
    "SELECT id, source_id, attributes_id, description, created_at, updated_at, deleted_at "
    "FROM source_specifications WHERE source_id = ? AND deleted_at = 0";
constexpr auto kHarvestColumns = mysql::Columns<domain::SourceHarvests>::only(
    &domain::SourceHarvests::ID, &domain::SourceHarvests::SourceID, &domain::SourceHarvests::AttributeID,
    &domain::SourceHarvests::Amount, &domain::SourceHarvests::CreatedBy, &domain::SourceHarvests::CreatedAt,
    &domain::SourceHarvests::UpdatedAt, &domain::SourceHarvests::DeletedAt);
constexpr auto kForwardColumns = mysql::Columns<domain::SourceForwards>::only(
    &domain::SourceForwards::ID, &domain::SourceForwards::LogyardID, &domain::SourceForwards::SpecificationID,
    &domain::SourceForwards::Amount, &domain::SourceForwards::CreatedBy, &domain::SourceForwards::CreatedAt,
    &domain::SourceForwards::UpdatedAt, &domain::SourceForwards::DeletedAt);
constexpr auto kSpecificationColumns = mysql::Columns<domain::SourceSpecification>::only(
    &domain::SourceSpecification::ID, &domain::SourceSpecification::SourceID,
    &domain::SourceSpecification::AttributeID, &domain::SourceSpecification::Description,
    &domain::SourceSpecification::CreatedAt, &domain::SourceSpecification::UpdatedAt,
    &domain::SourceSpecification::DeletedAt);
constexpr std::string_view kSelectLiveLogyards =
    "SELECT id, name, location, source_id, assortment_id, last_driver, preparation, forwarding_complete, "
    "branch_forwarding_complete, tails, export_complete, inacessible, extra, limited_control, contract, container, "
    "driver_notes, access_road, waypoints, created_at, updated_at, deleted_at, code FROM source_logyards "
    "WHERE source_id = ? AND deleted_at = 0";
constexpr auto kLogyardColumns = mysql::Columns<L>::only(
    &L::ID, &L::Name, &L::Location, &L::SourceID, &L::AssortmentID, &L::LastDriver, &L::Preparation,
    &L::ForwardingComplete, &L::BranchForwardingComplete, &L::Tails, &L::ExportComplete, &L::Inacessible, &L::Extra,
    &L::LimitedControl, &L::Contract, &L::Container, &L::DriverNotes, &L::AccessRoad, &L::Waypoints, &L::CreatedAt,
    &L::UpdatedAt, &L::DeletedAt, &L::Code);

// Retraction: only this server's own copies.
constexpr std::string_view kRetractLogyards =
    "UPDATE shared_source_logyards SET deleted_at = ? WHERE source_id = ? AND federation_id = ?";
constexpr std::string_view kRetractHarvests =
    "UPDATE shared_source_harvests SET deleted_at = ? WHERE source_id = ? AND federation_id = ?";
constexpr std::string_view kRetractForwards =
    "UPDATE shared_source_forwards SET deleted_at = ? WHERE logyard_id = ? AND federation_id = ?";
constexpr std::string_view kRetractSpecifications =
    "UPDATE shared_source_specifications SET deleted_at = ? WHERE source_id = ? AND federation_id = ?";



// A logyard row under `fid` and `fname`: the update stamps `now`, the
// insert writes the record's times.
store::Result<void> updateLogyard(mysql::Queries& q, const L& y, std::string_view fid, std::string_view fname,
                                  std::int64_t now) {
  auto p = logyards::StoredPayloadOf(y);
  if (!p) return std::unexpected(p.error());
  return written(q.exec(kUpdateLogyard, p->head, p->tail, fname, y.CreatedAt, now, y.DeletedAt, y.Code, y.ID, fid));
}
store::Result<void> insertLogyard(mysql::Queries& q, const L& y, std::string_view fid, std::string_view fname,
                                  std::int64_t deleted_at) {
  auto p = logyards::StoredPayloadOf(y);
  if (!p) return std::unexpected(p.error());
  auto r = q.exec(kInsertLogyard, y.ID, p->head, y.SourceID, p->tail, fid, fname, y.CreatedAt, y.UpdatedAt, deleted_at,
                  y.Code);
  if (!r && !r.error().isDuplicateEntry())
    return std::unexpected(store::Error{"error inserting logyard: " + r.error().message, r.error().code});
  return written(r);
}

store::Result<void> updateSpecification(mysql::Queries& q, const domain::SourceSpecification& s,
                                        std::string_view fid, std::string_view fname) {
  return writtenOr(q.exec(kUpdateSpecification, s.AttributeID, s.Description, fname, s.UpdatedAt, s.DeletedAt, s.ID, fid),
                 "failed to update specifications in shared specifications: ");
}
store::Result<void> insertSpecification(mysql::Queries& q, const domain::SourceSpecification& s,
                                        std::string_view fid, std::string_view fname) {
  return written(q.exec(kInsertSpecification, s.ID, s.SourceID, s.AttributeID, s.Description, fid, fname, s.CreatedAt,
                     s.UpdatedAt, s.DeletedAt));
}
store::Result<void> updateForward(mysql::Queries& q, const domain::SourceForwards& f, std::string_view fid,
                                  std::string_view fname) {
  return writtenOr(q.exec(kUpdateForward, f.SpecificationID, f.Amount, fname, f.UpdatedAt, f.DeletedAt, f.ID, fid),
                 "failed to update forward in shared forwards: ");
}
store::Result<void> insertForward(mysql::Queries& q, const domain::SourceForwards& f, std::string_view fid,
                                  std::string_view fname) {
  return written(q.exec(kInsertForward, f.ID, f.LogyardID, f.SpecificationID, f.Amount, f.CreatedBy, fid, fname,
                     f.CreatedAt, f.UpdatedAt, f.DeletedAt));
}
store::Result<void> updateHarvest(mysql::Queries& q, const domain::SourceHarvests& h, std::string_view fid,
                                  std::string_view fname) {
  return written(
      q.exec(kUpdateHarvest, h.AttributeID, h.Amount, fname, h.UpdatedAt, h.DeletedAt, h.ID, h.SourceID, fid));
}
store::Result<void> insertHarvest(mysql::Queries& q, const domain::SourceHarvests& h, std::string_view fid,
                                  std::string_view fname) {
  return written(q.exec(kInsertHarvest, h.ID, h.SourceID, h.AttributeID, h.Amount, h.CreatedBy, fid, fname, h.CreatedAt,
                     h.UpdatedAt, h.DeletedAt));
}

template <class Row>
std::string_view ownStamp(const Row& r) {
  return r.FederationID;
}

// Publishes `rows` under `home`: the existence test's outcome on standard
// error, then the update or the insert.
template <class Rows, class Update, class Insert>
store::Result<void> publish(mysql::Queries& q, const Rows& rows, std::string_view count,
                            const domain::Federation& home, Update update, Insert insert) {
  return upsertMirror(
      q, rows, count, [&](const auto&) -> std::string_view { return home.ID; },
      [&](mysql::Queries& t, const auto& r) { return update(t, r, home.ID, home.Name); },
      [&](mysql::Queries& t, const auto& r) { return insert(t, r, home.ID, home.Name); },
      [](bool exists) { vdlog::plain::Println(exists); });
}

}  // namespace detail_federation_sources

namespace d = detail_federation_sources;

// ---- Receivers

store::Result<void> UpdateFederationSources(mysql::Queries& q, const std::vector<domain::Source>& rows) {
  return upsertMirror(
      q, rows, d::kCountSource, d::ownStamp<domain::Source>,
      [](mysql::Queries& t, const domain::Source& s) {
        return written(t.exec(d::kUpdateSource, s.Code, s.Property, s.CadastreNr, s.SourceTypeID, s.SeasonTypeID,
                              s.PaymentTypeID, s.County, s.Parish, s.Supplier, s.Department, s.DateFrom, s.DateTo,
                              s.DateFinished, s.FederationName, s.CreatedAt, s.UpdatedAt, s.DeletedAt, s.ID,
                              s.FederationID));
      },
      [](mysql::Queries& t, const domain::Source& s) {
        return written(t.exec(d::kInsertSource, s.ID, s.Code, s.Property, s.CadastreNr, s.SourceTypeID,
                              s.SeasonTypeID, s.PaymentTypeID, s.County, s.Parish, s.Supplier, s.Department,
                              s.DateFrom, s.DateTo, s.DateFinished, s.FederationID, s.FederationName, s.CreatedAt,
                              s.UpdatedAt, s.DeletedAt));
      });
}

store::Result<void> UpdateFederationLogyards(mysql::Queries& q, const std::vector<domain::SourceLogyard>& rows,
                                             std::string_view fname) {
  const std::int64_t now = unixNow();
  return upsertMirror(
      q, rows, d::kCountLogyard, d::ownStamp<domain::SourceLogyard>,
      [&](mysql::Queries& t, const domain::SourceLogyard& y) { return d::updateLogyard(t, y, y.FederationID, fname, now); },
      // A logyard first received already deleted is stored deleted.
      [&](mysql::Queries& t, const domain::SourceLogyard& y) {
        return d::insertLogyard(t, y, y.FederationID, fname, y.DeletedAt);
      });
}

store::Result<void> UpdateFederationSpecifications(mysql::Queries& q,
                                                   const std::vector<domain::SourceSpecification>& rows) {
  return upsertMirror(
      q, rows, d::kCountSpecification, d::ownStamp<domain::SourceSpecification>,
      [](mysql::Queries& t, const domain::SourceSpecification& s) {
        return d::updateSpecification(t, s, s.FederationID, s.FederationName);
      },
      [](mysql::Queries& t, const domain::SourceSpecification& s) {
        return d::insertSpecification(t, s, s.FederationID, s.FederationName);
      });
}

store::Result<void> UpdateFederationForwards(mysql::Queries& q, const std::vector<domain::SourceForwards>& rows) {
  return upsertMirror(
      q, rows, d::kCountForward, d::ownStamp<domain::SourceForwards>,
      [](mysql::Queries& t, const domain::SourceForwards& f) {
        return d::updateForward(t, f, f.FederationID, f.FederationName);
      },
      [](mysql::Queries& t, const domain::SourceForwards& f) {
        return d::insertForward(t, f, f.FederationID, f.FederationName);
      });
}

store::Result<void> UpdateFederationHarvests(mysql::Queries& q, const std::vector<domain::SourceHarvests>& rows) {
  return upsertMirror(
      q, rows, d::kCountHarvest, d::ownStamp<domain::SourceHarvests>,
      [](mysql::Queries& t, const domain::SourceHarvests& h) {
        return d::updateHarvest(t, h, h.FederationID, h.FederationName);
      },
      [](mysql::Queries& t, const domain::SourceHarvests& h) {
        return d::insertHarvest(t, h, h.FederationID, h.FederationName);
      });
}

store::Result<void> UpdateFederationPermits(mysql::Queries& q, const std::vector<domain::SourcePermit>& rows,
                                            std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, rows, d::kCountPermit, [&](const domain::SourcePermit&) { return fid; },
      [&](mysql::Queries& t, const domain::SourcePermit& p) {
        return written(t.exec(d::kUpdatePermit, p.PermitNr, p.County, p.Parish, p.CadastreNr, p.Property, p.DateFrom,
                              p.DateTo, p.FileID, p.UpdatedAt, p.DeletedAt, fname, p.ID, p.SourceID, fid));
      },
      [&](mysql::Queries& t, const domain::SourcePermit& p) {
        return written(t.exec(d::kInsertPermit, p.ID, p.SourceID, p.PermitNr, p.County, p.Parish, p.CadastreNr,
                              p.Property, p.DateFrom, p.DateTo, p.FileID, fid, fname, p.CreatedAt, p.UpdatedAt,
                              p.DeletedAt));
      });
}

store::Result<void> UpdateFederationLicenses(mysql::Queries& q, const std::vector<domain::SourceLicense>& rows,
                                             std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, rows, d::kCountLicense, [&](const domain::SourceLicense&) { return fid; },
      [&](mysql::Queries& t, const domain::SourceLicense& l) -> store::Result<void> {
        auto cadastres = json::encode(l.Cadastres);
        if (!cadastres) return std::unexpected(store::Error{"json: unsupported value: NaN or Inf", 0});
        return written(t.exec(d::kUpdateLicense, l.LicenseNr, l.Forestry, l.ForestryDepartment, *cadastres,
                              l.DateFrom, l.DateTo, l.FileID, l.UpdatedAt, l.DeletedAt, fname, l.ID, l.SourceID, fid));
      },
      [&](mysql::Queries& t, const domain::SourceLicense& l) -> store::Result<void> {
        auto cadastres = json::encode(l.Cadastres);
        if (!cadastres) return std::unexpected(store::Error{"json: unsupported value: NaN or Inf", 0});
        return written(t.exec(d::kInsertLicense, l.ID, l.SourceID, l.LicenseNr, l.Forestry, l.ForestryDepartment,
                              *cadastres, l.DateFrom, l.DateTo, l.FileID, fid, fname, l.CreatedAt, l.UpdatedAt,
                              l.DeletedAt));
      });
}

store::Result<void> UpdateFederationSourceCertificates(mysql::Queries& q,
                                                       const std::vector<domain::SourceCertificate>& rows,
                                                       std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, rows, d::kCountSourceCertificate, [&](const domain::SourceCertificate&) { return fid; },
      [&](mysql::Queries& t, const domain::SourceCertificate& c) {
        return written(t.exec(d::kUpdateSourceCertificate, fname, c.DeletedAt, c.ID, fid));
      },
      [&](mysql::Queries& t, const domain::SourceCertificate& c) {
        return written(t.exec(d::kInsertSourceCertificate, c.ID, c.SourceID, c.CertificateID, fid, fname, c.CreatedAt,
                              c.UpdatedAt, c.DeletedAt));
      });
}

store::Result<void> UpdateFederationSharedSourceTypes(mysql::Queries& q, const std::vector<domain::SourceType>& rows,
                                                      std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, rows, d::kCountSourceType, [&](const domain::SourceType&) { return fid; },
      [&](mysql::Queries& t, const domain::SourceType& s) {
        return written(t.exec(d::kUpdateSourceType, s.Name, fname, s.UpdatedAt, s.DeletedAt, s.ID, fid));
      },
      [&](mysql::Queries& t, const domain::SourceType& s) {
        return written(t.exec(d::kInsertSourceType, s.ID, s.Name, fid, fname, s.CreatedAt, s.UpdatedAt, s.DeletedAt));
      });
}

store::Result<void> UpdateFederationSourceEudr(mysql::Queries& q, const std::vector<domain::Eudr>& rows,
                                               std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, rows, d::kCountEudr, [&](const domain::Eudr&) { return fid; },
      [&](mysql::Queries& t, const domain::Eudr& e) {
        return writtenOr(t.exec(d::kUpdateEudr, e.SourceID, e.EudrNumber, e.EudrAmount, fname, e.UpdatedAt,
                                 e.DeletedAt, e.ID, fid),
                          "failed to update source_eudr_codes: ");
      },
      [&](mysql::Queries& t, const domain::Eudr& e) {
        return written(t.exec(d::kInsertEudr, e.ID, e.SourceID, e.EudrNumber, e.EudrAmount, fid, fname, e.CreatedAt,
                              e.UpdatedAt, e.DeletedAt));
      });
}

store::Result<void> TouchFederationLogyardsName(mysql::Pool& db, std::string_view fid, std::string_view fname) {
  const std::int64_t now = unixNow();
  if (auto r = db.exec(d::kTouchOwnLogyards, now, fid); !r) return std::unexpected(r.error());
  return written(db.exec(d::kRenameLogyardCopies, fname, now, fid));
}

store::Result<std::vector<domain::Eudr>> GetFederationSourceEudrForSync(mysql::Queries& q, std::string_view source_id,
                                                                        std::int64_t since) {
  auto rows = q.query(d::kEudrSyncColumns, d::kSelectSourceEudrForSync, source_id, since, since, since);
  if (!rows) return std::unexpected(rows.error());
  return eudr::FirstOfEachNumber(std::move(*rows));
}

// ---- Publication

store::Result<void> AddSharedSourceData(mysql::Queries& q, std::string_view source_id, const domain::Federation& home) {
  const std::int64_t now = unixNow();
  auto logyards = q.query(d::kLogyardColumns, d::kSelectLiveLogyards, source_id);
  if (!logyards) return std::unexpected(logyards.error());
  if (auto r = d::publish(
          q, *logyards, d::kCountLogyard, home,
          [&](mysql::Queries& t, const domain::SourceLogyard& y, std::string_view fid, std::string_view fname) {
            return d::updateLogyard(t, y, fid, fname, now);
          },
          [&](mysql::Queries& t, const domain::SourceLogyard& y, std::string_view fid, std::string_view fname) {
            return d::insertLogyard(t, y, fid, fname, 0);
          });
      !r) {
    return r;
  }

  auto harvests = q.query(d::kHarvestColumns, d::kSelectLiveHarvests, source_id);
  if (!harvests) return std::unexpected(harvests.error());
  if (auto r = d::publish(q, *harvests, d::kCountHarvest, home, d::updateHarvest, d::insertHarvest); !r) return r;

  std::vector<domain::SourceForwards> forwards;
  for (const auto& y : *logyards) {
    auto at = q.query(d::kForwardColumns, d::kSelectLiveForwards, y.ID);
    if (!at) return std::unexpected(at.error());
    forwards.insert(forwards.end(), at->begin(), at->end());
  }
  if (auto r = d::publish(q, forwards, d::kCountForward, home, d::updateForward, d::insertForward); !r) return r;

  auto specifications = q.query(d::kSpecificationColumns, d::kSelectLiveSpecifications, source_id);
  if (!specifications) return std::unexpected(specifications.error());
  return d::publish(q, *specifications, d::kCountSpecification, home, d::updateSpecification, d::insertSpecification);
}

store::Result<void> DeleteSharedSourceData(mysql::Pool& db, std::string_view source_id,
                                           const std::vector<domain::SourceLogyard>& logyards,
                                           std::string_view own_federation_id) {
  // Without a federation id of its own this server has no copies.
  if (own_federation_id.empty()) return {};
  const std::int64_t now = unixNow();
  auto tx = db.begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  if (auto r = tx.exec(d::kRetractLogyards, now, source_id, own_federation_id); !r) return std::unexpected(r.error());
  if (auto r = tx.exec(d::kRetractHarvests, now, source_id, own_federation_id); !r) return std::unexpected(r.error());
  for (const auto& y : logyards) {
    if (auto r = tx.exec(d::kRetractForwards, now, y.ID, own_federation_id); !r) return std::unexpected(r.error());
  }
  if (auto r = tx.exec(d::kRetractSpecifications, now, source_id, own_federation_id); !r)
    return std::unexpected(r.error());
  return tx.commit();
}

store::Result<std::vector<domain::Source>> GetSharedSources(mysql::Queries& q, std::string_view federation_id,
                                                            std::int64_t since) {
  return q.query(d::kSharedSourceColumns, d::kSelectSharedSources, federation_id, since, since, since);
}

}  // namespace vd::sqlstore::federation_sources
