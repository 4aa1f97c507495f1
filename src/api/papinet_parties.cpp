// The parties of a cargo's papiNet documents and its contract matrix.

#include <string>
#include <vector>

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "api/papinet_replies.hpp"
#include "app/app.hpp"
#include "domain/kpdc.hpp"
#include "domain/papinet.hpp"
#include "domain/routes.hpp"
#include "platform/json/record.hpp"

namespace vd::api {

namespace detail_papinet_parties {

// Both lookups in contractMatrix, the own one and the one sent to a peer, pass this type and the
// moment below, so a change here reaches the peers' answers too.
constexpr std::string_view kMatrixType = "public_matrix";
constexpr std::string_view kMatrixSyncedAt = "2020-11-04_10:00:00";

// For the console log only; no reply carries this text.
std::string orgText(const domain::Client& org) { return "{id:" + org.ID + " global_id:" + org.Global_ID + "}"; }

// Log text of the code groups: {{"A", "B"}, {"C"}} becomes `[[A B] [C]]`. The size test puts a
// space before each group but the first, as `out` holds only the opening bracket until then. No
// groups give `[]`.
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

// Must run before the other resolvers: resolveDestination takes the sender from `own_org`, and
// resolveCustomer compares the consumer with `company`. The company details come first because
// their VAT number is the key of the KPDC lookup. Fields filled before a failing step stay set in
// `p`.
std::expected<void, std::string> API::resolveOwnParties(http::ResponseWriter& w, domain::PapinetParties& p) {
  using vdlog::plain::Println;
  auto company = app.Store.Settings->GetCompanyDetails();
  if (!company) return papinetBadRequest(w, "failed to get company details: " + company.error().message);
  p.company = std::move(*company);

  auto identity = app.Store.Federation->GetAccessToken();
  if (!identity) {
    return papinetBadRequest(w, "", identity.error().message);
  }
  // The result has two layers: the lookup can succeed and still hold no identity, which must be
  // caught before `->ID` is read.
  if (!*identity) return papinetBadRequest(w, "no federation identity");
  p.own_federation_id = (*identity)->ID;
  Println(p.own_federation_id);

  auto own = app.kpdc.GetKpdcGlobalIDByRegNo(p.company.Vat);
  if (!own) {
    return papinetBadRequest(w, "Error getting global id by Vat:", own.error());
  }
  p.own_org = std::move(*own);
  Println("federation: ", dpp::orgText(p.own_org));
  return {};
}

// Goes from the federation id to the peer's server row, from there to the VAT number in its stored
// JSON info, and with that number to the KPDC organisation. On failure the reply is already
// written when this returns, so the caller only passes the cause on.
std::expected<domain::Client, std::string> API::peerOrganisation(http::ResponseWriter& w,
                                                                 std::string_view federation_id,
                                                                 bool plain_reply) {
  using vdlog::plain::Println;
  // The client's reply and the caller's cause are kept apart. Info that does not decode gives the
  // client a 500 with the format message, or a 400 with kBadRequest when `plain_reply` is set; the
  // caller gets the decoder's error in both cases.
  const auto fail = [&](std::string_view reply, int status, std::string cause) {
    if (plain_reply) writeError(w, kBadRequest, 400); else writeError(w, reply, status);
    return std::unexpected(std::move(cause));
  };
  auto server = app.Store.Administration->GetFederationServerByID(federation_id);
  if (!server) {
    Println(server.error().message);
    return fail(server.error().message, 400, server.error().message);
  }
  domain::FederationInfoVat info;
  if (auto decoded = json::decode(server->ServerFederationInfo, info); !decoded) {
    Println("Failed to parse federation info:", decoded.error());
    return fail("Invalid federation info format", 500, decoded.error());
  }
  Println("VAT Nr:", info.VatNr);
  auto org = app.kpdc.GetKpdcGlobalIDByRegNo(info.VatNr);
  if (!org) {
    Println(org.error());
    return fail(kBadRequest, 400, org.error());
  }
  // resolveCustomer compares this number with the shared client's to detect a self shipment, so it
  // is set from the peer's own info.
  org->RegistartionNr = info.VatNr;
  Println("remoteFederation: ", dpp::orgText(*org));
  return std::move(*org);
}

// Tries the own destinations first and the shared ones only when that lookup fails. The outcome is
// kept in `p.local`, which later decides between own and shared clients and between a direct
// matrix lookup and a request to the peer.
std::expected<void, std::string> API::resolveDestination(http::ResponseWriter& w, const domain::RouteCargo& cargo,
                                                         domain::PapinetParties& p) {
  using vdlog::plain::Println;
  auto own = app.Store.Destinations->GetDestinationByID(cargo.DestinationID);
  p.local = own.has_value();
  if (own) {
    p.destination = std::move(*own);
  } else {
    auto shared = app.Store.Destinations->GetSharedDestinationByID(cargo.DestinationID);
    if (!shared) {
      return papinetBadRequest(w, "GetSharedDestinationByID: ", shared.error().message);
    }
    p.destination = std::move(*shared);
    // The peer is the federation that shared the destination. Its failure reply has been written
    // by then, so only the cause travels up.
    auto peer = peerOrganisation(w, p.destination.FederationID);
    if (!peer) return std::unexpected(peer.error());
    p.peer_org = std::move(*peer);
  }
  // The owner of the destination is the sender: this company for an own one, the peer for a shared
  // one. `own_org` must be filled by then, and `peer_org` is set only in the shared branch.
  p.sender_org_id = p.local ? p.own_org.ID : p.peer_org.ID;
  return {};
}

// Finds the consumer and its KPDC organisation. It needs `company` from resolveOwnParties and,
// from resolveDestination, `local` and, for a shared destination, `peer_org`.
std::expected<void, std::string> API::resolveCustomer(http::ResponseWriter& w, const domain::RouteCargo& cargo,
                                                      domain::PapinetParties& p, bool test_global_id) {
  using vdlog::plain::Println;
  Println("company.ID: ", p.company.ID, "VS cargo.ConsumerID: ", cargo.ConsumerID);
  std::string reg_no;
  // The company as its own consumer needs no client row: id and name are copied from its details,
  // and the VAT number serves as registration number. The `test_global_id` check does not apply to
  // this branch.
  if (cargo.ConsumerID == p.company.ID) {
    Println("Self shipment detected for local company");
    p.customer = domain::Client{};
    p.customer.ID = p.company.ID;
    p.customer.Name = p.company.Name;
    p.self_shipment = true;
    reg_no = p.company.Vat;
  } else {
    auto client = p.local ? app.Store.Clients->GetClientByID(cargo.ConsumerID)
                          : app.Store.Clients->GetSharedClientByID(cargo.ConsumerID);
    if (!client) {
      return papinetBadRequest(w, p.local ? "Error getting client by ID:" : "Error getting Shared client by ID:", client.error().message);
    }
    p.customer = std::move(*client);
    p.self_shipment = false;
    if (!p.local) {
      Println("customerData.RegistartionNr: ", p.customer.RegistartionNr,
              "VS remoteFederation.RegistartionNr: ", p.peer_org.RegistartionNr);
      // For a shared destination the sender is the peer, so a self shipment means that the client
      // carries the peer's VAT number.
      p.self_shipment = p.customer.RegistartionNr == p.peer_org.RegistartionNr;
      if (p.self_shipment) Println("Self shipment detected for shared client");
    }
    // Tests the global id as the client row holds it, so it must stay ahead of the KPDC lookup,
    // whose answer overwrites that field below.
    if (test_global_id && p.customer.Global_ID.empty()) {
      Println(kNoGlobalID);
      return papinetRefused(w, std::string(kNoGlobalID));
    }
    reg_no = p.customer.RegistartionNr;
  }
  auto org = app.kpdc.GetKpdcGlobalIDByRegNo(reg_no);
  if (!org) {
    return papinetBadRequest(w, "Error getting KPDC Global ID:", org.error());
  }
  p.customer_org = std::move(*org);
  p.customer.Global_ID = p.customer_org.Global_ID;
  return {};
}

// Builds one group per assortment line, in the order of the lines. `local` picks the own or the
// shared tables at each step from specification to attribute to product. A cargo without
// assortments gives an empty list and no error.
std::expected<std::vector<std::vector<std::string>>, std::string> API::assortmentCodeGroups(
    http::ResponseWriter& w, const domain::RouteCargo& cargo, bool local) {
  using vdlog::plain::Println;
  std::vector<std::vector<std::string>> groups;
  if (!cargo.RouteCargoAssortments) return groups;
  for (const domain::RouteCargoAssortment& line : *cargo.RouteCargoAssortments) {
    std::string attribute_id = line.AttributeID;
    // A warehouse line names its attribute itself; any other line reaches it through its source
    // specification.
    if (line.SpecificationID != "warehouse") {
      auto spec = app.Store.Sources->GetSourceSpecificationByID(line.SpecificationID, !local);
      if (!spec) {
        return papinetBadRequest(w, local ? "GetSourceSpecificationByID: " : "GetSharedSourceSpecificationByID: ", spec.error().message);
      }
      attribute_id = spec->AttributeID;
    }
    Println("assortmentAttribute: ", attribute_id);
    auto attribute = local ? app.Store.Products->GetProductAttributeByID(attribute_id)
                           : app.Store.Products->GetSharedProductAttributeByID(attribute_id);
    // A failed lookup and a missing attribute get the same reply prefix, but the cause tells them
    // apart.
    if (!attribute || !*attribute) {
      const std::string cause = attribute ? "attribute " + attribute_id + " not found" : attribute.error().message;
      return papinetBadRequest(w, "GetProductAttributeByID: ", cause);
    }
    auto product = local ? app.Store.Products->GetProductByID((*attribute)->ProductID)
                         : app.Store.Products->GetSharedProductByID((*attribute)->ProductID);
    if (!product) {
      return papinetBadRequest(w, local ? "GetProductByID: " : "GetSharedProductByID: ", product.error().message);
    }
    Println("productAttribute: ", (*attribute)->ID);
    Println("product: ", product->ID);
    // The product's main code comes first, then its alternatives: main "A" with alternatives "B"
    // and "C" gives {"A", "B", "C"}.
    std::vector<std::string> group{product->PapinetCode};
    if (product->PapinetAltCodes) group.insert(group.end(), product->PapinetAltCodes->begin(), product->PapinetAltCodes->end());
    groups.push_back(std::move(group));
    Println("papinetCodes: ", dpp::groupsText(groups));
  }
  return groups;
}

// Looks up the matrix between sender and customer: directly in KPDC for an own destination,
// through the peer's server for a shared one. It reads what resolveDestination and resolveCustomer
// put in `p`, so both must have succeeded first.
std::expected<std::string, std::string> API::contractMatrix(http::ResponseWriter& w, const domain::PapinetParties& p,
                                                            const std::vector<std::vector<std::string>>& groups) {
  using vdlog::plain::Println;
  std::string matrix;
  if (p.local) {
    auto found = app.kpdc.GetMatrixIDByCompanyAndAssortment(p.sender_org_id, p.customer_org.ID, dpp::kMatrixType,
                                                       dpp::kMatrixSyncedAt, groups, p.destination.Kpdc);
    if (!found) {
      Println("getMatrixIDByCompanyAndAssortment", found.error());
      return papinetRefused(w, found.error());
    }
    matrix = std::move(*found);
  } else {
    auto server = app.Store.Administration->GetFederationServerByID(p.destination.FederationID);
    if (!server) {
      Println(server.error().message);
      return std::unexpected(server.error().message);
    }
    // The same search as in the local branch, sent as data. `peer_org.ID` equals `sender_org_id`
    // here, because resolveDestination chose the peer as sender.
    domain::FederationMatrixRequest request{.FromCompanyID = p.peer_org.ID,
                                            .ToCompanyID = p.customer_org.ID,
                                            .MatrixType = std::string(dpp::kMatrixType),
                                            .SyncedAt = std::string(dpp::kMatrixSyncedAt),
                                            .AssortmentIDs = groups,
                                            .SupplyAddress = p.destination.Kpdc};
    auto posted = app.federation_pull.PostFederationData("api/federation/matrix", request, server->LocalServerID);
    if (!posted) {
      return papinetBadRequest(w, "", posted.error());
    }
    // Checked before decoding so that an empty answer gets its own message and not the one for a
    // parse failure.
    if (posted->Response.empty()) {
      writeError(w, "No response data", 500);
      return std::unexpected(std::string("No response data"));
    }
    domain::FederationMatrixResponse answer;
    if (auto decoded = json::decode(posted->Response, answer); !decoded) {
      Println(decoded.error());
      writeError(w, "Failed to parse response data", 500);
      return std::unexpected(decoded.error());
    }
    matrix = std::move(answer.Matrix);
    Println("matrix", matrix);
  }
  Println("matrix", matrix);
  // "No match" arrives as an ordinary matrix value, not as an error, so it has to be caught here
  // or it would be returned as if it were a matrix id.
  if (matrix == domain::kNoMatchingMatrix) {
    writeError(w, domain::kNoMatchingMatrix, 400);
    return std::unexpected(std::string("matrica nav atrasta"));
  }
  return matrix;
}

}  // namespace vd::api
