// The rows of both feedback lists. The keys are read first, in the list's
// order; each batch then reads its entries in one read-only transaction with
// three statements on id lists (a fourth when a line names a peer's
// attribute): the feedback rows with their cargo, route and names, the
// cargo's lines with their attribute ids, and the attributes.

#include "store/sqlstore/feedback_list_rows.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/feedback.hpp"
#include "domain/products.hpp"
#include "platform/mysql/error.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/id_lists.hpp"

namespace vd::sqlstore::feedback_list_rows {

namespace detail_feedback_list_rows {

// ---- the feedback rows of a batch, by id

// The cargo (the mirror's live rows of its id, each with its federation),
// its route's (live) transporter and driver, and the names: the consumer's
// and the logyard's (a warehouse's for warehouse cargo), each the own row's,
// else the mirror's first by federation, NULL when neither holds the id; last
// the route's federation (in the mirror). A missing cargo or route leaves
// its columns empty.
#define VD_FEEDBACK_ENTRY_COLUMNS                                                                                      \
  "c.id IS NOT NULL, COALESCE(c.federation_id, ''), COALESCE(c.route_id, ''), COALESCE(c.logyard_id, ''), "            \
  "COALESCE(c.warehouse_id, ''), COALESCE(c.destination_id, ''), COALESCE(c.consumer_id, ''), "                        \
  "COALESCE(c.warehouse_client_id, ''), "                                                                              \
  "COALESCE(c.invoice_nr, ''), COALESCE(c.parent_invoice, ''), COALESCE(c.date, 0), r.id IS NOT NULL, "                \
  "COALESCE(r.transporter_id, ''), COALESCE(r.driver_id, ''), "                                                        \
  "IF(cl.id IS NOT NULL, COALESCE(cl.name, ''), (SELECT COALESCE(sc.name, '') FROM shared_clients sc "                 \
  "WHERE sc.id = c.consumer_id ORDER BY sc.federation_id LIMIT 1)), "                                                  \
  "IF(c.logyard_id = 'warehouse', IF(d.id IS NOT NULL, COALESCE(d.name, ''), (SELECT COALESCE(sd.name, '') "           \
  "FROM shared_destinations sd WHERE sd.id = c.warehouse_id ORDER BY sd.federation_id LIMIT 1)), "                     \
  "IF(l.id IS NOT NULL, COALESCE(l.name, ''), (SELECT COALESCE(sl.name, '') FROM shared_source_logyards sl "           \
  "WHERE sl.id = c.logyard_id ORDER BY sl.federation_id LIMIT 1))), "
#define VD_FEEDBACK_ENTRY_JOINS                                                                                        \
  "LEFT JOIN shared_route_cargo c ON c.id = f.cargo_id AND c.deleted_at = 0 "                                          \
  "LEFT JOIN clients cl ON cl.id = c.consumer_id "                                                                     \
  "LEFT JOIN destinations d ON d.id = c.warehouse_id AND c.logyard_id = 'warehouse' "                                  \
  "LEFT JOIN source_logyards l ON l.id = c.logyard_id AND c.logyard_id <> 'warehouse' "
// A cargo that the mirror holds from more than one federation, and a peer's
// route likewise, give a row per copy; the rows come unsorted (a sort of a
// batch costs more than its joins) and the reader keeps the first copies.
constexpr std::string_view kOwnEntriesHead =
    "SELECT f.id, '', f.cargo_id, f.status, f.created_at, '', 0, " VD_FEEDBACK_ENTRY_COLUMNS
    "'' FROM route_cargo_feedback f FORCE INDEX (PRIMARY) " VD_FEEDBACK_ENTRY_JOINS
    "LEFT JOIN routes r ON r.id = c.route_id AND r.deleted_at = 0 WHERE f.deleted_at = 0 AND f.id IN (";
constexpr std::string_view kPeerEntriesHead =
    "SELECT f.id, f.federation_id, f.cargo_id, COALESCE(f.status, 0), f.created_at, f.federation_name, "
    "COALESCE(f.measuring_ticket_date, 0), " VD_FEEDBACK_ENTRY_COLUMNS
    "COALESCE(r.federation_id, '') FROM shared_route_cargo_feedback f " VD_FEEDBACK_ENTRY_JOINS
    "LEFT JOIN shared_routes r ON r.id = c.route_id AND r.deleted_at = 0 WHERE f.deleted_at = 0 AND f.id IN (";
constexpr std::string_view kEntriesTail = ")";
#undef VD_FEEDBACK_ENTRY_JOINS
#undef VD_FEEDBACK_ENTRY_COLUMNS

struct Entry {
  std::string id, federation_id, cargo_id;
  std::int64_t status = 0, created_at = 0;
  std::string federation_name;
  std::int64_t ticket_date = 0;
  bool cargo_found = false;
  std::string cargo_federation, route_id, logyard_id, warehouse_id, destination_id, consumer_id, warehouse_client_id,
      invoice_nr, parent_invoice;
  std::int64_t date = 0;
  bool route_found = false;
  std::string transporter_id, driver_id;
  std::optional<std::string> consumer_name, logyard_name;
  std::string route_federation;

