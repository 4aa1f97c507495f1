// Rates of the administration repository: dated versions of named tariffs,
// the steps of ladder versions, the fixed part of fixed versions, and the
// peers' copies in `shared_rates`.

#include "store/sqlstore/rates.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/id_lists.hpp"
#include "store/sqlstore/named_lock.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/transporter_contracts.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::rates {

namespace detail_rates {

// The 15 columns before the federation stamp, shared by `rates` and `shared_rates`.
#define VD_RATE_COLUMNS                                                                                      \
  "id, rate_type, name, gross_weight, base_unloading_under, base_unloading_over, base_price_per_km_empty, " \
  "base_price_per_km_loaded, base_price_fuel, price_change_km, price_change_m3, hourly_rate, date_from, "   \
  "date_to, crane, "
#define VD_OWN_RATE "SELECT " VD_RATE_COLUMNS "'', '', created_at, updated_at, deleted_at FROM rates "

constexpr std::string_view kSelectRateByID = VD_OWN_RATE "WHERE id = ?";
constexpr std::string_view kSelectRatesByIDsHead = VD_OWN_RATE "WHERE id IN (";
constexpr std::string_view kSelectSharedRateByID =
    "SELECT " VD_RATE_COLUMNS
    "federation_id, federation_name, created_at, updated_at, deleted_at FROM shared_rates WHERE id = ? LIMIT 1";
// Many at once: the first row of each id in key order, as the read of one takes it.
constexpr std::string_view kSelectSharedRatesByIDsHead =
    "SELECT " VD_RATE_COLUMNS "federation_id, federation_name, created_at, updated_at, deleted_at FROM shared_rates "
    "WHERE id IN (";
constexpr std::string_view kByKeyTail = ") ORDER BY id, federation_id";
// Versions still running (date_to ahead of the database's clock) first.
constexpr std::string_view kSelectLiveRates =
    VD_OWN_RATE "WHERE deleted_at = 0 ORDER BY date_to > UNIX_TIMESTAMP() DESC, name, date_from, id";
constexpr std::string_view kSelectNewestLiveRateOfName =
    VD_OWN_RATE "WHERE name = ? AND deleted_at = 0 ORDER BY created_at DESC, id DESC LIMIT 1";
constexpr std::string_view kSelectLadderSteps = "SELECT steps FROM ladder_rates WHERE rate_id = ?";
constexpr std::string_view kSelectFixedPart =
    "SELECT from_destination_id, to_destination_id, fixed_km, fixed_price FROM fixed_rates WHERE rate_id = ?";
constexpr std::string_view kSelectRateType = "SELECT rate_type FROM rates WHERE id = ?";

#undef VD_OWN_RATE
#undef VD_RATE_COLUMNS

// Live versions of a name whose period meets [from, to]: parameters name,
// to, from, from, to.
constexpr std::string_view kSelectMeetingLiveVersions =
    "SELECT id, date_from, date_to FROM rates WHERE name = ? AND deleted_at = 0 "
    "AND ((date_from <= ? AND date_to >= ?) OR (date_from >= ? AND date_to <= ?))";
constexpr std::string_view kCutVersionShort = "UPDATE rates SET date_to = ? WHERE id = ?";
constexpr std::string_view kInsertRate =
    "INSERT INTO rates (id, rate_type, name, gross_weight, base_unloading_under, base_unloading_over, "
    "base_price_per_km_empty, base_price_per_km_loaded, base_price_fuel, price_change_km, price_change_m3, "
    "hourly_rate, date_from, date_to, crane, created_at, updated_at, deleted_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)";
constexpr std::string_view kInsertLadder =
    "INSERT INTO ladder_rates (rate_id, steps, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, 0)";
constexpr std::string_view kInsertFixed =
    "INSERT INTO fixed_rates (rate_id, from_destination_id, to_destination_id, fixed_km, fixed_price, created_at, "
    "updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0)";
// The contracts holding a live line whose version bears the name byte for
// byte (the collation alone ignores case and trailing blanks); a line whose
// version does not exist matches nothing.
constexpr std::string_view kSelectContractsWithLinesOfName =
    "SELECT DISTINCT d.contract_id FROM transporter_contracts_details d JOIN rates r ON r.id = d.rate_id "
    "WHERE d.deleted_at = 0 AND r.name = ? AND CAST(r.name AS BINARY) = CAST(? AS BINARY) AND r.id <> ? "
    "ORDER BY d.contract_id";

// Other live versions of a name whose period meets [from, to]: parameters
// name, id, from, from, to, to, from, to.
constexpr std::string_view kCountOtherMeetingLiveVersions =
    "SELECT COUNT(*) FROM rates WHERE name = ? AND id <> ? AND deleted_at = 0 "
    "AND ((date_from <= ? AND date_to >= ?) OR (date_from <= ? AND date_to >= ?) "
    "OR (date_from >= ? AND date_to <= ?))";
constexpr std::string_view kUpdateRate =
    "UPDATE rates SET name = ?, gross_weight = ?, base_unloading_under = ?, base_unloading_over = ?, "
    "base_price_per_km_empty = ?, base_price_per_km_loaded = ?, base_price_fuel = ?, price_change_km = ?, "
    "price_change_m3 = ?, hourly_rate = ?, date_from = ?, date_to = ?, crane = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kUpdateFixed =
    "UPDATE fixed_rates SET from_destination_id = ?, to_destination_id = ?, fixed_km = ?, fixed_price = ?, "
    "updated_at = ? WHERE rate_id = ?";
constexpr std::string_view kUpdateLadder = "UPDATE ladder_rates SET steps = ?, updated_at = ? WHERE rate_id = ?";

constexpr std::string_view kCountLiveRoutesOfRate = "SELECT COUNT(*) FROM routes WHERE rate_id = ? AND deleted_at = 0";
constexpr std::string_view kCountLiveLinesOfRate =
    "SELECT COUNT(*) FROM transporter_contracts_details WHERE rate_id = ? AND deleted_at = 0";
constexpr std::string_view kSoftDeleteRate = "UPDATE rates SET deleted_at = ? WHERE id = ?";
constexpr std::string_view kSoftDeleteFixed = "UPDATE fixed_rates SET deleted_at = ?, updated_at = ? WHERE rate_id = ?";
constexpr std::string_view kSoftDeleteLadder =
    "UPDATE ladder_rates SET deleted_at = ?, updated_at = ? WHERE rate_id = ?";

// Creations and updates of versions of every name wait on this lock, so no
// two of them check the periods of one chain at the same time.
constexpr std::string_view kRateVersionsLock = "rate_versions";
constexpr std::string_view kRateVersionsBusy = "rate versions are locked by another writer";

constexpr std::int64_t kDay = 86400;

// A `rates` or `shared_rates` row (the own rows read an empty stamp).
struct RateRow {
  std::string id, rate_type, name;
  std::int64_t gross_weight = 0;
  double base_unloading_under = 0, base_unloading_over = 0, base_price_per_km_empty = 0,
         base_price_per_km_loaded = 0, base_price_fuel = 0, price_change_km = 0, price_change_m3 = 0,
         hourly_rate = 0;
  std::int64_t date_from = 0, date_to = 0;
  bool crane = false;
  std::string federation_id, federation_name;
  std::int64_t created_at = 0, updated_at = 0, deleted_at = 0;

