// The volumes harvested at sources, with this server's copies and the
// partners' rows in the mirror, and the felling forecasts of sources.

#include "store/sqlstore/harvests.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/specifications.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::harvests {

namespace detail_harvests {

using H = domain::SourceHarvests;
using Forecast = domain::SourceFellingForecast;

// ---- harvests
constexpr std::string_view kInsertHarvest = "INSERT INTO source_harvests VALUES (?, ?, ?, ?, ?, ?, ?, 0)";
constexpr std::string_view kInsertHarvestCopy =
    "INSERT INTO shared_source_harvests VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0)";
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
constexpr std::string_view kSelectHarvestCopiesOfSource =
    "SELECT id, '', source_id, specification_id, amount, created_by, '', federation_id, federation_name, "
    "created_at, updated_at, deleted_at FROM shared_source_harvests WHERE source_id = ? AND federation_id = ?";
constexpr std::string_view kSelectNamedLiveHarvestCopiesOfSource =
    "SELECT h.id, '', h.source_id, h.specification_id, h.amount, h.created_by, '', h.federation_id, "
    "h.federation_name, h.created_at, h.updated_at, h.deleted_at, "
    "a.timber_properties, a.length, a.min_diameter, a.max_diameter, a.disabled_at, t.code, t.description "
    "FROM shared_source_harvests h JOIN shared_source_specifications s ON s.id = h.specification_id "
    "JOIN shared_timber_attributes a ON a.id = s.attributes_id JOIN shared_timbers t ON t.id = a.timber_id "
    "WHERE h.source_id = ? AND h.deleted_at = 0 ORDER BY a.disabled_at ASC";
constexpr std::string_view kUpdateHarvest =
    "UPDATE source_harvests SET specification_id = ?, amount = ?, updated_at = ? WHERE id = ? AND source_id = ?";
// The copy's company name and deletion stay as stored; partners' rows are
// never changed.
constexpr std::string_view kUpdateHarvestCopy =
    "UPDATE shared_source_harvests SET specification_id = ?, amount = ?, updated_at = ? "
    "WHERE id = ? AND source_id = ? AND federation_id = ?";
constexpr std::string_view kSoftDeleteHarvest =
    "UPDATE source_harvests SET deleted_at = ? WHERE id = ? AND source_id = ?";
constexpr std::string_view kSoftDeleteHarvestCopy =
    "UPDATE shared_source_harvests SET deleted_at = ? WHERE id = ? AND source_id = ? AND federation_id = ?";

constexpr std::string_view kHarvestsNotUpdated = "Failed to update source_harvests: ";
constexpr std::string_view kHarvestCopiesNotUpdated = "Failed to update shared_source_harvests: ";

// ---- felling forecasts
constexpr std::string_view kSelectLiveForecastsOfSource =
    "SELECT id, source_id, species, sortimentu_grupa, papinet_prefix, percentage, m3, created_at, updated_at, "
    "deleted_at FROM source_felling_forecasts WHERE source_id = ? AND deleted_at = 0 "
    "ORDER BY species, sortimentu_grupa";
// A row of that id, live or deleted, keeps its source, species, group and
// creation time and comes back to life.
constexpr std::string_view kUpsertForecast =
    "INSERT INTO source_felling_forecasts VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0) "
    "ON DUPLICATE KEY UPDATE papinet_prefix = ?, percentage = ?, m3 = ?, updated_at = ?, deleted_at = 0";
constexpr std::string_view kSoftDeleteForecast =
    "UPDATE source_felling_forecasts SET deleted_at = ? WHERE id = ? AND source_id = ?";

// A harvest row followed by the parts of its specification's name.
struct NamedHarvest : H, specifications::NameParts {
  static constexpr auto fields() { return vd::json::catFields(H::fields(), NameParts::fields()); }

  H named() && {
    H out = std::move(static_cast<H&>(*this));
    out.FullName = displayName();
    return out;
  }
};

store::Error prefixed(std::string_view prefix, const store::Error& cause) {
  return store::Error{std::string(prefix) + cause.message, cause.code};
}

}  // namespace detail_harvests

namespace dh = detail_harvests;

// ---- Harvests ------------------------------------------------------------------------------

