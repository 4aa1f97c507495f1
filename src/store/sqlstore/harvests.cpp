// The volumes harvested at sources, with this server's copies and the
// partners' rows in the mirror, and the felling forecasts of sources.

#include "store/sqlstore/harvests.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/federation_sources.hpp"
#include "store/sqlstore/mirror.hpp"
#include "store/sqlstore/specifications.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::harvests {

namespace detail_harvests {

using H = domain::SourceHarvests;
using Forecast = domain::SourceFellingForecast;

// ---- harvests
using tables::kHarvests;
constexpr auto kHarvestCopies = tables::kSharedHarvests;
// Covers both the harvest row and its copy in the mirror, so one write() call can store the two
// inside the same transaction.
const TwinWrite kInsertHarvest = TwinWrite::insert(kHarvests);
// A harvest whose specification, attribute or product row is missing is
// left out, whatever their deletion; the creator's name is empty without a
// user row or with a NULL part.
constexpr std::string_view kSelectNamedHarvestsOfSource =
    "SELECT h.id, '', h.source_id, h.specification_id, h.amount, h.created_by, "
    "COALESCE(CONCAT(u.name, ' ', u.lastname), ''), '', '', h.created_at, h.updated_at, h.deleted_at, "
    "a.timber_properties, a.length, a.min_diameter, a.max_diameter, a.disabled_at, t.code, t.description "
    "FROM source_harvests h JOIN source_specifications s ON s.id = h.specification_id "
    "JOIN timber_attributes a ON a.id = s.attributes_id JOIN timbers t ON t.id = a.timber_id "
    "LEFT JOIN users u ON u.id = h.created_by WHERE h.source_id = ? AND h.deleted_at = 0 "
    "ORDER BY h.created_at DESC";
// Has no test of deleted_at, so copies marked as deleted are returned too, unlike in the named
// query below.
const std::string kSelectHarvestCopiesOfSource = kHarvestCopies.select() + " WHERE source_id = ? AND federation_id = ?";
constexpr std::string_view kSelectNamedLiveHarvestCopiesOfSource =
    "SELECT h.id, '', h.source_id, h.specification_id, h.amount, h.created_by, '', h.federation_id, "
    "h.federation_name, h.created_at, h.updated_at, h.deleted_at, "
    "a.timber_properties, a.length, a.min_diameter, a.max_diameter, a.disabled_at, t.code, t.description "
    "FROM shared_source_harvests h JOIN shared_source_specifications s ON s.id = h.specification_id "
    "JOIN shared_timber_attributes a ON a.id = s.attributes_id JOIN shared_timbers t ON t.id = a.timber_id "
    "WHERE h.source_id = ? AND h.deleted_at = 0 ORDER BY a.disabled_at ASC";
// The copy's company name and deletion stay as stored; partners' rows are
// never changed.
constexpr auto kHarvestEdit = kHarvests.only(&H::AttributeID, &H::Amount, &H::UpdatedAt);
// Binds the edited values, then the harvest's id and the source's. The copy must match the
// federation as well, which keeps the update away from partners' rows.
const TwinWrite kUpdateHarvest =
    TwinWrite::update(kHarvestEdit, "id = ? AND source_id = ?", TwinWrite::kMatchesFederation);
// Does not ask for deleted_at = 0, so deleting a harvest again replaces the earlier deletion time.
const TwinWrite kSoftDeleteHarvest =
    TwinWrite::update(kHarvests.name(), "deleted_at = ?", "id = ? AND source_id = ?", TwinWrite::kMatchesFederation);

// This prefix and the next tell the reader of a failed delete which of the two tables refused it.
constexpr std::string_view kHarvestsNotUpdated = "Failed to update source_harvests: ";
constexpr std::string_view kHarvestCopiesNotUpdated = "Failed to update shared_source_harvests: ";

// ---- felling forecasts
constexpr auto kForecasts = mysql::Table<Forecast>::of("source_felling_forecasts");
const std::string kSelectLiveForecastsOfSource =
    kForecasts.select() + " WHERE source_id = ? AND deleted_at = 0 ORDER BY species, sortimentu_grupa";
// A row of that id, live or deleted, keeps its source, species, group and
// creation time and comes back to life.
constexpr auto kForecastInsert = kForecasts.without(&Forecast::DeletedAt);  // a new row is live
constexpr auto kForecastRefresh =
    kForecasts.only(&Forecast::PapinetPrefix, &Forecast::Percentage, &Forecast::M3, &Forecast::UpdatedAt);
// The placeholders come in two runs, first the inserted columns and then the refreshed ones.
// deleted_at is bound in neither: a new row takes the column's default, and an existing one is set
// back to 0.
const std::string kUpsertForecast =
    kForecastInsert.insert() + " ON DUPLICATE KEY UPDATE " + kForecastRefresh.assignments() + ", deleted_at = 0";
constexpr std::string_view kSoftDeleteForecast =
    "UPDATE source_felling_forecasts SET deleted_at = ? WHERE id = ? AND source_id = ?";

// A harvest row followed by the parts of its specification's name.
struct NamedHarvest : H, specifications::NameParts {
  // The order must match the two named selects: twelve harvest columns, then the seven that make
  // up the name. Those selects put '' where they have no value, so that the later columns keep
  // their places.
  static constexpr auto fields() { return vd::json::catFields(H::fields(), NameParts::fields()); }

