// sourceRepository: forest sources and what hangs off them: their published
// copies, logger links, logyards (sqlstore/logyards.cpp), seasons and types,
// certificate links, and the payment methods (sqlstore/classifiers.cpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "store/sqlstore/classifiers.hpp"
#include "store/sqlstore/eudr.hpp"
#include "store/sqlstore/federation_sources.hpp"
#include "store/sqlstore/harvesters.hpp"
#include "store/sqlstore/harvests.hpp"
#include "store/sqlstore/id_lists.hpp"
#include "store/sqlstore/logyards.hpp"
#include "store/sqlstore/mirror.hpp"
#include "store/sqlstore/peer_client_exports.hpp"
#include "store/sqlstore/peer_exports.hpp"
#include "store/sqlstore/permits.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/specifications.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace detail_source {

using S = domain::Source;
using C = domain::Certificate;

// ---- sources and their copies
using tables::kSharedSources;
using tables::kSources;
// Rows of `sources` fill a source without stamp and logger; those of
// `shared_sources` one with its stamp instead of the shared flag.
constexpr auto kSourceRow = kSources.columns();
// Goes with kSelectLiveSourcesWithLogger, which lists the columns of kSources and then the logger.
// Neither table description has a logger column of its own, so a change of the order in one of the
// two has to be made in the other as well.
constexpr auto kSourcesWithLogger = kSources.with(&S::Logger);
constexpr auto kSourceRowWithLogger = kSourcesWithLogger.columns();
constexpr auto kSourceCopyRow = kSharedSources.columns();

// The values bound to these two inserts have to come from the same table description as the
// statement: kSources.values for the row, kSharedSources.values for the copy. The two sets of
// columns differ.
const std::string kInsertSource = kSources.insert();
const std::string kInsertSourceCopy = kSharedSources.insert();
// The logger is the client of the first live logger row the database finds.
const std::string kSelectLiveSourcesWithLogger =
    "SELECT " + kSources.list("s") +
    ", COALESCE((SELECT l.client_id FROM source_loggers l WHERE l.source_id = s.id AND l.deleted_at = 0 LIMIT 1), "
    "'') FROM sources s WHERE s.deleted_at = 0";
// Only live rows count. GetSourceByID therefore goes on to the copies for a source that is deleted
// here just as it does for one that was never here.
const std::string kSelectLiveSource = kSources.select() + " WHERE id = ? AND deleted_at = 0";
// Copies are kept per id and federation, so one id can have several live rows. LIMIT 1 takes one
// of them, and without an ORDER BY the choice is the database's.
const std::string kSelectLiveSourceCopy = kSharedSources.select() + " WHERE id = ? AND deleted_at = 0 LIMIT 1";
// Both heads stop inside the open parenthesis of IN. The list of ids and a tail that closes it
// follow in id_lists::readByIds, so neither head is a whole statement.
const std::string kSelectLiveSourcesByIDsHead = kSources.select() + " WHERE deleted_at = 0 AND id IN (";
const std::string kSelectLiveSourceCopiesByIDsHead = kSharedSources.select() + " WHERE deleted_at = 0 AND id IN (";
// Closes the IN list of the copies and settles the order of rows that share an id: they come by
// federation_id, so repeated reads of the same data see them in the same order. Own sources need
// no such tail and are closed with a plain parenthesis.
constexpr std::string_view kByKeyTail = ") ORDER BY id, federation_id";
// There is no test of deleted_at: a deleted source still answers the flag it was last stored with.
constexpr std::string_view kSelectSourceShared = "SELECT shared FROM sources WHERE id = ?";
// An edit can't move a row to another id or change its deletion. Every other column of kSources is
// written, created_at among them, which is why UpdateSource has to fill the creation time before
// it binds the values.
constexpr auto kSourceEdit = kSources.without(&S::ID, &S::DeletedAt);
const std::string kUpdateSource = kSourceEdit.update() + " WHERE id = ?";
// The live source's row lock (federation_sources::LockSourcePublication) with
// the stored flag and creation time; a deleted source gives no row.
constexpr std::string_view kLockSource =
    "SELECT shared, created_at FROM sources WHERE id = ? AND deleted_at = 0 FOR UPDATE";
// Read by UpdateSource when a source stops being shared, to tell the retraction which logyards it
// concerns. Logyards already deleted are left out.
const std::string kSelectLiveLogyardsOfSource = tables::kLogyards.select() + " WHERE source_id = ? AND deleted_at = 0";
// Hidden copies count too. That lets UpdateSource revive a copy hidden earlier instead of
// inserting a second row for the same source and federation.
constexpr std::string_view kCountSourceCopy = "SELECT COUNT(*) FROM shared_sources WHERE id = ? AND federation_id = ?";
// Shows this server's copy again (deleted_at 0).
constexpr auto kSourceCopyRefresh = kSharedSources.without(&S::ID, &S::FederationID);
// Since deleted_at is among the columns set here, the DeletedAt of the bound source decides
// whether the copy shows. The id and the federation id only pick the row, and are bound after all
// the values.
const std::string kUpdateSourceCopy = kSourceCopyRefresh.update() + " WHERE id = ? AND federation_id = ?";
// One description serves two tables: writeOwn marks the row of the source, writeTwin its copy,
// where the federation has to match as well. Copies of the same id under other federations stay as
// they are.
const TwinWrite kSoftDeleteSource =
    TwinWrite::update(kSources.name(), "deleted_at = ?", "id = ?", TwinWrite::kMatchesFederation);
// Every row ever made for the source counts, deleted ones too.
constexpr std::string_view kCountSourceUses =
    "SELECT (SELECT COUNT(*) FROM source_certificates WHERE source_id = ?) + "
    "(SELECT COUNT(*) FROM source_harvesters WHERE source_id = ?) + "
    "(SELECT COUNT(*) FROM source_harvests WHERE source_id = ?) + "
    "(SELECT COUNT(*) FROM source_specifications WHERE source_id = ?) + "
    "(SELECT COUNT(*) FROM source_logyards WHERE source_id = ?)";

// ---- logger links and the copies of the source's logyards
constexpr std::string_view kInsertLogger =
    "INSERT INTO source_loggers (id, source_id, client_id, created_at, updated_at, deleted_at) "
    "VALUES (?, ?, ?, ?, ?, 0)";
// Deleted links are pointed at the new client along with live ones, as only the source is tested.
// A source without any link gets none from this: rows come from kInsertLogger.
constexpr std::string_view kPointLoggers = "UPDATE source_loggers SET client_id = ? WHERE source_id = ?";
// Links deleted earlier are stamped again with the new time, because the statement doesn't ask for
// live ones.
constexpr std::string_view kSoftDeleteLoggers = "UPDATE source_loggers SET deleted_at = ? WHERE source_id = ?";
// A source that isn't shared, or whose copy is hidden, has no row to match; the statement then
// changes nothing and is no error.
constexpr std::string_view kTouchSourceCopy =
    "UPDATE shared_sources SET updated_at = ? WHERE id = ? AND deleted_at = 0";
// Copies of deleted logyards stay deleted when the source is shown again; the
// others show with the switch's stamp, which every partner's next pull asks for.
constexpr std::string_view kShowLogyardCopies =
    "UPDATE shared_source_logyards SET deleted_at = 0, updated_at = ? WHERE source_id = ? AND federation_id = ? AND "
    "id IN (SELECT id FROM source_logyards WHERE source_id = ? AND deleted_at = 0)";
// Only deleted_at moves, for all copies of the source under the one federation. Showing them again
// works from the logyards' own rows, so it doesn't matter that this forgets which copies were
// hidden before.
constexpr std::string_view kHideLogyardCopies =
    "UPDATE shared_source_logyards SET deleted_at = ? WHERE source_id = ? AND federation_id = ?";

