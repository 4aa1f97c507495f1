// The specifications of sources and the volumes forwarded to their logyards,
// with this server's copies and the partners' rows in the mirror tables.

#include "store/sqlstore/specifications.hpp"

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

#include "domain/products.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/source_store.hpp"
#include "store/sqlstore/federation_sources.hpp"
#include "store/sqlstore/id_chunks.hpp"
#include "store/sqlstore/named_lock.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::specifications {

namespace detail_specifications {

using S = domain::SourceSpecification;
using F = domain::SourceForwards;

// ---- specifications
constexpr std::string_view kCountLiveSpecificationsOfAttribute =
    "SELECT (SELECT COUNT(*) FROM source_specifications WHERE source_id = ? AND attributes_id = ? AND deleted_at = 0) "
    "+ (SELECT COUNT(*) FROM shared_source_specifications WHERE source_id = ? AND attributes_id = ? "
    "AND deleted_at = 0)";
// Used by AddSourceSpecification, which passes the values of one domain object once; the copy
// argument of write() decides whether a mirrored row is written beside the own one.
const TwinWrite kInsertSpecification = TwinWrite::insert(tables::kSpecifications);
// The sources of a specification and of a logyard, which no write changes.
constexpr std::string_view kSelectSourceOfSpecification = "SELECT source_id FROM source_specifications WHERE id = ?";
// There is no deleted_at filter, so a deleted logyard still gives its source. A logyard known only
// from the mirror tables gives no row, which AddSourceForwards turns into an empty source id.
constexpr std::string_view kSelectSourceOfLogyard = "SELECT source_id FROM source_logyards WHERE id = ?";

// A specification joined to its attribute and product, enabled attributes
// first; the own rows read an empty stamp.
#define VD_NAME_PARTS                                                                                                  \
  "a.timber_properties, a.length, a.min_diameter, a.max_diameter, a.disabled_at, t.code, t.description "
// The select list must keep the order of NamedSpecification::fields(): the two '' literals hold
// the places of federation_id and federation_name, so own rows and copies fit one row type. The
// inner joins drop a specification whose attribute or product row is missing. The macro ends in a
// space, which keeps t.description apart from FROM.
constexpr std::string_view kSelectNamedSpecificationsOfSource =
    "SELECT s.id, s.source_id, s.attributes_id, s.description, '', '', s.created_at, s.updated_at, "
    "s.deleted_at, " VD_NAME_PARTS
    "FROM source_specifications s JOIN timber_attributes a ON a.id = s.attributes_id "
    "JOIN timbers t ON t.id = a.timber_id WHERE s.source_id = ? AND s.deleted_at = 0 "
    "ORDER BY a.disabled_at ASC, t.code ASC, t.description ASC";
// Reads the live copies of every federation for the source, with the stored stamp in the two
// places that the own query fills with ''. A change to the column list here has to be made in the
// own query and in NamedSpecification::fields() too.
constexpr std::string_view kSelectNamedSpecificationCopiesOfSource =
    "SELECT s.id, s.source_id, s.attributes_id, s.description, s.federation_id, s.federation_name, s.created_at, "
    "s.updated_at, s.deleted_at, " VD_NAME_PARTS
    "FROM shared_source_specifications s JOIN shared_timber_attributes a ON a.id = s.attributes_id "
    "JOIN shared_timbers t ON t.id = a.timber_id WHERE s.source_id = ? AND s.deleted_at = 0 "
    "ORDER BY a.disabled_at ASC, t.code ASC, t.description ASC";

using tables::kSharedSpecifications;
using tables::kSpecifications;
// Goes with selects built from kSpecifications, including the one redirected to the shared table's
// name for a copy read by id.
constexpr auto kSpecificationColumns = kSpecifications.columns();
// Goes with selects built from kSharedSpecifications. Pairing it with a select of the own table
// would put the column list and the selected columns out of step.
constexpr auto kSpecificationCopyColumns = kSharedSpecifications.columns();
// Deleted specifications are found as well, since only the id is matched;
// kSelectLiveSpecifications is the variant that leaves them out.
const std::string kSelectSpecificationByID = kSpecifications.select() + " WHERE id = ?";
// A copy read by id alone reads no stamp.
const std::string kSelectSpecificationCopyByID =
    kSpecifications.in(kSharedSpecifications.name()).select() + " WHERE id = ? LIMIT 1";
const std::string kSelectLiveSpecifications = kSpecifications.select() + " WHERE id = ? AND deleted_at = 0";
// The same for a list of ids; copies by id, then federation.
const std::string kSelectLiveSpecificationsIn = kSpecifications.select() + " WHERE deleted_at = 0 AND id IN (";
// The text stops inside the open IN list. The caller appends the list of ids and then
// kSpecificationCopiesOrder, which closes it.
const std::string kSelectLiveSpecificationCopiesIn =
    kSharedSpecifications.select() + " WHERE deleted_at = 0 AND id IN (";
// The leading parenthesis ends the IN list. Sorting by id puts copies of one specification next to
// each other, which GetSpecificationsByIDs needs to drop repeats, and sorting by federation_id
// makes the kept copy the same on each read.
constexpr std::string_view kSpecificationCopiesOrder = ") ORDER BY id, federation_id";
// Without a LIMIT this can give several rows for one id, one for each federation that holds a live
// copy.
const std::string kSelectLiveSpecificationCopies = kSharedSpecifications.select() + " WHERE id = ? AND deleted_at = 0";

// The copy's stamp name and deletion stay as stored.
const TwinWrite kUpdateSpecification = TwinWrite::update(
    kSpecifications.only(&S::AttributeID, &S::Description, &S::UpdatedAt), "id = ?", TwinWrite::kMatchesFederation);

// Forwards of the source specification at live logyards of the source.
constexpr std::string_view kCountNonZeroForwardsOfSpecification =
    "SELECT COUNT(*) FROM source_forwards f JOIN source_logyards l ON l.id = f.logyard_id "
    "WHERE f.specification_id = ? AND f.deleted_at = 0 AND f.amount <> 0 AND l.deleted_at = 0 AND l.source_id = ?";
// The source is matched besides the id, so an id paired with the wrong source marks nothing.
// Values are bound in the order stamp, specification id, source id.
const TwinWrite kSoftDeleteSpecification = TwinWrite::update(kSpecifications.name(), "deleted_at = ?",
                                                             "id = ? AND source_id = ?", TwinWrite::kMatchesFederation);
// Covers the forwards that kCountNonZeroForwardsOfSpecification lets pass. With amounts 0 and 0 at
// live logyards both rows get the stamp; with 0 and 5 the count is 1 and the deletion is refused
// before this runs. Forwards at a deleted logyard neither block the deletion nor are marked by it.
constexpr std::string_view kSoftDeleteZeroForwardsOfSpecification =
    "UPDATE source_forwards f JOIN source_logyards l ON l.id = f.logyard_id SET f.deleted_at = ? "
    "WHERE f.specification_id = ? AND f.deleted_at = 0 AND f.amount = 0 AND l.deleted_at = 0 AND l.source_id = ?";
// The logyard is joined on federation_id as well as id, because the mirror can hold the same id
// for several federations. Only the copies of the one federation bound as the third value are
// marked, so partners' rows stay untouched.
constexpr std::string_view kSoftDeleteZeroForwardCopiesOfSpecification =
    "UPDATE shared_source_forwards f JOIN shared_source_logyards l "
    "ON l.id = f.logyard_id AND l.federation_id = f.federation_id SET f.deleted_at = ? "
    "WHERE f.specification_id = ? AND f.federation_id = ? AND f.deleted_at = 0 AND f.amount = 0 "
    "AND l.deleted_at = 0 AND l.source_id = ?";

// ---- forwards
const TwinWrite kInsertForward = TwinWrite::insert(tables::kForwards);
// The creator's name is empty without a user row or with a NULL part.
constexpr std::string_view kSelectNamedForwardsOfLogyard =
    "SELECT f.id, f.logyard_id, f.specification_id, f.amount, f.created_by, "
    "COALESCE(CONCAT(u.name, ' ', u.lastname), ''), '', '', f.created_at, f.updated_at, f.deleted_at, " VD_NAME_PARTS
    "FROM source_forwards f JOIN source_specifications s ON s.id = f.specification_id "
    "JOIN timber_attributes a ON a.id = s.attributes_id JOIN timbers t ON t.id = a.timber_id "
    "LEFT JOIN users u ON u.id = f.created_by WHERE f.logyard_id = ? AND f.deleted_at = 0 ORDER BY f.created_at DESC";
// Copies are not joined to the users table, so the creator's name is always empty here while
// created_by keeps the stored id. The column order matches the own query, as both are read into
// NamedForward.
constexpr std::string_view kSelectNamedForwardCopiesOfLogyard =
    "SELECT f.id, f.logyard_id, f.specification_id, f.amount, f.created_by, '', f.federation_id, f.federation_name, "
    "f.created_at, f.updated_at, f.deleted_at, " VD_NAME_PARTS
    "FROM shared_source_forwards f JOIN shared_source_specifications s ON s.id = f.specification_id "
    "JOIN shared_timber_attributes a ON a.id = s.attributes_id JOIN shared_timbers t ON t.id = a.timber_id "
    "WHERE f.logyard_id = ? AND f.deleted_at = 0 ORDER BY a.disabled_at ASC";
#undef VD_NAME_PARTS

// Builds an error from a fixed text with 0 as its second value. Most failures of the database
// calls are handed on unchanged instead; DeleteSourceSpecification replaces those of its writes
// with such a text.
store::Error refusal(std::string_view text) { return store::Error{std::string(text), 0}; }

// A specification row followed by the parts of its name.
struct NamedSpecification : S, NameParts {
  // The order follows the select lists of the two named specification queries: nine columns of the
  // specification first, then the name parts, which VD_NAME_PARTS puts last in both.
  static constexpr auto fields() {
    return vd::json::catFields(
        std::tuple{json::field("id", &S::ID), json::field("source_id", &S::SourceID),
                   json::field("attributes_id", &S::AttributeID), json::field("description", &S::Description),
                   json::field("federation_id", &S::FederationID), json::field("federation_name", &S::FederationName),
                   json::field("created_at", &S::CreatedAt), json::field("updated_at", &S::UpdatedAt),
                   json::field("deleted_at", &S::DeletedAt)},
        NameParts::fields());
  }

