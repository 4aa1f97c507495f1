// Warehouse stock of destination clients: invoices, their permits and
// licences, the stock balance now and at a time, and the warehouse views.

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/results.hpp"
#include "platform/text/format.hpp"

namespace vd::app {

namespace detail_warehouses_app {

using domain::AssortmentGroup;
using domain::ProductAttribute;
using domain::RouteCargo;
using domain::RouteCargoAssortment;
using domain::SourceSpecification;

constexpr std::string_view kPermitNotCreated = "Failed to create source felling permit";
constexpr std::string_view kPermitNotUpdated = "Failed to update source felling permit";
constexpr std::string_view kUndefined = "undefined";

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// Balance lines in the order made; a look-up takes the first of an id.
struct BalanceList {
  std::vector<AssortmentGroup> lines;

  AssortmentGroup* find(std::string_view attribute_id) {
    for (auto& l : lines) {
      if (l.AttributeID == attribute_id) return &l;
    }
    return nullptr;
  }
  void add(const std::string& attribute_id, const std::string& full_name, double amount) {
    if (AssortmentGroup* l = find(attribute_id)) {
      l->Balance += amount;
    } else {
      lines.push_back({attribute_id, amount, full_name});
    }
  }
};

template <class T>
const T* firstWithID(const std::vector<T>& list, std::string_view id) {
  for (const auto& x : list) {
    if (x.ID == id) return &x;
  }
  return nullptr;
}

double moved(const RouteCargoAssortment& a) { return domain::MovedAmount(a.AmountLoaded, a.AmountAccepted); }

// Own rows, then the mirror rows whose id no earlier row has.
std::vector<RouteCargo> ownThenNewMirror(std::vector<RouteCargo>&& own, std::vector<RouteCargo>&& mirror,
                                         bool against_mirror_too) {
  std::set<std::string> seen;
  for (const auto& c : own) seen.insert(c.ID);
  std::vector<RouteCargo> out = std::move(own);
  for (auto& c : mirror) {
    if (seen.contains(c.ID)) continue;
    if (against_mirror_too) seen.insert(c.ID);
    out.push_back(std::move(c));
  }
  return out;
}

void appendAll(std::vector<RouteCargo>& to, std::vector<RouteCargo>&& more) {
  for (auto& c : more) to.push_back(std::move(c));
}

// The readers of one balance request, chosen by the warehouse's locality.
class BalanceReaders {
 public:
  BalanceReaders(store::Store& s, bool own) : store_(s), own_(own) {}

  store::Result<std::optional<ProductAttribute>> attribute(std::string_view id) const {
    return own_ ? store_.Products->GetProductAttributeByID(id) : store_.Products->GetSharedProductAttributeByID(id);
  }
  store::Result<std::vector<SourceSpecification>> specifications(std::string_view id) const {
    return own_ ? store_.Sources->GetSpecifications(id) : store_.Sources->GetSharedSpecifications(id);
  }
  // The assortments of a cargo from the table the cargo came from.
  std::expected<std::vector<RouteCargoAssortment>, std::string> assortments(const RouteCargo& c) const {
    const bool mirrored = !c.FederationID.empty();
    auto lines = mirrored ? store_.Routes->GetSharedRouteCargoAssortmentsByRouteCargoID(c.ID)
                          : store_.Routes->GetRouteCargoAssortmentsByRouteCargoID(c.ID, domain::kWarehouseCargo);
    if (!lines) {
      return std::unexpected(joined({mirrored ? "[ERROR] GetSharedRouteCargoAssortmentsByRouteCargoID:"
                                              : "[ERROR] GetRouteCargoAssortmentsByRouteCargoID:",
                                     lines.error().message, "CargoID:", c.ID}));
    }
    return std::move(*lines);
  }

