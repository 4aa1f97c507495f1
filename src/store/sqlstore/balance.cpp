// The balance of a logyard per specification: the live forwards to it
// against the assortments of the route cargo loaded there. One rule serves
// this server's logyards, partners' logyards known through the mirror, and
// the state before a date.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "domain/bounds.hpp"
#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/harvests.hpp"
#include "store/sqlstore/specifications.hpp"

namespace vd::sqlstore::harvests {

namespace detail_balance {

// Every statement takes a creation cut: only rows created before it count.
// The undated balance passes the largest time.
constexpr std::int64_t kNoCut = std::numeric_limits<std::int64_t>::max();

#define VD_FORWARD_NAME_PARTS                                                                                          \
  "a.timber_properties, a.length, a.min_diameter, a.max_diameter, a.disabled_at, t.code, t.description "
// The live forwards of the logyard with their specification's description,
// the product's papiNet codes and the parts of the name, whatever the
// specification's own deletion; enabled attributes first.
constexpr std::string_view kSelectForwardsOfLogyard =
    "SELECT f.specification_id, f.amount, s.description, t.papinet_code, t.papinet_alt_codes, " VD_FORWARD_NAME_PARTS
    "FROM source_forwards f JOIN source_specifications s ON s.id = f.specification_id "
    "JOIN timber_attributes a ON a.id = s.attributes_id JOIN timbers t ON t.id = a.timber_id "
    "WHERE f.logyard_id = ? AND f.deleted_at = 0 AND f.created_at < ? ORDER BY a.disabled_at ASC";
// The same over the mirror, any federation; no papiNet codes.
constexpr std::string_view kSelectForwardCopiesOfLogyard =
    "SELECT f.specification_id, f.amount, s.description, '', '', " VD_FORWARD_NAME_PARTS
    "FROM shared_source_forwards f JOIN shared_source_specifications s ON s.id = f.specification_id "
    "JOIN shared_timber_attributes a ON a.id = s.attributes_id JOIN shared_timbers t ON t.id = a.timber_id "
    "WHERE f.logyard_id = ? AND f.deleted_at = 0 AND f.created_at < ? ORDER BY a.disabled_at ASC";
#undef VD_FORWARD_NAME_PARTS

// The live assortments of the live cargo loaded at the logyard, the cargo
// taken from both cargo tables whatever the state of its route. The
// logyard's cargo ids are gathered first and joined on the lines' cargo
// index: as an IN (... UNION ...) condition the subquery was run again for
// every live line of every cargo.
#define VD_CARGO_OF_LOGYARD                                                                                            \
  "(SELECT c.id FROM shared_route_cargo c WHERE c.logyard_id = ? AND c.deleted_at = 0 AND c.created_at < ? "           \
  "UNION SELECT c.id FROM route_cargo c WHERE c.logyard_id = ? AND c.deleted_at = 0 AND c.created_at < ?) lc "
constexpr std::string_view kSelectAssortmentCopiesOfLogyard =
    "SELECT a.id, a.specification_id, a.amount, a.amount_loaded, a.amount_accepted FROM " VD_CARGO_OF_LOGYARD
    "JOIN shared_route_cargo_assortments a ON a.cargo_id = lc.id WHERE a.deleted_at = 0 AND a.created_at < ?";
constexpr std::string_view kSelectAssortmentsOfLogyard =
    "SELECT a.id, a.specification_id, a.amount, a.amount_loaded, a.amount_accepted FROM " VD_CARGO_OF_LOGYARD
    "JOIN route_cargo_assortments a ON a.cargo_id = lc.id WHERE a.deleted_at = 0 AND a.created_at < ?";
#undef VD_CARGO_OF_LOGYARD

// One forward row with what its group needs of it: a join of the forward,
// its specification, attribute and product, not one table's record.
struct ForwardRow : specifications::NameParts {
  std::string specification_id;
  double amount = 0;
  std::string description, papinet_code, papinet_alt_codes;