  // The cast moves out only the S base, so the NameParts base is still intact when displayName()
  // and disabled_at are read afterwards. The && lets it be called only on a row that is being
  // given up.
  S named() && {
    S out = std::move(static_cast<S&>(*this));
    out.Name = displayName();
    out.DisabledAt = disabled_at;
    return out;
  }
};

// A forward row followed by the parts of its specification's name.
struct NamedForward : F, NameParts {
  // Eleven forward columns come first, then the name parts. created_by_name sits between
  // created_by and the federation stamp, so both forward queries have to select something there,
  // even if only ''.
  static constexpr auto fields() {
    return vd::json::catFields(
        std::tuple{json::field("id", &F::ID), json::field("logyard_id", &F::LogyardID),
                   json::field("specification_id", &F::SpecificationID), json::field("amount", &F::Amount),
                   json::field("created_by", &F::CreatedBy), json::field("created_by_name", &F::CreatedByName),
                   json::field("federation_id", &F::FederationID), json::field("federation_name", &F::FederationName),
                   json::field("created_at", &F::CreatedAt), json::field("updated_at", &F::UpdatedAt),
                   json::field("deleted_at", &F::DeletedAt)},
        NameParts::fields());
  }

  // Works like NamedSpecification::named(), but the built name goes to FullName and disabled_at is
  // not carried over to the result.
  F named() && {
    F out = std::move(static_cast<F&>(*this));
    out.FullName = displayName();
    return out;
  }
};

}  // namespace detail_specifications

