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
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"
#include "store/sqlstore/transporter_contracts.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::rates {

namespace detail_rates {

using tables::kRates;
using tables::kSharedRates;
// Own rows read an empty stamp.
constexpr auto kRateColumns = kRates.columns();
constexpr auto kSharedRateColumns = kSharedRates.columns();
const std::string kSelectRateByID = kRates.select() + " WHERE id = ?";
const std::string kSelectRatesByIDsHead = kRates.select() + " WHERE id IN (";
const std::string kSelectSharedRateByID = kSharedRates.select() + " WHERE id = ? LIMIT 1";
// Many at once: the first row of each id in key order, as the read of one takes it.
const std::string kSelectSharedRatesByIDsHead = kSharedRates.select() + " WHERE id IN (";
constexpr std::string_view kByKeyTail = ") ORDER BY id, federation_id";
// Versions still running (date_to ahead of the database's clock) first.
const std::string kSelectLiveRates =
    kRates.select() + " WHERE deleted_at = 0 ORDER BY date_to > UNIX_TIMESTAMP() DESC, name, date_from, id";
const std::string kSelectNewestLiveRateOfName =
    kRates.select() + " WHERE name = ? AND deleted_at = 0 ORDER BY created_at DESC, id DESC LIMIT 1";
constexpr std::string_view kSelectLadderSteps = "SELECT steps FROM ladder_rates WHERE rate_id = ?";
constexpr std::string_view kSelectFixedPart =
    "SELECT from_destination_id, to_destination_id, fixed_km, fixed_price FROM fixed_rates WHERE rate_id = ?";
constexpr std::string_view kSelectRateType = "SELECT rate_type FROM rates WHERE id = ?";

// Live versions of a name whose period meets [from, to]: parameters name,
// to, from, from, to.
constexpr std::string_view kSelectMeetingLiveVersions =
    "SELECT id, date_from, date_to FROM rates WHERE name = ? AND deleted_at = 0 "
    "AND ((date_from <= ? AND date_to >= ?) OR (date_from >= ? AND date_to <= ?))";
// The cut is stamped: partners hold the version's period as it now stands.
constexpr std::string_view kCutVersionShort = "UPDATE rates SET date_to = ?, updated_at = ? WHERE id = ?";
const std::string kInsertRate = kRates.insert();
// `ladder_rates` and `fixed_rates`: the part of a version's kind, by the
// version's id; a ladder's steps are a JSON list.
constexpr auto kLadderRates = mysql::Table<domain::Rate>::of("ladder_rates")
                                  .only(&domain::Rate::ID, &domain::Rate::Steps, &domain::Rate::CreatedAt,
                                        &domain::Rate::UpdatedAt, &domain::Rate::DeletedAt)
                                  .rename(&domain::Rate::ID, "rate_id");
constexpr auto kFixedRates =
    mysql::Table<domain::Rate>::of("fixed_rates")
        .only(&domain::Rate::ID, &domain::Rate::FromDestinationID, &domain::Rate::ToDestinationID,
              &domain::Rate::FixedKm, &domain::Rate::FixedPrice, &domain::Rate::CreatedAt, &domain::Rate::UpdatedAt,
              &domain::Rate::DeletedAt)
        .rename(&domain::Rate::ID, "rate_id");
const std::string kInsertLadder = kLadderRates.insert();
const std::string kInsertFixed = kFixedRates.insert();
constexpr std::string_view kUnencodableSteps =
    "failed to marshal steps: steps hold a value that is not a finite number";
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
// The kind and the creation stay.
constexpr auto kRateEdit =
    kRates.without(&domain::Rate::ID, &domain::Rate::RateType, &domain::Rate::CreatedAt, &domain::Rate::DeletedAt);
const std::string kUpdateRate = kRateEdit.update() + " WHERE id = ?";
constexpr auto kFixedEdit = kFixedRates.without(&domain::Rate::ID, &domain::Rate::CreatedAt, &domain::Rate::DeletedAt);
const std::string kUpdateFixed = kFixedEdit.update() + " WHERE rate_id = ?";
constexpr auto kLadderEdit = kLadderRates.only(&domain::Rate::Steps, &domain::Rate::UpdatedAt);
const std::string kUpdateLadder = kLadderEdit.update() + " WHERE rate_id = ?";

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
  domain::Rate row = rate;
  row.UpdatedAt = now;
  row.DeletedAt = 0;
  if (auto r = tx.exec(kInsertRate, kRates.values(row)); !r) {
    return std::unexpected(failed("failed to insert rate: ", r.error()));
  }

