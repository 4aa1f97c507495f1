// Warehouse stock of destination clients: invoices, their permits and
// licences, the stock balance now and at a time, and the warehouse views.

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/warehouses.hpp"

#include "app/federation_pull.hpp"
#include "app/results.hpp"
#include "domain/bounds.hpp"
#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/client_store.hpp"
#include "store/destination_store.hpp"
#include "store/product_store.hpp"
#include "store/route_store.hpp"
#include "store/settings_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_warehouses_app {

using domain::AssortmentGroup;
using domain::ProductAttribute;
using domain::RouteCargo;

// Works out the wood a client has in a warehouse, per product attribute, and serves the invoices,
// permits, licences and views around it. The stock is built from delivered cargo, invoice lines
// and cargo from other warehouses, less the cargo loaded out; the two cargo inflows count only
// where the client's link says so. stockBalances does this for many pairs at a given time, while
// GetWarehouseBalance does it for one pair without a time limit and can take the invoices from
// peers. Both finish their reads before they sum, since the sums look up attributes and
// specifications gathered from the rows read.
constexpr std::string_view kPermitNotCreated = "Failed to create source felling permit";
constexpr std::string_view kPermitNotUpdated = "Failed to update source felling permit";
// Sent in place of a number, this literal text counts as no number at all; see
// CreateWarehouseInvoice.
constexpr std::string_view kUndefined = "undefined";

// Gives a view into the argument, not a copy, so the text behind it must outlive the result. Inner
// spaces stay: " AB 1 " gives "AB 1".
std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = s.find_first_not_of(kSpace);
  // Blank text has to leave here: substr with npos as its start throws.
  if (first == std::string_view::npos) return {};
  // For "  ab " the first kept index is 2 and the last is 3, so 3 - 2 + 1 = 2 characters are
  // taken.
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    // The space depends on what is already built, not on the part: an empty first part adds none,
    // while an empty last part leaves a trailing space.
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// Balance lines in the order made; a look-up takes the first of an id.
struct BalanceList {
  // The order of first appearance is also the order of the answer, because GetWarehouseBalance
  // moves this vector out as its result.
  std::vector<AssortmentGroup> lines;

  // The pointer leads into `lines`, so an add that appends a line can invalidate it. Use it before
  // the next add.
  AssortmentGroup* find(std::string_view attribute_id) {
    for (auto& l : lines) {
      if (l.AttributeID == attribute_id) return &l;
    }
    return nullptr;
  }
  // The name counts only when the line is made. Adding 5 and then 3 under one id gives a single
  // line of 8 with the name of the first call.
  void add(const std::string& attribute_id, const std::string& full_name, double amount) {
    if (AssortmentGroup* l = find(attribute_id)) {
      l->Balance += amount;
    } else {
      // The values are matched by position: id, balance, name.
      lines.push_back({attribute_id, amount, full_name});
    }
  }
};

// The sums and the size check in byPair all take a line's volume from here, so a line weighs the
// same whether it comes in or goes out.
double moved(const domain::StockLine& a) { return domain::MovedAmount(a.AmountLoaded, a.AmountAccepted); }

// An invoice line's amount as the sums take it; a text that does not read as
// a number, or whose volume no sum can carry, gives none and the line is
// left out (domain/bounds.hpp).
std::optional<double> invoiceAmount(const std::string& typed) {
  auto amount = domain::toFloat64(typed);
  // The emptiness test has to come first, because the bound check dereferences the amount.
  if (!amount || !domain::Within(*amount, domain::kMaxVolume)) return std::nullopt;
  return *amount;
}

// Own rows, then the mirror rows whose id no earlier row has.
std::vector<RouteCargo> ownThenNewMirror(std::vector<RouteCargo>&& own, std::vector<RouteCargo>&& mirror,
                                         bool against_mirror_too) {
  // Holds the ids that block a mirror row. Own rows are not checked against each other, so a
  // repeated own id stays repeated.
  std::set<std::string> seen;
  // The ids are copied before `own` is moved from on the next step.
  for (const auto& c : own) seen.insert(c.ID);
  std::vector<RouteCargo> out = std::move(own);
  for (auto& c : mirror) {
    if (seen.contains(c.ID)) continue;
    // With own {1} and mirror {1, 2, 2}, the result is 1, 2, 2 without this flag and 1, 2 with it.
    if (against_mirror_too) seen.insert(c.ID);
    out.push_back(std::move(c));
  }
  return out;
}

// Appends without comparing ids, so a cargo present in both lists appears twice.
void appendAll(std::vector<RouteCargo>& to, std::vector<RouteCargo>&& more) {
  for (auto& c : more) to.push_back(std::move(c));
}

// ---- stock balances over reads of many pairs

// One cargo of a stock read with its live lines.
struct Load {
  std::string ID;
  // Together with ID this tells cargo apart in byPair: the same id from another federation is
  // another cargo.
  std::string FederationID;
  // stockBalances counts a cargo dated exactly at its time `t` and leaves out later ones.
  // GetWarehouseBalance does not look at the date.
  std::int64_t Date = 0;
  std::vector<domain::StockLine> Lines;
};
using LoadsByPair = std::map<domain::StockPair, std::vector<Load>>;

// The rows of a stock read by pair, each pair's by cargo, in the read's order.
LoadsByPair byPair(std::vector<domain::StockLine>&& rows) {
  LoadsByPair out;
  for (auto& r : rows) {
    auto& loads = out[r.Pair];
    // Only the last cargo of the pair is compared, so the read must deliver the rows of one cargo
    // next to each other within a pair. Rows (c1, l1), (c1, l2), (c2, l3) give two loads with 2
    // and 1 lines; with c2 in the middle, c1 would be split in two.
    if (loads.empty() || loads.back().ID != r.CargoID || loads.back().FederationID != r.CargoFederationID) {
      // The cargo is added before its line is judged, so a cargo without a usable line still makes
      // a load. Its id then still hides a mirror cargo of the same id in ownThenNewMirror.
      loads.push_back(Load{r.CargoID, r.CargoFederationID, r.Date, {}});
    }
    // A line whose moved volume no sum can carry is left out.
    if (!r.LineID.empty() && domain::Within(moved(r), domain::kMaxVolume)) loads.back().Lines.push_back(std::move(r));
  }
  return out;
}

// Calls `f` with every line of the cargo of the lists, in order.
template <class F>
void eachLine(std::initializer_list<const std::vector<Load>*> lists, const F& f) {
  // The order in which the lists are passed decides the order of the warnings and, through
  // BalanceList, of the answer's lines.
  for (const auto* list : lists) {
    for (const auto& c : *list) {
      for (const auto& a : c.Lines) f(a);
    }
  }
}

// Empties the entry of the map it is given, so the map is to be used up here. A pair without rows
// gives an empty list, not an error.
std::vector<Load> cargoOf(LoadsByPair&& loads, const domain::StockPair& pair) {
  auto it = loads.find(pair);
  return it == loads.end() ? std::vector<Load>{} : std::move(it->second);
}