  static constexpr auto fields() {
    using R = RateRow;
    return vd::json::FieldList{
        json::field("id", &R::id),
        json::field("rate_type", &R::rate_type),
        json::field("name", &R::name),
        json::field("gross_weight", &R::gross_weight),
        json::field("base_unloading_under", &R::base_unloading_under),
        json::field("base_unloading_over", &R::base_unloading_over),
        json::field("base_price_per_km_empty", &R::base_price_per_km_empty),
        json::field("base_price_per_km_loaded", &R::base_price_per_km_loaded),
        json::field("base_price_fuel", &R::base_price_fuel),
        json::field("price_change_km", &R::price_change_km),
        json::field("price_change_m3", &R::price_change_m3),
        json::field("hourly_rate", &R::hourly_rate),
        json::field("date_from", &R::date_from),
        json::field("date_to", &R::date_to),
        json::field("crane", &R::crane),
        json::field("federation_id", &R::federation_id),
        json::field("federation_name", &R::federation_name),
        json::field("created_at", &R::created_at),
        json::field("updated_at", &R::updated_at),
        json::field("deleted_at", &R::deleted_at),
    };
  }

  domain::Rate toRate() && {
    domain::Rate r;
    r.ID = std::move(id);
    r.RateType = std::move(rate_type);
    r.Name = std::move(name);
    r.GrossWeight = gross_weight;
    r.BaseUnloadingUnder = base_unloading_under;
    r.BaseUnloadingOver = base_unloading_over;
    r.BasePricePerKmEmpty = base_price_per_km_empty;
    r.BasePricePerKmLoaded = base_price_per_km_loaded;
    r.BasePriceFuel = base_price_fuel;
    r.PriceChangeKm = price_change_km;
    r.PriceChangeM3 = price_change_m3;
    r.HourlyRate = hourly_rate;
    r.DateFrom = date_from;
    r.DateTo = date_to;
    r.Crane = crane;
    r.FederationID = std::move(federation_id);
    r.FederationName = std::move(federation_name);
    r.CreatedAt = created_at;
    r.UpdatedAt = updated_at;
    r.DeletedAt = deleted_at;
    return r;
  }
};

store::Error failed(std::string_view step, const store::Error& cause) {
  return store::Error{std::string(step) + cause.message, cause.code};
}

std::unexpected<store::Error> refused(std::string_view text) {
  return std::unexpected(store::Error{std::string(text), 0});
}

// The UTC day of a time: its seconds rounded down to a multiple of 86400.
constexpr std::int64_t utcDay(std::int64_t t) { return t - ((t % kDay) + kDay) % kDay; }

// Whether a new version starting at `from` may take over from the version
// [cur_from, cur_to] at `now`: the current version is in force today, the new
// one starts on one of its days, and at least a full day after it starts.
constexpr bool handOverAllowed(std::int64_t cur_from, std::int64_t cur_to, std::int64_t from, std::int64_t now) {
  const std::int64_t first = utcDay(cur_from), last = utcDay(cur_to), today = utcDay(now);
  return first <= today && today <= last && first <= utcDay(from) && utcDay(from) <= last && from - kDay >= cur_from;
}

std::string stepsText(const domain::Rate& rate, std::string& out) {
  auto text = json::encode(rate.Steps);
  if (!text) return "failed to marshal steps: steps hold a value that is not a finite number";
  out = std::move(*text);
  return {};
}

// Adds the ladder steps or the fixed part of the version's kind. A parse
// failure of the steps reads "failed to unmarshal steps: <cause>", or the
// bare cause when `bare_parse_error`.
store::Result<domain::Rate> withKindPart(mysql::Queries& q, domain::Rate rate, bool bare_parse_error = false) {
  if (rate.RateType == domain::kRateTypeLadder) {
    auto steps = q.single<std::string>(kSelectLadderSteps, rate.ID);
    if (!steps) return std::unexpected(steps.error());
    if (auto parsed = json::decode(*steps, rate.Steps); !parsed) {
      return std::unexpected(store::Error{(bare_parse_error ? "" : "failed to unmarshal steps: ") + parsed.error(), 0});
    }
  } else if (rate.RateType == domain::kRateTypeFixed) {
    auto part = q.single<std::tuple<std::string, std::string, double, double>>(kSelectFixedPart, rate.ID);
    if (!part) return std::unexpected(part.error());
    std::tie(rate.FromDestinationID, rate.ToDestinationID, rate.FixedKm, rate.FixedPrice) = std::move(*part);
  }
  return rate;
}

// Steps 5 to 8 of a creation, inside its transaction: the version, its kind's
// part and the contract lines for it.
store::Result<void> insertVersion(mysql::Tx& tx, const domain::Rate& rate) {
  const std::int64_t now = rate.CreatedAt;
  if (auto r = tx.exec(kInsertRate, rate.ID, rate.RateType, rate.Name, rate.GrossWeight, rate.BaseUnloadingUnder,
                       rate.BaseUnloadingOver, rate.BasePricePerKmEmpty, rate.BasePricePerKmLoaded,
                       rate.BasePriceFuel, rate.PriceChangeKm, rate.PriceChangeM3, rate.HourlyRate, rate.DateFrom,
                       rate.DateTo, rate.Crane, now, now);
      !r) {
    return std::unexpected(failed("failed to insert rate: ", r.error()));
  }

  if (rate.RateType == domain::kRateTypeLadder) {
    std::string steps;
    if (auto bad = stepsText(rate, steps); !bad.empty()) return refused(bad);
    if (auto r = tx.exec(kInsertLadder, rate.ID, steps, now, now); !r) {
      return std::unexpected(failed("failed to insert ladder_rates: ", r.error()));
    }
  } else if (rate.RateType == domain::kRateTypeFixed) {
    if (rate.FromDestinationID.empty()) return refused("from_destination_id is required for fixed rate");
    if (rate.ToDestinationID.empty()) return refused("to_destination_id is required for fixed rate");
    if (rate.FixedKm <= 0) return refused("fixed_km must be > 0 for fixed rate");
    if (rate.FixedPrice <= 0) return refused("fixed_price must be > 0 for fixed rate");
    if (auto r = tx.exec(kInsertFixed, rate.ID, rate.FromDestinationID, rate.ToDestinationID, rate.FixedKm,
                         rate.FixedPrice, now, now);
        !r) {
      return std::unexpected(failed("failed to insert fixed_rates: ", r.error()));
    }
  }

  // One new line per contract, however many lines for versions of the name
  // the contract already holds.
  auto contracts = tx.query<std::string>(kSelectContractsWithLinesOfName, rate.Name, rate.Name, rate.ID);
  if (!contracts) return std::unexpected(failed("failed to get contracts: ", contracts.error()));
  for (const std::string& contract_id : *contracts) {
    if (auto line = transporter_contracts::InsertLine(tx, contract_id, rate.ID, now); !line) {
      return std::unexpected(failed("failed to create transporter contract details: ", line.error()));
    }
  }
  return {};
}

}  // namespace detail_rates

