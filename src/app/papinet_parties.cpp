// The parties of a cargo's papiNet documents and its contract matrix.

#include <string>
#include <vector>

#include "app/federation_pull.hpp"
#include "app/kpdc.hpp"
#include "app/papinet.hpp"
#include "domain/kpdc.hpp"
#include "domain/papinet.hpp"
#include "domain/routes.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/client_store.hpp"
#include "store/destination_store.hpp"
#include "store/federation_store.hpp"
#include "store/product_store.hpp"
#include "store/settings_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_papinet_parties {

// Both constants go into the local matrix lookup and into the request to a peer, so the two ways
// search with the same criteria.
constexpr std::string_view kMatrixType = "public_matrix";
constexpr std::string_view kMatrixSyncedAt = "2020-11-04_10:00:00";

std::string orgText(const domain::Client& org) { return "{id:" + org.ID + " global_id:" + org.Global_ID + "}"; }

// Log form of the code groups: {{A, B}, {C}} becomes "[[A B] [C]]". The size test adds the blank
// before every group but the first, as out holds just the opening bracket until then.
std::string groupsText(const std::vector<std::vector<std::string>>& groups) {
  std::string out = "[";
  for (const auto& g : groups) {
    out += out.size() > 1 ? " [" : "[";
    for (std::size_t i = 0; i < g.size(); ++i) out += (i ? " " : "") + g[i];
    out += "]";
  }
  return out + "]";
}

}  // namespace detail_papinet_parties

namespace dpp = detail_papinet_parties;

// The cause stays in the error for the caller, while the answer carries only the general bad
// request text with status 400.
std::unexpected<DocumentError> papinetBadRequest(std::string cause) {
  return std::unexpected(DocumentError{std::move(cause), AppError{std::string(kBadRequestText), 400}});
}

// Logs the cause before wrapping it; with an empty label the cause is printed alone.
std::unexpected<DocumentError> papinetBadRequest(std::string_view label, std::string cause) {
  if (label.empty()) {
    vdlog::plain::Println(cause);
  } else {
    vdlog::plain::Println(label, cause);
  }
  return papinetBadRequest(std::move(cause));
}

std::unexpected<DocumentError> papinetRefused(std::string text) {
  // The answer copies the text first, because the next line moves it away. Here, unlike
  // papinetBadRequest, the answer shows the actual reason.
  AppError answer{text, 400};
  return std::unexpected(DocumentError{std::move(text), std::move(answer)});
}

Papinet::Papinet(store::SettingsStore& settings, store::FederationStore& federation,
                 store::AdministrationStore& administration, store::DestinationStore& destinations,
                 store::ClientStore& clients, store::SourceStore& sources, store::ProductStore& products,
                 store::RouteStore& routes, Kpdc& kpdc, FederationPull& peers)
    : settings_(settings),
      federation_(federation),
      administration_(administration),
      destinations_(destinations),
      clients_(clients),
      sources_(sources),
      products_(products),
      routes_(routes),
      kpdc_(kpdc),
      peers_(peers) {}

// Runs before the other resolve steps: resolveDestination takes the sender from own_org, and
// resolveCustomer compares the consumer with company.
std::expected<void, DocumentError> Papinet::resolveOwnParties(domain::PapinetParties& p) {
  using vdlog::plain::Println;
  auto company = settings_.GetCompanyDetails();
  if (!company) return papinetBadRequest("failed to get company details: " + company.error().message);
  p.company = std::move(*company);

  auto identity = federation_.GetAccessToken();
  if (!identity) {
    return papinetBadRequest("", identity.error().message);
  }
  // The lookup can succeed and still hold no identity, so this second test is needed before the
  // dereference below.
  if (!*identity) return papinetBadRequest("no federation identity");
  p.own_federation_id = (*identity)->ID;
  Println(p.own_federation_id);

  // The own organisation is found by the company's VAT number, so company has to be filled in by
  // now.
  auto own = kpdc_.GetKpdcGlobalIDByRegNo(p.company.Vat);
  if (!own) {
    return papinetBadRequest("Error getting global id by Vat:", own.error());
  }
  p.own_org = std::move(*own);
  Println("federation: ", dpp::orgText(p.own_org));
  return {};
}

