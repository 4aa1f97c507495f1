// The source mirror tables: peers' rows received, this server's shared
// source published and retracted, and the reads peers' pulls are answered
// from. Every existence test, update and insert names (id, federation_id).

#include "store/sqlstore/federation_sources.hpp"

#include <string>

#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/logyards.hpp"
#include "store/sqlstore/mirror.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"

namespace vd::sqlstore::federation_sources {

namespace detail_federation_sources {

using L = domain::SourceLogyard;
using S = domain::Source;

// Rows received and published are written under a stamp: the insert adds
// it, the update sets its name and matches by its id. Rows received with
// their own stamp are written with it.
constexpr unsigned kRestamps = TwinWrite::kSetsName | TwinWrite::kMatchesFederation;

// ---- shared_sources
constexpr std::string_view kCountSource = "SELECT COUNT(*) FROM shared_sources WHERE id = ? AND federation_id = ?";
// The two columns left out are the key the update matches by. They are bound after the refreshed
// values, in the order `id`, `federation_id`, so the call must pass them that way round.
constexpr auto kSourceRefresh = tables::kSharedSources.without(&S::ID, &S::FederationID);
const std::string kUpdateSource = kSourceRefresh.update() + " WHERE id = ? AND federation_id = ?";
const std::string kInsertSource = tables::kSharedSources.insert();
// The columns and the logger (the client of the first live logger row).
constexpr auto kSharedSourceColumns = tables::kSharedSources.with(&S::Logger).columns();
// A `since` of 0 or less selects every row of the federation, deleted ones included. With `since`
// 100, a row updated at 90 and deleted at 120 is still selected by its deletion, and one last
// touched at 100 is not. The logger comes last, after the table's own columns, and is an empty
// string when no live logger row exists. This order has to match kSharedSourceColumns.
const std::string kSelectSharedSources =
    "SELECT " + tables::kSharedSources.list("s") +
    ", COALESCE((SELECT l.client_id FROM source_loggers l WHERE l.source_id = s.id AND l.deleted_at = 0 LIMIT 1), '') "
    "FROM shared_sources s WHERE s.federation_id = ? AND (? <= 0 OR s.updated_at > ? OR s.deleted_at > ?)";

// ---- shared_source_logyards
constexpr std::string_view kCountLogyard =
    "SELECT COUNT(*) FROM shared_source_logyards WHERE id = ? AND federation_id = ?";
// The source id is left out along with the key, so a refresh does not move a known logyard copy to
// another source: it stays where the insert put it.
constexpr auto kLogyardRefresh = tables::kLogyards.without(&L::ID, &L::SourceID);
// The condition names the id alone because the restamping flags add the match on the federation
// id. Without that flag, two peers' rows with the same id would overwrite each other.
const TwinWrite kUpdateLogyard = TwinWrite::update(kLogyardRefresh, "id = ?", kRestamps);
const TwinWrite kInsertLogyard = TwinWrite::insert(tables::kLogyards);
// The originals are found through their copies, so a logyard that was never published keeps its
// time. Copies marked deleted count here too, as the inner select does not look at `deleted_at`.
constexpr std::string_view kTouchOwnLogyards =
    "UPDATE source_logyards SET updated_at = ? WHERE id IN "
    "(SELECT id FROM shared_source_logyards WHERE federation_id = ?)";
// Gives the copies a new `updated_at` with the new name, so that the rename shows as a change to
// whoever compares times.
constexpr std::string_view kRenameLogyardCopies =
    "UPDATE shared_source_logyards SET federation_name = ?, updated_at = ? WHERE federation_id = ?";

// ---- shared_source_specifications
constexpr std::string_view kCountSpecification =
    "SELECT COUNT(*) FROM shared_source_specifications WHERE id = ? AND federation_id = ?";
// Just these four columns follow later changes. Whatever else the insert wrote for a
// specification, such as the source it belongs to, stays as first stored.
constexpr auto kSpecificationRefresh =
    tables::kSpecifications.only(&domain::SourceSpecification::AttributeID, &domain::SourceSpecification::Description,
                                 &domain::SourceSpecification::UpdatedAt, &domain::SourceSpecification::DeletedAt);
const TwinWrite kUpdateSpecification = TwinWrite::update(kSpecificationRefresh, "id = ?", kRestamps);
const TwinWrite kInsertSpecification = TwinWrite::insert(tables::kSpecifications);

// ---- shared_source_forwards
constexpr std::string_view kCountForward =
    "SELECT COUNT(*) FROM shared_source_forwards WHERE id = ? AND federation_id = ?";
// The logyard is not among the refreshed columns, so a forward stays with the logyard it was
// inserted under.
constexpr auto kForwardRefresh =
    tables::kForwards.only(&domain::SourceForwards::SpecificationID, &domain::SourceForwards::Amount,
                           &domain::SourceForwards::UpdatedAt, &domain::SourceForwards::DeletedAt);
const TwinWrite kUpdateForward = TwinWrite::update(kForwardRefresh, "id = ?", kRestamps);
const TwinWrite kInsertForward = TwinWrite::insert(tables::kForwards);

// ---- shared_source_harvests
constexpr std::string_view kCountHarvest =
    "SELECT COUNT(*) FROM shared_source_harvests WHERE id = ? AND federation_id = ?";
constexpr auto kHarvestRefresh =
    tables::kHarvests.only(&domain::SourceHarvests::AttributeID, &domain::SourceHarvests::Amount,
                           &domain::SourceHarvests::UpdatedAt, &domain::SourceHarvests::DeletedAt);
// The existence test goes by id and federation id, but the update also asks for the source. A
// harvest known under source A that arrives naming source B therefore takes the update path and
// matches no row: the copy is not moved.
const TwinWrite kUpdateHarvest = TwinWrite::update(kHarvestRefresh, "id = ? AND source_id = ?", kRestamps);
const TwinWrite kInsertHarvest = TwinWrite::insert(tables::kHarvests);

// ---- shared_source_permits, shared_source_licenses: every column but the key and the creation
constexpr std::string_view kCountPermit =
    "SELECT COUNT(*) FROM shared_source_permits WHERE id = ? AND federation_id = ?";
constexpr auto kPermitRefresh = tables::kPermits.without(&domain::SourcePermit::ID, &domain::SourcePermit::SourceID,
                                                         &domain::SourcePermit::CreatedAt);
const TwinWrite kUpdatePermit = TwinWrite::update(kPermitRefresh, "id = ? AND source_id = ?", kRestamps);
const TwinWrite kInsertPermit = TwinWrite::insert(tables::kPermits);
constexpr std::string_view kCountLicense =
    "SELECT COUNT(*) FROM shared_source_licenses WHERE id = ? AND federation_id = ?";
// The creation time is left out so that the copy keeps the one its insert stored, however often
// the license is refreshed.
constexpr auto kLicenseRefresh = tables::kLicenses.without(&domain::SourceLicense::ID, &domain::SourceLicense::SourceID,
                                                           &domain::SourceLicense::CreatedAt);
const TwinWrite kUpdateLicense = TwinWrite::update(kLicenseRefresh, "id = ? AND source_id = ?", kRestamps);
const TwinWrite kInsertLicense = TwinWrite::insert(tables::kLicenses);

// ---- shared_source_certificates, shared_source_types, shared_source_eudr_codes
constexpr std::string_view kCountSourceCertificate =
    "SELECT COUNT(*) FROM shared_source_certificates WHERE id = ? AND federation_id = ?";
// For a known certificate only the deletion mark is taken over, besides the stamp's name. The mark
// works both ways: a `deleted_at` of 0 makes a copy that was deleted live again.
const TwinWrite kUpdateSourceCertificate =
    TwinWrite::update(tables::kSourceCertificates.name(), "deleted_at = ?", "id = ?", kRestamps);
const TwinWrite kInsertSourceCertificate = TwinWrite::insert(tables::kSourceCertificates);
constexpr std::string_view kCountSourceType =
    "SELECT COUNT(*) FROM shared_source_types WHERE id = ? AND federation_id = ?";
constexpr auto kSourceTypeRefresh = tables::kSourceTypes.only(&domain::SourceType::Name, &domain::SourceType::UpdatedAt,
                                                              &domain::SourceType::DeletedAt);
const TwinWrite kUpdateSourceType = TwinWrite::update(kSourceTypeRefresh, "id = ?", kRestamps);
const TwinWrite kInsertSourceType = TwinWrite::insert(tables::kSourceTypes);
constexpr std::string_view kCountEudr =
    "SELECT COUNT(*) FROM shared_source_eudr_codes WHERE id = ? AND federation_id = ?";
constexpr auto kEudrRefresh = tables::kSourceEudrCodes.without(&domain::Eudr::ID, &domain::Eudr::CreatedAt);
const TwinWrite kUpdateEudr = TwinWrite::update(kEudrRefresh, "id = ?", kRestamps);
const TwinWrite kInsertEudr = TwinWrite::insert(tables::kSourceEudrCodes);
const std::string kSelectSourceEudrForSync =
    tables::kSourceEudrCodes.select() + " WHERE source_id = ? AND (? <= 0 OR updated_at > ? OR deleted_at > ?)";

// ---- the source's row lock
constexpr std::string_view kLockSource = "SELECT shared FROM sources WHERE id = ? FOR UPDATE";

// ---- this server's rows that a shared source publishes
const std::string kSelectLiveHarvests = tables::kHarvests.select() + " WHERE source_id = ? AND deleted_at = 0";
// Forwards hang on a logyard and not on the source, so publishing a source has to run this once
// for each of its logyards.
const std::string kSelectLiveForwards = tables::kForwards.select() + " WHERE logyard_id = ? AND deleted_at = 0";
const std::string kSelectLiveSpecifications =
    tables::kSpecifications.select() + " WHERE source_id = ? AND deleted_at = 0";
const std::string kSelectLiveLogyards = tables::kLogyards.select() + " WHERE source_id = ? AND deleted_at = 0";

// Retraction: only this server's own copies.
constexpr std::string_view kRetractLogyards =
    "UPDATE shared_source_logyards SET deleted_at = ? WHERE source_id = ? AND federation_id = ?";
constexpr std::string_view kRetractHarvests =
    "UPDATE shared_source_harvests SET deleted_at = ? WHERE source_id = ? AND federation_id = ?";
// Keyed by the logyard like the select above, which is why a retraction needs the source's
// logyards handed in and cannot work from the source id alone.
constexpr std::string_view kRetractForwards =
    "UPDATE shared_source_forwards SET deleted_at = ? WHERE logyard_id = ? AND federation_id = ?";
constexpr std::string_view kRetractSpecifications =
    "UPDATE shared_source_specifications SET deleted_at = ? WHERE source_id = ? AND federation_id = ?";

// A logyard row under `fid` and `fname`: the update stamps `now`, the
// insert writes the record's times.
store::Result<void> updateLogyard(mysql::Queries& q, const L& y, std::string_view fid, std::string_view fname,
                                  std::int64_t now) {
  // Works on a copy in its stored form, so the caller's record keeps its own times. The stamp is
  // set before the values are taken from the row; set later, it would not reach the statement.
  L row = logyards::StoredForm(y);
  row.UpdatedAt = now;
  const auto values = kLogyardRefresh.values(row);
  // A row that cannot be encoded is refused here, before any statement is sent for it.
  if (!values.ok()) return std::unexpected(logyards::Unencodable());
  return kUpdateLogyard.writeTwin(q, Stamp{fid, fname}, values, y.ID);
}
store::Result<void> insertLogyard(mysql::Queries& q, const L& y, std::string_view fid, std::string_view fname,
                                  std::int64_t deleted_at) {
  L row = logyards::StoredForm(y);
  // The caller decides whether the copy starts out deleted: receiving passes the peer's own mark,
  // publishing passes 0. `updated_at` is left as the record has it.
  row.DeletedAt = deleted_at;
  const auto values = tables::kLogyards.values(row);
  if (!values.ok()) return std::unexpected(logyards::Unencodable());
  auto r = kInsertLogyard.writeTwin(q, Stamp{fid, fname}, values);
  // A duplicate key error goes back just as it came, so that the caller can still recognise that
  // another writer inserted the row first. Other errors get a prefix that names the step and keep
  // their code.
  if (!r && !r.error().isDuplicateEntry())
    return std::unexpected(store::Error{"error inserting logyard: " + r.error().message, r.error().code});
  return r;
}

store::Result<void> updateSpecification(mysql::Queries& q, const domain::SourceSpecification& s, std::string_view fid,
                                        std::string_view fname) {
  // The prefix says which mirror failed, since one publication writes several tables in a row. The
  // insert below hands its error on without one.
  return writtenOr(kUpdateSpecification.writeTwin(q, Stamp{fid, fname}, kSpecificationRefresh.values(s), s.ID),
                   "failed to update specifications in shared specifications: ");
}
store::Result<void> insertSpecification(mysql::Queries& q, const domain::SourceSpecification& s, std::string_view fid,
                                        std::string_view fname) {
  return kInsertSpecification.writeTwin(q, Stamp{fid, fname}, tables::kSpecifications.values(s));
}
store::Result<void> updateForward(mysql::Queries& q, const domain::SourceForwards& f, std::string_view fid,
                                  std::string_view fname) {
  return writtenOr(kUpdateForward.writeTwin(q, Stamp{fid, fname}, kForwardRefresh.values(f), f.ID),
                   "failed to update forward in shared forwards: ");
}
store::Result<void> insertForward(mysql::Queries& q, const domain::SourceForwards& f, std::string_view fid,
                                  std::string_view fname) {
  return kInsertForward.writeTwin(q, Stamp{fid, fname}, tables::kForwards.values(f));
}
store::Result<void> updateHarvest(mysql::Queries& q, const domain::SourceHarvests& h, std::string_view fid,
                                  std::string_view fname) {
  // Both keys follow the refreshed values, id before source id, because the statement's condition
  // asks for them in that order.
  return kUpdateHarvest.writeTwin(q, Stamp{fid, fname}, kHarvestRefresh.values(h), h.ID, h.SourceID);
}
store::Result<void> insertHarvest(mysql::Queries& q, const domain::SourceHarvests& h, std::string_view fid,
                                  std::string_view fname) {
  return kInsertHarvest.writeTwin(q, Stamp{fid, fname}, tables::kHarvests.values(h));
}

// For records that carry the federation they came from. The result is a view into the row and must
// not outlive it.
template <class Row>
std::string_view ownStamp(const Row& r) {
  return r.FederationID;
}

// Publishes `rows` under `home`: the existence test's outcome on standard
// error, then the update or the insert.
template <class Rows, class Update, class Insert>
store::Result<void> publish(mysql::Queries& q, const Rows& rows, std::string_view count, const domain::Federation& home,
                            Update update, Insert insert) {
  // The home federation's id is used for the test as well as for the write, whatever federation id
  // the rows themselves carry. The two must agree: a test under another id would miss the existing
  // copy and send the row to the insert. This is also why the writers take the id and name as
  // arguments and do not read them from the row.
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
  // The federation id comes from each row, so one call may hold the sources of several
  // federations. The existence test, the update and the insert all use that same id.
  return upsertMirror(
      q, rows, d::kCountSource, d::ownStamp<domain::Source>,
      [](mysql::Queries& t, const domain::Source& s) {
        return written(t.exec(d::kUpdateSource, d::kSourceRefresh.values(s), s.ID, s.FederationID));
      },
      [](mysql::Queries& t, const domain::Source& s) {
        return written(t.exec(d::kInsertSource, tables::kSharedSources.values(s)));
      });
}

store::Result<void> UpdateFederationLogyards(mysql::Queries& q, const std::vector<domain::SourceLogyard>& rows,
                                             std::string_view fname) {
  // Read once, so that all logyards updated by this call share one time. The update stores this
  // server's time and the insert the peer's: a logyard changed at 500 and received at 900 is
  // stored with 900 if its copy was known, and with 500 if it is new.
  const std::int64_t now = unixNow();
  return upsertMirror(
      q, rows, d::kCountLogyard, d::ownStamp<domain::SourceLogyard>,
      [&](mysql::Queries& t, const domain::SourceLogyard& y) {
        // The id comes from the row but the name from the caller, so the name passed must belong
        // to the federation of the rows.
        return d::updateLogyard(t, y, y.FederationID, fname, now);
      },
      // A logyard first received already deleted is stored deleted.
      [&](mysql::Queries& t, const domain::SourceLogyard& y) {
        return d::insertLogyard(t, y, y.FederationID, fname, y.DeletedAt);
      });
}

store::Result<void> UpdateFederationSpecifications(mysql::Queries& q,
                                                   const std::vector<domain::SourceSpecification>& rows) {
  // Here the row brings both halves of the stamp, id and name. Forwards and harvests below work
  // the same way, so their records must have both filled in before the call.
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
  // Permits are stamped with the caller's federation, not with anything they carry, so one call
  // must hold the rows of a single peer. The licenses, certificates, types and codes below follow
  // the same rule. The lambdas capture the two views by reference, which holds because they are
  // used up within this call.
  return upsertMirror(
      q, rows, d::kCountPermit, [&](const domain::SourcePermit&) { return fid; },
      [&](mysql::Queries& t, const domain::SourcePermit& p) {
        return d::kUpdatePermit.writeTwin(t, Stamp{fid, fname}, d::kPermitRefresh.values(p), p.ID, p.SourceID);
      },
      [&](mysql::Queries& t, const domain::SourcePermit& p) {
        return d::kInsertPermit.writeTwin(t, Stamp{fid, fname}, tables::kPermits.values(p));
      });
}

store::Result<void> UpdateFederationLicenses(mysql::Queries& q, const std::vector<domain::SourceLicense>& rows,
                                             std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, rows, d::kCountLicense, [&](const domain::SourceLicense&) { return fid; },
      [&](mysql::Queries& t, const domain::SourceLicense& l) {
        return d::kUpdateLicense.writeTwin(t, Stamp{fid, fname}, d::kLicenseRefresh.values(l), l.ID, l.SourceID);
      },
      [&](mysql::Queries& t, const domain::SourceLicense& l) {
        return d::kInsertLicense.writeTwin(t, Stamp{fid, fname}, tables::kLicenses.values(l));
      });
}

store::Result<void> UpdateFederationSourceCertificates(mysql::Queries& q,
                                                       const std::vector<domain::SourceCertificate>& rows,
                                                       std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, rows, d::kCountSourceCertificate, [&](const domain::SourceCertificate&) { return fid; },
      [&](mysql::Queries& t, const domain::SourceCertificate& c) {
        // The deletion mark is bound as the single value, followed by the id. Any other change in
        // the received certificate is not taken into a copy that exists already.
        return d::kUpdateSourceCertificate.writeTwin(t, Stamp{fid, fname}, c.DeletedAt, c.ID);
      },
      [&](mysql::Queries& t, const domain::SourceCertificate& c) {
        return d::kInsertSourceCertificate.writeTwin(t, Stamp{fid, fname}, tables::kSourceCertificates.values(c));
      });
}