store::Result<domain::Rate> CreateRate(mysql::Pool& db, const domain::Rate& request) {
  namespace d = detail_rates;
  auto conn = db.connection();
  if (!conn) return std::unexpected(d::failed("failed to begin transaction: ", conn.error()));
  NamedLock lock(*conn, std::string(d::kRateVersionsLock), std::string(d::kRateVersionsBusy));
  if (auto held = lock.acquire(); !held) return std::unexpected(held.error());
  auto tx = conn->begin();
  if (!tx.ok()) return std::unexpected(d::failed("failed to begin transaction: ", *tx.error()));

  auto meeting = tx.query<std::tuple<std::string, std::int64_t, std::int64_t>>(
      d::kSelectMeetingLiveVersions, request.Name, request.DateTo, request.DateFrom, request.DateFrom, request.DateTo);
  if (!meeting) return std::unexpected(d::failed("failed to query rates: ", meeting.error()));
  if (meeting->size() > 1) return d::refused("multiple overlapping rates with the same name");

  const std::int64_t now = unixNow();
  if (meeting->size() == 1) {
    const auto& [current_id, current_from, current_to] = meeting->front();
    if (!d::handOverAllowed(current_from, current_to, request.DateFrom, now)) {
      return d::refused("date range overlaps with existing rate");
    }
    if (auto r = tx.exec(d::kCutVersionShort, request.DateFrom - d::kDay, current_id); !r) {
      return std::unexpected(d::failed("failed to update rate: ", r.error()));
    }
  }

  domain::Rate rate = request;
  rate.ID = utils::NewID();
  rate.CreatedAt = rate.UpdatedAt = now;
  rate.DeletedAt = 0;
  rate.FederationID.clear();
  rate.FederationName.clear();
  if (auto inserted = d::insertVersion(tx, rate); !inserted) return std::unexpected(inserted.error());

  if (auto committed = tx.commit(); !committed) {
    vdlog::plain::Println("failed to commit transaction: " + committed.error().message);
    return std::unexpected(committed.error());
  }
  return rate;
}