// Finds the organisation behind a federation peer in three steps: the server record, the VAT
// number in its stored federation info, and the KPDC entry for that number. The first failure ends
// it.
std::expected<domain::Client, DocumentError> Papinet::peerOrganisation(std::string_view federation_id,
                                                                       bool plain_reply) {
  using vdlog::plain::Println;
  const auto fail = [&](std::string_view reply, int status, std::string cause) {
    // With plain_reply every failure is answered by the general text and 400, whatever reply and
    // status the step passed. The cause is kept in both cases.
    AppError answer = plain_reply ? AppError{std::string(kBadRequestText), 400} : AppError{std::string(reply), status};
    return std::unexpected(DocumentError{std::move(cause), std::move(answer)});
  };
  auto server = administration_.GetFederationServerByID(federation_id);
  if (!server) {
    Println(server.error().message);
    return fail(server.error().message, 400, server.error().message);
  }
  domain::FederationInfoVat info;
  // Stored info that cannot be decoded is answered with 500, where the two failed lookups give
  // 400.
  if (auto decoded = json::decode(server->ServerFederationInfo, info); !decoded) {
    Println("Failed to parse federation info:", decoded.error());
    return fail("Invalid federation info format", 500, decoded.error());
  }
  Println("VAT Nr:", info.VatNr);
  auto org = kpdc_.GetKpdcGlobalIDByRegNo(info.VatNr);
  if (!org) {
    Println(org.error());
    return fail(kBadRequestText, 400, org.error());
  }
  // resolveCustomer compares this number with the customer's to detect a self shipment, so it is
  // set from the number the lookup was made with.
  org->RegistartionNr = info.VatNr;
  Println("remoteFederation: ", dpp::orgText(*org));
  return std::move(*org);
}

std::expected<void, DocumentError> Papinet::resolveDestination(const domain::RouteCargo& cargo,
                                                               domain::PapinetParties& p) {
  using vdlog::plain::Println;
  auto own = destinations_.GetDestinationByID(cargo.DestinationID);
  // This flag decides more than the destination: resolveCustomer picks own or shared clients by
  // it, and contractMatrix asks KPDC directly or the peer.
  p.local = own.has_value();
  if (own) {
    p.destination = std::move(*own);
  } else {
    // Reached on any failed lookup among the own destinations, whatever its error. A shared
    // destination belongs to a peer, whose organisation is then needed as the sender.
    auto shared = destinations_.GetSharedDestinationByID(cargo.DestinationID);
    if (!shared) {
      return papinetBadRequest("GetSharedDestinationByID: ", shared.error().message);
    }
    p.destination = std::move(*shared);
    auto peer = peerOrganisation(p.destination.FederationID);
    if (!peer) return std::unexpected(peer.error());
    p.peer_org = std::move(*peer);
  }
  // Set after both branches, since peer_org is filled in only for a shared destination.
  p.sender_org_id = p.local ? p.own_org.ID : p.peer_org.ID;
  return {};
}

// Needs company from resolveOwnParties, and local and peer_org from resolveDestination. Fills in
// the customer, its KPDC organisation and whether sender and receiver are the same company.
std::expected<void, DocumentError> Papinet::resolveCustomer(const domain::RouteCargo& cargo, domain::PapinetParties& p,
                                                            bool test_global_id) {
  using vdlog::plain::Println;
  Println("company.ID: ", p.company.ID, "VS cargo.ConsumerID: ", cargo.ConsumerID);
  std::string reg_no;
  // The own company has no client record to read here, so a customer is put together from the
  // company details. This branch also passes by the test_global_id check.
  if (cargo.ConsumerID == p.company.ID) {
    Println("Self shipment detected for local company");
    p.customer = domain::Client{};
    p.customer.ID = p.company.ID;
    p.customer.Name = p.company.Name;
    p.self_shipment = true;
    reg_no = p.company.Vat;
  } else {
    auto client = p.local ? clients_.GetClientByID(cargo.ConsumerID) : clients_.GetSharedClientByID(cargo.ConsumerID);
    if (!client) {
      return papinetBadRequest(p.local ? "Error getting client by ID:" : "Error getting Shared client by ID:",
                               client.error().message);
    }
    p.customer = std::move(*client);
    p.self_shipment = false;
    if (!p.local) {
      Println("customerData.RegistartionNr: ", p.customer.RegistartionNr,
              "VS remoteFederation.RegistartionNr: ", p.peer_org.RegistartionNr);
      // For a shared destination the sender is the peer, so a customer with the peer's
      // registration number is shipping to itself.
      p.self_shipment = p.customer.RegistartionNr == p.peer_org.RegistartionNr;
      if (p.self_shipment) Println("Self shipment detected for shared client");
    }
    // Tests the global id stored with the client. It has to stay ahead of the KPDC lookup, because
    // that result overwrites the field at the end.
    if (test_global_id && p.customer.Global_ID.empty()) {
      Println(kNoGlobalID);
      return papinetRefused(std::string(kNoGlobalID));
    }
    reg_no = p.customer.RegistartionNr;
  }
  // Both branches meet here with reg_no set: the company's VAT number for the own company,
  // otherwise the client's registration number.
  auto org = kpdc_.GetKpdcGlobalIDByRegNo(reg_no);
  if (!org) {
    return papinetBadRequest("Error getting KPDC Global ID:", org.error());
  }
  p.customer_org = std::move(*org);
  p.customer.Global_ID = p.customer_org.Global_ID;
  return {};
}