// ---- seasons and types
constexpr auto kSeasons = mysql::Table<domain::SourceSeason>::of("source_seasons");
// Seasons have one table and no shared twin, unlike the types below.
const std::string kInsertSeason = kSeasons.insert();
const std::string kSelectLiveSeasons = kSeasons.select() + " WHERE deleted_at = 0";
constexpr std::string_view kRenameSeason = "UPDATE source_seasons SET name = ?, updated_at = ? WHERE id = ?";
// Deleted sources count too. The season's row is really removed by the next statement, and a
// source that is only marked deleted would be left naming a season that no longer exists.
constexpr std::string_view kCountSourcesOfSeason = "SELECT COUNT(*) FROM sources WHERE season_type_id = ?";
// A true DELETE, where types are only marked. No deletion time remains of a season.
constexpr std::string_view kDeleteSeason = "DELETE FROM source_seasons WHERE id = ?";

using tables::kSourceTypes;
// The partners' types sit in a table of their own, described from kSourceTypes so that the columns
// the two tables share are written down once.
constexpr auto kSharedSourceTypes = twinTable(kSourceTypes, "shared_source_types");
constexpr auto kOwnTypeRow = kSourceTypes.columns();
const std::string kInsertType = kSourceTypes.insert();
const std::string kSelectLiveTypes = kSourceTypes.select() + " WHERE deleted_at = 0";
// Deleted types are included here and in the partners' select below. GetSharedTypes joins the two,
// so a type that has since been deleted is still found in its answer, while GetTypes offers live
// ones only.
const std::string kSelectAllTypes = kSourceTypes.select();
const std::string kSelectAllPartnerTypes = kSharedSourceTypes.select();
constexpr std::string_view kRenameType = "UPDATE source_types SET name = ?, updated_at = ? WHERE id = ?";
// As with seasons, a deleted source that names the type still blocks its deletion.
constexpr std::string_view kCountSourcesOfType = "SELECT COUNT(*) FROM sources WHERE source_type_id = ?";
// Moves updated_at together with deleted_at, so the deletion also counts as a change of the row.
// The test for a live row makes a second deletion match nothing, and DeleteType reads that from
// the affected count.
constexpr std::string_view kSoftDeleteType =
    "UPDATE source_types SET updated_at = ?, deleted_at = ? WHERE id = ? AND deleted_at = 0";

// ---- certificate links
constexpr auto kCertificateRow = tables::kCompanyCerts.columns();
constexpr auto kStampedCertificateRow = tables::kSharedCompanyCerts.columns();
const std::string kInsertSourceCertificate = tables::kSourceCertificates.insert();
// Both ends must be live: a deleted link hides the certificate from this source, and a deleted
// certificate disappears from every source linked to it without its links being touched.
const std::string kSelectLinkedCertificates =
    "SELECT " + tables::kCompanyCerts.list("c") +
    " FROM source_certificates l JOIN company_certificates c ON c.id = l.cert_id "
    "WHERE l.source_id = ? AND l.deleted_at = 0 AND c.deleted_at = 0";
// The partners' counterpart of the select above, with both the link and the certificate taken from
// the shared tables and both required to be live.
const std::string kSelectLiveLinkedPartnerCertificates =
    "SELECT " + tables::kSharedCompanyCerts.list("c") +
    " FROM shared_source_certificates l JOIN shared_company_certificates c ON c.id = l.cert_id "
    "WHERE l.source_id = ? AND l.deleted_at = 0 AND c.deleted_at = 0";
// The link's own deletion is not looked at.
const std::string kSelectLinkedPartnerCertificates =
    "SELECT " + tables::kCompanyCerts.list("c") +
    " FROM shared_source_certificates l JOIN shared_company_certificates c ON c.id = l.cert_id "
    "WHERE l.source_id = ? AND c.deleted_at = 0";
// Every server's copy of the link goes with it.
const TwinWrite kSoftDeleteSourceCertificates =
    TwinWrite::same("UPDATE {}source_certificates SET deleted_at = ? WHERE cert_id = ? AND source_id = ?");

// Code 0 marks an answer decided here. Where a refusal stands in for a failed statement, as in
// DeleteSource and DeleteSeason, the database's own message and code are dropped.
store::Error refusal(std::string_view text) { return store::Error{std::string(text), 0}; }

// The cause's code is kept, so a caller that tells errors apart by code still can. With the prefix
// "error committing transaction: " and a cause of message "lost" and code 7, the result reads
// "error committing transaction: lost", still with code 7.
store::Error prefixed(std::string_view prefix, const store::Error& cause) {
  return store::Error{std::string(prefix) + cause.message, cause.code};
}

// A source as its copy holds it under this server's stamp.
domain::Source stamped(const domain::Source& s, const domain::Federation& home) {
  // Works on a copy, so the caller's source keeps its own federation fields. CreateSource depends
  // on this: it stamps for the insert and then answers the unstamped source.
  domain::Source copy = s;
  copy.FederationID = home.ID;
  copy.FederationName = home.Name;
  return copy;
}

// A new season or type: a new id, the name, created and updated now; the
// statement inserts the row of `table`.
template <class R>
store::Result<R> insertNamed(mysql::Pool& db, std::string_view statement, const mysql::Table<R>& table,
                             std::string_view name) {
  // The statement and the table have to describe the same columns, since table.values supplies
  // what the statement binds. The time comes from PublishAlone, and one value fills both
  // created_at and updated_at, so a row that was never renamed has the two equal.
  return PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) -> store::Result<R> {
    R row;
    row.ID = utils::NewID();
    row.Name = name;
    row.CreatedAt = row.UpdatedAt = now;
    if (auto r = tx.exec(statement, table.values(row)); !r) return std::unexpected(r.error());
    // The answer is the row as it was bound; nothing is read back.
    return row;
  });
}

// Renames the row of the record's id; answers its id, name and created_at
// with updated_at now.
template <class R>
store::Result<R> renamed(mysql::Pool& db, std::string_view statement, const R& record) {
  // Only name and updated_at are stored. CreatedAt is handed back as the caller gave it and is not
  // compared with the row. Fields of the record beyond these four don't reach the answer, which
  // starts from an empty R.
  return PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) -> store::Result<R> {
    R out;
    out.ID = record.ID;
    out.Name = record.Name;
    out.CreatedAt = record.CreatedAt;
    out.UpdatedAt = now;
    // Fixes the order of parameters for every rename statement: name, time, id. kRenameSeason and
    // kRenameType both follow it.
    if (auto r = tx.exec(statement, out.Name, out.UpdatedAt, out.ID); !r) return std::unexpected(r.error());
    return out;
  });
}

// Refuses with `in_use` while the count of sources naming the id is above 0.
store::Result<void> refuseWhileNamed(mysql::Pool& db, std::string_view count, std::string_view id,
                                     std::string_view in_use) {
  // Three outcomes: a failed count gives the database's error, a count above 0 gives the caller's
  // refusal text, and 0 gives success. A count of 1 is already enough to refuse. Callers return a
  // failure unchanged, so the refusal reaches the user in the caller's words.
  auto uses = db.scalar<std::int64_t>(count, id);
  if (!uses) return std::unexpected(uses.error());
  if (*uses > 0) return std::unexpected(refusal(in_use));
  return {};
}

// Implements the store interface over one shared pool. Sources, seasons, types and certificate
// links are worked out here; the other groups hand their arguments to the functions of their own
// namespace. Reads here go straight to the pool. Writes that need several statements run in one
// transaction under one time stamp, and those that depend on a source's rows first take that
// source's lock. Rows received from partners go through ReceiveMirror.
class sourceRepository final : public store::SourceStore {
 public:
  // Shares ownership of the pool, so it lives at least as long as the repository. The pointer must
  // not be null: the methods dereference it without a test.
  explicit sourceRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  // ---- Payment methods (sqlstore/classifiers.cpp)

