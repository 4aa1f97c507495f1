// Feedback acceptance, closed-route line writes, KPDC answer edits and the
// document ids on a cargo's feedback row.

#include "store/sqlstore/feedback_edit.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "domain/routes.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/route_store.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/route_records.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::feedback_edit {

namespace detail_feedback_edit {

// ---- acceptance
constexpr std::string_view kSelectLiveLineIDs =
    "SELECT id FROM route_cargo_assortments WHERE cargo_id = ? AND deleted_at = 0";
// It matches by id alone, with no check that the line is live or belongs to the cargo, so the
// caller must pass ids taken from kSelectLiveLineIDs under the cargo's lock. The planned and
// loaded amounts stay as they were.
constexpr std::string_view kUpdateLine =
    "UPDATE route_cargo_assortments SET specification_id = ?, attribute_id = ?, amount_accepted = ?, price = ?, "
    "updated_at = ? WHERE id = ?";
// Takes the same parameters in the same order as kUpdateLine, so that one loop can run both. The
// mirror copy carries the own line's id.
constexpr std::string_view kUpdateSharedLine =
    "UPDATE shared_route_cargo_assortments SET specification_id = ?, attribute_id = ?, amount_accepted = ?, "
    "price = ?, updated_at = ? WHERE id = ?";
// Lines are marked as deleted rather than removed; `deleted_at = 0` is what marks a live line in
// the reads here.
constexpr std::string_view kDeleteLine = "UPDATE route_cargo_assortments SET deleted_at = ? WHERE id = ?";
constexpr std::string_view kDeleteSharedLine = "UPDATE shared_route_cargo_assortments SET deleted_at = ? WHERE id = ?";
// The two stamps around the ticket date are bound separately, and PatchRoutesFeedback passes the
// same `now` for both. The status is a literal here while the caller answers with
// domain::kFeedbackAccepted, so a change to one has to be made in the other.
constexpr std::string_view kAcceptFeedback =
    "UPDATE route_cargo_feedback SET status = 2, updated_at = ?, measuring_ticket_date = ?, closed_at = ? "
    "WHERE cargo_id = ? AND deleted_at = 0";

// ---- closed routes: only the live lines of the one cargo
constexpr std::string_view kUpdateClosedLine =
    "UPDATE route_cargo_assortments SET amount_accepted = ?, price = ?, updated_at = ? "
    "WHERE id = ? AND cargo_id = ? AND deleted_at = 0";
// Same parameter order as kUpdateClosedLine, since both run from one loop. A line id that belongs
// to another cargo matches nothing.
constexpr std::string_view kUpdateClosedSharedLine =
    "UPDATE shared_route_cargo_assortments SET amount_accepted = ?, price = ?, updated_at = ? "
    "WHERE id = ? AND cargo_id = ? AND deleted_at = 0";

// ---- KPDC answers
constexpr std::string_view kInsertAnswer =
    "INSERT INTO kpdc_feedback (id, cargo_id, amount, papinet_code, created_at, updated_at, deleted_at) "
    "VALUES (?, ?, ?, ?, ?, ?, 0)";
// Setting deleted_at back to 0 means that editing a deleted answer brings it back. created_at is
// left alone.
constexpr std::string_view kUpdateAnswer =
    "UPDATE kpdc_feedback SET cargo_id = ?, amount = ?, papinet_code = ?, updated_at = ?, deleted_at = 0 WHERE id = ?";

// ---- document ids on the live feedback row
constexpr std::string_view kSelectTduAndKva =
    "SELECT COALESCE(tdu_id, ''), COALESCE(kva_ids, '') FROM route_cargo_feedback "
    "WHERE cargo_id = ? AND deleted_at = 0 LIMIT 1";
constexpr std::string_view kClearTdu =
    "UPDATE route_cargo_feedback SET tdu_id = NULL, tdu_name = NULL, updated_at = ? "
    "WHERE cargo_id = ? AND deleted_at = 0";
// A withdrawn DeliveryInstruction takes its DeliveryMessage ids with it.
constexpr std::string_view kClearDeliveryDocuments =
    "UPDATE route_cargo_feedback SET tdu_id = NULL, tdu_name = NULL, kva_ids = '[]', updated_at = ? "
    "WHERE cargo_id = ? AND deleted_at = 0";
// The test on pf_id is part of the write itself, so there is no gap between checking and setting:
// once one writer has committed an id, a later one affects no row. NULL and empty text both count
// as unset.
constexpr std::string_view kSetEmptyPf =
    "UPDATE route_cargo_feedback SET pf_id = ?, updated_at = ? "
    "WHERE cargo_id = ? AND deleted_at = 0 AND (pf_id IS NULL OR pf_id = '')";
// Read after kSetEmptyPf has changed nothing, to tell a missing feedback row from one whose pf_id
// is already taken.
constexpr std::string_view kSelectLiveFeedback =
    "SELECT id FROM route_cargo_feedback WHERE cargo_id = ? AND deleted_at = 0 LIMIT 1";
constexpr std::string_view kClearPf =
    "UPDATE route_cargo_feedback SET pf_id = NULL, updated_at = ? WHERE cargo_id = ? AND deleted_at = 0";
constexpr std::string_view kSetTicketDate =
    "UPDATE route_cargo_feedback SET measuring_ticket_date = ?, updated_at = ? WHERE cargo_id = ? AND deleted_at = 0";

// ---- the whole feedback of one cargo
#define VD_FEEDBACK_ROW                                                                                                \
  "SELECT COALESCE(status, 0), COALESCE(tdu_name, ''), COALESCE(tdu_id, ''), COALESCE(kva_ids, ''), "                  \
  "COALESCE(pf_id, ''), COALESCE(certificates, ''), COALESCE(eudr_ids, ''), created_at, "                              \
  "COALESCE(measuring_ticket_date, 0), COALESCE(invoice_snapshot, '') FROM "
// Both selects share one column list so that either row decodes into FeedbackRow. The columns,
// that tuple and the structured binding in GetRoutesFeedbackByID go by position; several
// neighbours are texts, so the compiler would not notice two of them swapped.
constexpr std::string_view kSelectOwnRow =
    VD_FEEDBACK_ROW "route_cargo_feedback WHERE cargo_id = ? AND deleted_at = 0 LIMIT 1";
constexpr std::string_view kSelectMirrorRow =
    VD_FEEDBACK_ROW "shared_route_cargo_feedback WHERE cargo_id = ? AND deleted_at = 0 LIMIT 1";
#undef VD_FEEDBACK_ROW
using FeedbackRow = std::tuple<std::int64_t, std::string, std::string, std::string, std::string, std::string,
                               std::string, std::int64_t, std::int64_t, std::string>;
// A NULL name comes back as empty text, which nameOf can tell from a missing row. The same holds
// for the five name reads below.
constexpr std::string_view kSelectClientName = "SELECT COALESCE(name, '') FROM clients WHERE id = ?";
constexpr std::string_view kSelectSharedClientName = "SELECT COALESCE(name, '') FROM shared_clients WHERE id = ?";
constexpr std::string_view kSelectDestinationName = "SELECT COALESCE(name, '') FROM destinations WHERE id = ?";
constexpr std::string_view kSelectSharedDestinationName =
    "SELECT COALESCE(name, '') FROM shared_destinations WHERE id = ?";
constexpr std::string_view kSelectLogyardName = "SELECT COALESCE(name, '') FROM source_logyards WHERE id = ?";
constexpr std::string_view kSelectSharedLogyardName =
    "SELECT COALESCE(name, '') FROM shared_source_logyards WHERE id = ?";
constexpr std::string_view kSelectUnmatchedAnswers =
    "SELECT papinet_code, amount FROM kpdc_feedback WHERE cargo_id = ? AND deleted_at = 0 AND is_accepted = 0";

// The name in the own table, else in the mirror (where a missing row fails);
// with labels, a failure is logged under the label of the failed read.
store::Result<std::string> nameOf(mysql::Pool& db, std::string_view own, std::string_view mirror, std::string_view id,
                                  const char* own_label = nullptr, const char* mirror_label = nullptr) {
  // Three outcomes are kept apart here: a failed read is returned at once, a row ends the search,
  // and no row leads on to the mirror.
  auto name = db.optional<std::string>(own, id);
  if (!name) {
    if (own_label) vdlog::plain::Println(own_label, name.error().message);
    return std::unexpected(name.error());
  }
  // This tests for a row, not for text: an own row with an empty name still wins over the mirror's
  // name.
  if (*name) return std::move(**name);
  auto shared = db.single<std::string>(mirror, id);
  if (!shared && mirror_label) vdlog::plain::Println(mirror_label, shared.error().message);
  return shared;
}

// A stored JSON list of texts; empty text is an empty list.
store::Result<std::vector<std::string>> textList(const std::string& stored) {
  // An optional, so that text which parses without yielding a list also ends as an empty list
  // instead of an error.
  std::optional<std::vector<std::string>> list;
  // Empty text is not valid JSON and would fail the decoder, so it is answered first.
  if (stored.empty()) return std::vector<std::string>{};
  if (auto parsed = json::decode(stored, list); !parsed) return std::unexpected(store::Error{parsed.error(), 0});
  return list ? std::move(*list) : std::vector<std::string>{};
}

// Drops the count of affected rows along with the rest of the result, so a statement that matched
// no row counts as success for callers of this helper.
store::Result<void> done(store::Result<mysql::ExecResult> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace detail_feedback_edit

namespace dfe = detail_feedback_edit;

// Needs ConsumerID, LogyardID and, for warehouse cargo, WarehouseID to be set in `f` beforehand.
// The consumer's name is stored before the second read, so if the logyard's name fails, `f` keeps
// the consumer's name.
store::Result<void> FillFeedbackNames(mysql::Pool& db, const domain::Client& company, domain::FeedbackRoute& f,
                                      bool log) {
  // A null label is how nameOf is told to stay silent.
  auto label = [log](const char* text) { return log ? text : nullptr; };
  if (f.ConsumerID == company.ID) {
    f.ConsumerName = company.Name;
  } else {
    auto name = dfe::nameOf(db, dfe::kSelectClientName, dfe::kSelectSharedClientName, f.ConsumerID,
                            label("Error fetching consumer name:"), label("Error fetching consumer name:"));
    if (!name) return std::unexpected(name.error());
    f.ConsumerName = std::move(*name);
  }
  // For warehouse cargo LogyardID holds the marker kWarehouseCargo and not the id of a logyard, so
  // the name is looked up among the destinations by WarehouseID instead.
  auto logyard = f.LogyardID == domain::kWarehouseCargo
                     ? dfe::nameOf(db, dfe::kSelectDestinationName, dfe::kSelectSharedDestinationName, f.WarehouseID,
                                   label("Error fetching warehouse name from destinations:"),
                                   label("Error fetching warehouse name from shared_destinations:"))
                     : dfe::nameOf(db, dfe::kSelectLogyardName, dfe::kSelectSharedLogyardName, f.LogyardID,
                                   label("Error fetching logyard name from source_logyards:"),
                                   label("Error fetching logyard name from shared_source_logyards:"));
  if (!logyard) return std::unexpected(logyard.error());
  f.LogyardName = std::move(*logyard);
  return {};
}

// Puts the answer together from the feedback row, its cargo, its route, the names and the open
// KPDC answers. A cargo without a feedback row in either table gives a default FeedbackRoute and
// no error, so callers have to look at the fields to notice it; a feedback row whose cargo or
// route is missing is an error.
store::Result<domain::FeedbackRoute> GetRoutesFeedbackByID(mysql::Pool& db, const domain::Client& company,
                                                           std::string_view cargo_id) {
  const std::string id(cargo_id);
  auto row = db.optional<dfe::FeedbackRow>(dfe::kSelectOwnRow, cargo_id);
  if (!row) return std::unexpected(row.error());
  // Remembered because the route must later come from the same side as the feedback row; `row`
  // itself is overwritten by the mirror read.
  const bool mirror = !*row;
  if (mirror) {
    row = db.optional<dfe::FeedbackRow>(dfe::kSelectMirrorRow, cargo_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return domain::FeedbackRoute{};
  }
  // These names are references into `row`, which therefore has to outlive their use below.
  auto& [status, tdu_name, tdu_id, kva_ids, pf_id, certificates, eudr_ids, created_at, ticket_date, snapshot] = **row;
  // The argument passed is the cargo's id, despite the function's name.
  auto cargo = route_records::getRouteCargoByInvoiceNR(db, cargo_id, static_cast<int>(status));
  if (!cargo) return std::unexpected(cargo.error());
  if (!*cargo) return std::unexpected(store::Error{"no route cargo found for cargoID: " + id, 0});
  domain::FeedbackRoute& c = **cargo;
  auto route = mirror ? route_records::GetSharedRouteByIDWithoutRouteCargo(db, c.RouteID)
                      : route_records::GetRouteByIDWithoutRouteCargo(db, c.RouteID);
  if (!route) {
    // A missing route gets a message that names the cargo; other failures pass through unchanged.
    if (route.error().isNoRows()) return std::unexpected(store::Error{"no route found for cargoID: " + id, 0});
    return std::unexpected(route.error());
  }
  // A fresh object is filled field by field, so anything else that the cargo read put in `c` does
  // not reach the caller.
  domain::FeedbackRoute out;
  out.RouteID = c.RouteID;
  out.RouteCargoID = c.RouteCargoID;
  out.LogyardID = c.LogyardID;
  out.WarehouseID = c.WarehouseID;
  out.WarehouseClientID = c.WarehouseClientID;
  out.DestinationID = c.DestinationID;
  out.ConsumerID = c.ConsumerID;
  out.InvoiceNR = c.InvoiceNR;
  out.ParentInvoice = c.ParentInvoice;
  out.Date = c.Date;
  out.Status = static_cast<int>(status);
  out.MeasuringTicketDate = ticket_date;
  out.CreatedAt = created_at;
  out.TduName = tdu_name;
  out.TduID = tdu_id;
  out.PfID = pf_id;
  // Pairs each stored text with the list it fills. One malformed list fails the whole read, while
  // an empty column gives an empty list.
  for (auto [stored, list] : {std::pair{&kva_ids, &out.KvaIDs}, std::pair{&certificates, &out.InvoiceCertificates},
                              std::pair{&eudr_ids, &out.EudrIDs}}) {
    auto parsed = dfe::textList(*stored);
    if (!parsed) return std::unexpected(parsed.error());
    *list = std::move(*parsed);
  }
  // With no stored snapshot the field keeps its default, which differs from a snapshot that was
  // decoded.
  if (!snapshot.empty()) {
    domain::InvoiceSnapshot parsed;
    if (auto r = json::decode(snapshot, parsed); !r) return std::unexpected(store::Error{r.error(), 0});
    out.Snapshot = std::move(parsed);
  }
  // Has to follow the copying of the ids above, since the names are looked up from `out`. Failures
  // are returned without being logged under a label.
  if (auto named = FillFeedbackNames(db, company, out, false); !named) return std::unexpected(named.error());
  // The local answers are read also for a peer's cargo.
  auto unmatched = db.query<std::tuple<std::string, double>>(dfe::kSelectUnmatchedAnswers, cargo_id);
  // Unlike the reads before it, this one may fail without failing the call: the error is logged
  // and the feedback goes out with no unmatched entries.
  if (!unmatched) {
    vdlog::plain::Println("GetRoutesFeedbackByID: query unmatched KPDC entries:", unmatched.error().message);
  } else {
    for (auto& [code, amount] : *unmatched) {
      domain::TpAnswer a;
      a.PapinetCode = std::move(code);
      a.Amount = amount;
      out.UnmatchedKpdcEntries.push_back(std::move(a));
    }
  }
  vdlog::plain::Println("feedbackRoute.InvoiceCertificates:", json::encode(out.InvoiceCertificates).value_or(""));
  vdlog::plain::Println("feedbackRoute.EudrIDs:", json::encode(out.EudrIDs).value_or(""));
  return out;
}

// Replaces the cargo's live lines with the ones sent, in the own table and the mirror, then
// accepts the feedback and reprices the route, all in one publishing write. The result carries the
// ids given to new lines. The route's id is looked up before the transaction because the lock
// needs it.
store::Result<domain::FeedbackRoute> PatchRoutesFeedback(mysql::Pool& db, const domain::FeedbackRoute& sent,
                                                         const domain::Federation& home) {
  const std::string& cargo_id = sent.RouteCargoID;
  auto route_id = route_records::RouteOfLiveCargo(db, cargo_id);
  if (!route_id) return std::unexpected(route_id.error());
  return route_records::RetryOnDeadlock([&]() -> store::Result<domain::FeedbackRoute> {
    // The body can run again after a deadlock, so each attempt works on its own copy: the loop
    // below writes new ids into the lines, and a rerun must start from what was sent. The
    // transaction and its stamp are likewise taken anew.
    domain::FeedbackRoute feedback = sent;
    auto pub = Publishing::Begin(db);
    if (!pub) return std::unexpected(pub.error());
    mysql::Tx& tx = pub->tx();
    const std::int64_t now = pub->stamp();
    // Before any read: acceptances of one cargo take turns, each sees the
    // lines the one before it left, and the price follows the last one.
    auto closed_at = route_records::LockRouteAndCargo(tx, *route_id, cargo_id);
    if (!closed_at) return std::unexpected(closed_at.error());
    // Zero means still open. Checked under the lock, so a closing that committed earlier is seen
    // and nothing has been written yet.
    if (*closed_at > 0) return std::unexpected(store::routeClosedError());
    // Starts as the live lines and shrinks as sent lines claim them; what is left at the end was
    // not sent and gets deleted.
    auto remaining = tx.query<std::string>(dfe::kSelectLiveLineIDs, cargo_id);
    if (!remaining) return std::unexpected(remaining.error());
    // When no list was sent, nothing is claimed, so the cargo's live lines are deleted below.
    if (feedback.RouteCargoAssortments) {
      for (domain::FeedbackAssortment& line : *feedback.RouteCargoAssortments) {
        auto match = std::find(remaining->begin(), remaining->end(), line.ID);
        // With live lines a and b, and a, a and an empty id sent: the first a updates its row and
        // is struck off, the second a finds no match and is inserted under a new id, as is the
        // empty one, and b is left over for deletion.
        if (!line.ID.empty() && match != remaining->end()) {
          for (std::string_view sql : {dfe::kUpdateLine, dfe::kUpdateSharedLine}) {
            auto r =
                tx.exec(sql, line.SpecificationID, line.AttributeID, line.AmountAccepted, line.Price, now, line.ID);
            if (!r) return std::unexpected(r.error());
          }
          // Erasing invalidates `match`, so it must not be used after this.
          remaining->erase(match);
          continue;
        }
        // An unknown id sent by the caller is replaced rather than kept. Both inserts below use
        // the new id, which lets later updates and deletes reach the own line and its copy alike.
        line.ID = utils::NewID();
        auto r = tx.exec(route_records::kInsertAssortmentLine, line.ID, cargo_id, line.SpecificationID,
                         line.AttributeID, line.Amount, line.AmountLoaded, line.AmountAccepted, line.Price, now, now);
        if (!r) return std::unexpected(r.error());
        // The copy differs from the own line by this server's federation id and name, placed
        // before the two stamps.
        r = tx.exec(route_records::kInsertSharedAssortmentLine, line.ID, cargo_id, line.SpecificationID,
                    line.AttributeID, line.Amount, line.AmountLoaded, line.AmountAccepted, line.Price, home.ID,
                    home.Name, now, now);
        if (!r) return std::unexpected(r.error());
      }
    }
    for (const std::string& id : *remaining) {
      for (std::string_view sql : {dfe::kDeleteLine, dfe::kDeleteSharedLine}) {
        if (auto r = tx.exec(sql, now, id); !r) return std::unexpected(r.error());
      }
    }
    if (auto r = tx.exec(dfe::kAcceptFeedback, now, feedback.MeasuringTicketDate, now, cargo_id); !r) {
      return std::unexpected(r.error());
    }
    // Comes after the line writes so that the price is worked out from the lines as they now
    // stand, and before the commit so that both become visible together.
    if (auto priced = route_records::RepriceRoute(tx, *route_id, now); !priced) return std::unexpected(priced.error());
    if (auto c = pub->commit(); !c) return std::unexpected(c.error());
    // Set once the commit has succeeded, since the sent status may be an older one.
    feedback.Status = domain::kFeedbackAccepted;
    return feedback;
  });
}

// Corrects accepted amounts and prices without adding or deleting lines. It neither checks that
// the route is closed nor reprices it; that is left to the caller. Ids that match no live line of
// the cargo are passed over without an error.
store::Result<void> PatchClosedRouteAssortments(mysql::Pool& db, std::string_view cargo_id,
                                                const std::vector<domain::FeedbackAssortment>& lines) {
  return Publish(db, [&](mysql::Tx& tx, std::int64_t now) -> store::Result<void> {
    for (const domain::FeedbackAssortment& line : lines) {
      for (std::string_view sql : {dfe::kUpdateClosedLine, dfe::kUpdateClosedSharedLine}) {
        if (auto r = tx.exec(sql, line.AmountAccepted, line.Price, now, line.ID, cargo_id); !r) {
          return std::unexpected(r.error());
        }
      }
    }
    return {};
  });
}

store::Result<domain::TpAnswer> PatchFeedback(mysql::Pool& db, domain::TpAnswer answer) {
  auto pub = Publishing::Begin(db);
  if (!pub) return std::unexpected(pub.error());
  const std::int64_t now = pub->stamp();
  // The text "new" in place of an id asks for an insert; any other id is taken as an existing
  // answer to be edited.
  if (answer.ID == "new") {
    answer.ID = utils::NewID();
    // Set for inserts alone; for an edit the caller gets back the CreatedAt it sent.
    answer.CreatedAt = now;
    auto r =
        pub->tx().exec(dfe::kInsertAnswer, answer.ID, answer.RouteCargoID, answer.Amount, answer.PapinetCode, now, now);
    if (!r) return std::unexpected(r.error());
  } else {
    auto r = pub->tx().exec(dfe::kUpdateAnswer, answer.RouteCargoID, answer.Amount, answer.PapinetCode, now, answer.ID);
    if (!r) return std::unexpected(r.error());
  }
  if (auto done = pub->commit(); !done) return std::unexpected(done.error());
  answer.UpdatedAt = now;
  answer.IsAccepted = false;
  // Neither statement writes a federation, so any that came in with the answer is not handed back
  // as if stored.
  answer.FederationID.clear();
  answer.FederationName.clear();
  return answer;
}

// Reads this server's own feedback table and not the mirror. A missing row and a row without
// documents both give an empty id and an empty list, so the caller cannot tell them apart.
store::Result<std::pair<std::string, std::vector<std::string>>> GetTduAndKvaByCargoID(mysql::Pool& db,
                                                                                      std::string_view cargo_id) {
  auto row = db.optional<std::tuple<std::string, std::string>>(dfe::kSelectTduAndKva, cargo_id);
  if (!row) return std::unexpected(row.error());
  std::pair<std::string, std::vector<std::string>> out;
  if (!*row) return out;
  auto& [tdu, kva] = **row;
  out.first = std::move(tdu);
  if (!kva.empty()) {
    std::optional<std::vector<std::string>> ids;
    if (auto parsed = json::decode(kva, ids); !parsed) {
      // Names the cargo in the message, which textList cannot do because it sees just the text.
      return std::unexpected(
          store::Error{"failed to parse kva_ids for cargo " + std::string(cargo_id) + ": " + parsed.error(), 0});
    }
    if (ids) out.second = std::move(*ids);
  }
  return out;
}

// Leaves kva_ids in place; ClearDeliveryDocumentsFromRoutesFeedback is the one that empties them
// too.
store::Result<void> ClearTduFromRoutesFeedback(mysql::Pool& db, std::string_view cargo_id) {
  return Publish(db,
                 [&](mysql::Tx& tx, std::int64_t now) { return dfe::done(tx.exec(dfe::kClearTdu, now, cargo_id)); });
}

store::Result<void> ClearDeliveryDocumentsFromRoutesFeedback(mysql::Pool& db, std::string_view cargo_id) {
  return PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) {
    return dfe::done(tx.exec(dfe::kClearDeliveryDocuments, now, cargo_id));
  });
}

// Sets the id once and never overwrites: sending the same pf_id a second time is refused as well.
// ClearPfFromRoutesFeedback frees the field for a new one.
store::Result<void> PatchPfInRoutesFeedback(mysql::Pool& db, std::string_view cargo_id, std::string_view pf_id) {
  auto pub = Publishing::Begin(db);
  if (!pub) return std::unexpected(pub.error());
  mysql::Tx& tx = pub->tx();
  auto r = tx.exec(dfe::kSetEmptyPf, pf_id, pub->stamp(), cargo_id);
  if (!r) return std::unexpected(r.error());
  // Tries the write first and looks for a reason only if no row changed, so the usual case costs a
  // single statement. The paths below return without committing, having written nothing.
  if (r->affected > 0) return pub->commit();
  auto live = tx.optional<std::string>(dfe::kSelectLiveFeedback, cargo_id);
  if (!live) return std::unexpected(live.error());
  if (!*live) return std::unexpected(store::Error{"record with id " + std::string(cargo_id) + " not found", 0});
  return std::unexpected(
      store::Error{"pf_id already set for cargo_id " + std::string(cargo_id) + "; not overwriting", 0});
}

store::Result<void> ClearPfFromRoutesFeedback(mysql::Pool& db, std::string_view cargo_id) {
  return Publish(db, [&](mysql::Tx& tx, std::int64_t now) { return dfe::done(tx.exec(dfe::kClearPf, now, cargo_id)); });
}

// Changes the date that acceptance also writes, without touching the status or closed_at. A cargo
// without a live feedback row is not reported as an error.
store::Result<void> PatchMeasuringTicketDate(mysql::Pool& db, std::string_view cargo_id, std::int64_t date) {
  return PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) {
    // The date is bound before the stamp, as kSetTicketDate has them; both are 64-bit integers, so
    // swapping them would still compile.
    return dfe::done(tx.exec(dfe::kSetTicketDate, date, now, cargo_id));
  });
}

}  // namespace vd::sqlstore::feedback_edit