 private:
  store::Store& store_;
  bool own_;
};

AppError attributeError(std::string_view id, const store::Error& e) {
  return Logged400(joined({"Error getting attribute", id, ":", e.message}));
}

// Reads the attributes of the "warehouse" assortments into `attributes`.
std::expected<void, AppError> collectWarehouseAttributes(const BalanceReaders& read,
                                                         const std::vector<RouteCargoAssortment>& assortments,
                                                         std::vector<ProductAttribute>& attributes) {
  for (const auto& a : assortments) {
    if (a.SpecificationID != domain::kWarehouseCargo) continue;
    auto attribute = read.attribute(a.AttributeID);
    if (!attribute) return std::unexpected(attributeError(a.AttributeID, attribute.error()));
    if (*attribute) attributes.push_back(std::move(**attribute));
  }
  return {};
}

// The assortments of every cargo, in order; `failure` prefixes a failed read's line.
std::expected<std::vector<RouteCargoAssortment>, AppError> assortmentsOf(const BalanceReaders& read,
                                                                         const std::vector<RouteCargo>& cargo,
                                                                         std::string_view failure) {
  std::vector<RouteCargoAssortment> all;
  for (const auto& c : cargo) {
    auto lines = read.assortments(c);
    if (!lines) {
      return std::unexpected(Logged400(failure.empty() ? lines.error() : joined({failure, lines.error()})));
    }
    for (auto& l : *lines) all.push_back(std::move(l));
  }
  return all;
}

// The attribute of an id for the balances at a time: own, else mirrored;
// none when neither gives one.
std::optional<ProductAttribute> anyAttribute(store::ProductStore& products, std::string_view id) {
  if (auto own = products.GetProductAttributeByID(id); own && *own) return std::move(**own);
  if (auto mirrored = products.GetSharedProductAttributeByID(id); mirrored && *mirrored) return std::move(**mirrored);
  return std::nullopt;
}

// Cargo of a read that may fail; a failure contributes none.
std::vector<RouteCargo> orNone(store::Result<std::vector<RouteCargo>>&& r) {
  return r ? std::move(*r) : std::vector<RouteCargo>{};
}

std::vector<RouteCargoAssortment> assortmentsOrNone(store::RouteStore& routes, const RouteCargo& c) {
  auto lines = c.FederationID.empty() ? routes.GetRouteCargoAssortmentsByRouteCargoID(c.ID, domain::kWarehouseCargo)
                                      : routes.GetSharedRouteCargoAssortmentsByRouteCargoID(c.ID);
  return lines ? std::move(*lines) : std::vector<RouteCargoAssortment>{};
}

// Prints a line of the route assortment view on standard output.
void printOut(std::string_view line) { std::printf("%.*s\n", static_cast<int>(line.size()), line.data()); }

}  // namespace detail_warehouses_app

namespace dwa = detail_warehouses_app;

// ---- invoices

std::expected<domain::IncomingInvoice, AppError> App::CreateWarehouseInvoice(
    const domain::WarehouseInvoiceRequest& request) {
  auto invoice = Store.Destinations->CreateInvoice(request);
  if (!invoice) return std::unexpected(Logged400(dwa::joined({"Error getting assortment:", invoice.error().message})));
  // The number is compared trimmed but stored as sent.
  const std::string_view number = dwa::trimmed(request.EudrNr);
  if (!number.empty() && number != dwa::kUndefined) {
    auto code = Store.Destinations->CreateWarehouseEudr(request.WarehouseID, request.ClientID, invoice->ID,
                                                        request.EudrNr, request.EudrAmount);
    if (!code) {
      return std::unexpected(Logged400(dwa::joined({"Error creating warehouse eudr number:", code.error().message})));
    }
    invoice->EudrNr = request.EudrNr;
    invoice->EudrAmount = request.EudrAmount;
    invoice->IsActive = false;
  }
  return std::move(*invoice);
}

std::expected<domain::IncomingInvoice, AppError> App::UpdateWarehouseInvoice(const domain::IncomingInvoice& body) {
  auto invoice = Store.Destinations->UpsertInvoiceAndEudr(body.ID, body.InvoiceNr, body.EudrNr);
  if (!invoice) {
    return std::unexpected(Logged400(dwa::joined({"Error creating warehouse eudr number:", invoice.error().message})));
  }
  return std::move(*invoice);
}

std::expected<void, AppError> App::DeleteWarehouseInvoice(std::string_view invoice_id) {
  return orOwn400(Store.Destinations->DeleteWarehouseInvoice(invoice_id));
}

std::expected<domain::Attribute, AppError> App::AddWarehouseAssortmentData(const domain::Attribute& line) {
  auto added = Store.Destinations->AddWarehouseAssortmentData(line);
  if (!added) return std::unexpected(Logged400(dwa::joined({"Error getting assortment:", added.error().message})));
  return std::move(*added);
}

std::expected<std::vector<domain::ProductAttribute>, AppError> App::GetWarehouseProductAttributes() {
  auto list = Store.Products->GetWarehouseProductAttributes();
  if (!list) return std::unexpected(Logged400(dwa::joined({"Error getting product attributes:", list.error().message})));
  return std::move(*list);
}

// ---- permits and licences

std::expected<domain::WarehousePermit, AppError> App::CreateWarehouseFellingPermit(
    const domain::WarehousePermit& permit) {
  auto created = Store.Destinations->CreateWarehouseFellingPermit(permit);
  if (!created) return std::unexpected(Logged400(created.error().message, dwa::kPermitNotCreated));
  return std::move(*created);
}

std::expected<domain::WarehousePermit, AppError> App::GetWarehouseFellingPermit(std::string_view id) {
  return orOwn400(Store.Destinations->GetWarehouseFellingPermitByID(id));
}

std::expected<domain::WarehousePermit, AppError> App::UpdateWarehouseFellingPermit(
    const domain::WarehousePermit& permit) {
  auto updated = Store.Destinations->UpdateWarehouseFellingPermit(permit);
  if (!updated) return std::unexpected(Logged400(updated.error().message, dwa::kPermitNotUpdated));
  return std::move(*updated);
}

std::expected<void, AppError> App::DeleteWarehouseFellingPermit(std::string_view id) {
  return orOwn400(Store.Destinations->DeleteWarehouseFellingPermit(id));
}

std::expected<std::vector<domain::WarehousePermit>, AppError> App::GetWarehousePermits(std::string_view invoice_id) {
  return orLogged400(Store.Destinations->GetWarehousePermits(invoice_id));
}

std::expected<domain::WarehouseLicense, AppError> App::CreateWarehouseLicense(const domain::WarehouseLicense& license) {
  return orLogged400(Store.Destinations->CreateWarehouseLicense(license));
}

std::expected<domain::WarehouseLicense, AppError> App::GetWarehouseLicense(std::string_view id) {
  return orOwn400(Store.Destinations->GetWarehouseLicenseByID(id));
}

std::expected<domain::WarehouseLicense, AppError> App::UpdateWarehouseLicense(const domain::WarehouseLicense& license) {
  return orLogged400(Store.Destinations->UpdateWarehouseLicense(license));
}

std::expected<void, AppError> App::DeleteWarehouseLicense(std::string_view id) {
  return orOwn400(Store.Destinations->DeleteWarehouseLicense(id));
}

std::expected<std::vector<domain::WarehouseLicense>, AppError> App::GetWarehouseLicenses(std::string_view invoice_id) {
  return orLogged400(Store.Destinations->GetWarehouseLicenses(invoice_id));
}

// ---- stock balance

std::expected<std::optional<std::vector<domain::AssortmentGroup>>, AppError> App::GetWarehouseBalance(
    std::string_view warehouse_id, std::string_view client_id, const WarehousePeerReads& peer) {
  using dwa::joined;
  bool own = static_cast<bool>(Store.Destinations->GetDestinationByID(warehouse_id));
  if (!own) {
    if (auto shared = Store.Destinations->GetSharedDestinationByID(warehouse_id); !shared) {
      return std::unexpected(Logged400("GetSharedDestinationByID: " + shared.error().message));
    }
  }
  auto link = own ? Store.Destinations->GetDestinationClientByDestiantioAndClientID(warehouse_id, client_id)
                  : Store.Destinations->GetFederationDestinationClientByDestiantioAndClientID(warehouse_id, client_id);
  if (!link) {
    return std::unexpected(Logged400(
        joined({"Destination client not found for given destination ID and client ID", link.error().message})));
  }
  const dwa::BalanceReaders read(Store, own);
  dwa::BalanceList balance;
  std::vector<domain::ProductAttribute> attributes;

  // Invoice lines in.
  const auto invoicesIn = [&]() -> std::expected<void, AppError> {
    std::vector<domain::IncomingInvoice> invoices;
    if (own) {
      auto stored = Store.Destinations->GetInvoices(warehouse_id, client_id);
      if (!stored) return std::unexpected(Logged400(joined({"Error getting invoices:", stored.error().message})));
      invoices = std::move(*stored);
    } else {
      auto pulled = peer.invoices();
      if (!pulled) return std::unexpected(pulled.error());
      invoices = std::move(*pulled);
    }
    for (const auto& invoice : invoices) {
      std::vector<domain::Attribute> lines;
      if (own) {
        auto stored = Store.Destinations->GetWarehouseAssortment(invoice.ID);
        if (!stored) return std::unexpected(Logged400(joined({"Error getting assortment:", stored.error().message})));
        lines = std::move(*stored);
      } else {
        auto pulled = peer.lines(invoice.ID);
        if (!pulled) return std::unexpected(pulled.error());
        lines = std::move(*pulled);
      }
      for (const auto& line : lines) {
        auto attribute = read.attribute(line.AttributeID);
        if (!attribute) return std::unexpected(AppError{std::string(kBadRequestText), 400});
        if (!*attribute) continue;
        auto amount = domain::toFloat64(line.Amount);
        if (!amount) {
          return std::unexpected(
              Logged500(joined({"Error converting amount to float64:", amount.error()}), "Internal Server Error"));
        }
        balance.add(line.AttributeID, (*attribute)->FullName, *amount);
      }
    }
    return {};
  };

  if (!link->CountIncomingWood) {
    if (auto in = invoicesIn(); !in) return std::unexpected(in.error());
    auto out = Store.Routes->GetRouteCargoByWarehouseID(warehouse_id, client_id);
    if (!out) return std::unexpected(Logged400(out.error().message));
    auto mirrored = Store.Routes->GetSharedRouteCargoByWarehouseID(warehouse_id, client_id);
    if (!mirrored) {
      return std::unexpected(Logged400(joined({"Error getting shared route cargos by warehouse:", mirrored.error().message})));
    }
    dwa::appendAll(*out, std::move(*mirrored));
    for (const auto& c : *out) {
      auto lines = read.assortments(c);
      if (!lines) return std::unexpected(Logged400(lines.error()));
      for (const auto& a : *lines) {
        if (a.SpecificationID != domain::kWarehouseCargo) continue;
        auto attribute = read.attribute(a.AttributeID);
        if (!attribute) return std::unexpected(AppError{std::string(kBadRequestText), 400});
        if (!*attribute) continue;
        domain::AssortmentGroup* line = balance.find((*attribute)->ID);
        if (line == nullptr) {
          vdlog::plain::Println("Warning: Attribute ID not found in groupedAssortments for subtraction:", a.ID);
          continue;
        }
        line->Balance -= dwa::moved(a);
      }
    }
  } else {
    // A1: delivered cargo.
    auto delivered = Store.Routes->GetRouteCargoByDestinationID(warehouse_id, client_id);
    if (!delivered) return std::unexpected(Logged400(joined({"Error getting route cargos:", delivered.error().message})));
    auto delivered_mirror = Store.Routes->GetSharedRouteCargoByDestinationID(warehouse_id, client_id);
    if (!delivered_mirror) {
      return std::unexpected(Logged400(joined({"Error getting route cargos:", delivered_mirror.error().message})));
    }
    auto cargo = dwa::ownThenNewMirror(std::move(*delivered), std::move(*delivered_mirror), true);
    // A2: their assortments, attributes of warehouse ones, specifications of the others.
    auto collected = dwa::assortmentsOf(read, cargo, "");
    if (!collected) return std::unexpected(collected.error());
    std::vector<domain::SourceSpecification> specifications;
    for (const auto& a : *collected) {
      if (a.SpecificationID == domain::kWarehouseCargo) {
        auto attribute = read.attribute(a.AttributeID);
        if (!attribute) return std::unexpected(dwa::attributeError(a.AttributeID, attribute.error()));
        if (*attribute) attributes.push_back(std::move(**attribute));
        continue;
      }
      auto specs = read.specifications(a.SpecificationID);
      if (!specs) {
        return std::unexpected(
            Logged400(joined({"Error getting specifications for item", a.ID, ":", specs.error().message})));
      }
      for (auto& s : *specs) specifications.push_back(std::move(s));
    }
    // A3: logyard deliveries under their specification's attribute.
    if (!specifications.empty()) {
      for (const auto& s : specifications) {
        auto attribute = read.attribute(s.AttributeID);
        if (!attribute) return std::unexpected(dwa::attributeError(s.AttributeID, attribute.error()));
        if (*attribute) attributes.push_back(std::move(**attribute));
      }
      for (const auto& a : *collected) {
        const auto* spec = dwa::firstWithID(specifications, a.SpecificationID);
        const auto* attribute = spec ? dwa::firstWithID(attributes, spec->AttributeID) : nullptr;
        if (attribute == nullptr) {
          vdlog::plain::Println("Warning: Attribute ID not found for assortment:", a.ID);
          continue;
        }
        balance.add(attribute->ID, attribute->FullName, dwa::moved(a));
      }
    }
    // A4: invoices.
    if (auto in = invoicesIn(); !in) return std::unexpected(in.error());
    // A5: in from other warehouses.
    auto incoming = Store.Routes->GetIncomingRouteCargoByWarehouseID(warehouse_id, client_id);
    if (!incoming) {
      return std::unexpected(
          Logged400(joined({"Error getting incoming route cargos by warehouse:", incoming.error().message})));
    }
    auto incoming_mirror = Store.Routes->GetIncomingSharedRouteCargoByWarehouseID(warehouse_id, client_id);
    if (!incoming_mirror) {
      return std::unexpected(
          Logged400("Error getting incoming shared route cargos by warehouse: " + incoming_mirror.error().message));
    }
    dwa::appendAll(*incoming, std::move(*incoming_mirror));
    auto incoming_lines = dwa::assortmentsOf(read, *incoming, "Error getting assortment:");
    if (!incoming_lines) return std::unexpected(incoming_lines.error());
    if (auto r = dwa::collectWarehouseAttributes(read, *incoming_lines, attributes); !r) {
      return std::unexpected(r.error());
    }
    for (const auto& a : *incoming_lines) {
      const auto* attribute = dwa::firstWithID(attributes, a.AttributeID);
      if (attribute == nullptr) {
        vdlog::plain::Println("Warning: Attribute ID not found for assortment:", a.ID);
        continue;
      }
      balance.add(a.AttributeID, attribute->FullName, dwa::moved(a));
    }
    // A6: out.
    auto out = Store.Routes->GetRouteCargoByWarehouseID(warehouse_id, client_id);
    if (!out) return std::unexpected(Logged400(joined({"Error getting route cargos by warehouse:", out.error().message})));
    auto out_mirror = Store.Routes->GetSharedRouteCargoByWarehouseID(warehouse_id, client_id);
    if (!out_mirror) {
      return std::unexpected(
          Logged400(joined({"Error getting shared route cargos by warehouse:", out_mirror.error().message})));
    }
    dwa::appendAll(*out, std::move(*out_mirror));
    auto out_lines = dwa::assortmentsOf(read, *out, "Error getting assortment:");
    if (!out_lines) return std::unexpected(out_lines.error());
    if (auto r = dwa::collectWarehouseAttributes(read, *out_lines, attributes); !r) return std::unexpected(r.error());
    for (const auto& a : *out_lines) {
      if (dwa::firstWithID(attributes, a.AttributeID) == nullptr) {
        vdlog::plain::Println("Warning: Attribute ID not found for assortment:", a.ID);
        continue;
      }
      domain::AssortmentGroup* line = balance.find(a.AttributeID);
      if (line == nullptr) {
        vdlog::plain::Println("Warning: Attribute ID not found in groupedAssortments for subtraction:", a.ID);
        continue;
      }
      line->Balance -= dwa::moved(a);
    }
  }
  for (const auto& line : balance.lines) {
    if (!std::isfinite(line.Balance)) {
      return std::unexpected(Logged500("Error encoding JSON: unsupported value", "Internal Server Error"));
    }
  }
  if (balance.lines.empty()) return std::optional<std::vector<domain::AssortmentGroup>>{};
  return std::optional<std::vector<domain::AssortmentGroup>>(std::move(balance.lines));
}

std::expected<std::vector<domain::AssortmentGroup>, std::string> App::GetWarehouseClientBalances(
    std::string_view warehouse_id, std::string_view client_id, std::int64_t t) {
  auto link = Store.Destinations->GetDestinationClientByDestiantioAndClientID(warehouse_id, client_id);
  if (!link) return std::unexpected("destination client not found: " + link.error().message);
  store::ProductStore& products = *Store.Products;
  store::RouteStore& routes = *Store.Routes;
  std::map<std::string, domain::AssortmentGroup> table;
  const auto add = [&](const domain::ProductAttribute& attribute, double amount) {
    auto [it, made] = table.try_emplace(attribute.ID, domain::AssortmentGroup{attribute.ID, 0, attribute.FullName});
    it->second.Balance += amount;
  };
  const auto invoicesIn = [&] {
    auto invoices = Store.Destinations->GetInvoices(warehouse_id, client_id);
    if (!invoices) return;
    for (const auto& invoice : *invoices) {
      if (invoice.CreatedAt > t) continue;
      auto lines = Store.Destinations->GetWarehouseAssortment(invoice.ID);
      if (!lines) continue;
      for (const auto& line : *lines) {
        auto attribute = dwa::anyAttribute(products, line.AttributeID);
        if (!attribute) continue;
        auto amount = domain::toFloat64(line.Amount);
        if (!amount) continue;
        add(*attribute, *amount);
      }
    }
  };
  const auto cargoOut = [&] {
    auto out = dwa::orNone(routes.GetRouteCargoByWarehouseID(warehouse_id, client_id));
    dwa::appendAll(out, dwa::orNone(routes.GetSharedRouteCargoByWarehouseID(warehouse_id, client_id)));
    for (const auto& c : out) {
      if (c.Date > t) continue;
      for (const auto& a : dwa::assortmentsOrNone(routes, c)) {
        if (a.SpecificationID != domain::kWarehouseCargo) continue;
        if (auto attribute = dwa::anyAttribute(products, a.AttributeID)) add(*attribute, -dwa::moved(a));
      }
    }
  };

  if (!link->CountIncomingWood) {
    invoicesIn();
    cargoOut();
  } else {
    auto delivered = routes.GetRouteCargoByDestinationID(warehouse_id, client_id);
    if (!delivered) return std::unexpected("Error getting route cargos: " + delivered.error().message);
    auto cargo = dwa::ownThenNewMirror(std::move(*delivered),
                                       dwa::orNone(routes.GetSharedRouteCargoByDestinationID(warehouse_id, client_id)),
                                       false);
    std::vector<domain::RouteCargoAssortment> collected;
    std::vector<domain::ProductAttribute> attributes;
    std::vector<domain::SourceSpecification> specifications;
    for (const auto& c : cargo) {
      if (c.Date > t) continue;
      for (auto& a : dwa::assortmentsOrNone(routes, c)) {
        if (a.SpecificationID == domain::kWarehouseCargo) {
          auto attribute = products.GetProductAttributeByID(a.AttributeID);
          if (attribute && *attribute) attributes.push_back(std::move(**attribute));
        } else if (auto specs = Store.Sources->GetSpecifications(a.SpecificationID)) {
          for (auto& s : *specs) specifications.push_back(std::move(s));
        }
        collected.push_back(std::move(a));
      }
    }
    if (!specifications.empty()) {
      for (const auto& s : specifications) {
        if (auto attribute = dwa::anyAttribute(products, s.AttributeID)) attributes.push_back(std::move(*attribute));
      }
      for (const auto& a : collected) {
        const auto* spec = dwa::firstWithID(specifications, a.SpecificationID);
        const auto* attribute = spec ? dwa::firstWithID(attributes, spec->AttributeID) : nullptr;
        if (attribute != nullptr) add(*attribute, dwa::moved(a));
      }
    }
    invoicesIn();
    cargoOut();
    auto incoming = dwa::orNone(routes.GetIncomingRouteCargoByWarehouseID(warehouse_id, client_id));
    dwa::appendAll(incoming, dwa::orNone(routes.GetIncomingSharedRouteCargoByWarehouseID(warehouse_id, client_id)));
    for (const auto& c : incoming) {
      if (c.Date > t) continue;
      for (const auto& a : dwa::assortmentsOrNone(routes, c)) {
        if (auto attribute = dwa::anyAttribute(products, a.AttributeID)) add(*attribute, dwa::moved(a));
      }
    }
  }
  std::vector<domain::AssortmentGroup> out;
  out.reserve(table.size());
  for (auto& [id, line] : table) {
    if (line.Balance < 0) line.Balance = 0;
    out.push_back(std::move(line));
  }
  return out;
}

// ---- views

std::expected<std::vector<domain::IncomingInvoice>, AppError> App::GetWarehouseData(std::string_view warehouse_id,
                                                                                    std::string_view client_id) {
  using dwa::joined;
  auto link = Store.Destinations->GetDestinationClientByDestiantioAndClientID(warehouse_id, client_id);
  if (!link) return std::unexpected(Logged400(link.error().message));
  if (!link->CountIncomingWood) {
    auto stored = Store.Destinations->GetInvoices(warehouse_id, client_id);
    if (!stored) return std::unexpected(Logged400(stored.error().message));
    return std::move(*stored);
  }
  auto company = Store.Settings->GetCompanyDetails();
  if (!company) return std::unexpected(Logged400(company.error().message));

  auto delivered = Store.Routes->GetRouteCargoByDestinationID(warehouse_id, client_id);
  if (!delivered) return std::unexpected(Logged400(delivered.error().message));
  auto delivered_mirror = Store.Routes->GetSharedRouteCargoByDestinationID(warehouse_id, client_id);
  if (!delivered_mirror) {
    return std::unexpected(Logged400(joined({"Error getting route cargos:", delivered_mirror.error().message})));
  }
  auto in = dwa::ownThenNewMirror(std::move(*delivered), std::move(*delivered_mirror), true);
  auto out = Store.Routes->GetRouteCargoByWarehouseID(warehouse_id, client_id);
  if (!out) return std::unexpected(Logged400(out.error().message));
  auto out_mirror = Store.Routes->GetSharedRouteCargoByWarehouseID(warehouse_id, client_id);
  if (!out_mirror) {
    return std::unexpected(Logged400(joined({"Error getting shared route cargos by warehouse:", out_mirror.error().message})));
  }
  dwa::appendAll(*out, std::move(*out_mirror));

  // The source certificates of a cargo loaded at a warehouse: those the
  // warehouse client's link names, own or else mirrored; one unreadable in
  // both ends the request. An unreadable link gives none.
  const auto warehouseCertificates =
      [&](const domain::RouteCargo& c) -> std::expected<std::optional<std::vector<domain::Certificate>>, AppError> {
    auto from = Store.Destinations->GetDestinationClientByDestiantioAndClientID(c.WarehouseID, c.WarehouseClientID);
    if (!from) {
      vdlog::plain::Println("GetDestinationClientByDestiantioAndClientID:", from.error().message, "CargoID:", c.ID);
      return std::optional<std::vector<domain::Certificate>>{};
    }
    std::vector<domain::Certificate> certificates;
    for (const auto& ref : from->Certificates) {
      auto own = Store.Administration->GetCertificateByID(ref.ID);
      if (own) {
        certificates.push_back(std::move(*own));
        continue;
      }
      vdlog::plain::Println("GetCertificateByID:", own.error().message);
      auto mirrored = Store.Administration->GetFederationCertificateByID(ref.ID);
      if (!mirrored) return std::unexpected(Logged400(joined({"GetFederationCertificateByID:", mirrored.error().message})));
      certificates.push_back(std::move(*mirrored));
    }
    return std::optional<std::vector<domain::Certificate>>(std::move(certificates));
  };
  const auto invoiceOf = [&](domain::RouteCargo& c, bool incoming) -> std::expected<domain::IncomingInvoice, AppError> {
    domain::IncomingInvoice i;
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
    if (!incoming || c.LogyardID == domain::kWarehouseCargo) {
      auto read = warehouseCertificates(c);
      if (!read) return std::unexpected(read.error());
      source = std::move(*read);
    } else if (auto source_id = Store.Sources->GetSourceIDByLogyardID(c.LogyardID); !source_id) {
      vdlog::plain::Println("GetSourceIDByLogyardID:", source_id.error().message);
    } else {
      i.SourceID = *source_id;
      auto read = Store.Sources->GetSourceCertificates(*source_id);
      if (!read) {
        vdlog::plain::Printf("GetSourceCertificates failed for source ID %s: %v", *source_id, read.error().message);
      } else if (!read->empty()) {
        source = std::move(*read);
      }
    }
    if (!source) return i;
    auto client = Store.Clients->GetClientCertificates(c.ConsumerID);
    if (!client) {
      vdlog::plain::Printf("GetClientCertificates failed for consumer ID %s: %v", c.ConsumerID, client.error().message);
      return i;
    }
    if (!client->empty()) i.Certificates = Store.Administration->GetCertificatesForInvoice(*source, *client);
    return i;
  };

  std::vector<domain::IncomingInvoice> answer;
  for (auto& c : in) {
    auto invoice = invoiceOf(c, true);
    if (!invoice) return std::unexpected(invoice.error());
    answer.push_back(std::move(*invoice));
  }
  std::vector<domain::IncomingInvoice> outgoing;
  for (auto& c : *out) {
    auto invoice = invoiceOf(c, false);
    if (!invoice) return std::unexpected(invoice.error());
    outgoing.push_back(std::move(*invoice));
  }
  auto stored = Store.Destinations->GetInvoices(warehouse_id, client_id);
  if (!stored) return std::unexpected(Logged400(stored.error().message));
  for (auto& i : *stored) answer.push_back(std::move(i));
  for (auto& i : outgoing) answer.push_back(std::move(i));
  return answer;
}

std::expected<std::vector<domain::RouteCargoAssortment>, AppError> App::GetWarehouseCargoAssortment(
    std::string_view cargo_id) {
  const AppError bad{std::string(kBadRequestText), 400};
  const AppError not_found{"Not found", 404};
  auto assortments = Store.Routes->GetRouteCargoAssortmentsByRouteCargoID(cargo_id, domain::kWarehouseCargo);
  if (!assortments) {
    dwa::printOut("Error from GetRouteCargoAssortmentsByRouteCargoAssortmentsByRouteCargoID: " +
                  assortments.error().message);
    return std::unexpected(bad);
  }
  if (assortments->empty()) {
    assortments = Store.Routes->GetSharedRouteCargoAssortmentsByRouteCargoID(cargo_id);
    if (!assortments) {
      dwa::printOut("Error from GetSharedRouteCargoAssortmentsByRouteCargoID: " + assortments.error().message);
      return std::unexpected(bad);
    }
  }
  if (assortments->empty()) {
    dwa::printOut("Assortments not found in either method");
    return std::unexpected(not_found);
  }
  std::set<std::string> specs_seen;
  std::set<std::string> attributes_seen;
  std::map<std::string, std::string> attribute_of_spec;
  std::set<std::string> collected;
  // Own attribute, else the mirror's; a failing read ends the view.
  const auto readAttribute = [&](const std::string& id) -> std::expected<void, AppError> {
    auto own = Store.Products->GetProductAttributeByID(id);
    if (!own) {
      dwa::printOut("Error from GetProductAttributeByID: " + own.error().message);
      return std::unexpected(bad);
    }
    if (*own) {
      collected.insert(id);
      return {};
    }
    auto mirrored = Store.Products->GetSharedProductAttributeByID(id);
    if (!mirrored) {
      dwa::printOut("Error from GetSharedProductAttributeByID: " + mirrored.error().message);
      return std::unexpected(bad);
    }
    if (*mirrored) collected.insert(id);
    return {};
  };
  for (const auto& a : *assortments) {
    if (a.SpecificationID == domain::kWarehouseCargo) {
      if (!attributes_seen.insert(a.AttributeID).second) continue;
      if (auto r = readAttribute(a.AttributeID); !r) return std::unexpected(r.error());
      continue;
    }
    if (!specs_seen.insert(a.SpecificationID).second) continue;
    auto specs = Store.Sources->GetSpecifications(a.SpecificationID);
    if (!specs) {
      dwa::printOut("Error from GetSpecifications: " + specs.error().message);
      return std::unexpected(bad);
    }
    if (specs->empty()) {
      specs = Store.Sources->GetSharedSpecifications(a.SpecificationID);
      if (!specs) {
        dwa::printOut("Error from GetSharedSpecifications: " + specs.error().message);
        return std::unexpected(bad);
      }
    }
    for (const auto& s : *specs) {
      attribute_of_spec.try_emplace(s.ID, s.AttributeID);
      if (!attributes_seen.insert(s.AttributeID).second) continue;
      if (auto r = readAttribute(s.AttributeID); !r) return std::unexpected(r.error());
    }
  }
  if (collected.empty()) return std::unexpected(not_found);
  for (auto& a : *assortments) {
    if (a.SpecificationID == domain::kWarehouseCargo) continue;
    auto it = attribute_of_spec.find(a.SpecificationID);
    if (it != attribute_of_spec.end() && collected.contains(it->second)) a.AttributeID = it->second;
  }
  return std::move(*assortments);
}

std::expected<std::vector<domain::Attribute>, AppError> App::GetWarehouseInvoiceLines(std::string_view invoice_id) {
  auto lines = Store.Destinations->GetWarehouseAssortment(invoice_id);
  if (!lines) return std::unexpected(Logged400(dwa::joined({"Error getting assortment:", lines.error().message})));
  return std::move(*lines);
}

}  // namespace vd::app