  store::Result<domain::SourcePayment> CreatePaymentMethod(std::string_view name) override {
    return classifiers::CreatePaymentMethod(*Db, name);
  }
  store::Result<std::vector<domain::SourcePayment>> GetPaymentMethods() override {
    return classifiers::GetPaymentMethods(*Db);
  }
  store::Result<void> DeletePaymentMethod(std::string_view id) override {
    return classifiers::DeletePaymentMethod(*Db, id);
  }
  store::Result<domain::SourcePayment> UpdatePaymentMethod(const domain::SourcePayment& method) override {
    return classifiers::UpdatePaymentMethod(*Db, method);
  }

  // ---- Sources

  store::Result<domain::Source> CreateSource(const domain::SourceRequest& request,
                                             const domain::Federation& home) override {
    // The request is copied field by field. Id, times and federation fields are not taken from it,
    // so a caller can't choose them; id and times are set here and the federation fields stay
    // unset in the answer.
    domain::Source s;
    // One id serves both the source and its copy. That is what lets later statements find the copy
    // by the source's id.
    s.ID = utils::NewID();
    s.Code = request.Code;
    s.Property = request.Property;
    s.CadastreNr = request.CadastreNr;
    s.SourceTypeID = request.SourceTypeID;
    s.SeasonTypeID = request.SeasonTypeID;
    s.PaymentTypeID = request.PaymentTypeID;
    s.County = request.County;
    s.Parish = request.Parish;
    s.Supplier = request.Supplier;
    s.Department = request.Department;
    s.DateFrom = request.DateFrom;
    s.DateTo = request.DateTo;
    s.Shared = request.Shared;
    // Neither insert below has a column for the logger. It is carried only into the answer; the
    // link itself is written by AddLogger.
    s.Logger = request.Logger;
    // Row and copy are written through one transaction with one time. For a shared source stamped
    // 1000, both rows get created_at and updated_at 1000; for one that isn't shared, only the
    // first insert runs, and UpdateSource makes the copy if the source is shared later.
    return Publish(*Db, [&](mysql::Tx& tx, std::int64_t now) -> store::Result<domain::Source> {
      s.CreatedAt = s.UpdatedAt = now;
      if (auto r = tx.exec(kInsertSource, kSources.values(s)); !r) return std::unexpected(r.error());
      if (s.Shared) {
        // The stamp goes into the copy alone; `s` stays without it for the answer.
        if (auto r = tx.exec(kInsertSourceCopy, kSharedSources.values(stamped(s, home))); !r) {
          return std::unexpected(r.error());
        }
      }
      return s;
    });
  }

  store::Result<std::vector<domain::Source>> GetSources() override {
    // Own live sources only, without partners' copies. A source with no live logger link still
    // comes back, with an empty logger, because the logger is a subselect and not a join that
    // would drop the row.
    return Db->query(kSourceRowWithLogger, kSelectLiveSourcesWithLogger);
  }

  store::Result<domain::Source> GetSourceByID(std::string_view id) override {
    // Having no own row is an ordinary result here, so it is asked for as an optional; only a
    // failed query ends the search.
    auto own = Db->optional(kSourceRow, kSelectLiveSource, id);
    if (!own) return std::unexpected(own.error());
    // The own row wins over any copy of the same id. It carries the shared flag and no federation,
    // while a copy carries the federation and no flag, so callers can meet either shape.
    if (*own) return std::move(**own);
    // The last place to look. The result has no room for "not there", so an id unknown to both
    // tables comes back as an error.
    return Db->single(kSourceCopyRow, kSelectLiveSourceCopy, id);
  }

  store::Result<store::ByID<domain::Source>> GetSourcesByIDs(const std::vector<std::string>& ids) override {
    // Two passes fill one map: own sources first, then copies for the ids still absent. With ids
    // a, b and c, where a is an own source and b only a partner's, the first pass finds a, the
    // second asks for b and c and finds b. The answer holds a and b; that c is absent is no error,
    // and the caller has to check for it.
    store::ByID<domain::Source> out;
    auto key = [](const domain::Source& s) { return s.ID; };
    auto own = id_lists::readByIds(*Db, kSourceRow, kSelectLiveSourcesByIDsHead, ")", ids, key, out);
    if (!own) return std::unexpected(own.error());
    std::vector<std::string> rest;
    for (const auto& id : ids) {
      // Only ids the first pass didn't find are asked for again. This keeps a copy from taking the
      // place of an own source, since this server's copy of a shared source has the same id.
      if (!out.contains(id)) rest.push_back(id);
    }
    auto copies =
        id_lists::readByIds(*Db, kSourceCopyRow, kSelectLiveSourceCopiesByIDsHead, kByKeyTail, rest, key, out);
    if (!copies) return std::unexpected(copies.error());
    return out;
  }

  std::expected<domain::Source, SwitchedUpdateError> UpdateSource(const domain::Source& source,
                                                                  const domain::Federation& home,
                                                                  std::string_view own_federation_id) override {
    // Every failure leaves through here. The flag is raised only where moving the source's rows in
    // or out of sharing failed, which lets the caller tell that step from the others.
    auto failed = [](store::Error e, bool in_switch = false) {
      return std::unexpected(SwitchedUpdateError{std::move(e), in_switch});
    };
    // Both values are declared outside the block because the answer needs them after the
    // publication has ended. The creation time starts as the caller's and is replaced by the
    // stored one only when it is 0: a body with 0 and a stored 500 gives 500 in the row, the copy
    // and the answer.
    std::int64_t created_at = source.CreatedAt;
    std::int64_t now = 0;
    {
      // Everything up to the commit runs in this one transaction. Each early return leaves the
      // block before commit is reached, so a failure in a late step doesn't publish the earlier
      // ones.
      auto pub = Publishing::Begin(*Db);
      if (!pub) return failed(pub.error());
      mysql::Tx& tx = pub->tx();
      now = pub->stamp();
      // First, under the lock of the source's publication: what is switched
      // below is what the writes of the source's rows committed before it.
      auto stored = tx.optional<std::tuple<bool, std::int64_t>>(kLockSource, source.ID);
      // Two levels of failure: the query itself can fail, or it can succeed without a live row.
      // The second becomes the usual no-rows error just below.
      if (!stored) return failed(stored.error());
      // A source deleted meanwhile stays deleted, and so does its copy: the
      // flag of the body never shows it to partners again.
      if (!*stored) return failed(mysql::noRowsError());
      // A record that names no creation time keeps the stored one, in the
      // row and in the copy.
      if (created_at == 0) created_at = std::get<1>(**stored);
      domain::Source edited = source;
      edited.CreatedAt = created_at;
      edited.UpdatedAt = now;
      // Matters for the copy, not for the source. The source's update leaves deleted_at out, but
      // the refresh of the copy writes it, and 0 is what brings a hidden copy back.
      edited.DeletedAt = 0;
      // Values first and the id last, in the order of the placeholders: the SET list comes before
      // the WHERE.
      if (auto r = tx.exec(kUpdateSource, kSourceEdit.values(edited), source.ID); !r) return failed(r.error());
      // Without an own federation id there is no copy to look for, and the copies of source and
      // logyards are left alone. The switch further down is outside this test and still runs when
      // the flag changes.
      if (!own_federation_id.empty()) {
        auto copies = tx.scalar<std::int64_t>(kCountSourceCopy, source.ID, own_federation_id);
        if (!copies) return failed(copies.error());
        // The stamp comes from `home`, while the count, the refresh and the hiding go by
        // own_federation_id. The two must name the same federation, or a copy inserted here would
        // not be found by the next edit.
        const domain::Source copy = stamped(edited, home);
        store::Result<void> copied;
        // The body's flag and the number of copies choose the write. Shared with a copy, hidden or
        // not: refresh it. Shared without one: insert it. Not shared with a copy: mark it deleted.
        // Not shared and no copy: nothing to do, and `copied` keeps its initial success.
        if (source.Shared && *copies > 0) {
          copied = written(tx.exec(kUpdateSourceCopy, kSourceCopyRefresh.values(copy), source.ID, own_federation_id));
        } else if (source.Shared) {
          copied = written(tx.exec(kInsertSourceCopy, kSharedSources.values(copy)));
        } else if (*copies > 0) {
          // The copy is marked, not removed. Sharing the source again later finds a count above 0
          // and takes the refresh branch.
          copied = kSoftDeleteSource.writeTwin(tx, Stamp{own_federation_id, ""}, now, source.ID);
        }
        if (!copied) return failed(copied.error());
        // Runs at every edit, not just when the flag changes, so saving a source that is already
        // shared gives its shown logyard copies a new stamp too. The showing statement names the
        // source twice, once for the copies and once for the subselect, hence the repeated id.
        auto shown = source.Shared ? tx.exec(kShowLogyardCopies, now, source.ID, own_federation_id, source.ID)
                                   : tx.exec(kHideLogyardCopies, now, source.ID, own_federation_id);
        if (!shown) return failed(shown.error());
      }
      // The source's rows follow a change of the stored flag.
      if (std::get<0>(**stored) != source.Shared) {
        // The comparison is with the flag read under the lock, not with the copies. Stored false
        // and body true adds the rows, stored true and body false retracts them; when both are
        // equal, nothing is switched.
        store::Result<void> switched;
        if (source.Shared) {
          // Gets the running transaction and its stamp, so the added rows become visible together
          // with the source's copy and bear the same time.
          switched = federation_sources::AddSharedSourceData(tx, source.ID, home, now);
        } else {
          // The retraction needs the list of logyards, which is read inside the transaction so
          // that it agrees with the locked source. If the read fails, its error is passed on as
          // the failure of the switch.
          auto logyards = tx.query(tables::kLogyards.columns(), kSelectLiveLogyardsOfSource, source.ID);
          switched = logyards
                         ? federation_sources::RetractSharedSourceData(tx, source.ID, *logyards, own_federation_id, now)
                         : store::Result<void>(std::unexpected(logyards.error()));
        }
        // The one place that reports the error as belonging to the switch, including a failed read
        // of the logyards.
        if (!switched) return failed(switched.error(), true);
      }
      // The logger travels with the copy: in its transaction.
      if (auto r = tx.exec(kPointLoggers, source.Logger, source.ID); !r) return failed(r.error());
      // Until this succeeds nothing above is final. Its error gets a prefix but not the switch
      // mark, even if the flag was changed in this call.
      if (auto done = pub->commit(); !done) return failed(prefixed("error committing transaction: ", done.error()));
    }
    // The answer is built from the argument, not read back. The federation fields are cleared
    // because an own source carries no stamp; they belong to its copy alone.
    domain::Source out = source;
    out.CreatedAt = created_at;
    out.UpdatedAt = now;
    out.DeletedAt = 0;
    out.FederationID.clear();
    out.FederationName.clear();
    return out;
  }