store::Result<void> UpdateFederationSharedSourceTypes(mysql::Queries& q, const std::vector<domain::SourceType>& rows,
                                                      std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, rows, d::kCountSourceType, [&](const domain::SourceType&) { return fid; },
      [&](mysql::Queries& t, const domain::SourceType& s) {
        // The refreshed values come from the narrow column list, while the insert below needs the
        // table's full list. The values must be taken from the same list the statement was built
        // from, or the placeholders no longer line up.
        return d::kUpdateSourceType.writeTwin(t, Stamp{fid, fname}, d::kSourceTypeRefresh.values(s), s.ID);
      },
      [&](mysql::Queries& t, const domain::SourceType& s) {
        return d::kInsertSourceType.writeTwin(t, Stamp{fid, fname}, tables::kSourceTypes.values(s));
      });
}

store::Result<void> UpdateFederationSourceEudr(mysql::Queries& q, const std::vector<domain::Eudr>& rows,
                                               std::string_view fid, std::string_view fname) {
  // The test does not look at `deleted_at`, so a code stored as deleted still counts as known. It
  // is updated in place, and no second row is tried under the same id.
  return upsertMirror(
      q, rows, d::kCountEudr, [&](const domain::Eudr&) { return fid; },
      [&](mysql::Queries& t, const domain::Eudr& e) {
        return writtenOr(d::kUpdateEudr.writeTwin(t, Stamp{fid, fname}, d::kEudrRefresh.values(e), e.ID),
                         "failed to update source_eudr_codes: ");
      },
      [&](mysql::Queries& t, const domain::Eudr& e) {
        return d::kInsertEudr.writeTwin(t, Stamp{fid, fname}, tables::kSourceEudrCodes.values(e));
      });
}