  // Of two rows of one feedback row, the one of its first cargo copy and,
  // of that copy's, its first live route copy (or none).
  bool before(const Entry& other) const {
    return std::tie(cargo_federation, route_federation) < std::tie(other.cargo_federation, other.route_federation);
  }
};
using EntryColumns = std::tuple<std::string, std::string, std::string, std::int64_t, std::int64_t, std::string,
                                std::int64_t, bool, std::string, std::string, std::string, std::string, std::string,
                                std::string, std::string, std::string, std::string, std::int64_t, bool, std::string,
                                std::string, std::optional<std::string>, std::optional<std::string>, std::string>;

Entry entryOf(EntryColumns&& c) {
  Entry e;
  std::tie(e.id, e.federation_id, e.cargo_id, e.status, e.created_at, e.federation_name, e.ticket_date, e.cargo_found,
           e.cargo_federation, e.route_id, e.logyard_id, e.warehouse_id, e.destination_id, e.consumer_id,
           e.warehouse_client_id, e.invoice_nr, e.parent_invoice, e.date, e.route_found, e.transporter_id, e.driver_id,
           e.consumer_name, e.logyard_name, e.route_federation) = std::move(c);
  return e;
}

// A feedback row's place among the rows read: its id, and its federation in the mirror.
std::string entryKey(std::string_view id, std::string_view federation_id) {
  std::string key;
  key.reserve(id.size() + 1 + federation_id.size());
  key.append(id).append(1, '\0').append(federation_id);
  return key;
}

// ---- the live lines of the cargo, with the attribute each stands for: a
// warehouse line's own, else its specification's (the own one, else the
// mirror's first by federation; NULL when neither holds it)

constexpr std::string_view kLinesHead =
    "SELECT a.id, a.cargo_id, a.specification_id, a.attribute_id, a.amount, a.amount_loaded, a.amount_accepted, "
    "a.price, a.federation_id, a.federation_name, a.created_at, a.updated_at, a.deleted_at, "
    "IF(a.specification_id = 'warehouse', a.attribute_id, COALESCE(s.attributes_id, (SELECT ss.attributes_id "
    "FROM shared_source_specifications ss WHERE ss.id = a.specification_id ORDER BY ss.federation_id LIMIT 1))) "
    "FROM shared_route_cargo_assortments a LEFT JOIN source_specifications s ON s.id = a.specification_id "
    "WHERE a.deleted_at = 0 AND a.cargo_id IN (";
// A cargo's lines in the order of their key.
constexpr std::string_view kLinesTail = ") ORDER BY a.cargo_id, a.id, a.federation_id";
using LineColumns =
    std::tuple<std::string, std::string, std::string, std::string, double, double, double, double, std::string,
               std::string, std::int64_t, std::int64_t, std::int64_t, std::optional<std::string>>;

struct Line {
  domain::FeedbackAssortment line;
  std::optional<std::string>
      attribute_id;  // none: no own or mirrored source_specifications row has the line's specification_id
};

Line lineOf(LineColumns&& c) {
  Line out;
  domain::FeedbackAssortment& l = out.line;
  std::tie(l.ID, l.RouteCargoID, l.SpecificationID, l.AttributeID, l.Amount, l.AmountLoaded, l.AmountAccepted, l.Price,
           l.FederationID, l.FederationName, l.CreatedAt, l.UpdatedAt, l.DeletedAt, out.attribute_id) = std::move(c);
  return out;
}

// ---- the attributes the lines stand for: the own (with its product), else
// the mirror's first by federation, whose product may be missing

constexpr std::string_view kOwnAttributesHead =
    "SELECT a.id, a.timber_properties, a.length, a.min_diameter, a.max_diameter, a.disabled_at, t.code, "
    "t.description, t.papinet_code, t.papinet_alt_codes, 1 FROM timber_attributes a "
    "JOIN timbers t ON t.id = a.timber_id WHERE a.deleted_at = 0 AND a.id IN (";
constexpr std::string_view kOwnAttributesTail = ")";
constexpr std::string_view kSharedAttributesHead =
    "SELECT a.id, a.timber_properties, a.length, a.min_diameter, a.max_diameter, a.disabled_at, "
    "COALESCE(t.code, ''), COALESCE(t.description, ''), COALESCE(t.papinet_code, ''), "
    "COALESCE(t.papinet_alt_codes, ''), t.id IS NOT NULL FROM shared_timber_attributes a "
    "LEFT JOIN shared_timbers t ON t.id = a.timber_id AND t.federation_id = a.federation_id "
    "WHERE a.deleted_at = 0 AND a.id IN (";
constexpr std::string_view kSharedAttributesTail = ") ORDER BY a.id, a.federation_id";
using AttributeColumns = std::tuple<std::string, std::string, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                    std::string, std::string, std::string, std::string, bool>;
// What a single read of a peer's attribute without its product fails with.
constexpr std::string_view kMissingProductError =
    "sql: Scan error on column index 13, name \"code\": converting NULL to string is unsupported";

struct Attribute {
  std::string name;
  std::int64_t length = 0;
  std::string papinet_code;
  std::vector<std::string> papinet_alt_codes;
  std::string timber_code;
};
using Attributes = std::map<std::string, store::Result<Attribute>, std::less<>>;

store::Result<Attribute> attributeOf(AttributeColumns&& c) {
  auto& [id, properties, length, min_d, max_d, disabled, code, description, papinet, alt_codes, has_product] = c;
  if (!has_product) return std::unexpected(store::Error{std::string(kMissingProductError), 0});
  Attribute a;
  a.name = domain::AttributeDisplayName(code, description, properties, length, min_d, max_d, disabled, true);
  a.length = length;
  a.papinet_code = std::move(papinet);
  a.papinet_alt_codes = domain::ReadPapinetAltCodes(alt_codes);
  a.timber_code = std::move(code);
  return a;
}

// Reads the attributes of the ids: the own first, then the mirror's for the
// ids the own table lacks; an id in neither gets the missing-row error.
store::Result<Attributes> readAttributes(mysql::Queries& db, std::vector<std::string> ids) {
  Attributes out;
  for (const bool mirror : {false, true}) {
    auto read = id_lists::forEachChunk(ids, [&](const auto& in_list, const auto& args) -> store::Result<void> {
      const std::string sql = mirror ? id_lists::onIds(kSharedAttributesHead, in_list, kSharedAttributesTail)
                                     : id_lists::onIds(kOwnAttributesHead, in_list, kOwnAttributesTail);
      return db.forEachRow<AttributeColumns>(
          sql,
          [&](AttributeColumns&& c) {
            if (out.contains(std::get<0>(c))) return;  // the first of an id
            std::string id = std::get<0>(c);
            out.emplace(std::move(id), attributeOf(std::move(c)));
          },
          args);
    });
    if (!read) return std::unexpected(read.error());
    std::erase_if(ids, [&](const std::string& id) { return out.contains(id); });
    if (ids.empty()) break;
  }
  for (const auto& id : ids) out.emplace(id, std::unexpected(mysql::noRowsError()));
  return out;
}

// The named lines of a cargo, or why they cannot be given: no live line
// ("no assortments found"), or the failure of a line's attribute.
store::Result<std::vector<domain::FeedbackAssortment>> namedLines(const std::vector<Line>* lines,
                                                                  const Attributes& attributes,
                                                                  std::string_view cargo_id) {
  std::vector<domain::FeedbackAssortment> out;
  if (lines) {
    out.reserve(lines->size());
    for (const Line& l : *lines) {
      if (!l.attribute_id) return std::unexpected(mysql::noRowsError());
      const auto& attribute = attributes.at(*l.attribute_id);
      if (!attribute) return std::unexpected(attribute.error());
      domain::FeedbackAssortment& line = out.emplace_back(l.line);
      line.AttributeID = *l.attribute_id;
      line.AttributeName = attribute->name;
      line.AttributeLength = attribute->length;
      line.PapinetCode = attribute->papinet_code;
      line.PapinetAltCodes = attribute->papinet_alt_codes;
      line.TimberCode = attribute->timber_code;
      line.IsTP = false;
    }
  }
  if (out.empty()) {
    vdlog::plain::Println("No assortments found for cargoID:", cargo_id);
    return std::unexpected(store::Error{"no assortments found", 0});
  }
  return out;
}

// A name the entry needs that neither table holds fails the list, written under its read.
store::Result<std::string> named(const std::optional<std::string>& name, const char* label) {
  if (name) return *name;
  const store::Error missing = mysql::noRowsError();
  vdlog::plain::Println(label, missing.message);
  return std::unexpected(missing);
}

class FeedbackListBatches final : public store::FeedbackRows {
 public:
  FeedbackListBatches(mysql::Pool& db, Side side, domain::Client company, ReadKeys read_keys)
      : db_(db), peers_(side == Side::Peers), company_(std::move(company)), read_keys_(std::move(read_keys)) {}