  store::Result<void> DeleteSource(std::string_view id, std::string_view own_federation_id) override {
    // The lock comes first and the count second: writers of the source's rows take the same lock,
    // so none can add a use between the count and the deletion. Leaving early on any refusal skips
    // the commit at the end.
    auto locked = federation_sources::BeginUnderSource(*Db, id);
    if (!locked) return std::unexpected(locked.error());
    mysql::Tx& tx = locked->pub.tx();
    // Counted under the lock that the writes of the source's rows take too.
    auto uses = tx.scalar<std::int64_t>(kCountSourceUses, id, id, id, id, id);
    // The id is bound five times because the statement adds up five subselects. One deleted
    // certificate link and nothing else gives 1 + 0 + 0 + 0 + 0 = 1, which is enough to refuse, so
    // only a source that never had any of these rows can be deleted.
    if (!uses) return std::unexpected(uses.error());
    if (*uses > 0) return std::unexpected(refusal(store::kSourceInUse));
    // One stamp for all that follows: the source, its copy, its logger links and the logyard
    // copies share the same deletion time.
    const std::int64_t now = locked->pub.stamp();
    // The caller gets a fixed refusal instead of the database's error. The steps after this one
    // pass their errors on unchanged.
    if (auto r = kSoftDeleteSource.writeOwn(tx, now, id); !r) {
      return std::unexpected(refusal(store::kSourceBadRequest));
    }
    // As in UpdateSource, an empty federation id means there is no copy to hide, here and for the
    // logyard copies below.
    if (!own_federation_id.empty()) {
      if (auto r = kSoftDeleteSource.writeTwin(tx, Stamp{own_federation_id, ""}, now, id); !r) return r;
    }
    // Logger links are no obstacle to the deletion: the count above leaves them out, and they are
    // ended together with the source.
    if (auto r = tx.exec(kSoftDeleteLoggers, now, id); !r) return std::unexpected(r.error());
    if (!own_federation_id.empty()) {
      if (auto r = tx.exec(kHideLogyardCopies, now, id, own_federation_id); !r) return std::unexpected(r.error());
    }
    // The result of the commit is the result of the method; the deletion holds only if this
    // succeeds.
    return locked->pub.commit();
  }

  store::Result<bool> SourceShared(std::string_view id) override {
    // Tells a failed query, which is an error, from an unknown id, which answers false. Callers
    // can't tell an unknown source from one that isn't shared by this.
    auto shared = Db->optional<bool>(kSelectSourceShared, id);
    if (!shared) return std::unexpected(shared.error());
    return shared->value_or(false);
  }

  store::Result<void> AddLogger(std::string_view source_id, std::string_view client_id) override {
    // Link and touch share one transaction, so partners don't see a newer copy without the new
    // link behind it. The statement takes the time twice, for created_at and updated_at, and sets
    // deleted_at to 0 itself.
    return Publish(*Db, [&](mysql::Tx& tx, std::int64_t now) -> store::Result<void> {
      if (auto r = tx.exec(kInsertLogger, utils::NewID(), source_id, client_id, now, now); !r) {
        return std::unexpected(r.error());
      }
      // The source's copy names its logger: partners read the new one with it.
      if (auto r = tx.exec(kTouchSourceCopy, now, source_id); !r) return std::unexpected(r.error());
      return {};
    });
  }

  store::Result<void> AddSharedSourceData(std::string_view source_id, const domain::Federation& home) override {
    // The same work as the switch in UpdateSource, but as a call of its own: it has to take the
    // source's lock and commit by itself, where UpdateSource lends its running transaction.
    auto locked = federation_sources::BeginUnderSource(*Db, source_id);
    if (!locked) return std::unexpected(locked.error());
    if (auto r = federation_sources::AddSharedSourceData(locked->pub.tx(), source_id, home, locked->pub.stamp()); !r)
      return r;
    return locked->pub.commit();
  }
  store::Result<void> DeleteSharedSourceData(std::string_view source_id,
                                             const std::vector<domain::SourceLogyard>& logyards,
                                             std::string_view own_federation_id) override {
    // Receives the pool and not a transaction, and takes the logyards from the caller, whereas
    // UpdateSource reads them under its lock before retracting.
    return federation_sources::DeleteSharedSourceData(*Db, source_id, logyards, own_federation_id);
  }

  // ---- Logyards (sqlstore/logyards.cpp)

  store::Result<std::vector<domain::SourceLogyard>> GetLogyards(std::string_view source_id) override {
    return logyards::GetLogyards(*Db, source_id);
  }
  store::Result<domain::SourceLogyard> GetLogyardByID(std::string_view id) override {
    return logyards::GetLogyardByID(*Db, id);
  }
  store::Result<store::ByID<domain::SourceLogyard>> GetLogyardsByIDs(const std::vector<std::string>& ids) override {
    return logyards::GetLogyardsByIDs(*Db, ids);
  }
  store::Result<domain::SourceLogyard> UpdateLogyard(const domain::SourceLogyard& logyard,
                                                     const std::optional<domain::Federation>& home,
                                                     std::string_view own_federation_id) override {
    return logyards::UpdateLogyard(*Db, logyard, home, own_federation_id);
  }
  store::Result<std::vector<domain::Source>> GetLocalSourcesWithLogyards() override {
    return logyards::GetLocalSourcesWithLogyards(*Db);
  }