// Own cargo, then the mirror's whose id no earlier cargo has.
std::vector<const Load*> ownThenNewMirror(const std::vector<Load>& own, const std::vector<Load>& mirror,
                                          bool against_mirror_too) {
  // The result points into `own` and `mirror`, so neither may be destroyed, resized or a temporary
  // while it is in use.
  std::set<std::string, std::less<>> seen;
  std::vector<const Load*> out;
  for (const auto& c : own) {
    seen.insert(c.ID);
    out.push_back(&c);
  }
  for (const auto& c : mirror) {
    if (seen.contains(c.ID)) continue;
    // Decides whether two mirror cargo with one id, say from two federations, both stay (false) or
    // only the first does (true).
    if (against_mirror_too) seen.insert(c.ID);
    out.push_back(&c);
  }
  return out;
}

// The attributes one request names, each read once: the own rows, the
// peers' (the first of any federation), or own else the peers'.
class AttributeBook {
 public:
  // stockBalances uses OwnElsePeers; GetWarehouseBalance picks Own or Peers by where the warehouse
  // was found.
  enum Kind { Own, Peers, OwnElsePeers };

  // An id that no read returns is not an error here; it shows later as a null from find, and the
  // caller decides what to do with the line.
  store::Result<void> read(store::ProductStore& products, const std::set<std::string, std::less<>>& ids, Kind kind) {
    std::vector<std::string> wanted(ids.begin(), ids.end());
    if (kind != Peers) {
      auto own = products.GetProductAttributesByIDs(wanted, false);
      if (!own) return std::unexpected(own.error());
      take(std::move(*own));
      if (kind == Own) return {};
      // Only the gaps go on to the peers' read. If a, b and c are wanted and the own rows hold a
      // and c, the peers' rows are asked for b alone, so an own attribute is not replaced by a
      // mirrored one.
      std::erase_if(wanted, [&](const std::string& id) { return by_id_.contains(id); });
    }
    if (wanted.empty()) return {};
    auto peers = products.GetProductAttributesByIDs(wanted, true);
    if (!peers) return std::unexpected(peers.error());
    take(std::move(*peers));
    return {};
  }

  // The pointer stays valid through later reads, since map nodes do not move and entries are
  // neither replaced nor erased. The transparent comparison lets a string_view be looked up
  // without building a string.
  const ProductAttribute* find(std::string_view id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &it->second;
  }

 private:
  void take(std::vector<ProductAttribute>&& attributes) {
    // try_emplace leaves an existing entry alone, which is what makes the first attribute of an id
    // win.
    for (auto& a : attributes) by_id_.try_emplace(a.ID, std::move(a));
  }
  std::map<std::string, ProductAttribute, std::less<>> by_id_;
};