namespace d = detail_specifications;

// ---- Specifications ------------------------------------------------------------------------

store::Result<domain::SourceSpecification> AddSourceSpecification(mysql::Pool& db, std::string_view source_id,
                                                                  std::string_view attribute_id,
                                                                  std::string_view description,
                                                                  const std::optional<domain::Federation>& home) {
  // The count and the insert of one source's specifications run under the
  // source's lock, so two creations never both pass the count.
  auto held = HoldNamedLock(db, "source_specifications." + std::string(source_id),
                            "specifications of the source are locked by another writer");
  if (!held) return std::unexpected(held.error());
  // The count and the transaction both run on the connection that came with the lock. A MySQL
  // named lock belongs to its session, so held has to stay in scope until the commit is done.
  mysql::Conn& conn = (*held)->conn;
  // Source and attribute are bound twice, once for the own table and once for the mirror. No own
  // row and one live copy give 0 + 1 = 1, so a copy alone is enough to refuse the new
  // specification.
  auto live = conn.scalar<std::int64_t>(d::kCountLiveSpecificationsOfAttribute, source_id, attribute_id, source_id,
                                        attribute_id);
  if (!live) return std::unexpected(live.error());
  if (*live > 0) return std::unexpected(d::refusal(store::kSpecificationExists));

  domain::SourceSpecification s;
  s.ID = utils::NewID();
  s.SourceID = source_id;
  s.AttributeID = attribute_id;
  s.Description = description;
  // The transaction starts only after the count has passed, so a refused duplicate never opens
  // one. Since pub is declared after held, it is destroyed first on every return.
  auto pub = Publishing::Begin(conn);
  if (!pub) return std::unexpected(pub.error());
  mysql::Tx& tx = pub->tx();
  // Both times take the one stamp of the publishing transaction, so a new row has equal creation
  // and update times.
  s.CreatedAt = s.UpdatedAt = pub->stamp();
  // The source's publication state is read and locked inside the transaction, before the insert,
  // because newCopy() decides from it whether a copy is written. Reading it earlier would let it
  // change before the insert.
  auto shared = federation_sources::LockSourcePublication(tx, source_id);
  if (!shared) return std::unexpected(shared.error());
  const auto copy = newCopy(*shared, home);
  if (!copy) return std::unexpected(copy.error());
  // The own row and the copy are written in the same transaction, so a failure returns before the
  // commit and neither is kept.
  if (auto r = d::kInsertSpecification.write(tx, *copy, tables::kSpecifications.values(s)); !r) {
    return std::unexpected(r.error());
  }
  if (auto done = pub->commit(); !done) return std::unexpected(done.error());
  return s;
}