  // ---- Seasons and types

  store::Result<domain::SourceSeason> CreateSeasons(std::string_view name) override {
    // The statement and the table go in as a pair; insertNamed is the same for seasons and types
    // and learns only from these two where to write.
    return insertNamed(*Db, kInsertSeason, kSeasons, name);
  }

  store::Result<std::vector<domain::SourceSeason>> GetSeasons() override {
    return Db->query(kSeasons.columns(), kSelectLiveSeasons);
  }

  store::Result<domain::SourceSeason> UpdateSeason(const domain::SourceSeason& season) override {
    return renamed(*Db, kRenameSeason, season);
  }

  store::Result<void> DeleteSeason(std::string_view id) override {
    // A season still named by a source is refused before anything is written, and the refusal or a
    // failed count is returned as it is.
    if (auto unused = refuseWhileNamed(*Db, kCountSourcesOfSeason, id, store::kSeasonInUse); !unused) return unused;
    // Runs directly on the pool without a publication, as there is no time to store: the row is
    // gone afterwards. An id that matches no season still succeeds, unlike in DeleteType, where
    // the affected count is tested.
    if (auto r = Db->exec(kDeleteSeason, id); !r) return std::unexpected(refusal(store::kSourceBadRequest));
    return {};
  }

  store::Result<domain::SourceType> CreateType(std::string_view name) override {
    return insertNamed(*Db, kInsertType, kSourceTypes, name);
  }

  store::Result<std::vector<domain::SourceType>> GetTypes() override {
    return Db->query(kOwnTypeRow, kSelectLiveTypes);
  }

  store::Result<std::vector<domain::SourceType>> GetSharedTypes() override {
    // Partners' types come first and own ones after them, deleted ones included in both. Three
    // partner rows and two own rows give five, the own ones at positions four and five. Nothing is
    // merged, so an id present in both tables appears twice.
    auto all = Db->query(kSharedSourceTypes.columns(), kSelectAllPartnerTypes);
    if (!all) return std::unexpected(all.error());
    auto own = Db->query(kOwnTypeRow, kSelectAllTypes);
    if (!own) return std::unexpected(own.error());
    // The own rows are moved over, not copied; `own` isn't used afterwards.
    all->insert(all->end(), std::make_move_iterator(own->begin()), std::make_move_iterator(own->end()));
    return all;
  }

  store::Result<domain::SourceType> UpdateType(const domain::SourceType& type) override {
    return renamed(*Db, kRenameType, type);
  }

  store::Result<void> DeleteType(std::string_view id) override {
    // The count runs on the pool before the publication starts, so a type in use is refused
    // without a transaction being opened.
    if (auto unused = refuseWhileNamed(*Db, kCountSourcesOfType, id, store::kTypeInUse); !unused) return unused;
    return PublishAlone(*Db, [&](mysql::Queries& tx, std::int64_t now) -> store::Result<void> {
      // The time is bound twice, for updated_at and deleted_at, which end up equal.
      auto r = tx.exec(kSoftDeleteType, now, now, id);
      if (!r) return std::unexpected(refusal(store::kSourceBadRequest));
      // A matching row is live and gets a new deleted_at, so it always counts as changed. An
      // affected count of 0 therefore means that the id is unknown or that the type was already
      // deleted; both give the same refusal.
      if (r->affected == 0) return std::unexpected(refusal(store::kTypeNotFound));
      return {};
    });
  }

  // ---- Certificate links

  store::Result<void> CreateSourceCertificate(std::string_view source_id, std::string_view cert_id) override {
    // Writes this server's link only. Nothing here looks for an earlier link between the two ids;
    // DeleteSourceCertificate matches by source and certificate, not by link id, and so ends all
    // rows of the pair at once.
    return PublishAlone(*Db, [&](mysql::Queries& tx, std::int64_t now) -> store::Result<void> {
      domain::SourceCertificate link;
      link.ID = utils::NewID();
      link.SourceID = source_id;
      link.CertificateID = cert_id;
      link.CreatedAt = link.UpdatedAt = now;
      if (auto r = tx.exec(kInsertSourceCertificate, tables::kSourceCertificates.values(link)); !r) {
        return std::unexpected(r.error());
      }
      return {};
    });
  }

  store::Result<std::vector<domain::Certificate>> GetSourceCertificates(std::string_view source_id) override {
    // Answers the certificates themselves, without the ids of the links. That is why removing a
    // link takes the source and the certificate id.
    return Db->query(kCertificateRow, kSelectLinkedCertificates, source_id);
  }

  store::Result<std::vector<domain::Certificate>> GetSharedSourceCertificates(std::string_view source_id) override {
    // Reads the stamped shape, so each certificate also carries what the shared table adds to an
    // own one.
    return Db->query(kStampedCertificateRow, kSelectLiveLinkedPartnerCertificates, source_id);
  }

  store::Result<std::vector<domain::Certificate>> GetFederationSourceCertificates(std::string_view source_id) override {
    // Reads the shared tables too, but in the shape of an own certificate, and includes
    // certificates whose link has been deleted. Use GetSharedSourceCertificates where the link has
    // to be live.
    return Db->query(kCertificateRow, kSelectLinkedPartnerCertificates, source_id);
  }

  store::Result<void> DeleteSourceCertificate(std::string_view source_id, std::string_view cert_id) override {
    // Opened by hand and not through PublishAlone, so that each step can put its own text before
    // the error. A publication that can't begin is reported with the same text as one that can't
    // commit.
    auto pub = Publishing::Begin(*Db);
    if (!pub) return std::unexpected(prefixed(store::kSourceCertificatesNotCommitted, pub.error()));
    mysql::Tx& tx = pub->tx();
    const std::int64_t now = pub->stamp();
    // The certificate is bound before the source, the reverse of this method's parameters. Both
    // are strings, so a swap would compile and simply match no link.
    if (auto r = kSoftDeleteSourceCertificates.writeOwn(tx, now, cert_id, source_id); !r) {
      return std::unexpected(prefixed(store::kSourceCertificatesNotUpdated, r.error()));
    }
    // The stamp is left empty because the statement has no federation condition: the copies are
    // found by certificate and source alone. Own links and copies are marked in one transaction
    // with the same time.
    if (auto r = kSoftDeleteSourceCertificates.writeTwin(tx, Stamp{}, now, cert_id, source_id); !r) {
      return std::unexpected(prefixed(store::kSharedSourceCertificatesNotUpdated, r.error()));
    }
    if (auto done = pub->commit(); !done) {
      return std::unexpected(prefixed(store::kSourceCertificatesNotCommitted, done.error()));
    }
    return {};
  }

  // ---- Logyards, specifications and forwards (sqlstore/logyards.cpp, sqlstore/specifications.cpp)