store::Result<void> TouchFederationLogyardsName(mysql::Pool& db, std::string_view fid, std::string_view fname) {
  // Run as one publication, so the originals and the copies get the same `now`. The order of the
  // two statements is free: the first finds its rows by the copies' federation id, which the
  // second does not change.
  return Publish(db, [&](mysql::Tx& tx, std::int64_t now) -> store::Result<void> {
    if (auto r = tx.exec(d::kTouchOwnLogyards, now, fid); !r) return std::unexpected(r.error());
    if (auto r = tx.exec(d::kRenameLogyardCopies, fname, now, fid); !r) return std::unexpected(r.error());
    return {};
  });
}

// Rows come back deleted or not, and the caller has to read the mark. With `since` 200, a code
// updated at 150 and deleted at 210 is returned as deleted; with `since` 0 all codes of the source
// are returned.
store::Result<std::vector<domain::Eudr>> GetFederationSourceEudrForSync(mysql::Queries& q, std::string_view source_id,
                                                                        std::int64_t since) {
  // Every row changed, whatever its number: a partner's copy holds each
  // code as this server does (a deletion is never hidden behind a live code
  // of the same number, nor a second code of one number left out), so its
  // declared volume is this server's.
  return q.query(tables::kSourceEudrCodes.columns(), d::kSelectSourceEudrForSync, source_id, since, since, since);
}