  store::Result<bool> endsWithin(std::size_t keys) override {
    if (read_keys_) {
      Keys first;
      if (auto r = read_keys_(keys + 1, first); !r) return std::unexpected(r.error());
      if (first.ids.size() > keys) return false;
      hold(std::move(first));
    }
    return keys_.ids.size() - at_ <= keys;
  }

  store::Result<std::vector<domain::FeedbackRoute>> next(std::size_t keys) override {
    if (read_keys_) {
      Keys all;
      if (auto r = read_keys_(std::nullopt, all); !r) return std::unexpected(r.error());
      hold(std::move(all));
    }
    const std::size_t n = std::min(std::max<std::size_t>(keys, 1), keys_.ids.size() - at_);
    const std::size_t from = at_;
    at_ += n;
    return readBatch(from, n);
  }

  bool done() const override { return !read_keys_ && at_ >= keys_.ids.size(); }

  std::size_t heldBytes() const override {
    return sizeof(*this) + company_.ID.capacity() + company_.Name.capacity() + keys_.ids.heldBytes() +
           keys_.cargo.heldBytes() + keys_.federations.heldBytes();
  }

 private:
  void hold(Keys keys) {
    read_keys_ = nullptr;
    keys_ = std::move(keys);
    keys_.ids.shrink_to_fit();
    keys_.cargo.shrink_to_fit();
    keys_.federations.shrink_to_fit();
  }