// Gives one group of codes per cargo line, in line order, with the product's main code first and
// its alternatives after it. A product with code A and alternatives B and C gives {A, B, C}. One
// line that cannot be resolved fails the whole call.
std::expected<std::vector<std::vector<std::string>>, DocumentError> Papinet::assortmentCodeGroups(
    const domain::RouteCargo& cargo, bool local) {
  using vdlog::plain::Println;
  std::vector<std::vector<std::string>> groups;
  // A cargo without an assortment list gives no groups and is not an error.
  if (!cargo.RouteCargoAssortments) return groups;
  for (const domain::RouteCargoAssortment& line : *cargo.RouteCargoAssortments) {
    std::string attribute_id = line.AttributeID;
    // A warehouse line names its attribute itself; for any other line the attribute comes from the
    // source specification, which replaces the line's own value.
    if (line.SpecificationID != "warehouse") {
      auto spec = sources_.GetSourceSpecificationByID(line.SpecificationID, !local);
      if (!spec) {
        return papinetBadRequest(local ? "GetSourceSpecificationByID: " : "GetSharedSourceSpecificationByID: ",
                                 spec.error().message);
      }
      attribute_id = spec->AttributeID;
    }
    Println("assortmentAttribute: ", attribute_id);
    auto attribute =
        local ? products_.GetProductAttributeByID(attribute_id) : products_.GetSharedProductAttributeByID(attribute_id);
    // Two different failures: the lookup itself failed, or it succeeded and found nothing. Only
    // the first has an error message to pass on, so the second gets its own text.
    if (!attribute || !*attribute) {
      const std::string cause = attribute ? "attribute " + attribute_id + " not found" : attribute.error().message;
      return papinetBadRequest("GetProductAttributeByID: ", cause);
    }
    auto product = local ? products_.GetProductByID((*attribute)->ProductID)
                         : products_.GetSharedProductByID((*attribute)->ProductID);
    if (!product) {
      return papinetBadRequest(local ? "GetProductByID: " : "GetSharedProductByID: ", product.error().message);
    }
    Println("productAttribute: ", (*attribute)->ID);
    Println("product: ", product->ID);
    // The group starts with the main code, so it has at least one entry even when the product
    // lists no alternatives.
    std::vector<std::string> group{product->PapinetCode};
    if (product->PapinetAltCodes)
      group.insert(group.end(), product->PapinetAltCodes->begin(), product->PapinetAltCodes->end());
    groups.push_back(std::move(group));
    Println("papinetCodes: ", dpp::groupsText(groups));
  }
  return groups;
}

// Needs the parties resolved first: it reads local, destination, customer_org and, depending on
// local, sender_org_id or peer_org. The groups are those of assortmentCodeGroups for the same
// cargo.
std::expected<std::string, DocumentError> Papinet::contractMatrix(const domain::PapinetParties& p,
                                                                  const std::vector<std::vector<std::string>>& groups) {
  using vdlog::plain::Println;
  std::string matrix;
  if (p.local) {
    auto found = kpdc_.GetMatrixIDByCompanyAndAssortment(p.sender_org_id, p.customer_org.ID, dpp::kMatrixType,
                                                         dpp::kMatrixSyncedAt, groups, p.destination.Kpdc);
    if (!found) {
      Println("getMatrixIDByCompanyAndAssortment", found.error());
      // The lookup's error text itself becomes the answer, with status 400.
      return papinetRefused(found.error());
    }
    matrix = std::move(*found);
  } else {
    auto server = administration_.GetFederationServerByID(p.destination.FederationID);
    if (!server) {
      Println(server.error().message);
      // Only the cause is given here; the answer keeps its default value.
      return std::unexpected(DocumentError{server.error().message});
    }
    // Carries the same search values as the local call above. peer_org.ID is what
    // resolveDestination stored as sender_org_id for a shared destination.
    domain::FederationMatrixRequest request{.FromCompanyID = p.peer_org.ID,
                                            .ToCompanyID = p.customer_org.ID,
                                            .MatrixType = std::string(dpp::kMatrixType),
                                            .SyncedAt = std::string(dpp::kMatrixSyncedAt),
                                            .AssortmentIDs = groups,
                                            .SupplyAddress = p.destination.Kpdc};
    auto posted = peers_.PostFederationData("api/federation/matrix", request, server->LocalServerID);
    if (!posted) {
      return papinetBadRequest("", posted.error());
    }
    // Tested before decoding, so that an empty reply is reported as such and not as a parse
    // failure; both are answered with 500.
    if (posted->Response.empty()) {
      return std::unexpected(DocumentError{"No response data", AppError{"No response data", 500}});
    }
    domain::FederationMatrixResponse answer;
    if (auto decoded = json::decode(posted->Response, answer); !decoded) {
      Println(decoded.error());
      return std::unexpected(DocumentError{decoded.error(), AppError{"Failed to parse response data", 500}});
    }
    matrix = std::move(answer.Matrix);
    Println("matrix", matrix);
  }
  Println("matrix", matrix);
  // Stands after both branches because either can deliver this marker as an ordinary value.
  // Without the test it would be returned as if it were a matrix number.
  if (matrix == domain::kNoMatchingMatrix) {
    return std::unexpected(DocumentError{"matrica nav atrasta", AppError{std::string(domain::kNoMatchingMatrix), 400}});
  }
  return matrix;
}

}  // namespace vd::app