// The stock of each linked pair at `t` (GetWarehouseClientBalances), from
// one read of each kind for all of them. A failed read fails every pair it
// was read for ("Error getting route cargos: ..." for the cargo), never
// leaving its part out of sums that would then be answered as the stock.
std::map<domain::StockPair, std::expected<std::vector<AssortmentGroup>, std::string>> stockBalances(
    store::RouteStore& routes, store::DestinationStore& destinations, store::SourceStore& sources,
    store::ProductStore& products, const std::vector<domain::DestinationClient>& links, std::int64_t t) {
  using domain::StockCargo;
  using domain::StockPair;
  // `pairs` holds every link and `counting` those that count incoming wood. Delivered and incoming
  // cargo is read for `counting` only, so a failure there need not spoil the other pairs.
  std::vector<StockPair> pairs, counting;
  for (const auto& l : links) {
    pairs.push_back({l.DestinationID, l.ClientID});
    if (l.CountIncomingWood) counting.push_back(pairs.back());
  }
  // The first failed read: the pairs it was read for fail with it.
  std::optional<std::string> failed_all, failed_counting;
  const auto loads = [&](StockCargo kind, bool shared, const std::vector<StockPair>& of) {
    auto rows = routes.GetStockLines(kind, shared, of);
    if (rows) return byPair(std::move(*rows));
    // The address of the list tells which pairs a failure belongs to. Callers must therefore pass
    // `pairs` or `counting` itself; a copy of `pairs` would be booked as a failure of `counting`.
    auto& failed = &of == &pairs ? failed_all : failed_counting;
    if (!failed) failed = "Error getting route cargos: " + rows.error().message;
    // The empty map lets the remaining reads go on. The recorded failure keeps it from being taken
    // for a warehouse without cargo.
    return LoadsByPair{};
  };
  std::map<StockPair, std::vector<domain::StockInvoiceLine>> invoices;
  if (auto rows = destinations.GetStockInvoiceLines(pairs)) {
    for (auto& r : *rows) {
      // The limit is inclusive: with t = 100 a line created at 100 counts and one created at 101
      // does not.
      if (!r.LineID.empty() && r.CreatedAt <= t) invoices[r.Pair].push_back(std::move(r));
    }
  } else {
    // This is the first read made, so there is no earlier failure to overwrite; the later ones
    // check before they set theirs.
    failed_all = "Error getting invoices: " + rows.error().message;
  }
  const LoadsByPair out = loads(StockCargo::Out, false, pairs);
  const LoadsByPair out_mirror = loads(StockCargo::Out, true, pairs);
  // Read outside `loads` so that its own error is kept in `delivered_rows`. It is the first read
  // for the counting pairs, and the loop below answers it ahead of the later failures in
  // `failed_counting`.
  auto delivered_rows = routes.GetStockLines(StockCargo::Delivered, false, counting);
  const LoadsByPair delivered = delivered_rows ? byPair(std::move(*delivered_rows)) : LoadsByPair{};
  const LoadsByPair delivered_mirror = loads(StockCargo::Delivered, true, counting);
  const LoadsByPair incoming = loads(StockCargo::FromWarehouse, false, counting);
  const LoadsByPair incoming_mirror = loads(StockCargo::FromWarehouse, true, counting);
  const auto of = [](const LoadsByPair& m, const StockPair& p) -> const std::vector<Load>& {
    // One lasting empty list stands in for a missing pair. Returning a temporary here would leave
    // the reference, and the pointers ownThenNewMirror takes from it, dangling.
    static const std::vector<Load> none;
    auto it = m.find(p);
    return it == m.end() ? none : it->second;
  };

  // The specifications of the delivered lines, then every attribute named.
  std::vector<std::string> spec_ids;
  for (const auto& p : counting) {
    for (const auto* c : ownThenNewMirror(of(delivered, p), of(delivered_mirror, p), false)) {
      if (c->Date > t) continue;
      for (const auto& a : c->Lines) {
        // kWarehouseCargo in place of a specification id marks a line that names its attribute
        // directly, so there is no specification to fetch for it.
        if (a.SpecificationID != domain::kWarehouseCargo) spec_ids.push_back(a.SpecificationID);
      }
    }
  }
  std::map<std::string, domain::SourceSpecification, std::less<>> specifications;
  if (auto specs = sources.GetSpecificationsByIDs(spec_ids, false)) {
    for (auto& s : *specs) specifications.try_emplace(s.ID, std::move(s));
  } else if (!failed_counting) {
    // Specifications are used only for delivered cargo, so this fails the counting pairs and
    // leaves the others answerable.
    failed_counting = "Error getting specifications: " + specs.error().message;
  }
  // Delivered lines are summed under the attribute of their specification, the rest under the
  // attribute on the line itself. Gathering both in one set lets a single AttributeBook read serve
  // all pairs.
  std::set<std::string, std::less<>> wanted;
  for (const auto& [id, s] : specifications) wanted.insert(s.AttributeID);
  for (const auto& [p, lines] : invoices) {
    for (const auto& l : lines) wanted.insert(l.AttributeID);
  }
  for (const auto* m : {&out, &out_mirror, &incoming, &incoming_mirror}) {
    for (const auto& [p, list] : *m) {
      for (const auto& c : list) {
        for (const auto& a : c.Lines) wanted.insert(a.AttributeID);
      }
    }
  }
  AttributeBook book;
  // Every sum needs the attributes, so this failure hits all pairs, unless an earlier one is
  // already recorded for them.
  if (auto read = book.read(products, wanted, AttributeBook::OwnElsePeers); !read && !failed_all) {
    failed_all = "Error getting product attributes: " + read.error().message;
  }

  std::map<StockPair, std::expected<std::vector<AssortmentGroup>, std::string>> answers;
  for (const auto& link : links) {
    const StockPair pair{link.DestinationID, link.ClientID};
    // A pair that does not count incoming wood passes this test even when the counting reads
    // failed. With `delivered_rows` itself failed, a counting pair goes on to the branch below,
    // which answers that error.
    if (failed_all || (link.CountIncomingWood && failed_counting && delivered_rows)) {
      answers.try_emplace(pair, std::unexpected(failed_all ? *failed_all : *failed_counting));
      continue;
    }
    // Keyed by attribute id, so the answer comes out sorted by id and not in the order of the
    // sums.
    std::map<std::string, AssortmentGroup> table;
    const auto add = [&](const ProductAttribute& attribute, double amount) {
      // A new line starts at 0 whether the amount is positive or negative, so wood that only went
      // out still gets a line, which the final step raises to 0.
      auto [it, made] = table.try_emplace(attribute.ID, AssortmentGroup{attribute.ID, 0, attribute.FullName});
      it->second.Balance += amount;
    };
    const auto invoicesIn = [&] {
      auto it = invoices.find(pair);
      if (it == invoices.end()) return;
      for (const auto& line : it->second) {
        const ProductAttribute* attribute = book.find(line.AttributeID);
        // Lines without a known attribute, and below it amounts that invoiceAmount rejects, drop
        // out without a log entry.
        if (attribute == nullptr) continue;
        if (auto amount = invoiceAmount(line.Amount)) add(*attribute, *amount);
      }
    };
    const auto cargoOut = [&] {
      for (const auto* m : {&out, &out_mirror}) {
        for (const auto& c : of(*m, pair)) {
          if (c.Date > t) continue;
          for (const auto& a : c.Lines) {
            // Only lines marked as warehouse cargo leave this stock here. Own and mirrored cargo
            // are both taken off, without comparing their ids.
            if (a.SpecificationID != domain::kWarehouseCargo) continue;
            if (const ProductAttribute* attribute = book.find(a.AttributeID)) add(*attribute, -moved(a));
          }
        }
      }
    };
    // Without incoming wood the stock is just invoices less cargo out: 10 invoiced and 4 loaded
    // out leave 6.
    if (!link.CountIncomingWood) {
      invoicesIn();
      cargoOut();
    } else {
      if (!delivered_rows) {
        answers.try_emplace(pair, std::unexpected("Error getting route cargos: " + delivered_rows.error().message));
        continue;
      }
      const auto cargo = ownThenNewMirror(of(delivered, pair), of(delivered_mirror, pair), false);
      bool any_specification = false;
      for (const auto* c : cargo) {
        // The date test must match the one used when the specification ids were gathered; a wider
        // one here would meet lines whose specification was not read.
        if (c->Date > t) continue;
        for (const auto& a : c->Lines) {
          if (a.SpecificationID != domain::kWarehouseCargo && specifications.contains(a.SpecificationID)) {
            any_specification = true;
          }
        }
      }
      if (any_specification) {
        for (const auto* c : cargo) {
          if (c->Date > t) continue;
          for (const auto& a : c->Lines) {
            auto s = specifications.find(a.SpecificationID);
            // A line whose specification was not read has no attribute to be summed under and is
            // passed over.
            if (s == specifications.end()) continue;
            if (const ProductAttribute* attribute = book.find(s->second.AttributeID)) add(*attribute, moved(a));
          }
        }
      }
      invoicesIn();
      cargoOut();
      // Cargo from other warehouses counts under the attribute on the line, whatever its
      // specification says.
      for (const auto* m : {&incoming, &incoming_mirror}) {
        for (const auto& c : of(*m, pair)) {
          if (c.Date > t) continue;
          for (const auto& a : c.Lines) {
            if (const ProductAttribute* attribute = book.find(a.AttributeID)) add(*attribute, moved(a));
          }
        }
      }
    }
    std::vector<AssortmentGroup> lines;
    lines.reserve(table.size());
    for (auto& [id, line] : table) {
      // Raised to 0 only once every part is in: 5 in and 8 out answer 0, not -3. Doing it between
      // the steps would falsify the sum, as 8 out raised to 0 and then 10 in would give 10 instead
      // of 2.
      if (line.Balance < 0) line.Balance = 0;
      lines.push_back(std::move(line));
    }
    answers.try_emplace(pair, std::move(lines));
  }
  return answers;
}

constexpr std::string_view kParseFailure = "Failed to parse response data";
constexpr std::string_view kEudrNotStored = "Failed to update warehouse eudr";

// What a pull answers when an answer failed: the first failure recorded
// by the store step, else a body that did not decode.
std::expected<void, AppError> pullFailure(const std::expected<std::vector<PullOutcome>, PullError>& outcomes,
                                          const std::optional<AppError>& failure) {
  // The order matters: a refused pull has no outcomes to look through, and a failure recorded by
  // the callback carries its own text and status, which would be lost if the generic parse failure
  // were answered first.
  if (!outcomes) return std::unexpected(PullRefusedAnswer(outcomes.error()));
  if (failure) return std::unexpected(*failure);
  for (const auto& outcome : *outcomes) {
    if (outcome.state != PullOutcome::State::Failed) continue;
    vdlog::plain::Printf("Failed to parse response data: %v", outcome.error);
    return std::unexpected(AppError{std::string(kParseFailure), 500});
  }
  return {};
}

// Prints a line of the route assortment view on standard output.
void printOut(std::string_view line) { std::printf("%.*s\n", static_cast<int>(line.size()), line.data()); }

}  // namespace detail_warehouses_app

namespace dwa = detail_warehouses_app;

Warehouses::Warehouses(store::DestinationStore& destinations, store::ProductStore& products, store::RouteStore& routes,
                       store::SourceStore& sources, store::SettingsStore& settings_store,
                       store::AdministrationStore& administration, store::ClientStore& clients, FederationPull& peers)
    : destinations_(destinations),
      products_(products),
      routes_(routes),
      sources_(sources),
      settings_store_(settings_store),
      administration_(administration),
      clients_(clients),
      peers_(peers) {}

// ---- invoices