store::Result<std::vector<domain::SourceSpecification>> GetSourceSpecifications(mysql::Pool& db,
                                                                                std::string_view source_id) {
  return namedAll(db.query<d::NamedSpecification>(d::kSelectNamedSpecificationsOfSource, source_id));
}

store::Result<std::vector<domain::SourceSpecification>> GetFederationSourceSpecifications(mysql::Pool& db,
                                                                                          std::string_view source_id) {
  return namedAll(db.query<d::NamedSpecification>(d::kSelectNamedSpecificationCopiesOfSource, source_id));
}

store::Result<domain::SourceSpecification> GetSourceSpecificationByID(mysql::Pool& db, std::string_view id,
                                                                      bool mirror) {
  // Both reads use the own column list, since the copy's select is also built from
  // kSpecifications; a caller that needs the federation stamp of a copy has to use
  // GetSharedSpecifications.
  return db.single(d::kSpecificationColumns, mirror ? d::kSelectSpecificationCopyByID : d::kSelectSpecificationByID,
                   id);
}

store::Result<std::vector<domain::SourceSpecification>> GetSpecifications(mysql::Pool& db, std::string_view id) {
  return db.query(d::kSpecificationColumns, d::kSelectLiveSpecifications, id);
}

store::Result<std::vector<domain::SourceSpecification>> GetSharedSpecifications(mysql::Pool& db, std::string_view id) {
  return db.query(d::kSpecificationCopyColumns, d::kSelectLiveSpecificationCopies, id);
}