  // Callable only on a row that is about to be discarded, because the harvest part is moved out of
  // it. displayName() can still run after the move, as it works on the NameParts base, which the
  // move leaves alone.
  H named() && {
    H out = std::move(static_cast<H&>(*this));
    out.FullName = displayName();
    return out;
  }
};

// Keeps the cause's code, so callers that test the code are not affected by the longer message.
store::Error prefixed(std::string_view prefix, const store::Error& cause) {
  return store::Error{std::string(prefix) + cause.message, cause.code};
}

}  // namespace detail_harvests

namespace dh = detail_harvests;

// ---- Harvests ------------------------------------------------------------------------------

store::Result<domain::SourceHarvests> AddSourceHarvests(mysql::Pool& db, std::string_view source_id,
                                                        std::string_view specification_id, std::string_view user_id,
                                                        double amount, const std::optional<domain::Federation>& home) {
  domain::SourceHarvests h;
  h.ID = utils::NewID();
  h.SourceID = source_id;
  h.AttributeID = specification_id;
  h.Amount = amount;
  h.CreatedBy = user_id;
  auto locked = federation_sources::BeginUnderSource(db, source_id);
  if (!locked) return std::unexpected(locked.error());
  // The time comes from the opened transaction, so it can be set only after BeginUnderSource has
  // succeeded.
  h.CreatedAt = h.UpdatedAt = locked->stamp();
  // Settled before the first write, so a failure here ends the call with nothing stored.
  const auto copy = newCopy(locked->shared, home);
  if (!copy) return std::unexpected(copy.error());
  if (auto r = dh::kInsertHarvest.write(locked->tx(), *copy, dh::kHarvests.values(h)); !r) {
    return std::unexpected(r.error());
  }
  // The harvest is returned only after the commit has succeeded; the earlier returns leave the
  // transaction uncommitted.
  if (auto done = locked->commit(); !done) return std::unexpected(done.error());
  return h;
}

store::Result<std::vector<domain::SourceHarvests>> GetSourceHarvests(mysql::Pool& db, std::string_view source_id) {
  // The rows are read as NamedHarvest, and namedAll turns them into plain harvests with the name
  // filled in, passing a failed query through as its error.
  return specifications::namedAll(db.query<dh::NamedHarvest>(dh::kSelectNamedHarvestsOfSource, source_id));
}

store::Result<std::vector<domain::SourceHarvests>> GetSharedSourceHarvests(mysql::Pool& db, std::string_view source_id,
                                                                           std::string_view federation_id) {
  auto rows = db.query(dh::kHarvestCopies.columns(), dh::kSelectHarvestCopiesOfSource, source_id, federation_id);
  // Logging does not use up the error: the failed result is still returned below.
  if (!rows) vdlog::plain::Println("Error querying database:", rows.error().message);
  return rows;
}

// Reads the mirror tables without a federation filter, so one list can mix the rows of several
// federations. Specifications that were never disabled, with disabled_at 0, sort ahead of those
// with a time. The creator's name stays empty because no user table is joined.
store::Result<std::vector<domain::SourceHarvests>> GetFederationSourceHarvests(mysql::Pool& db,
                                                                               std::string_view source_id) {
  return specifications::namedAll(db.query<dh::NamedHarvest>(dh::kSelectNamedLiveHarvestCopiesOfSource, source_id));
}