  store::Result<domain::SourceLogyard> CreateLogyard(const domain::SourceLogyard& logyard,
                                                     const std::optional<domain::Federation>& home) override {
    return logyards::CreateLogyard(*Db, logyard, home);
  }
  store::Result<void> DeleteLogyard(std::string_view id, std::string_view source_id,
                                    std::string_view own_federation_id) override {
    // The logyard's id goes first and the source's second. The delete calls for specifications and
    // harvests keep this order, while those for permits, licences and documents put the source
    // first.
    return logyards::DeleteLogyard(*Db, id, source_id, own_federation_id);
  }
  store::Result<domain::SourceLogyard> GetSharedLogyardByID(std::string_view id,
                                                            std::string_view own_federation_id) override {
    return logyards::GetSharedLogyardByID(*Db, id, own_federation_id);
  }
  store::Result<store::ByID<domain::SourceLogyard>> GetSharedLogyardsByIDs(
      const std::vector<std::string>& ids, std::string_view own_federation_id) override {
    return logyards::GetSharedLogyardsByIDs(*Db, ids, own_federation_id);
  }
  store::Result<std::vector<domain::SourceLogyard>> GetAllLogyards() override { return logyards::GetAllLogyards(*Db); }
  store::Result<std::vector<domain::SourceLogyard>> GetLogyardsBySourceID(std::string_view source_id) override {
    return logyards::GetLogyardsBySourceID(*Db, source_id);
  }
  store::Result<std::vector<domain::SourceLogyard>> GetSharedLogyardsBySourceID(std::string_view source_id) override {
    return logyards::GetSharedLogyardsBySourceID(*Db, source_id);
  }
  store::Result<bool> SharedLogyard(std::string_view id, std::string_view own_federation_id) override {
    return logyards::SharedLogyard(*Db, id, own_federation_id);
  }
  store::Result<std::vector<domain::SourceLogyard>> GetSharedLogyards(std::string_view own_federation_id) override {
    return logyards::GetSharedLogyards(*Db, own_federation_id);
  }
  store::Result<std::string> GetSourceIDByLogyardID(std::string_view logyard_id) override {
    return logyards::GetSourceIDByLogyardID(*Db, logyard_id);
  }

  store::Result<domain::SourceSpecification> AddSourceSpecification(
      std::string_view source_id, std::string_view attribute_id, std::string_view description,
      const std::optional<domain::Federation>& home) override {
    return specifications::AddSourceSpecification(*Db, source_id, attribute_id, description, home);
  }
  store::Result<std::vector<domain::SourceSpecification>> GetSourceSpecifications(std::string_view source_id) override {
    return specifications::GetSourceSpecifications(*Db, source_id);
  }
  store::Result<std::vector<domain::SourceSpecification>> GetFederationSourceSpecifications(
      std::string_view source_id) override {
    return specifications::GetFederationSourceSpecifications(*Db, source_id);
  }
  // One method reads from either side, chosen by `mirror`; the id alone doesn't say which is
  // meant.
  store::Result<domain::SourceSpecification> GetSourceSpecificationByID(std::string_view id, bool mirror) override {
    return specifications::GetSourceSpecificationByID(*Db, id, mirror);
  }
  store::Result<std::vector<domain::SourceSpecification>> GetSpecifications(std::string_view id) override {
    return specifications::GetSpecifications(*Db, id);
  }
  store::Result<std::vector<domain::SourceSpecification>> GetSharedSpecifications(std::string_view id) override {
    return specifications::GetSharedSpecifications(*Db, id);
  }
  store::Result<std::vector<domain::SourceSpecification>> GetSpecificationsByIDs(const std::vector<std::string>& ids,
                                                                                 bool shared) override {
    return specifications::GetSpecificationsByIDs(*Db, ids, shared);
  }
  store::Result<domain::SourceSpecification> UpdateSourceSpecification(
      const domain::SourceSpecification& spec, const std::optional<std::string>& own_federation_id) override {
    return specifications::UpdateSourceSpecification(*Db, spec, own_federation_id);
  }
  store::Result<void> DeleteSourceSpecification(std::string_view id, std::string_view source_id,
                                                const std::optional<std::string>& own_federation_id) override {
    return specifications::DeleteSourceSpecification(*Db, id, source_id, own_federation_id);
  }

  store::Result<domain::SourceForwards> AddSourceForwards(std::string_view logyard_id,
                                                          std::string_view specification_id, std::string_view user_id,
                                                          double amount,
                                                          const std::optional<domain::Federation>& home) override {
    return specifications::AddSourceForwards(*Db, logyard_id, specification_id, user_id, amount, home);
  }
  store::Result<std::vector<domain::SourceForwards>> GetSourceForwards(std::string_view logyard_id) override {
    return specifications::GetSourceForwards(*Db, logyard_id);
  }
  store::Result<std::vector<domain::SourceForwards>> GetFederationSourceForwards(std::string_view logyard_id) override {
    return specifications::GetFederationSourceForwards(*Db, logyard_id);
  }
  // ---- Felling permits, licences and documents (sqlstore/permits.cpp)

  store::Result<domain::SourcePermit> CreateSourceFellingPermit(const domain::SourcePermit& permit) override {
    return permits::CreateSourceFellingPermit(*Db, permit);
  }
  store::Result<std::vector<domain::SourcePermit>> GetSourceFellingPermits(std::string_view source_id,
                                                                           bool every_row) override {
    return permits::GetSourceFellingPermits(*Db, source_id, every_row);
  }
  store::Result<std::vector<domain::SourcePermit>> GetActiveSourceFellingPermits(std::string_view source_id,
                                                                                 bool own) override {
    return permits::GetActiveSourceFellingPermits(*Db, source_id, own);
  }
  store::Result<std::vector<domain::SourcePermit>> GetFederationSourceFellingPermits(
      std::string_view source_id) override {
    return permits::GetFederationSourceFellingPermits(*Db, source_id);
  }
  store::Result<domain::SourcePermit> GetSourceFellingPermitByID(std::string_view source_id,
                                                                 std::string_view id) override {
    return permits::GetSourceFellingPermitByID(*Db, source_id, id);
  }
  store::Result<domain::SourcePermit> UpdateSourceFellingPermit(const domain::SourcePermit& permit) override {
    return permits::UpdateSourceFellingPermit(*Db, permit);
  }
  store::Result<void> DeleteSourceFellingPermit(std::string_view source_id, std::string_view id) override {
    return permits::DeleteSourceFellingPermit(*Db, source_id, id);
  }
  store::Result<domain::SourceLicense> CreateSourceLicense(const domain::SourceLicense& license) override {
    return permits::CreateSourceLicense(*Db, license);
  }
  store::Result<std::vector<domain::SourceLicense>> GetSourceLicenses(std::string_view source_id,
                                                                      bool every_row) override {
    return permits::GetSourceLicenses(*Db, source_id, every_row);
  }
  store::Result<std::vector<domain::SourceLicense>> GetActiveSourceLicenses(std::string_view source_id,
                                                                            bool own) override {
    return permits::GetActiveSourceLicenses(*Db, source_id, own);
  }
  store::Result<std::vector<domain::SourceLicense>> GetFederationSourceLicenses(std::string_view source_id) override {
    return permits::GetFederationSourceLicenses(*Db, source_id);
  }
  store::Result<domain::SourceLicense> GetSourceLicenseByID(std::string_view source_id, std::string_view id) override {
    return permits::GetSourceLicenseByID(*Db, source_id, id);
  }
  store::Result<domain::SourceLicense> UpdateSourceLicense(const domain::SourceLicense& license) override {
    return permits::UpdateSourceLicense(*Db, license);
  }
  store::Result<void> DeleteSourceLicense(std::string_view source_id, std::string_view id) override {
    return permits::DeleteSourceLicense(*Db, source_id, id);
  }
  store::Result<std::string> GetCadastreInfoString(const std::vector<domain::SourceLicense>& licenses,
                                                   const std::vector<domain::SourcePermit>& permits,
                                                   std::string_view cadastre_nr) override {
    // Touches no database: the text is worked out from the lists and the cadastre number passed
    // in. The caller therefore decides which licences and permits count by what it loaded before.
    return domain::CadastreInfoString(licenses, permits, cadastre_nr);
  }
  store::Result<domain::SourceDocument> CreateSourceDocument(const domain::SourceDocument& document) override {
    return permits::CreateSourceDocument(*Db, document);
  }
  store::Result<std::vector<domain::SourceDocument>> GetSourceDocuments(std::string_view source_id) override {
    return permits::GetSourceDocuments(*Db, source_id);
  }
  store::Result<domain::SourceDocument> GetSourceDocumentByID(std::string_view source_id,
                                                              std::string_view id) override {
    return permits::GetSourceDocumentByID(*Db, source_id, id);
  }
  store::Result<domain::SourceDocument> UpdateSourceDocument(const domain::SourceDocument& document) override {
    return permits::UpdateSourceDocument(*Db, document);
  }
  store::Result<void> DeleteSourceDocument(std::string_view source_id, std::string_view id) override {
    return permits::DeleteSourceDocument(*Db, source_id, id);
  }
  store::Result<domain::File> GetFileByID(std::string_view id) override { return permits::GetFileByID(*Db, id); }