std::expected<domain::IncomingInvoice, AppError> Warehouses::CreateWarehouseInvoice(
    const domain::WarehouseInvoiceRequest& request) {
  // The invoice is written first because the code's row needs its id.
  auto invoice = destinations_.CreateInvoice(request);
  if (!invoice) return std::unexpected(Logged400(dwa::joined({"Error getting assortment:", invoice.error().message})));
  // The number is compared trimmed but stored as sent.
  const std::string_view number = dwa::trimmed(request.EudrNr);
  // An empty or blank number, or the text "undefined", is no error: the invoice is simply answered
  // without a code.
  if (!number.empty() && number != dwa::kUndefined) {
    auto code = destinations_.CreateWarehouseEudr(request.WarehouseID, request.ClientID, invoice->ID, request.EudrNr,
                                                  request.EudrAmount);
    if (!code) {
      return std::unexpected(Logged400(dwa::joined({"Error creating warehouse eudr number:", code.error().message})));
    }
    // The invoice came back before its code was written, so the code's fields are set by hand for
    // the answer.
    invoice->EudrNr = request.EudrNr;
    invoice->EudrAmount = request.EudrAmount;
    invoice->IsActive = false;
  }
  return std::move(*invoice);
}

std::expected<domain::IncomingInvoice, AppError> Warehouses::UpdateWarehouseInvoice(
    const domain::IncomingInvoice& body) {
  // Only the id, the invoice number and the code number of the body reach the store; other fields
  // sent along have no effect.
  auto invoice = destinations_.UpsertInvoiceAndEudr(body.ID, body.InvoiceNr, body.EudrNr);
  if (!invoice) {
    return std::unexpected(Logged400(dwa::joined({"Error creating warehouse eudr number:", invoice.error().message})));
  }
  return std::move(*invoice);
}

std::expected<void, AppError> Warehouses::DeleteWarehouseInvoice(std::string_view invoice_id) {
  return orOwn400(destinations_.DeleteWarehouseInvoice(invoice_id));
}

std::expected<domain::Attribute, AppError> Warehouses::AddWarehouseAssortmentData(const domain::Attribute& line) {
  auto added = destinations_.AddWarehouseAssortmentData(line);
  if (!added) return std::unexpected(Logged400(dwa::joined({"Error getting assortment:", added.error().message})));
  return std::move(*added);
}

std::expected<std::vector<domain::ProductAttribute>, AppError> Warehouses::GetWarehouseProductAttributes() {
  auto list = products_.GetWarehouseProductAttributes();
  if (!list)
    return std::unexpected(Logged400(dwa::joined({"Error getting product attributes:", list.error().message})));
  return std::move(*list);
}

// ---- permits and licences

std::expected<domain::WarehousePermit, AppError> Warehouses::CreateWarehouseFellingPermit(
    const domain::WarehousePermit& permit) {
  auto created = destinations_.CreateWarehouseFellingPermit(permit);
  // The store's message goes to the log, while the caller gets the fixed permit text. The update
  // below works the same way.
  if (!created) return std::unexpected(Logged400(created.error().message, dwa::kPermitNotCreated));
  return std::move(*created);
}

std::expected<domain::WarehousePermit, AppError> Warehouses::GetWarehouseFellingPermit(std::string_view id) {
  return orOwn400(destinations_.GetWarehouseFellingPermitByID(id));
}

std::expected<domain::WarehousePermit, AppError> Warehouses::UpdateWarehouseFellingPermit(
    const domain::WarehousePermit& permit) {
  auto updated = destinations_.UpdateWarehouseFellingPermit(permit);
  if (!updated) return std::unexpected(Logged400(updated.error().message, dwa::kPermitNotUpdated));
  return std::move(*updated);
}

std::expected<void, AppError> Warehouses::DeleteWarehouseFellingPermit(std::string_view id) {
  return orOwn400(destinations_.DeleteWarehouseFellingPermit(id));
}

std::expected<std::vector<domain::WarehousePermit>, AppError> Warehouses::GetWarehousePermits(
    std::string_view invoice_id) {
  return orLogged400(destinations_.GetWarehousePermits(invoice_id));
}

std::expected<domain::WarehouseLicense, AppError> Warehouses::CreateWarehouseLicense(
    const domain::WarehouseLicense& license) {
  return orLogged400(destinations_.CreateWarehouseLicense(license));
}

std::expected<domain::WarehouseLicense, AppError> Warehouses::GetWarehouseLicense(std::string_view id) {
  return orOwn400(destinations_.GetWarehouseLicenseByID(id));
}

std::expected<domain::WarehouseLicense, AppError> Warehouses::UpdateWarehouseLicense(
    const domain::WarehouseLicense& license) {
  return orLogged400(destinations_.UpdateWarehouseLicense(license));
}

std::expected<void, AppError> Warehouses::DeleteWarehouseLicense(std::string_view id) {
  return orOwn400(destinations_.DeleteWarehouseLicense(id));
}

std::expected<std::vector<domain::WarehouseLicense>, AppError> Warehouses::GetWarehouseLicenses(
    std::string_view invoice_id) {
  return orLogged400(destinations_.GetWarehouseLicenses(invoice_id));
}

// ---- stock balance