store::Result<domain::SourceHarvests> AddSourceHarvests(mysql::Pool& db, std::string_view source_id,
                                                        std::string_view specification_id, std::string_view user_id,
                                                        double amount, const domain::Federation& home, bool shared) {
  domain::SourceHarvests h;
  h.ID = utils::NewID();
  h.SourceID = source_id;
  h.AttributeID = specification_id;
  h.Amount = amount;
  h.CreatedBy = user_id;
  h.CreatedAt = h.UpdatedAt = unixNow();
  auto tx = db.begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  if (auto r = tx.exec(dh::kInsertHarvest, h.ID, h.SourceID, h.AttributeID, h.Amount, h.CreatedBy, h.CreatedAt,
                       h.UpdatedAt);
      !r) {
    return std::unexpected(r.error());
  }
  if (shared) {
    if (auto r = tx.exec(dh::kInsertHarvestCopy, h.ID, h.SourceID, h.AttributeID, h.Amount, h.CreatedBy, home.ID,
                         home.Name, h.CreatedAt, h.UpdatedAt);
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto done = tx.commit(); !done) return std::unexpected(done.error());
  return h;
}

store::Result<std::vector<domain::SourceHarvests>> GetSourceHarvests(mysql::Pool& db, std::string_view source_id) {
  return specifications::namedAll(db.query<dh::NamedHarvest>(dh::kSelectNamedHarvestsOfSource, source_id));
}

store::Result<std::vector<domain::SourceHarvests>> GetSharedSourceHarvests(mysql::Pool& db,
                                                                           std::string_view source_id,
                                                                           std::string_view federation_id) {
  auto rows = db.query<domain::SourceHarvests>(dh::kSelectHarvestCopiesOfSource, source_id, federation_id);
  if (!rows) vdlog::plain::Println("Error querying database:", rows.error().message);
  return rows;
}

store::Result<std::vector<domain::SourceHarvests>> GetFederationSourceHarvests(mysql::Pool& db,
                                                                               std::string_view source_id) {
  return specifications::namedAll(
      db.query<dh::NamedHarvest>(dh::kSelectNamedLiveHarvestCopiesOfSource, source_id));
}

store::Result<domain::SourceHarvests> UpdateSourceHarvests(mysql::Pool& db, const domain::SourceHarvests& harvest,
                                                           bool shared, std::string_view own_federation_id) {
  const std::int64_t now = unixNow();
  auto tx = db.begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  if (auto r = tx.exec(dh::kUpdateHarvest, harvest.AttributeID, harvest.Amount, now, harvest.ID, harvest.SourceID);
      !r) {
    return std::unexpected(r.error());
  }
  if (shared && !own_federation_id.empty()) {
    if (auto r = tx.exec(dh::kUpdateHarvestCopy, harvest.AttributeID, harvest.Amount, now, harvest.ID,
                         harvest.SourceID, own_federation_id);
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto done = tx.commit(); !done) return std::unexpected(done.error());

  domain::SourceHarvests out;
  out.ID = harvest.ID;
  out.SourceID = harvest.SourceID;
  out.AttributeID = harvest.AttributeID;
  out.CreatedBy = harvest.CreatedBy;
  out.Amount = harvest.Amount;
  out.CreatedAt = harvest.CreatedAt;
  out.UpdatedAt = now;
  return out;
}

store::Result<void> DeleteSourceHarvests(mysql::Pool& db, std::string_view id, std::string_view source_id,
                                         bool shared, std::string_view own_federation_id) {
  const std::int64_t now = unixNow();
  if (auto r = db.exec(dh::kSoftDeleteHarvest, now, id, source_id); !r) {
    return std::unexpected(dh::prefixed(dh::kHarvestsNotUpdated, r.error()));
  }
  if (shared && !own_federation_id.empty()) {
    if (auto r = db.exec(dh::kSoftDeleteHarvestCopy, now, id, source_id, own_federation_id); !r) {
      return std::unexpected(dh::prefixed(dh::kHarvestCopiesNotUpdated, r.error()));
    }
  }
  return {};
}

// ---- Felling forecasts ---------------------------------------------------------------------

store::Result<std::optional<std::vector<domain::SourceFellingForecast>>> GetSourceFellingForecasts(
    mysql::Pool& db, std::string_view source_id) {
  auto rows = db.query<domain::SourceFellingForecast>(dh::kSelectLiveForecastsOfSource, source_id);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::nullopt;
  return std::move(*rows);
}

store::Result<domain::SourceFellingForecast> UpsertSourceFellingForecast(
    mysql::Pool& db, const domain::SourceFellingForecast& forecast) {
  domain::SourceFellingForecast f = forecast;
  const std::int64_t now = unixNow();
  if (f.ID.empty()) {
    f.ID = utils::NewID();
    f.CreatedAt = now;
  }
  f.UpdatedAt = now;
  if (auto r = db.exec(dh::kUpsertForecast, f.ID, f.SourceID, f.Species, f.SortimentuGrupa, f.PapinetPrefix,
                       f.Percentage, f.M3, f.CreatedAt, f.UpdatedAt, f.PapinetPrefix, f.Percentage, f.M3,
                       f.UpdatedAt);
      !r) {
    return std::unexpected(r.error());
  }
  return f;
}

store::Result<void> DeleteSourceFellingForecast(mysql::Pool& db, std::string_view id, std::string_view source_id) {
  if (auto r = db.exec(dh::kSoftDeleteForecast, unixNow(), id, source_id); !r) return std::unexpected(r.error());
  return {};
}

}  // namespace vd::sqlstore::harvests