  // ---- Harvesters, forwarders and machine operators (sqlstore/harvesters.cpp)

  store::Result<void> AddSourceHarvester(std::string_view source_id, std::string_view harvester_id) override {
    return harvesters::AddSourceHarvester(*Db, source_id, harvester_id);
  }
  // The harvester comes first here but second in AddSourceHarvester. Both are string views, so the
  // compiler won't notice a swap.
  store::Result<void> DeleteSourceHarvester(std::string_view harvester_id, std::string_view source_id) override {
    return harvesters::DeleteSourceHarvester(*Db, harvester_id, source_id);
  }
  store::Result<std::vector<domain::ForestryMachinery>> GetAvailableSourceHarvesters(
      std::string_view source_id) override {
    return harvesters::GetAvailableSourceHarvesters(*Db, source_id);
  }
  store::Result<std::vector<domain::ForestryMachinery>> GetAssignedSourceHarvesters(
      std::string_view source_id) override {
    return harvesters::GetAssignedSourceHarvesters(*Db, source_id);
  }
  store::Result<void> AddSourceForwarder(std::string_view source_id, std::string_view logyard_id,
                                         std::string_view forwarder_id) override {
    return harvesters::AddSourceForwarder(*Db, source_id, logyard_id, forwarder_id);
  }
  // Three ids, because a forwarder is assigned to a logyard within a source; a harvester is
  // assigned to the source alone. The order is that of AddSourceForwarder.
  store::Result<void> DeleteSourceForwarder(std::string_view source_id, std::string_view logyard_id,
                                            std::string_view forwarder_id) override {
    return harvesters::DeleteSourceForwarder(*Db, source_id, logyard_id, forwarder_id);
  }
  store::Result<std::vector<domain::ForestryMachinery>> GetAvailableSourceForwarders(
      std::string_view source_id, std::string_view logyard_id) override {
    return harvesters::GetAvailableSourceForwarders(*Db, source_id, logyard_id);
  }
  store::Result<std::vector<domain::ForestryMachinery>> GetAssignedSourceForwarders(
      std::string_view source_id, std::string_view logyard_id) override {
    return harvesters::GetAssignedSourceForwarders(*Db, source_id, logyard_id);
  }
  store::Result<std::vector<domain::Source>> GetSourcesByHarvesterMachineryID(std::string_view machinery_id,
                                                                              std::string_view user_id) override {
    return harvesters::GetSourcesByHarvesterMachineryID(*Db, machinery_id, user_id);
  }
  store::Result<std::vector<domain::ForwarderSourceView>> GetSourcesWithLogyardsByForwarderMachineryID(
      std::string_view machinery_id, std::string_view user_id) override {
    return harvesters::GetSourcesWithLogyardsByForwarderMachineryID(*Db, machinery_id, user_id);
  }
  // ---- Harvests, felling forecasts and logyard balances (sqlstore/harvests.cpp, sqlstore/balance.cpp)