store::Result<domain::Rate> UpdateRate(mysql::Pool& db, const domain::Rate& request) {
  namespace d = detail_rates;
  auto conn = db.connection();
  if (!conn) return std::unexpected(conn.error());
  NamedLock lock(*conn, std::string(d::kRateVersionsLock), std::string(d::kRateVersionsBusy));
  if (auto held = lock.acquire(); !held) return std::unexpected(held.error());

  auto kind = conn->single<std::string>(d::kSelectRateType, request.ID);
  if (!kind) return std::unexpected(kind.error());
  auto others = conn->scalar<std::int64_t>(d::kCountOtherMeetingLiveVersions, request.Name, request.ID,
                                           request.DateFrom, request.DateFrom, request.DateTo, request.DateTo,
                                           request.DateFrom, request.DateTo);
  if (!others) return std::unexpected(others.error());
  if (*others > 0) return d::refused("datuma diapazons pārklājas ar esošu periodu ar tādu pašu nosaukumu UpdateRate");

  auto tx = conn->begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  const std::int64_t now = unixNow();
  const domain::Rate& r = request;
  if (auto done = tx.exec(d::kUpdateRate, r.Name, r.GrossWeight, r.BaseUnloadingUnder, r.BaseUnloadingOver,
                          r.BasePricePerKmEmpty, r.BasePricePerKmLoaded, r.BasePriceFuel, r.PriceChangeKm,
                          r.PriceChangeM3, r.HourlyRate, r.DateFrom, r.DateTo, r.Crane, now, r.ID);
      !done) {
    return std::unexpected(done.error());
  }
  if (*kind == domain::kRateTypeFixed) {
    if (auto done = tx.exec(d::kUpdateFixed, r.FromDestinationID, r.ToDestinationID, r.FixedKm, r.FixedPrice, now,
                            r.ID);
        !done) {
      return std::unexpected(d::failed("failed to update fixed_rates: ", done.error()));
    }
  } else if (*kind == domain::kRateTypeLadder) {
    std::string steps;
    if (auto bad = d::stepsText(r, steps); !bad.empty()) return d::refused(bad);
    if (auto done = tx.exec(d::kUpdateLadder, steps, now, r.ID); !done) {
      return std::unexpected(d::failed("failed to update ladder_rates: ", done.error()));
    }
  }
  if (auto committed = tx.commit(); !committed) return std::unexpected(committed.error());

  domain::Rate updated = request;
  updated.RateType = std::move(*kind);
  updated.UpdatedAt = now;
  updated.DeletedAt = 0;
  updated.FederationID.clear();
  updated.FederationName.clear();
  return updated;
}