std::expected<std::optional<std::vector<domain::AssortmentGroup>>, AppError> Warehouses::GetWarehouseBalance(
    std::string_view warehouse_id, std::string_view client_id, const WarehousePeerReads& peer) {
  using domain::StockCargo;
  using dwa::joined;
  // Decides where the rest is read from: the link, the specifications, the invoice lines and the
  // attributes. Any failure of this read, not just a missing row, leads to the mirrored warehouse.
  bool own = static_cast<bool>(destinations_.GetDestinationByID(warehouse_id));
  if (!own) {
    // Only the existence of the mirrored warehouse matters here; its data is not used.
    if (auto shared = destinations_.GetSharedDestinationByID(warehouse_id); !shared) {
      return std::unexpected(Logged400("GetSharedDestinationByID: " + shared.error().message));
    }
  }
  auto link = own ? destinations_.GetDestinationClientByDestiantioAndClientID(warehouse_id, client_id)
                  : destinations_.GetFederationDestinationClientByDestiantioAndClientID(warehouse_id, client_id);
  if (!link) {
    return std::unexpected(Logged400(
        joined({"Destination client not found for given destination ID and client ID", link.error().message})));
  }
  // The store reads work on lists of pairs, so the single pair is wrapped in a list of one and
  // picked out again by cargoOf.
  const domain::StockPair pair{std::string(warehouse_id), std::string(client_id)};
  const std::vector<domain::StockPair> pairs{pair};
  const bool counts = link->CountIncomingWood;

  // Every read first, in the order the sums take them.
  const auto cargo = [&](StockCargo kind, bool shared,
                         std::string_view failure) -> std::expected<std::vector<dwa::Load>, AppError> {
    // No time limit applies on this path: the cargo is grouped but its date is not checked.
    auto rows = routes_.GetStockLines(kind, shared, pairs);
    if (!rows) {
      // An empty `failure` means that the store's message is logged without a prefix.
      return std::unexpected(
          Logged400(failure.empty() ? rows.error().message : joined({failure, rows.error().message})));
    }
    return dwa::cargoOf(dwa::byPair(std::move(*rows)), pair);
  };
  // A kind of cargo read own, then mirrored, into the two lists.
  const auto readBoth = [&](StockCargo kind, std::string_view own_failure, std::string_view mirror_failure,
                            std::vector<dwa::Load>& own_list,
                            std::vector<dwa::Load>& mirror_list) -> std::expected<void, AppError> {
    auto own_cargo = cargo(kind, false, own_failure);
    if (!own_cargo) return std::unexpected(own_cargo.error());
    auto mirror_cargo = cargo(kind, true, mirror_failure);
    if (!mirror_cargo) return std::unexpected(mirror_cargo.error());
    // The two lists are filled only after both reads succeeded, so the caller does not see one
    // without the other.
    own_list = std::move(*own_cargo);
    mirror_list = std::move(*mirror_cargo);
    return {};
  };
  std::vector<dwa::Load> delivered, delivered_mirror, incoming, incoming_mirror, out, out_mirror;
  std::map<std::string, domain::SourceSpecification, std::less<>> specifications;
  if (counts) {
    constexpr std::string_view kFailure = "Error getting route cargos:";
    if (auto r = readBoth(StockCargo::Delivered, kFailure, kFailure, delivered, delivered_mirror); !r) {
      return std::unexpected(r.error());
    }
    std::vector<std::string> ids;
    // Must use the same flag as the sum of delivered cargo below, so that the specifications
    // fetched are those of the cargo counted.
    for (const auto* c : dwa::ownThenNewMirror(delivered, delivered_mirror, true)) {
      for (const auto& a : c->Lines) {
        if (a.SpecificationID != domain::kWarehouseCargo) ids.push_back(a.SpecificationID);
      }
    }
    // For a mirrored warehouse the specifications are asked for with the flag turned, in step with
    // the link and the attributes.
    auto specs = sources_.GetSpecificationsByIDs(ids, !own);
    if (!specs) return std::unexpected(Logged400(joined({"Error getting specifications:", specs.error().message})));
    for (auto& s : *specs) specifications.try_emplace(s.ID, std::move(s));
  }
  // Invoice lines in: read here, or pulled from the peer.
  std::vector<domain::Attribute> invoice_lines;
  if (own) {
    auto rows = destinations_.GetStockInvoiceLines(pairs);
    if (!rows) return std::unexpected(Logged400(joined({"Error getting invoices:", rows.error().message})));
    for (auto& r : *rows) {
      if (r.LineID.empty()) continue;
      // Only the attribute and the amount are carried over, as the sums take nothing else.
      domain::Attribute line;
      line.AttributeID = std::move(r.AttributeID);
      line.Amount = std::move(r.Amount);
      invoice_lines.push_back(std::move(line));
    }
  } else {
    // One pull for the invoices and then one for each invoice: 3 invoices take 4 pulls. The first
    // failure ends the request, since a missing part would pass for lower stock.
    auto pulled = peer.invoices();
    if (!pulled) return std::unexpected(pulled.error());
    for (const auto& invoice : *pulled) {
      auto lines = peer.lines(invoice.ID);
      if (!lines) return std::unexpected(lines.error());
      for (auto& l : *lines) invoice_lines.push_back(std::move(l));
    }
  }
  if (counts) {
    if (auto r = readBoth(StockCargo::FromWarehouse, "Error getting incoming route cargos by warehouse:",
                          "Error getting incoming shared route cargos by warehouse:", incoming, incoming_mirror);
        !r) {
      return std::unexpected(r.error());
    }
  }
  // The prefix for own cargo depends on the mode: without incoming wood the store's message is
  // logged bare.
  if (auto r = readBoth(StockCargo::Out, counts ? "Error getting route cargos by warehouse:" : "",
                        "Error getting shared route cargos by warehouse:", out, out_mirror);
      !r) {
    return std::unexpected(r.error());
  }

  // The attributes the sums name, read once: the warehouse's own, or the peer's.
  std::set<std::string, std::less<>> wanted;
  // Only lines marked as warehouse cargo ask for the attribute they name. Others depend on an
  // attribute wanted through a specification, an invoice or a marked line.
  dwa::eachLine({&delivered, &delivered_mirror, &incoming, &incoming_mirror, &out, &out_mirror},
                [&](const domain::StockLine& a) {
                  if (a.SpecificationID == domain::kWarehouseCargo) wanted.insert(a.AttributeID);
                });
  for (const auto& [id, s] : specifications) wanted.insert(s.AttributeID);
  for (const auto& l : invoice_lines) wanted.insert(l.AttributeID);
  dwa::AttributeBook book;
  // Unlike stockBalances there is no falling back from own to peers: an own warehouse uses own
  // attributes only, a mirrored one the peers' only.
  if (auto r = book.read(products_, wanted, own ? dwa::AttributeBook::Own : dwa::AttributeBook::Peers); !r) {
    return std::unexpected(Logged400(joined({"Error getting attributes:", r.error().message})));
  }
  // The attributes read so far, in the order the sums come to them: a line
  // of another specification finds its attribute only among these.
  std::set<std::string, std::less<>> met;
  // Looks the attribute up and also marks it as met, which is what makes `known` find it from then
  // on. Invoice lines go to the book directly and mark nothing.
  const auto meet = [&](const std::string& id) -> const domain::ProductAttribute* {
    const domain::ProductAttribute* a = book.find(id);
    if (a != nullptr) met.insert(id);
    return a;
  };
  // Gives null for an attribute that the book holds but that nothing has met yet, so the order of
  // the steps below affects the result.
  const auto known = [&](const std::string& id) { return met.contains(id) ? book.find(id) : nullptr; };
  const auto meetWarehouseLines = [&](std::initializer_list<const std::vector<dwa::Load>*> lists) {
    // Runs over the complete lists before they are summed, so a line can rely on an attribute met
    // by a later line of the same lists.
    dwa::eachLine(lists, [&](const domain::StockLine& a) {
      if (a.SpecificationID == domain::kWarehouseCargo) meet(a.AttributeID);
    });
  };

  dwa::BalanceList balance;
  const auto invoicesIn = [&]() -> std::expected<void, AppError> {
    for (const auto& line : invoice_lines) {
      const domain::ProductAttribute* attribute = book.find(line.AttributeID);
      if (attribute == nullptr) continue;
      auto amount = dwa::invoiceAmount(line.Amount);
      // One unreadable amount costs its own line and a warning, not the whole balance.
      if (!amount) {
        vdlog::plain::Println("Warning: invoice line amount skipped:", line.ID, line.Amount);
        continue;
      }
      balance.add(line.AttributeID, attribute->FullName, *amount);
    }
    return {};
  };
  // Cargo loaded out: every line whose attribute is known and already in
  // the balance takes its volume off.
  const auto takeOut = [&](bool warehouse_lines_only) {
    meetWarehouseLines({&out, &out_mirror});
    dwa::eachLine({&out, &out_mirror}, [&](const domain::StockLine& a) {
      // In the mode without incoming wood, unmarked lines are passed over silently; in the other
      // mode they are taken off too, provided their attribute is known.
      if (warehouse_lines_only && a.SpecificationID != domain::kWarehouseCargo) return;
      const domain::ProductAttribute* attribute = known(a.AttributeID);
      if (attribute == nullptr) {
        if (!warehouse_lines_only) vdlog::plain::Println("Warning: Attribute ID not found for assortment:", a.LineID);
        return;
      }
      domain::AssortmentGroup* line = balance.find(warehouse_lines_only ? attribute->ID : a.AttributeID);
      // Taking out does not make lines, so this must run after all the inflows. Wood that went out
      // but did not come in is logged and stays out of the answer.
      if (line == nullptr) {
        vdlog::plain::Println("Warning: Attribute ID not found in groupedAssortments for subtraction:", a.LineID);
        return;
      }
      // The balance may go below zero and is answered so: 5 in and 8 out give -3, where
      // stockBalances gives 0.
      line->Balance -= dwa::moved(a);
    });
  };

  if (!counts) {
    if (auto in = invoicesIn(); !in) return std::unexpected(in.error());
    takeOut(true);
  } else {
    // Delivered cargo under its specification's attribute.
    const auto cargo_in = dwa::ownThenNewMirror(delivered, delivered_mirror, true);
    // Set by the first line whose specification was read. If there is none, the whole delivered
    // step is skipped, its warnings included.
    bool any_specification = false;
    for (const auto* c : cargo_in) {
      for (const auto& a : c->Lines) {
        if (a.SpecificationID == domain::kWarehouseCargo) {
          // Marks the attribute for the later steps only; no volume is added here.
          meet(a.AttributeID);
        } else if (specifications.contains(a.SpecificationID)) {
          any_specification = true;
        }
      }
    }
    if (any_specification) {
      // The attributes of the specifications are met in a pass of their own, so the summing pass
      // below finds them through `known`.
      for (const auto* c : cargo_in) {
        for (const auto& a : c->Lines) {
          if (a.SpecificationID != domain::kWarehouseCargo) {
            if (auto s = specifications.find(a.SpecificationID); s != specifications.end()) meet(s->second.AttributeID);
          }
        }
      }
      for (const auto* c : cargo_in) {
        for (const auto& a : c->Lines) {
          auto s = specifications.find(a.SpecificationID);
          const domain::ProductAttribute* attribute =
              s == specifications.end() ? nullptr : known(s->second.AttributeID);
          if (attribute == nullptr) {
            vdlog::plain::Println("Warning: Attribute ID not found for assortment:", a.LineID);
            continue;
          }
          // Delivered wood is booked under the specification's attribute, not the one on the line.
          // Two deliveries of 4 and 6 under specifications of one attribute make one line of 10.
          balance.add(attribute->ID, attribute->FullName, dwa::moved(a));
        }
      }
    }
    // Coming after the delivered cargo, an attribute seen only on invoices is listed behind the
    // delivered ones.
    if (auto in = invoicesIn(); !in) return std::unexpected(in.error());
    // In from other warehouses.
    meetWarehouseLines({&incoming, &incoming_mirror});
    dwa::eachLine({&incoming, &incoming_mirror}, [&](const domain::StockLine& a) {
      const domain::ProductAttribute* attribute = known(a.AttributeID);
      if (attribute == nullptr) {
        vdlog::plain::Println("Warning: Attribute ID not found for assortment:", a.LineID);
        return;
      }
      // Wood from another warehouse may open a new balance line, which takeOut can then draw on.
      balance.add(a.AttributeID, attribute->FullName, dwa::moved(a));
    });
    // Has to be the last step: it needs both the lines made and the attributes met by the inflows
    // above.
    takeOut(false);
  }
  for (const auto& line : balance.lines) {
    // JSON has no form for infinity or NaN, so such a sum is answered as a 500 here rather than
    // handed on to the encoder.
    if (!std::isfinite(line.Balance)) {
      return std::unexpected(Logged500("Error encoding JSON: unsupported value", "Internal Server Error"));
    }
  }
  // No lines at all gives an empty optional, not an empty list. A line whose balance came to 0
  // still counts as a line.
  if (balance.lines.empty()) return std::optional<std::vector<domain::AssortmentGroup>>{};
  return std::optional<std::vector<domain::AssortmentGroup>>(std::move(balance.lines));
}