// ---- Publication

store::Result<bool> LockSourcePublication(mysql::Tx& tx, std::string_view source_id) {
  // Locks the source's row until the transaction ends, so another publication that takes the same
  // lock waits, and the flag cannot change under this one.
  auto shared = tx.optional<bool>(d::kLockSource, source_id);
  if (!shared) return std::unexpected(shared.error());
  // The outer result is a failed query, the inner one a missing row. A source that does not exist
  // therefore reads as not shared and is no error, and there is then no source row to hold on to.
  return shared->value_or(false);
}

// Opens the publication first, because the row lock needs its transaction to live in. On success
// the open transaction is handed to the caller, who holds the lock and must commit. If the lock
// cannot be taken, the function returns without committing.
store::Result<LockedSource> BeginUnderSource(mysql::Pool& db, std::string_view source_id) {
  auto pub = Publishing::Begin(db);
  if (!pub) return std::unexpected(pub.error());
  auto shared = LockSourcePublication(pub->tx(), source_id);
  if (!shared) return std::unexpected(shared.error());
  // The flag was read under the lock, so it stays true to the row as long as the caller keeps the
  // transaction open. The publication is moved, not copied: ownership of the transaction goes with
  // it.
  return LockedSource{std::move(*pub), *shared};
}

// Copies the source's live rows into the mirrors in four steps: logyards, harvests, forwards,
// specifications. The first error ends it and leaves the earlier steps written, so it relies on
// the caller's transaction to take them back. It does not look at the shared flag itself; that is
// for the caller to check, under the source's lock.
store::Result<void> AddSharedSourceData(mysql::Queries& q, std::string_view source_id, const domain::Federation& home,
                                        std::int64_t now) {
  // Each row as its copy goes out: stamped now.
  auto restamped = [now](auto rows) {
    // Takes the rows by value and returns the stamped ones, so a list passed as it is stays
    // unchanged, and one that is moved in is used up.
    for (auto& r : rows) r.UpdatedAt = now;
    return rows;
  };
  auto logyards = q.query(tables::kLogyards.columns(), d::kSelectLiveLogyards, source_id);
  if (!logyards) return std::unexpected(logyards.error());
  // The logyards are copied here and not moved as the later lists are, because their ids are
  // needed again to find the forwards.
  if (auto r = d::publish(
          q, restamped(*logyards), d::kCountLogyard, home,
          [&](mysql::Queries& t, const domain::SourceLogyard& y, std::string_view fid, std::string_view fname) {
            return d::updateLogyard(t, y, fid, fname, now);
          },
          [&](mysql::Queries& t, const domain::SourceLogyard& y, std::string_view fid, std::string_view fname) {
            // Only live logyards were selected, so a new copy starts live.
            return d::insertLogyard(t, y, fid, fname, 0);
          });
      !r) {
    return r;
  }

  auto harvests = q.query(tables::kHarvests.columns(), d::kSelectLiveHarvests, source_id);
  if (!harvests) return std::unexpected(harvests.error());
  // A copy retracted earlier still counts as existing, and the update takes over the original's
  // `deleted_at` of 0. So a harvest retracted at 700 and shared again at 900 ends up live with
  // `updated_at` 900, in the same row.
  if (auto r =
          d::publish(q, restamped(std::move(*harvests)), d::kCountHarvest, home, d::updateHarvest, d::insertHarvest);
      !r)
    return r;

  // Gathers the forwards of all logyards before publishing them in one go: two logyards with three
  // and two live forwards give five rows. A source without live logyards leaves the list empty and
  // publishes no forwards.
  std::vector<domain::SourceForwards> forwards;
  for (const auto& y : *logyards) {
    auto at = q.query(tables::kForwards.columns(), d::kSelectLiveForwards, y.ID);
    if (!at) return std::unexpected(at.error());
    forwards.insert(forwards.end(), at->begin(), at->end());
  }
  if (auto r =
          d::publish(q, restamped(std::move(forwards)), d::kCountForward, home, d::updateForward, d::insertForward);
      !r)
    return r;

  // Selected by the source and not by logyard, so specifications are published even when the
  // source has no live logyard.
  auto specifications = q.query(tables::kSpecifications.columns(), d::kSelectLiveSpecifications, source_id);
  if (!specifications) return std::unexpected(specifications.error());
  return d::publish(q, restamped(std::move(*specifications)), d::kCountSpecification, home, d::updateSpecification,
                    d::insertSpecification);
}