  if (rate.RateType == domain::kRateTypeLadder) {
    const auto ladder = kLadderRates.values(row);
    if (!ladder.ok()) return refused(kUnencodableSteps);
    if (auto r = tx.exec(kInsertLadder, ladder); !r) {
      return std::unexpected(failed("failed to insert ladder_rates: ", r.error()));
    }
  } else if (rate.RateType == domain::kRateTypeFixed) {
    if (rate.FromDestinationID.empty()) return refused("from_destination_id is required for fixed rate");
    if (rate.ToDestinationID.empty()) return refused("to_destination_id is required for fixed rate");
    if (rate.FixedKm <= 0) return refused("fixed_km must be > 0 for fixed rate");
    if (rate.FixedPrice <= 0) return refused("fixed_price must be > 0 for fixed rate");
    if (auto r = tx.exec(kInsertFixed, kFixedRates.values(row)); !r) {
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
  auto pub = Publishing::Begin(*conn);
  if (!pub) return std::unexpected(d::failed("failed to begin transaction: ", pub.error()));
  mysql::Tx& tx = pub->tx();
  const std::int64_t now = pub->stamp();

  auto meeting = tx.query<std::tuple<std::string, std::int64_t, std::int64_t>>(
      d::kSelectMeetingLiveVersions, request.Name, request.DateTo, request.DateFrom, request.DateFrom, request.DateTo);
  if (!meeting) return std::unexpected(d::failed("failed to query rates: ", meeting.error()));
  if (meeting->size() > 1) return d::refused("multiple overlapping rates with the same name");

  if (meeting->size() == 1) {
    const auto& [current_id, current_from, current_to] = meeting->front();
    if (!d::handOverAllowed(current_from, current_to, request.DateFrom, now)) {
      return d::refused("date range overlaps with existing rate");
    }
    if (auto r = tx.exec(d::kCutVersionShort, request.DateFrom - d::kDay, now, current_id); !r) {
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

  if (auto committed = pub->commit(); !committed) {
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
  auto others =
      conn->scalar<std::int64_t>(d::kCountOtherMeetingLiveVersions, request.Name, request.ID, request.DateFrom,
                                 request.DateFrom, request.DateTo, request.DateTo, request.DateFrom, request.DateTo);
  if (!others) return std::unexpected(others.error());
  if (*others > 0) return d::refused("datuma diapazons pārklājas ar esošu periodu ar tādu pašu nosaukumu UpdateRate");

  auto pub = Publishing::Begin(*conn);
  if (!pub) return std::unexpected(pub.error());
  mysql::Tx& tx = pub->tx();
  const std::int64_t now = pub->stamp();
  const domain::Rate& r = request;
  domain::Rate edited = r;
  edited.UpdatedAt = now;
  if (auto done = tx.exec(d::kUpdateRate, d::kRateEdit.values(edited), r.ID); !done) {
    return std::unexpected(done.error());
  }
  if (*kind == domain::kRateTypeFixed) {
    if (auto done = tx.exec(d::kUpdateFixed, d::kFixedEdit.values(edited), r.ID); !done) {
      return std::unexpected(d::failed("failed to update fixed_rates: ", done.error()));
    }
  } else if (*kind == domain::kRateTypeLadder) {
    const auto ladder = d::kLadderEdit.values(edited);
    if (!ladder.ok()) return d::refused(d::kUnencodableSteps);
    if (auto done = tx.exec(d::kUpdateLadder, ladder, r.ID); !done) {
      return std::unexpected(d::failed("failed to update ladder_rates: ", done.error()));
    }
  }
  if (auto committed = pub->commit(); !committed) return std::unexpected(committed.error());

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
  auto pub = Publishing::Begin(db);
  if (!pub) return std::unexpected(pub.error());
  mysql::Tx& tx = pub->tx();
  const std::int64_t now = pub->stamp();
  if (!tx.exec(d::kSoftDeleteRate, now, id)) return d::refused("nepareiza pieprasījuma forma");
  std::optional<std::string_view> part;
  if (*kind == domain::kRateTypeFixed) part = d::kSoftDeleteFixed;
  if (*kind == domain::kRateTypeLadder) part = d::kSoftDeleteLadder;
  if (part) {
    if (auto done = tx.exec(*part, now, now, id); !done) return std::unexpected(done.error());
  }
  if (auto committed = pub->commit(); !committed) return std::unexpected(committed.error());
  return {};
}

store::Result<std::vector<domain::Rate>> GetRates(mysql::Pool& db) {
  auto rates = db.query(detail_rates::kRateColumns, detail_rates::kSelectLiveRates);
  if (!rates) return std::unexpected(rates.error());
  for (domain::Rate& rate : *rates) {
    if (rate.RateType.empty()) rate.RateType = domain::kRateTypeDefault;
  }
  return rates;
}

store::Result<domain::Rate> GetRateByID(mysql::Queries& db, std::string_view id) {
  auto rate = db.single(detail_rates::kRateColumns, detail_rates::kSelectRateByID, id);
  if (!rate) return std::unexpected(rate.error());
  return detail_rates::withKindPart(db, std::move(*rate));
}

store::Result<domain::Rate> GetRateByName(mysql::Pool& db, std::string_view name) {
  auto rate = db.single(detail_rates::kRateColumns, detail_rates::kSelectNewestLiveRateOfName, name);
  if (!rate) return std::unexpected(rate.error());
  return detail_rates::withKindPart(db, std::move(*rate), true);
}

store::Result<domain::Rate> GetRateByIDWithSharedFallback(mysql::Pool& db, std::string_view id) {
  auto own = db.optional(detail_rates::kRateColumns, detail_rates::kSelectRateByID, id);
  if (!own) return std::unexpected(own.error());
  if (*own) return std::move(**own);
  return db.single(detail_rates::kSharedRateColumns, detail_rates::kSelectSharedRateByID, id);
}

store::Result<store::ByID<domain::Rate>> GetRatesByIDsWithSharedFallback(mysql::Pool& db,
                                                                         const std::vector<std::string>& ids) {
  namespace d = detail_rates;
  store::ByID<domain::Rate> out;
  auto key = [](const domain::Rate& r) { return r.ID; };
  auto own = id_lists::readByIds(db, d::kRateColumns, d::kSelectRatesByIDsHead, ")", ids, key, out);
  if (!own) return std::unexpected(own.error());
  std::vector<std::string> rest;
  for (const auto& id : ids) {
    if (!out.contains(id)) rest.push_back(id);
  }
  auto shared =
      id_lists::readByIds(db, d::kSharedRateColumns, d::kSelectSharedRatesByIDsHead, d::kByKeyTail, rest, key, out);
  if (!shared) return std::unexpected(shared.error());
  return out;
}

}  // namespace vd::sqlstore::rates