// Asks the peers for the invoices of one warehouse client. The codes that come along are stored as
// mirror rows, while the invoices are only collected in memory and returned.
std::expected<std::vector<domain::IncomingInvoice>, AppError> Warehouses::pullWarehouseInvoices(
    std::string_view warehouse_id, std::string_view client_id) {
  const std::string endpoint = "api/federation/warehouse/" + FederationPull::PathSegment(warehouse_id) + "/client/" +
                               FederationPull::PathSegment(client_id) + "/warehouse-invoices/get";
  std::vector<domain::IncomingInvoice> invoices;
  // The callback can hand back just a string, so the text and status meant for the caller are kept
  // here for pullFailure.
  std::optional<AppError> failure;
  // The invoices are not stored: without the peers' answers there is nothing to show.
  PullOptions options;
  options.when_busy = WhenBusy::Refuse;
  auto outcomes = peers_.pullFromPeers(
      endpoint,
      [&](const PeerAnswer& a) -> std::expected<void, std::string> {
        // After one failure the remaining answers are turned away before they are decoded or
        // stored, so the first failure is the one reported.
        if (failure) return std::unexpected(std::string("not stored after an earlier failure"));
        domain::WarehouseInvoicesAnswer answer;
        if (auto decoded = json::decode(a.response.Response, answer); !decoded) {
          vdlog::plain::Printf("Failed to parse response data: %v", decoded.error());
          failure = AppError{std::string(dwa::kParseFailure), 500};
          return std::unexpected(decoded.error());
        }
        // The codes are filed under the federation named in the answer's envelope. The invoices
        // are added only after this write succeeded.
        if (auto stored = destinations_.UpdateFederationWarehouseEudr(answer.EudrCodes, a.envelope.FederationID,
                                                                      a.envelope.FederationName);
            !stored) {
          vdlog::plain::Println(stored.error().message);
          failure = AppError{std::string(dwa::kEudrNotStored), 500};
          return std::unexpected(stored.error().message);
        }
        for (auto& invoice : answer.IncomingInvoices) invoices.push_back(std::move(invoice));
        return {};
      },
      options);
  // Checked before the list is returned, so invoices gathered from some peers do not go out as the
  // whole when another peer's answer failed.
  if (auto failed = dwa::pullFailure(outcomes, failure); !failed) return std::unexpected(failed.error());
  return invoices;
}

// Same pattern as pullWarehouseInvoices, with one invoice as the subject: collect in the callback,
// keep the first failure, and return the lines only when no answer failed.
std::expected<std::vector<domain::Attribute>, AppError> Warehouses::pullWarehouseInvoiceLines(
    std::string_view invoice_id) {
  const std::string endpoint = "api/federation/warehouse-assortment/invoice/" + FederationPull::PathSegment(invoice_id);
  std::vector<domain::Attribute> lines;
  std::optional<AppError> failure;
  // The answer names no federation and stores nothing: its lines are summed as they come.
  PullOptions options;
  options.keep_cursor = false;
  options.check_owner = false;
  options.when_busy = WhenBusy::Refuse;
  auto outcomes = peers_.pullFromPeers(
      endpoint,
      [&](const PeerAnswer& a) -> std::expected<void, std::string> {
        // Stops collecting once an answer has failed, as the lines would be dropped anyway.
        if (failure) return std::unexpected(std::string("not read after an earlier failure"));
        domain::WarehouseAssortmentAnswer answer;
        if (auto decoded = json::decode(a.response.Response, answer); !decoded) {
          vdlog::plain::Printf("Failed to parse response data: %v", decoded.error());
          failure = AppError{std::string(dwa::kParseFailure), 500};
          return std::unexpected(decoded.error());
        }
        for (auto& line : answer.Attributes) lines.push_back(std::move(line));
        return {};
      },
      options);
  if (auto failed = dwa::pullFailure(outcomes, failure); !failed) return std::unexpected(failed.error());
  return lines;
}