  store::Result<domain::SourceHarvests> AddSourceHarvests(std::string_view source_id, std::string_view specification_id,
                                                          std::string_view user_id, double amount,
                                                          const std::optional<domain::Federation>& home) override {
    return harvests::AddSourceHarvests(*Db, source_id, specification_id, user_id, amount, home);
  }
  store::Result<std::vector<domain::SourceHarvests>> GetSourceHarvests(std::string_view source_id) override {
    return harvests::GetSourceHarvests(*Db, source_id);
  }
  store::Result<std::vector<domain::SourceHarvests>> GetSharedSourceHarvests(std::string_view source_id,
                                                                             std::string_view federation_id) override {
    return harvests::GetSharedSourceHarvests(*Db, source_id, federation_id);
  }
  store::Result<std::vector<domain::SourceHarvests>> GetFederationSourceHarvests(std::string_view source_id) override {
    return harvests::GetFederationSourceHarvests(*Db, source_id);
  }
  store::Result<domain::SourceHarvests> UpdateSourceHarvests(
      const domain::SourceHarvests& harvest, const std::optional<std::string>& own_federation_id) override {
    return harvests::UpdateSourceHarvests(*Db, harvest, own_federation_id);
  }
  store::Result<void> DeleteSourceHarvests(std::string_view id, std::string_view source_id,
                                           const std::optional<std::string>& own_federation_id) override {
    return harvests::DeleteSourceHarvests(*Db, id, source_id, own_federation_id);
  }
  // Three answers are possible: an error, no list at all, and a list that may be empty. Callers
  // have to test the optional before they read the vector.
  store::Result<std::optional<std::vector<domain::SourceFellingForecast>>> GetSourceFellingForecasts(
      std::string_view source_id) override {
    return harvests::GetSourceFellingForecasts(*Db, source_id);
  }
  store::Result<domain::SourceFellingForecast> UpsertSourceFellingForecast(
      const domain::SourceFellingForecast& forecast) override {
    return harvests::UpsertSourceFellingForecast(*Db, forecast);
  }
  store::Result<void> DeleteSourceFellingForecast(std::string_view id, std::string_view source_id) override {
    return harvests::DeleteSourceFellingForecast(*Db, id, source_id);
  }
  store::Result<std::vector<domain::SourceBalance>> GetLogyardBalance(std::string_view logyard_id) override {
    return harvests::GetLogyardBalance(*Db, logyard_id);
  }
  store::Result<std::vector<domain::SourceBalance>> GetFederationLogyardBalance(std::string_view logyard_id) override {
    return harvests::GetFederationLogyardBalance(*Db, logyard_id);
  }
  store::Result<std::vector<domain::SourceBalance>> GetLogyardBalanceBeforeDate(std::string_view logyard_id,
                                                                                std::int64_t date) override {
    return harvests::GetLogyardBalanceBeforeDate(*Db, logyard_id, date);
  }
  // ---- Federation exchange: the source mirrors (sqlstore/federation_sources.cpp)
  store::Result<void> UpdateFederationSources(const std::vector<domain::Source>& rows, std::string_view) override {
    // ReceiveMirror supplies the queries on which the rows are written. The unnamed argument
    // belongs to the interface and isn't used: what is stored depends on the rows alone.
    return ReceiveMirror(*Db, [&](mysql::Queries& q) { return federation_sources::UpdateFederationSources(q, rows); });
  }
  // Of the two strings only the federation's name is passed on; the unnamed one is ignored.
  store::Result<void> UpdateFederationLogyards(const std::vector<domain::SourceLogyard>& rows, std::string_view,
                                               std::string_view federation_name) override {
    return ReceiveMirror(
        *Db, [&](mysql::Queries& q) { return federation_sources::UpdateFederationLogyards(q, rows, federation_name); });
  }
  store::Result<void> UpdateFederationSpecifications(const std::vector<domain::SourceSpecification>& rows,
                                                     std::string_view) override {
    return ReceiveMirror(
        *Db, [&](mysql::Queries& q) { return federation_sources::UpdateFederationSpecifications(q, rows); });
  }
  store::Result<void> UpdateFederationForwards(const std::vector<domain::SourceForwards>& rows,
                                               std::string_view) override {
    return ReceiveMirror(*Db, [&](mysql::Queries& q) { return federation_sources::UpdateFederationForwards(q, rows); });
  }
  store::Result<void> UpdateFederationHarvests(const std::vector<domain::SourceHarvests>& rows,
                                               std::string_view) override {
    return ReceiveMirror(*Db, [&](mysql::Queries& q) { return federation_sources::UpdateFederationHarvests(q, rows); });
  }
  // Here both the federation's id and its name go along with the rows, as they do for licences,
  // certificate links, types and EUDR codes. Sources, specifications, forwards and harvests are
  // handed over without either.
  store::Result<void> UpdateFederationPermits(const std::vector<domain::SourcePermit>& rows,
                                              std::string_view federation_id,
                                              std::string_view federation_name) override {
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return federation_sources::UpdateFederationPermits(q, rows, federation_id, federation_name);
    });
  }
  store::Result<void> UpdateFederationLicenses(const std::vector<domain::SourceLicense>& rows,
                                               std::string_view federation_id,
                                               std::string_view federation_name) override {
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return federation_sources::UpdateFederationLicenses(q, rows, federation_id, federation_name);
    });
  }
  store::Result<void> UpdateFederationSourceCertificates(const std::vector<domain::SourceCertificate>& rows,
                                                         std::string_view federation_id,
                                                         std::string_view federation_name) override {
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return federation_sources::UpdateFederationSourceCertificates(q, rows, federation_id, federation_name);
    });
  }
  store::Result<void> UpdateFederationSharedSourceTypes(const std::vector<domain::SourceType>& rows,
                                                        std::string_view federation_id,
                                                        std::string_view federation_name) override {
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return federation_sources::UpdateFederationSharedSourceTypes(q, rows, federation_id, federation_name);
    });
  }
  store::Result<void> UpdateFederationSourceEudr(const std::vector<domain::Eudr>& rows, std::string_view federation_id,
                                                 std::string_view federation_name) override {
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return federation_sources::UpdateFederationSourceEudr(q, rows, federation_id, federation_name);
    });
  }
  store::Result<void> TouchFederationLogyardsName(std::string_view federation_id,
                                                  std::string_view federation_name) override {
    // Doesn't pass through ReceiveMirror: it receives no rows, just the id and name of a
    // federation, and is given the pool directly.
    return federation_sources::TouchFederationLogyardsName(*Db, federation_id, federation_name);
  }
  store::Result<std::vector<domain::Eudr>> GetFederationSourceEudrForSync(std::string_view source_id,
                                                                          std::int64_t since) override {
    return federation_sources::GetFederationSourceEudrForSync(*Db, source_id, since);
  }
  store::Result<std::vector<domain::Source>> GetSharedSources(std::string_view federation_id,
                                                              std::int64_t since) override {
    return federation_sources::GetSharedSources(*Db, federation_id, since);
  }

  // ---- Source EUDR codes and EUDR balance (sqlstore/eudr.cpp)
  store::Result<domain::Eudr> CreateSourceEudr(std::string_view source_id, std::string_view eudr_nr,
                                               double eudr_amount) override {
    return eudr::CreateSourceEudr(*Db, source_id, eudr_nr, eudr_amount);
  }
  store::Result<domain::Eudr> UpdateSourceEudr(const domain::Eudr& e) override {
    return eudr::UpdateSourceEudr(*Db, e);
  }
  store::Result<void> DeleteSourceEudr(std::string_view id) override { return eudr::DeleteSourceEudr(*Db, id); }
  store::Result<std::vector<domain::Eudr>> GetSourceEudr(std::string_view source_id, bool live_only) override {
    return eudr::GetSourceEudr(*Db, source_id, live_only);
  }
  store::Result<std::map<std::string, domain::EudrLinks>> GetAllEudrCodeRelations(
      const std::vector<std::string>& code_ids) override {
    return eudr::GetAllEudrCodeRelations(*Db, code_ids);
  }
  // Takes the licences and the permits of one code in a single call and answers the code's links;
  // GetAllEudrCodeRelations reads links in the same form for many codes, keyed by string.
  store::Result<domain::EudrLinks> UpdateEudrCodeRelations(std::string_view code_id,
                                                           const std::vector<std::string>& license_ids,
                                                           const std::vector<std::string>& permit_ids) override {
    return eudr::UpdateEudrCodeRelations(*Db, code_id, license_ids, permit_ids);
  }
  store::Result<std::vector<std::string>> GetSourceInvoiceEudr(std::string_view source_id, bool shared) override {
    return eudr::GetSourceInvoiceEudr(*Db, source_id, shared);
  }
  store::Result<double> GetSourceEudrBalance(std::string_view source_id, std::string_view logyard_id,
                                             std::string_view client_type) override {
    return eudr::GetSourceEudrBalance(*Db, source_id, logyard_id, client_type);
  }

  // ---- Peer map data (federation exports)

  store::Result<std::vector<domain::SourceLogyard>> GetAllFederationLogyards(std::string_view federation_id,
                                                                             std::int64_t since) override {
    return logyards::GetAllFederationLogyards(*Db, federation_id, since);
  }
  // Gives pairs of a string and a number instead of whole logyards, for a caller that needs only
  // the times; GetAllFederationLogyards takes the same two arguments and answers the rows.
  store::Result<std::vector<std::tuple<std::string, std::int64_t>>> GetFederationLogyardCursorTimes(
      std::string_view federation_id, std::int64_t since) override {
    return logyards::GetFederationLogyardCursorTimes(*Db, federation_id, since);
  }
  store::Result<std::vector<domain::SourceSpecification>> GetFederationSourceSpecificationsForSync(
      std::string_view source_id, std::string_view federation_id, std::int64_t since) override {
    return peer_exports::GetFederationSourceSpecificationsForSync(*Db, source_id, federation_id, since);
  }
  store::Result<std::vector<domain::SourceForwards>> GetFederationSourceForwardsForSync(std::string_view logyard_id,
                                                                                        std::string_view federation_id,
                                                                                        std::int64_t since) override {
    return peer_exports::GetFederationSourceForwardsForSync(*Db, logyard_id, federation_id, since);
  }
  store::Result<std::vector<domain::SourceType>> GetFederationTypes(std::int64_t since) override {
    return peer_exports::GetFederationTypes(*Db, since);
  }

  // ---- Peer clients' data (sqlstore/peer_client_exports.cpp)
  store::Result<std::vector<domain::SourceHarvests>> GetFederationSourceHarvestsForSync(std::string_view source_id,
                                                                                        std::string_view federation_id,
                                                                                        std::int64_t since) override {
    return peer_client_exports::GetFederationSourceHarvestsForSync(*Db, source_id, federation_id, since);
  }
  // Takes many sources at once, as do the two methods after it, so a caller with a list needs one
  // call instead of one per source. The harvests above are asked for source by source.
  store::Result<std::vector<domain::SourcePermit>> GetFederationSourceFellingPermitsForSyncBulk(
      const std::vector<std::string>& source_ids, std::int64_t since) override {
    return peer_client_exports::GetFederationSourceFellingPermitsForSyncBulk(*Db, source_ids, since);
  }
  store::Result<std::vector<domain::SourceLicense>> GetFederationSourceLicensesForSyncBulk(
      const std::vector<std::string>& source_ids, std::int64_t since) override {
    return peer_client_exports::GetFederationSourceLicensesForSyncBulk(*Db, source_ids, since);
  }
  store::Result<std::vector<domain::SourceCertificate>> GetFederationSourceCertificatesForSyncBulk(
      const std::vector<std::string>& source_ids, std::int64_t since) override {
    return peer_client_exports::GetFederationSourceCertificatesForSyncBulk(*Db, source_ids, since);
  }

 private:
  // Shared with whoever else holds the pool. GetCadastreInfoString is the one method that doesn't
  // use it.
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_source

// The only way to the repository from outside this namespace's detail part: callers hold the
// interface and don't depend on the class. The pool must not be null, as nothing here or in the
// constructor tests it.
std::shared_ptr<store::SourceStore> NewSourceRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_source::sourceRepository>(std::move(db));
}

}  // namespace vd::sqlstore
