// Peers' feedback on cargo delivered to this server's destinations.

#include "store/sqlstore/peer_feedback.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/feedback_list_rows.hpp"

namespace vd::sqlstore::peer_feedback {

namespace detail_peer_feedback {

// These macros are string literals, so the compiler joins the pieces into constexpr statements;
// they are undefined again once used. The column order is that of PeerFeedbackKey, whose fields
// are read by position.
#define VD_PEER_FEEDBACK_COLUMNS "f.id, f.cargo_id, f.federation_id "
// Both placeholders take this server's own federation id: the feedback belongs to another
// federation and is connected to this one. Conditions appended after this text bind after these
// two.
#define VD_PEER_FEEDBACK_WHERE "WHERE f.deleted_at = 0 AND f.federation_id <> ? AND f.connected_federation_id = ? "
#define VD_PEER_FEEDBACK_ROWS                                                                                          \
  "SELECT " VD_PEER_FEEDBACK_COLUMNS                                                                                   \
  "FROM shared_route_cargo_feedback f "                                                                                \
  "JOIN shared_route_cargo c ON c.id = f.cargo_id AND c.federation_id = f.federation_id " VD_PEER_FEEDBACK_WHERE
// BETWEEN takes in both end dates. ORDER BY stands last so that a LIMIT can be appended to the
// text.
constexpr std::string_view kSelectBetween = VD_PEER_FEEDBACK_ROWS "AND c.date BETWEEN ? AND ? ORDER BY c.date DESC";
// The first few of a range: the cargo newest first by their date, each
// joined to its feedback, until there are enough (rather than every row of
// the range joined and sorted first).
constexpr std::string_view kSelectFirstBetween =
    "SELECT STRAIGHT_JOIN " VD_PEER_FEEDBACK_COLUMNS
    "FROM shared_route_cargo c "
    "JOIN shared_route_cargo_feedback f ON f.cargo_id = c.id AND f.federation_id = "
    "c.federation_id " VD_PEER_FEEDBACK_WHERE "AND c.date BETWEEN ? AND ? ORDER BY c.date DESC";
constexpr std::string_view kSelectUnaccepted = VD_PEER_FEEDBACK_ROWS "AND f.status <> 2 ORDER BY c.date DESC";
#undef VD_PEER_FEEDBACK_ROWS
#undef VD_PEER_FEEDBACK_WHERE
#undef VD_PEER_FEEDBACK_COLUMNS
using PeerFeedbackKey = std::tuple<std::string, std::string, std::string>;

constexpr std::string_view kSelectCreatedAt =
    "SELECT created_at FROM shared_route_cargo_feedback WHERE cargo_id = ? AND deleted_at = 0 LIMIT 1";

}  // namespace detail_peer_feedback

namespace dpf = detail_peer_feedback;

// The function runs no query itself; it hands a closure to feedback_list_rows::Rows. The closure
// copies the own federation id, since a string_view does not keep its text alive, but holds the
// pool by reference, so the pool must outlast it.
store::Result<std::unique_ptr<store::FeedbackRows>> GetSharedConnectedRoutesFeedback(
    mysql::Pool& db, std::string_view own_federation_id, const domain::Client& company,
    std::optional<std::int64_t> date_from, std::optional<std::int64_t> date_to) {
  // A lone bound is dropped, not refused: with date_from 100 and no date_to, ranged is false, 100
  // is never bound and the feedback whose status is not 2 is listed.
  if (date_from.has_value() != date_to.has_value()) {
    vdlog::plain::Println(
        "Warning: Both dateFrom and dateTo must be provided for date filtering. Using default status != 2");
  }
  // The rows' keys when first needed, in the list's order as it stood then.
  auto keys = [&db, own = std::string(own_federation_id), ranged = date_from && date_to, from = date_from.value_or(0),
               to = date_to.value_or(0)](std::optional<std::size_t> at_most,
                                         feedback_list_rows::Keys& into) -> store::Result<void> {
    // An at_most of 20 gives " LIMIT 20"; without a value the text stays empty and the whole list
    // is read.
    const std::string limit = at_most ? " LIMIT " + std::to_string(*at_most) : std::string();
    // The three lists are parallel: one index in ids, cargo and federations stands for one row, so
    // a key must add to all three.
    auto add = [&into](dpf::PeerFeedbackKey&& key) {
      into.ids.push_back(std::get<0>(key));
      into.cargo.push_back(std::get<1>(key));
      into.federations.push_back(std::get<2>(key));
    };
    if (!ranged) return db.forEachRow<dpf::PeerFeedbackKey>(std::string(dpf::kSelectUnaccepted) + limit, add, own, own);
    const std::string_view sql = at_most ? dpf::kSelectFirstBetween : dpf::kSelectBetween;
    return db.forEachRow<dpf::PeerFeedbackKey>(std::string(sql) + limit, add, own, own, from, to);
  };
  return feedback_list_rows::Rows(db, feedback_list_rows::Side::Peers, company, std::move(keys));
}

// A cargo without live feedback gives 0, while a failed query stays an error.
store::Result<std::int64_t> GetSharedRouteFeedbackCreatedAt(mysql::Pool& db, std::string_view cargo_id) {
  auto created = db.optional<std::int64_t>(dpf::kSelectCreatedAt, cargo_id);
  if (!created) return std::unexpected(created.error());
  return created->value_or(0);
}

}  // namespace vd::sqlstore::peer_feedback