// Marks the copies deleted and keeps the rows, so that a later publication can revive them. The
// federation id in each statement keeps the peers' rows out of it.
store::Result<void> RetractSharedSourceData(mysql::Queries& q, std::string_view source_id,
                                            const std::vector<domain::SourceLogyard>& logyards,
                                            std::string_view own_federation_id, std::int64_t now) {
  // Without a federation id of its own this server has no copies.
  if (own_federation_id.empty()) return {};
  // No statement here asks whether a copy is live, so one deleted before gets the new time as
  // well.
  if (auto r = q.exec(d::kRetractLogyards, now, source_id, own_federation_id); !r) return std::unexpected(r.error());
  if (auto r = q.exec(d::kRetractHarvests, now, source_id, own_federation_id); !r) return std::unexpected(r.error());
  // Reaches the forwards through the list handed in. A logyard missing from that list keeps its
  // forward copies live although its own copy is retracted above, so the caller has to pass all
  // logyards of the source.
  for (const auto& y : logyards) {
    if (auto r = q.exec(d::kRetractForwards, now, y.ID, own_federation_id); !r) return std::unexpected(r.error());
  }
  if (auto r = q.exec(d::kRetractSpecifications, now, source_id, own_federation_id); !r)
    return std::unexpected(r.error());
  return {};
}