  std::string_view federationOf(std::size_t i) const { return peers_ ? keys_.federations[i] : std::string_view(); }

  // The entries of the keys [from, from + n), in their order, as one state of the data holds them.
  store::Result<std::vector<domain::FeedbackRoute>> readBatch(std::size_t from, std::size_t n) {
    // Every part of every entry from one state of the data.
    auto tx = db_.beginSnapshot();
    if (!tx.ok()) return std::unexpected(*tx.error());
    auto made = readEntries(tx, from, n);
    if (!made) return made;
    if (auto done = tx.commit(); !done) return std::unexpected(done.error());
    return made;
  }

  store::Result<std::vector<domain::FeedbackRoute>> readEntries(mysql::Queries& db, std::size_t from, std::size_t n) {
    std::vector<std::string> ids;
    ids.reserve(n);
    for (std::size_t i = from; i < from + n; ++i) ids.emplace_back(keys_.ids[i]);
    ids = id_lists::distinct(ids);

    // The feedback rows as they stand, each with its first cargo and route row.
    std::unordered_map<std::string, Entry> entries;
    auto read = id_lists::forEachChunk(ids, [&](const auto& in_list, const auto& args) -> store::Result<void> {
      return db.forEachRow<EntryColumns>(
          id_lists::onIds(peers_ ? kPeerEntriesHead : kOwnEntriesHead, in_list, kEntriesTail),
          [&](EntryColumns&& c) {
            Entry e = entryOf(std::move(c));
            auto [at, added] = entries.try_emplace(entryKey(e.id, e.federation_id));
            if (added || e.before(at->second)) at->second = std::move(e);
          },
          args);
    });
    if (!read) return std::unexpected(read.error());

    // The lines of their cargo, and the attributes those stand for.
    std::vector<std::string> cargo_ids;
    for (const auto& [key, e] : entries) {
      if (e.cargo_found) cargo_ids.push_back(e.cargo_id);
    }
    std::sort(cargo_ids.begin(), cargo_ids.end());
    cargo_ids.erase(std::unique(cargo_ids.begin(), cargo_ids.end()), cargo_ids.end());
    std::unordered_map<std::string, std::vector<Line>> lines;
    std::vector<std::string> attribute_ids;
    read = id_lists::forEachChunk(cargo_ids, [&](const auto& in_list, const auto& args) -> store::Result<void> {
      return db.forEachRow<LineColumns>(
          id_lists::onIds(kLinesHead, in_list, kLinesTail),
          [&](LineColumns&& c) {
            Line l = lineOf(std::move(c));
            if (l.attribute_id) attribute_ids.push_back(*l.attribute_id);
            std::string cargo = l.line.RouteCargoID;
            lines[std::move(cargo)].push_back(std::move(l));
          },
          args);
    });
    if (!read) return std::unexpected(read.error());
    std::sort(attribute_ids.begin(), attribute_ids.end());
    attribute_ids.erase(std::unique(attribute_ids.begin(), attribute_ids.end()), attribute_ids.end());
    auto attributes = readAttributes(db, std::move(attribute_ids));
    if (!attributes) return std::unexpected(attributes.error());

    std::vector<domain::FeedbackRoute> out;
    out.reserve(n);
    for (std::size_t i = from; i < from + n; ++i) {
      const std::string_view cargo_id = keys_.cargo[i];
      auto found = entries.find(entryKey(keys_.ids[i], federationOf(i)));
      if (found == entries.end() || !found->second.cargo_found) {
        vdlog::plain::Println("No route cargo found for cargoID: " + std::string(cargo_id));
        continue;
      }
      const Entry& e = found->second;
      auto l = lines.find(e.cargo_id);
      auto named_lines = namedLines(l == lines.end() ? nullptr : &l->second, *attributes, e.cargo_id);
      if (!named_lines) {
        if (peers_) {
          vdlog::plain::Println("Error fetching route cargo by invoice number:", named_lines.error().message);
        }
        continue;
      }
      if (!e.route_found) {
        vdlog::plain::Println("No route found for cargoID: " + e.cargo_id);
        continue;
      }
      domain::FeedbackRoute& entry = out.emplace_back();
      entry.RouteID = e.route_id;
      entry.RouteCargoID = e.cargo_id;
      entry.LogyardID = e.logyard_id;
      entry.WarehouseID = e.warehouse_id;
      entry.DestinationID = e.destination_id;
      entry.ConsumerID = e.consumer_id;
      entry.WarehouseClientID = e.warehouse_client_id;
      entry.InvoiceNR = e.invoice_nr;
      entry.ParentInvoice = e.parent_invoice;
      entry.RouteCargoAssortments = std::move(*named_lines);
      entry.Date = e.date;
      entry.TransporterID = e.transporter_id;
      entry.DriverID = e.driver_id;
      entry.Status = static_cast<int>(e.status);
      entry.CreatedAt = e.created_at;
      if (peers_) {
        entry.FederationID = e.federation_id;
        entry.FederationName = e.federation_name;
        entry.MeasuringTicketDate = e.ticket_date;
      }
      entry.OrganizationName = company_.Name;
      if (entry.ConsumerID == company_.ID) {
        entry.ConsumerName = company_.Name;
      } else {
        auto name = named(e.consumer_name, "Error fetching consumer name:");
        if (!name) return std::unexpected(name.error());
        entry.ConsumerName = std::move(*name);
      }
      auto logyard = entry.LogyardID == domain::kWarehouseCargo
                         ? named(e.logyard_name, "Error fetching warehouse name from shared_destinations:")
                         : named(e.logyard_name, "Error fetching logyard name from shared_source_logyards:");
      if (!logyard) return std::unexpected(logyard.error());
      entry.LogyardName = std::move(*logyard);
    }
    return out;
  }

  mysql::Pool& db_;
  bool peers_;
  domain::Client company_;
  ReadKeys read_keys_;  // set while the keys are not read yet
  Keys keys_;
  std::size_t at_ = 0;
};

}  // namespace detail_feedback_list_rows

namespace dflr = detail_feedback_list_rows;

store::Result<std::unique_ptr<store::FeedbackRows>> Rows(mysql::Pool& db, Side side, const domain::Client& company,
                                                         ReadKeys keys) {
  return std::make_unique<dflr::FeedbackListBatches>(db, side, company, std::move(keys));
}

}  // namespace vd::sqlstore::feedback_list_rows