store::Result<void> DeleteRate(mysql::Pool& db, std::string_view id) {
  namespace d = detail_rates;
  auto routes = db.scalar<std::int64_t>(d::kCountLiveRoutesOfRate, id);
  if (!routes) return std::unexpected(routes.error());
  auto lines = db.scalar<std::int64_t>(d::kCountLiveLinesOfRate, id);
  if (!lines) return std::unexpected(lines.error());
  if (*routes > 0 || *lines > 0) return d::refused("tarifs tiek izmantots citur un to nevar izdzēst");

  auto kind = db.single<std::string>(d::kSelectRateType, id);
  if (!kind) return std::unexpected(kind.error());
  auto tx = db.begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  const std::int64_t now = unixNow();
  if (!tx.exec(d::kSoftDeleteRate, now, id)) return d::refused("nepareiza pieprasījuma forma");
  std::optional<std::string_view> part;
  if (*kind == domain::kRateTypeFixed) part = d::kSoftDeleteFixed;
  if (*kind == domain::kRateTypeLadder) part = d::kSoftDeleteLadder;
  if (part) {
    if (auto done = tx.exec(*part, now, now, id); !done) return std::unexpected(done.error());
  }
  if (auto committed = tx.commit(); !committed) return std::unexpected(committed.error());
  return {};
}