// Supplies the two peer reads to GetWarehouseBalance, which calls them only when the warehouse is
// not an own one.
std::expected<std::optional<std::vector<domain::AssortmentGroup>>, AppError> Warehouses::GetWarehouseBalanceWithPeers(
    std::string_view warehouse_id, std::string_view client_id) {
  WarehousePeerReads peer;
  // Both lambdas hold references to this method's arguments, so `peer` must not be kept beyond
  // this call.
  peer.invoices = [&] { return pullWarehouseInvoices(warehouse_id, client_id); };
  peer.lines = [&](const std::string& invoice_id) { return pullWarehouseInvoiceLines(invoice_id); };
  return GetWarehouseBalance(warehouse_id, client_id, peer);
}

// Stock of one pair at time `t`. Only a link in the own tables is looked for; a mirrored warehouse
// has no fallback here.
std::expected<std::vector<domain::AssortmentGroup>, std::string> Warehouses::GetWarehouseClientBalances(
    std::string_view warehouse_id, std::string_view client_id, std::int64_t t) {
  auto link = destinations_.GetDestinationClientByDestiantioAndClientID(warehouse_id, client_id);
  if (!link) return std::unexpected("destination client not found: " + link.error().message);
  auto balances = dwa::stockBalances(routes_, destinations_, sources_, products_, {*link}, t);
  // stockBalances answers every link it is given, with lines or with an error, so for one link
  // begin() is a valid entry.
  return std::move(balances.begin()->second);
}

// Answers each pair asked for, with its stock or with a text of why there is none, so a caller can
// look up its pairs without checking for gaps.
std::map<domain::StockPair, std::expected<std::vector<domain::AssortmentGroup>, std::string>>
Warehouses::GetWarehouseClientsBalances(const std::vector<domain::StockPair>& pairs, std::int64_t t) {
  std::map<domain::StockPair, std::expected<std::vector<domain::AssortmentGroup>, std::string>> out;
  auto links = destinations_.GetDestinationClientsOfPairs(pairs);
  if (!links) {
    for (const auto& p : pairs) {
      out.try_emplace(p, std::unexpected("destination client not found: " + links.error().message));
    }
    return out;
  }
  // The first link of a pair counts, as the one-pair read takes it.
  std::vector<domain::DestinationClient> first;
  std::set<domain::StockPair> seen;
  for (auto& l : *links) {
    // The key is built before the link is moved, so its ids are still intact. A second link for
    // the same pair is dropped.
    if (seen.insert({l.DestinationID, l.ClientID}).second) first.push_back(std::move(l));
  }
  out = dwa::stockBalances(routes_, destinations_, sources_, products_, first, t);
  // Fills only the gaps, as try_emplace leaves an answered pair alone. Asked for A, B and C with
  // links for A and C, this adds the error for B.
  for (const auto& p : pairs) out.try_emplace(p, std::unexpected(std::string("destination client not found")));
  return out;
}

// ---- views

std::expected<std::vector<domain::IncomingInvoice>, AppError> Warehouses::GetWarehouseData(
    std::string_view warehouse_id, std::string_view client_id) {
  using dwa::joined;
  auto link = destinations_.GetDestinationClientByDestiantioAndClientID(warehouse_id, client_id);
  if (!link) return std::unexpected(Logged400(link.error().message));
  // Without incoming wood the view is just the stored invoices. Otherwise each cargo in or out is
  // also shown as an invoice of its own.
  if (!link->CountIncomingWood) {
    auto stored = destinations_.GetInvoices(warehouse_id, client_id);
    if (!stored) return std::unexpected(Logged400(stored.error().message));
    return std::move(*stored);
  }
  // Read once up front; its name becomes the seller of every invoice made from a cargo.
  auto company = settings_store_.GetCompanyDetails();
  if (!company) return std::unexpected(Logged400(company.error().message));

  auto delivered = routes_.GetRouteCargoByDestinationID(warehouse_id, client_id);
  if (!delivered) return std::unexpected(Logged400(delivered.error().message));
  auto delivered_mirror = routes_.GetSharedRouteCargoByDestinationID(warehouse_id, client_id);
  if (!delivered_mirror) {
    return std::unexpected(Logged400(joined({"Error getting route cargos:", delivered_mirror.error().message})));
  }
  // Deliveries are reduced to one per id with own rows first, whereas the outgoing cargo below is
  // simply joined.
  auto in = dwa::ownThenNewMirror(std::move(*delivered), std::move(*delivered_mirror), true);
  auto out = routes_.GetRouteCargoByWarehouseID(warehouse_id, client_id);
  if (!out) return std::unexpected(Logged400(out.error().message));
  auto out_mirror = routes_.GetSharedRouteCargoByWarehouseID(warehouse_id, client_id);
  if (!out_mirror) {
    return std::unexpected(
        Logged400(joined({"Error getting shared route cargos by warehouse:", out_mirror.error().message})));
  }
  dwa::appendAll(*out, std::move(*out_mirror));

  // The source certificates of a cargo loaded at a warehouse: those the
  // warehouse client's link names, own or else mirrored; one unreadable in
  // both ends the request. An unreadable link gives none.
  const auto warehouseCertificates =
      [&](const domain::RouteCargo& c) -> std::expected<std::optional<std::vector<domain::Certificate>>, AppError> {
    auto from = destinations_.GetDestinationClientByDestiantioAndClientID(c.WarehouseID, c.WarehouseClientID);
    if (!from) {
      vdlog::plain::Println("GetDestinationClientByDestiantioAndClientID:", from.error().message, "CargoID:", c.ID);
      // An empty optional means "no source to compare", which skips the matching in invoiceOf. An
      // empty list would still go through it.
      return std::optional<std::vector<domain::Certificate>>{};
    }
    std::vector<domain::Certificate> certificates;
    for (const auto& ref : from->Certificates) {
      auto own = administration_.GetCertificateByID(ref.ID);
      if (own) {
        certificates.push_back(std::move(*own));
        continue;
      }
      vdlog::plain::Println("GetCertificateByID:", own.error().message);
      auto mirrored = administration_.GetFederationCertificateByID(ref.ID);
      if (!mirrored)
        return std::unexpected(Logged400(joined({"GetFederationCertificateByID:", mirrored.error().message})));
      certificates.push_back(std::move(*mirrored));
    }
    return std::optional<std::vector<domain::Certificate>>(std::move(certificates));
  };
  // Makes an invoice out of a cargo. Most missing certificate data is only logged and leaves the
  // invoice without certificates; an error comes back only from warehouseCertificates.
  const auto invoiceOf = [&](domain::RouteCargo& c, bool incoming) -> std::expected<domain::IncomingInvoice, AppError> {
    domain::IncomingInvoice i;
    // The cargo's id doubles as the invoice's id.
    i.ID = c.ID;
    i.DestinationID = c.DestinationID;
    i.InvoiceNr = c.InvoiceNR;
    i.Date = c.Date;
    i.SellerID = company->Name;
    i.FederationID = c.FederationID;
    i.FederationName = c.FederationName;
    i.Incoming = incoming;
    i.CreatedAt = c.CreatedAt;
    i.UpdatedAt = c.UpdatedAt;
    i.DeletedAt = c.DeletedAt;
    std::optional<std::vector<domain::Certificate>> source;
    // Outgoing cargo, and incoming cargo with the warehouse mark as its logyard, was loaded at a
    // warehouse and takes the certificates of that warehouse client's link. Other incoming cargo
    // takes those of the source its logyard belongs to.
    if (!incoming || c.LogyardID == domain::kWarehouseCargo) {
      auto read = warehouseCertificates(c);
      if (!read) return std::unexpected(read.error());
      source = std::move(*read);
    } else if (auto source_id = sources_.GetSourceIDByLogyardID(c.LogyardID); !source_id) {
      vdlog::plain::Println("GetSourceIDByLogyardID:", source_id.error().message);
    } else {
      // Set before the certificates are read, so the invoice names its source even when that read
      // fails.
      i.SourceID = *source_id;
      auto read = sources_.GetSourceCertificates(*source_id);
      if (!read) {
        vdlog::plain::Printf("GetSourceCertificates failed for source ID %s: %v", *source_id, read.error().message);
      } else if (!read->empty()) {
        source = std::move(*read);
      }
    }
    // Without source certificates there is nothing to match, so the consumer's are not read.
    if (!source) return i;
    auto client = clients_.GetClientCertificates(c.ConsumerID);
    if (!client) {
      vdlog::plain::Printf("GetClientCertificates failed for consumer ID %s: %v", c.ConsumerID, client.error().message);
      return i;
    }
    if (!client->empty()) i.Certificates = administration_.GetCertificatesForInvoice(*source, *client);
    return i;
  };

  std::vector<domain::IncomingInvoice> answer;
  for (auto& c : in) {
    auto invoice = invoiceOf(c, true);
    if (!invoice) return std::unexpected(invoice.error());
    answer.push_back(std::move(*invoice));
  }
  // Outgoing invoices are built apart because the stored ones go between: the answer runs
  // deliveries, stored invoices, outgoing cargo.
  std::vector<domain::IncomingInvoice> outgoing;
  for (auto& c : *out) {
    auto invoice = invoiceOf(c, false);
    if (!invoice) return std::unexpected(invoice.error());
    outgoing.push_back(std::move(*invoice));
  }
  auto stored = destinations_.GetInvoices(warehouse_id, client_id);
  if (!stored) return std::unexpected(Logged400(stored.error().message));
  for (auto& i : *stored) answer.push_back(std::move(i));
  for (auto& i : outgoing) answer.push_back(std::move(i));
  return answer;
}