store::Result<domain::SourceHarvests> UpdateSourceHarvests(mysql::Pool& db, const domain::SourceHarvests& harvest,
                                                           const std::optional<std::string>& own_federation_id) {
  // Built field by field, so whatever is not copied here goes back to the caller with its default.
  // CreatedBy and CreatedAt are only echoed from the argument, since kHarvestEdit does not write
  // them.
  domain::SourceHarvests out;
  out.ID = harvest.ID;
  out.SourceID = harvest.SourceID;
  out.AttributeID = harvest.AttributeID;
  out.CreatedBy = harvest.CreatedBy;
  out.Amount = harvest.Amount;
  out.CreatedAt = harvest.CreatedAt;
  auto locked = federation_sources::BeginUnderSource(db, out.SourceID);
  if (!locked) return std::unexpected(locked.error());
  out.UpdatedAt = locked->stamp();
  const auto copy = ownCopies(locked->shared, own_federation_id);
  if (!copy) return std::unexpected(copy.error());
  // The values must follow the statement: the edited columns in the order of kHarvestEdit, then
  // the two ids of the condition.
  if (auto r = dh::kUpdateHarvest.write(locked->tx(), *copy, dh::kHarvestEdit.values(out), out.ID, out.SourceID); !r) {
    return std::unexpected(r.error());
  }
  if (auto done = locked->commit(); !done) return std::unexpected(done.error());
  return out;
}

store::Result<void> DeleteSourceHarvests(mysql::Pool& db, std::string_view id, std::string_view source_id,
                                         const std::optional<std::string>& own_federation_id) {
  auto locked = federation_sources::BeginUnderSource(db, source_id);
  if (!locked) return std::unexpected(locked.error());
  const std::int64_t now = locked->stamp();
  const auto copy = ownCopies(locked->shared, own_federation_id);
  if (!copy) return std::unexpected(copy.error());
  // The row and its copy are written in two steps here, not by one write() call, so that each
  // failure can be given the prefix of its own table.
  if (auto r = dh::kSoftDeleteHarvest.writeOwn(locked->tx(), now, id, source_id); !r) {
    return std::unexpected(dh::prefixed(dh::kHarvestsNotUpdated, r.error()));
  }
  // The outer result was checked above; this tests the inner optional, which is empty when there
  // is no copy to mark.
  if (*copy) {
    // Uses the same time as the first step, so the row and its copy carry an equal deleted_at.
    if (auto r = dh::kSoftDeleteHarvest.writeTwin(locked->tx(), **copy, now, id, source_id); !r) {
      return std::unexpected(dh::prefixed(dh::kHarvestCopiesNotUpdated, r.error()));
    }
  }
  // The commit's outcome is the outcome of the delete; until then neither mark is final.
  return locked->commit();
}

// ---- Felling forecasts ---------------------------------------------------------------------

store::Result<std::optional<std::vector<domain::SourceFellingForecast>>> GetSourceFellingForecasts(
    mysql::Pool& db, std::string_view source_id) {
  auto rows = db.query(dh::kForecasts.columns(), dh::kSelectLiveForecastsOfSource, source_id);
  if (!rows) return std::unexpected(rows.error());
  // A source without live forecasts gives a success that holds no list, so callers meet three
  // cases: an error, no list, or a list with at least one entry.
  if (rows->empty()) return std::nullopt;
  return std::move(*rows);
}

store::Result<domain::SourceFellingForecast> UpsertSourceFellingForecast(
    mysql::Pool& db, const domain::SourceFellingForecast& forecast) {
  domain::SourceFellingForecast f = forecast;
  const std::int64_t now = unixNow();
  // An empty id means a new forecast. With an id given, CreatedAt stays as the caller set it, and
  // it is stored only if no row of that id exists yet.
  if (f.ID.empty()) {
    f.ID = utils::NewID();
    f.CreatedAt = now;
  }
  f.UpdatedAt = now;
  // The record is bound twice, once for the insert and once for the four refreshed columns, in the
  // order of the two runs of placeholders.
  if (auto r = db.exec(dh::kUpsertForecast, dh::kForecastInsert.values(f), dh::kForecastRefresh.values(f)); !r) {
    return std::unexpected(r.error());
  }
  // Hands back the caller's values with the new id and times. The row is not read again, so for an
  // existing id the stored source, species, group and creation time may differ from these.
  return f;
}

// Only marks the row, so a later upsert with the same id can bring it back. An id stored under
// another source matches nothing and is left as it is.
store::Result<void> DeleteSourceFellingForecast(mysql::Pool& db, std::string_view id, std::string_view source_id) {
  if (auto r = db.exec(dh::kSoftDeleteForecast, unixNow(), id, source_id); !r) return std::unexpected(r.error());
  return {};
}

}  // namespace vd::sqlstore::harvests