store::Result<std::vector<domain::SourceSpecification>> GetSpecificationsByIDs(mysql::Pool& db,
                                                                               const std::vector<std::string>& ids,
                                                                               bool shared) {
  // The lambda is given a piece of SQL for the inside of the IN list and the arguments that belong
  // to it. Each branch must close the parenthesis itself: the shared one through
  // kSpecificationCopiesOrder, the own one with a plain ")".
  auto rows = readByIDs<domain::SourceSpecification>(ids, [&](const std::string& in_list, const mysql::Args& args) {
    return shared
               ? db.query(d::kSpecificationCopyColumns,
                          std::string(d::kSelectLiveSpecificationCopiesIn) + in_list +
                              std::string(d::kSpecificationCopiesOrder),
                          args)
               : db.query(d::kSpecificationColumns, std::string(d::kSelectLiveSpecificationsIn) + in_list + ")", args);
  });
  if (!rows) return std::unexpected(rows.error());
  std::vector<domain::SourceSpecification> out;
  for (auto& s : *rows) {
    // Only neighbours are compared, which is enough because the copies arrive sorted by id. Rows
    // a/f1, a/f2, b/f1 give a/f1 and b/f1: the federation with the lowest id wins.
    if (!out.empty() && out.back().ID == s.ID) continue;  // a later peer's copy
    out.push_back(std::move(s));
  }
  return out;
}

store::Result<domain::SourceSpecification> UpdateSourceSpecification(
    mysql::Pool& db, const domain::SourceSpecification& spec, const std::optional<std::string>& own_federation_id) {
  // The row is matched by its id alone: its own source is locked, read before
  // the transaction, whose first plain read must come after the lock.
  auto source = db.optional<std::string>(d::kSelectSourceOfSpecification, spec.ID);
  if (!source) return std::unexpected(source.error());
  // An unknown specification id has no source row and goes on as an empty source id instead of
  // ending in an error here.
  auto locked = federation_sources::BeginUnderSource(db, source->value_or(""));
  if (!locked) return std::unexpected(locked.error());
  const std::int64_t now = locked->stamp();
  // Taken from the publication state read under the lock, so the choice to update the copy still
  // holds when the write below runs.
  const auto copy = ownCopies(locked->shared, own_federation_id);
  if (!copy) return std::unexpected(copy.error());
  // The values follow the column order of kUpdateSpecification: attribute, description, update
  // time, then the id for the WHERE clause. Source, creation time and deletion mark are not
  // written.
  if (auto r = d::kUpdateSpecification.write(locked->tx(), *copy, spec.AttributeID, spec.Description, now, spec.ID);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto done = locked->commit(); !done) return std::unexpected(done.error());

  // The result is built from the caller's object and not read back, so fields such as SourceID,
  // CreatedAt and Name come back as they were passed in. The fields reset below change only this
  // returned object, not the stored row.
  domain::SourceSpecification out = spec;
  out.UpdatedAt = now;
  out.DeletedAt = 0;
  out.DisabledAt = 0;
  out.FederationID.clear();
  out.FederationName.clear();
  return out;
}