store::Result<std::vector<domain::Rate>> GetRates(mysql::Pool& db) {
  auto rows = db.query<detail_rates::RateRow>(detail_rates::kSelectLiveRates);
  if (!rows) return std::unexpected(rows.error());
  std::vector<domain::Rate> out;
  out.reserve(rows->size());
  for (detail_rates::RateRow& row : *rows) {
    out.push_back(std::move(row).toRate());
    if (out.back().RateType.empty()) out.back().RateType = domain::kRateTypeDefault;
  }
  return out;
}

store::Result<domain::Rate> GetRateByID(mysql::Queries& db, std::string_view id) {
  auto row = db.single<detail_rates::RateRow>(detail_rates::kSelectRateByID, id);
  if (!row) return std::unexpected(row.error());
  return detail_rates::withKindPart(db, std::move(*row).toRate());
}

store::Result<domain::Rate> GetRateByName(mysql::Pool& db, std::string_view name) {
  auto row = db.single<detail_rates::RateRow>(detail_rates::kSelectNewestLiveRateOfName, name);
  if (!row) return std::unexpected(row.error());
  return detail_rates::withKindPart(db, std::move(*row).toRate(), true);
}

store::Result<domain::Rate> GetRateByIDWithSharedFallback(mysql::Pool& db, std::string_view id) {
  auto own = db.optional<detail_rates::RateRow>(detail_rates::kSelectRateByID, id);
  if (!own) return std::unexpected(own.error());
  if (*own) return std::move(**own).toRate();
  auto shared = db.single<detail_rates::RateRow>(detail_rates::kSelectSharedRateByID, id);
  if (!shared) return std::unexpected(shared.error());
  return std::move(*shared).toRate();
}

store::Result<store::ByID<domain::Rate>> GetRatesByIDsWithSharedFallback(mysql::Pool& db,
                                                                     const std::vector<std::string>& ids) {
  namespace d = detail_rates;
  store::ByID<d::RateRow> rows;
  constexpr mysql::Columns<d::RateRow> kAll{};
  auto key = [](const d::RateRow& r) { return r.id; };
  auto own = id_lists::readByIds(db, kAll, d::kSelectRatesByIDsHead, ")", ids, key, rows);
  if (!own) return std::unexpected(own.error());
  std::vector<std::string> rest;
  for (const auto& id : ids) {
    if (!rows.contains(id)) rest.push_back(id);
  }
  auto shared = id_lists::readByIds(db, kAll, d::kSelectSharedRatesByIDsHead, d::kByKeyTail, rest, key, rows);
  if (!shared) return std::unexpected(shared.error());
  store::ByID<domain::Rate> out;
  for (auto& [id, row] : rows) out.emplace(id, std::move(row).toRate());
  return out;
}

}  // namespace vd::sqlstore::rates
