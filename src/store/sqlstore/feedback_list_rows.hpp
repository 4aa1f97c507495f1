#pragma once

// The rows of both feedback lists (sqlstore/feedback_list_rows.cpp): the own
// feedback, and the peers' feedback on cargo delivered to this server. The
// lists choose their rows and order by their keys; store/route_store.hpp says
// what each list gives.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "domain/clients.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"
#include "store/route_store.hpp"
#include "utils/id_pack.hpp"

namespace vd::sqlstore::feedback_list_rows {

// Whose feedback a list reads: the own rows (route_cargo_feedback, the route
// from `routes`) or the peers' rows of the mirror (shared_route_cargo_feedback,
// keyed by id and federation, the route from `shared_routes`).
enum class Side { Own, Peers };

// The keys of a list, in its order: each feedback row's id, its cargo and,
// for a peer's row, its federation.
struct Keys {
  utils::IdPack ids;
  utils::IdPack cargo;
  utils::IdPack federations;  // empty for the own rows
};

// Reads `at_most` keys of the list (all without it) into `into`, which is empty.
using ReadKeys = std::function<store::Result<void>(std::optional<std::size_t> at_most, Keys& into)>;

// The list's rows a batch of keys at a time. The keys are read when first
// needed (endsWithin reads at most a few); each batch reads the rows of its
// keys in one read-only transaction, so that every entry (its status,
// cargo, lines with their attributes, names and route's transporter and
// driver) is what one state of the data holds. An entry whose feedback row
// or cargo is gone, or whose route is, is left out with its diagnostic line
// ("No route cargo found for cargoID: %s", "No route found for cargoID: %s"),
// as is one whose cargo has no live line or a line whose attribute cannot be
// found; a name that neither the own table nor the mirror holds fails the
// batch.
store::Result<std::unique_ptr<store::FeedbackRows>> Rows(mysql::Pool& db, Side side, const domain::Client& company,
                                                         ReadKeys keys);

}  // namespace vd::sqlstore::feedback_list_rows