store::Result<void> DeleteSourceSpecification(mysql::Pool& db, std::string_view id, std::string_view source_id,
                                              const std::optional<std::string>& own_federation_id) {
  vdlog::plain::Println("specID", id);
  vdlog::plain::Println("sourceID", source_id);
  auto locked = federation_sources::BeginUnderSource(db, source_id);
  if (!locked) return std::unexpected(locked.error());
  mysql::Tx& tx = locked->tx();
  // Counted under the lock that forward creations take too.
  auto in_use = tx.scalar<std::int64_t>(d::kCountNonZeroForwardsOfSpecification, id, source_id);
  if (!in_use) return std::unexpected(in_use.error());
  vdlog::plain::Println("sourceForwards", *in_use);
  if (*in_use > 0) return std::unexpected(d::refusal(store::kSpecificationInUse));

  // One stamp is used for the specification, its zero forwards and their copies, so everything
  // removed together carries the same deleted_at.
  const std::int64_t now = locked->stamp();
  const auto copy = ownCopies(locked->shared, own_federation_id);
  if (!copy) return std::unexpected(copy.error());
  // Guards the dereference of own_federation_id further down, which relies on ownCopies() giving a
  // value only when that id is set.
  const bool copies = copy->has_value();
  // The database's own error is dropped here and in the two steps below; the caller sees a fixed
  // text that tells which step failed. Returning before the commit leaves none of the three
  // updates in place.
  if (!d::kSoftDeleteSpecification.write(tx, *copy, now, id, source_id)) {
    return std::unexpected(d::refusal(store::kSourceBadRequest));
  }
  if (!tx.exec(d::kSoftDeleteZeroForwardsOfSpecification, now, id, source_id)) {
    return std::unexpected(d::refusal(store::kForwardsNotUpdated));
  }
  // Needed as a separate statement because the joined update of the own forwards does not touch
  // the mirror; without it the published copies would remain live after their specification is
  // gone.
  if (copies && !tx.exec(d::kSoftDeleteZeroForwardCopiesOfSpecification, now, id, *own_federation_id, source_id)) {
    return std::unexpected(d::refusal(store::kSharedForwardsNotUpdated));
  }
  if (auto done = locked->commit(); !done) return std::unexpected(done.error());
  return {};
}

// ---- Forwards ------------------------------------------------------------------------------

store::Result<domain::SourceForwards> AddSourceForwards(mysql::Pool& db, std::string_view logyard_id,
                                                        std::string_view specification_id, std::string_view user_id,
                                                        double amount, const std::optional<domain::Federation>& home) {
  // The returned object is the one built here, not a row read back, so CreatedByName and FullName
  // are not filled in; GetSourceForwards gives those through its joins.
  domain::SourceForwards f;
  f.ID = utils::NewID();
  f.LogyardID = logyard_id;
  f.SpecificationID = specification_id;
  f.Amount = amount;
  f.CreatedBy = user_id;
  // The logyard's source is locked, read before the transaction, whose first
  // plain read must come after the lock; a logyard of no own source (none, or
  // a partner's) locks nothing and publishes nothing.
  auto source = db.optional<std::string>(d::kSelectSourceOfLogyard, logyard_id);
  if (!source) return std::unexpected(source.error());
  auto locked = federation_sources::BeginUnderSource(db, source->value_or(""));
  if (!locked) return std::unexpected(locked.error());
  f.CreatedAt = f.UpdatedAt = locked->stamp();
  // Unlike an update, which uses ownCopies(), a new row has no stored copy yet, so home supplies
  // the federation for the copy's stamp.
  const auto copy = newCopy(locked->shared, home);
  if (!copy) return std::unexpected(copy.error());
  if (auto r = d::kInsertForward.write(locked->tx(), *copy, tables::kForwards.values(f)); !r) {
    return std::unexpected(r.error());
  }
  if (auto done = locked->commit(); !done) return std::unexpected(done.error());
  return f;
}

store::Result<std::vector<domain::SourceForwards>> GetSourceForwards(mysql::Pool& db, std::string_view logyard_id) {
  // Specifications are joined without a check of their deleted_at, so a live forward is still
  // listed, with its name, after its specification was deleted.
  return namedAll(db.query<d::NamedForward>(d::kSelectNamedForwardsOfLogyard, logyard_id));
}

store::Result<std::vector<domain::SourceForwards>> GetFederationSourceForwards(mysql::Pool& db,
                                                                               std::string_view logyard_id) {
  // Reads only the mirror tables; a caller that wants own and partners' forwards of a logyard has
  // to call GetSourceForwards as well.
  return namedAll(db.query<d::NamedForward>(d::kSelectNamedForwardCopiesOfLogyard, logyard_id));
}

}  // namespace vd::sqlstore::specifications