  static constexpr auto fields() {
    using R = ForwardRow;
    return vd::json::catFields(
        std::tuple{json::field("specification_id", &R::specification_id), json::field("amount", &R::amount),
                   json::field("description", &R::description), json::field("papinet_code", &R::papinet_code),
                   json::field("papinet_alt_codes", &R::papinet_alt_codes)},
        NameParts::fields());
  }
};

// What differs between the three balances.
struct Variant {
  std::string_view forwards;  // the forward statement
  bool codes;                 // the product's papiNet codes are answered
  bool mark_disabled;         // a disabled attribute's name is marked
  bool debug_lines;           // one line per forward row on standard output
  bool log_failures;          // failures are logged before they are returned
  std::int64_t cut;
};

store::Error failed(const Variant& v, std::string_view step, store::Error e) {
  if (v.log_failures) vdlog::plain::Printf("[ERROR] %s: %v", step, e.message);
  return e;
}

// Alternative papiNet codes from the product's JSON text; a text that is
// empty or not a list of texts gives none.
std::optional<std::vector<std::string>> altCodes(std::string_view stored) {
  std::optional<std::vector<std::string>> codes;
  if (stored.empty() || !json::decode(stored, codes)) return std::nullopt;
  return codes;
}

store::Result<std::vector<domain::SourceBalance>> balance(mysql::Pool& db, std::string_view logyard_id,
                                                          const Variant& v) {
  auto forwards = db.query<ForwardRow>(v.forwards, logyard_id, v.cut);
  if (!forwards) return std::unexpected(failed(v, "Query source_forwards", forwards.error()));

  // Groups by specification in the order first met; the first row names them.
  struct Group {
    std::string specification_id;
    double forwarded = 0;
    domain::SourceBalance row;
  };
  std::vector<Group> groups;
  std::map<std::string, std::size_t, std::less<>> group_of;
  for (const ForwardRow& f : *forwards) {
    if (v.debug_lines) {
      const std::string line = text::format(f.disabled_at < 1 ? "DEBUG: DisabledAt = %d (not disabled), fullName = %s\n"
                                                              : "DEBUG: DisabledAt = %d, fullName = %s\n",
                                            f.disabled_at, f.displayName(false));
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    auto [at, fresh] = group_of.try_emplace(f.specification_id, groups.size());
    if (fresh) {
      Group g;
      g.specification_id = f.specification_id;
      g.row.FullName = f.displayName(v.mark_disabled);
      g.row.Description = f.description;
      if (v.codes) {
        g.row.PapinetCode = f.papinet_code;
        g.row.PapinetAltCodes = altCodes(f.papinet_alt_codes);
      }
      groups.push_back(std::move(g));
    }
    // A volume no sum can carry (stored before writes were bounded, or sent
    // by a peer) is left out of the sum; its wood's row stays in the table.
    if (domain::VolumesWithin({f.amount})) groups[at->second].forwarded += f.amount;
  }
  if (v.debug_lines) std::fflush(stdout);
  if (groups.empty()) return std::vector<domain::SourceBalance>{};

  // One assortment per id; a local row replaces the mirror row of its id.
  std::map<std::string, domain::BalanceAssortment, std::less<>> by_id;
  auto copies = db.query<domain::BalanceAssortment>(kSelectAssortmentCopiesOfLogyard, logyard_id, v.cut, logyard_id,
                                                    v.cut, v.cut);
  if (!copies) return std::unexpected(failed(v, "Query shared_route_cargo_assortments", copies.error()));
  for (domain::BalanceAssortment& a : *copies) {
    std::string id = a.ID;
    by_id.try_emplace(std::move(id), std::move(a));
  }
  auto own =
      db.query<domain::BalanceAssortment>(kSelectAssortmentsOfLogyard, logyard_id, v.cut, logyard_id, v.cut, v.cut);
  if (!own) return std::unexpected(failed(v, "Query route_cargo_assortments", own.error()));
  for (domain::BalanceAssortment& a : *own) {
    std::string id = a.ID;
    by_id.insert_or_assign(std::move(id), std::move(a));
  }
  std::vector<domain::BalanceAssortment> assortments;
  assortments.reserve(by_id.size());
  for (auto& [id, a] : by_id) {
    // So is a line holding such a volume, whichever of its volumes counts.
    if (domain::VolumesWithin({a.Amount, a.AmountLoaded, a.AmountAccepted})) assortments.push_back(std::move(a));
  }

  std::vector<domain::SourceBalance> rows;
  rows.reserve(groups.size());
  for (Group& g : groups) {
    domain::FillBalanceVolumes(g.row, g.specification_id, g.forwarded, assortments);
    rows.push_back(std::move(g.row));
  }
  return rows;
}

}  // namespace detail_balance

namespace dbal = detail_balance;

store::Result<std::vector<domain::SourceBalance>> GetLogyardBalance(mysql::Pool& db, std::string_view logyard_id) {
  return dbal::balance(db, logyard_id, {dbal::kSelectForwardsOfLogyard, true, true, true, false, dbal::kNoCut});
}

store::Result<std::vector<domain::SourceBalance>> GetFederationLogyardBalance(mysql::Pool& db,
                                                                              std::string_view logyard_id) {
  return dbal::balance(db, logyard_id, {dbal::kSelectForwardCopiesOfLogyard, false, true, false, false, dbal::kNoCut});
}

store::Result<std::vector<domain::SourceBalance>> GetLogyardBalanceBeforeDate(mysql::Pool& db,
                                                                              std::string_view logyard_id,
                                                                              std::int64_t date) {
  return dbal::balance(db, logyard_id, {dbal::kSelectForwardsOfLogyard, false, false, false, true, date});
}

}  // namespace vd::sqlstore::harvests