// Gives the assortment lines of a cargo and fills in the attribute of lines that name a
// specification. Own rows are tried first and mirrored rows only if there are none; a failed read
// answers 400, and no lines or no attribute found answers 404.
std::expected<std::vector<domain::RouteCargoAssortment>, AppError> Warehouses::GetWarehouseCargoAssortment(
    std::string_view cargo_id) {
  const AppError bad{std::string(kBadRequestText), 400};
  const AppError not_found{"Not found", 404};
  auto assortments = routes_.GetRouteCargoAssortmentsByRouteCargoID(cargo_id, domain::kWarehouseCargo);
  if (!assortments) {
    dwa::printOut("Error from GetRouteCargoAssortmentsByRouteCargoAssortmentsByRouteCargoID: " +
                  assortments.error().message);
    return std::unexpected(bad);
  }
  if (assortments->empty()) {
    assortments = routes_.GetSharedRouteCargoAssortmentsByRouteCargoID(cargo_id);
    if (!assortments) {
      dwa::printOut("Error from GetSharedRouteCargoAssortmentsByRouteCargoID: " + assortments.error().message);
      return std::unexpected(bad);
    }
  }
  if (assortments->empty()) {
    dwa::printOut("Assortments not found in either method");
    return std::unexpected(not_found);
  }
  // These sets keep repeated ids from being read again: ten lines of one specification cost one
  // look-up.
  std::set<std::string> specs_seen;
  std::set<std::string> attributes_seen;
  std::map<std::string, std::string> attribute_of_spec;
  // Ids of the attributes really found, unlike `attributes_seen`, which also holds those looked
  // for in vain.
  std::set<std::string> collected;
  // Own attribute, else the mirror's; a failing read ends the view.
  const auto readAttribute = [&](const std::string& id) -> std::expected<void, AppError> {
    auto own = products_.GetProductAttributeByID(id);
    // Two levels are tested: a failed read ends the view, while a successful read without a row
    // leads on to the mirror.
    if (!own) {
      dwa::printOut("Error from GetProductAttributeByID: " + own.error().message);
      return std::unexpected(bad);
    }
    if (*own) {
      collected.insert(id);
      return {};
    }
    auto mirrored = products_.GetSharedProductAttributeByID(id);
    if (!mirrored) {
      dwa::printOut("Error from GetSharedProductAttributeByID: " + mirrored.error().message);
      return std::unexpected(bad);
    }
    // An attribute found in neither place is no error by itself; its id is just not collected.
    if (*mirrored) collected.insert(id);
    return {};
  };
  for (const auto& a : *assortments) {
    if (a.SpecificationID == domain::kWarehouseCargo) {
      // A line marked as warehouse cargo already names its attribute, so it needs no
      // specification, only the check that the attribute exists.
      if (!attributes_seen.insert(a.AttributeID).second) continue;
      if (auto r = readAttribute(a.AttributeID); !r) return std::unexpected(r.error());
      continue;
    }
    if (!specs_seen.insert(a.SpecificationID).second) continue;
    auto specs = sources_.GetSpecifications(a.SpecificationID);
    if (!specs) {
      dwa::printOut("Error from GetSpecifications: " + specs.error().message);
      return std::unexpected(bad);
    }
    if (specs->empty()) {
      specs = sources_.GetSharedSpecifications(a.SpecificationID);
      if (!specs) {
        dwa::printOut("Error from GetSharedSpecifications: " + specs.error().message);
        return std::unexpected(bad);
      }
    }
    for (const auto& s : *specs) {
      // Must come before the check for seen attributes. If S1 and S2 share attribute A, A is read
      // once, yet both need their entry or the lines of S2 would not be filled in.
      attribute_of_spec.try_emplace(s.ID, s.AttributeID);
      if (!attributes_seen.insert(s.AttributeID).second) continue;
      if (auto r = readAttribute(s.AttributeID); !r) return std::unexpected(r.error());
    }
  }
  // One attribute found is enough to answer the view; 404 is left for the case where none was.
  if (collected.empty()) return std::unexpected(not_found);
  for (auto& a : *assortments) {
    if (a.SpecificationID == domain::kWarehouseCargo) continue;
    auto it = attribute_of_spec.find(a.SpecificationID);
    // The attribute is written only if it was found. Other lines keep the AttributeID they were
    // read with.
    if (it != attribute_of_spec.end() && collected.contains(it->second)) a.AttributeID = it->second;
  }
  return std::move(*assortments);
}

std::expected<std::vector<domain::Attribute>, AppError> Warehouses::GetWarehouseInvoiceLines(
    std::string_view invoice_id) {
  // Reads the lines from the store only; peers are not asked here.
  auto lines = destinations_.GetWarehouseAssortment(invoice_id);
  if (!lines) return std::unexpected(Logged400(dwa::joined({"Error getting assortment:", lines.error().message})));
  return std::move(*lines);
}

}  // namespace vd::app