store::Result<void> DeleteSharedSourceData(mysql::Pool& db, std::string_view source_id,
                                           const std::vector<domain::SourceLogyard>& logyards,
                                           std::string_view own_federation_id) {
  // Tested here too, before a transaction is opened: without an id there is nothing to retract,
  // and the source's row need not be locked.
  if (own_federation_id.empty()) return {};
  // The lock keeps this apart from another publication of the same source that takes it. The
  // shared flag that comes with it is not consulted: the copies are retracted either way.
  auto locked = BeginUnderSource(db, source_id);
  if (!locked) return std::unexpected(locked.error());
  // All the marks carry the publication's stamp. An error returns before the commit, so a
  // half-done retraction is not committed.
  if (auto r = RetractSharedSourceData(locked->tx(), source_id, logyards, own_federation_id, locked->stamp()); !r)
    return r;
  return locked->commit();
}

store::Result<std::vector<domain::Source>> GetSharedSources(mysql::Queries& q, std::string_view federation_id,
                                                            std::int64_t since) {
  // The time is bound three times: for the test on a full pull, for the update time and for the
  // deletion time. An unknown federation gives an empty list, not an error.
  return q.query(d::kSharedSourceColumns, d::kSelectSharedSources, federation_id, since, since, since);
}

}  // namespace vd::sqlstore::federation_sources
