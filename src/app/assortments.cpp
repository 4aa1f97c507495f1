// What a client may deliver: a logyard's assortment narrowed by the client's
// active consumer contracts at a destination, the product attributes those
// contracts allow at a warehouse destination, and the storing of peers'
// assortments answers that both read from.

#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/assortments.hpp"

#include "app/federation_pull.hpp"
#include "app/harvests.hpp"
#include "app/results.hpp"
#include "app/sources.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/contracts_store.hpp"
#include "store/destination_store.hpp"
#include "store/federation_store.hpp"
#include "store/product_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_assortments_app {

constexpr std::string_view kLogyardNotFound = "Logyard not found";
constexpr std::string_view kParseFailure = "Failed to parse response data";

// Whole seconds since the system clock's epoch, with the fraction cut off. Callers read it once
// per operation, so that all contracts are judged at the same moment.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A read's failure: the diagnostic line (with the label on the partners'
// road, the cause alone on the own road), answered 400 "Bad request".
AppError failed(bool partner, std::string_view label, const store::Error& e) {
  if (partner) {
    vdlog::plain::Println(std::string("❌ Error in ") + std::string(label) + ":", e.message);
  } else {
    vdlog::plain::Println(e.message);
  }
  return AppError{std::string(kBadRequestText), 400};
}

// Why nothing qualified.
std::string warningFor(bool saw_active, bool saw_line) {
  // The checks follow the order of the search, so the warning names the first stage that found
  // nothing. With no contract in force saw_line is false too, yet the answer is
  // no_active_contracts.
  if (!saw_active) return "no_active_contracts";
  if (!saw_line) return "no_contracts_for_destination";
  return "no_matching_specifications";
}

}  // namespace detail_assortments_app

namespace dap = detail_assortments_app;

Assortments::Assortments(store::SourceStore& sources_store, store::ContractsStore& contracts,
                         store::ProductStore& products, store::DestinationStore& destinations,
                         store::FederationStore& federation, Sources& sources, Harvests& harvests,
                         FederationPull& peers)
    : sources_store_(sources_store),
      contracts_(contracts),
      products_(products),
      destinations_(destinations),
      federation_(federation),
      sources_(sources),
      harvests_(harvests),
      peers_(peers) {}

// Settles first whether the logyard is a partner's or an own one, since the two are read by
// different store calls. The partner flag in the result then picks the matching reads in
// GetDeliverableAssortment, and tells GetDestinationClientAssortment whether peers must be asked.
std::expected<Assortments::DeliverableLogyard, AppError> Assortments::FindDeliverableLogyard(
    std::string_view logyard_id, std::string_view own_federation_id) {
  auto partner = sources_store_.SharedLogyard(logyard_id, own_federation_id);
  if (!partner) {
    vdlog::plain::Println(partner.error().message);
    return std::unexpected(AppError{std::string(dap::kLogyardNotFound), 404});
  }
  DeliverableLogyard out;
  out.partner = *partner;
  if (out.partner) {
    auto row = sources_store_.GetSharedLogyardByID(logyard_id, own_federation_id);
    if (!row) {
      vdlog::plain::Println(row.error().message);
      return std::unexpected(AppError{std::string(dap::kLogyardNotFound), 404});
    }
    out.logyard = std::move(*row);
    return out;
  }
  auto row = orLogged400(sources_store_.GetLogyardByID(logyard_id));
  if (!row) return std::unexpected(row.error());
  out.logyard = std::move(*row);
  return out;
}

// Matches the logyard's entries against the lines of the client's contracts in force that go to
// this destination. An entry is offered when the product attribute of its specification is the one
// a line allows. Any failed read ends the whole operation, so a partial list is not returned.
std::expected<domain::LogyardAssortment, AppError> Assortments::GetDeliverableAssortment(
    const DeliverableLogyard& l, std::string_view destination_id, std::string_view client_id) {
  const bool partner = l.partner;
  auto assortment = partner ? harvests_.getSharedAssortment(l.logyard.SourceID, l.logyard.ID)
                            : harvests_.getAssortment(l.logyard.SourceID, l.logyard.ID);
  if (!assortment) {
    if (partner) vdlog::plain::Println("❌ Error in getSharedAssortment:", assortment.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  const std::int64_t now = dap::nowSeconds();
  // Contracts, their lines and the attributes are read on the same side, own or federation, as the
  // logyard, because their ids are compared with each other below.
  auto contracts =
      partner ? contracts_.GetFederationConsumerContracts(client_id) : contracts_.GetConsumerContracts(client_id);
  if (!contracts) return std::unexpected(dap::failed(partner, "GetFederationConsumerContracts", contracts.error()));

  // The product attribute of each entry's specification, read once.
  std::map<std::string, std::string, std::less<>> attribute_of;
  // Failed reads are not kept in the map; the caller ends the operation on the first one.
  auto attributeOf = [&](const std::string& specification_id) -> std::expected<std::string, AppError> {
    if (auto found = attribute_of.find(specification_id); found != attribute_of.end()) return found->second;
    auto a = partner ? products_.GetFederationProductAttributeBySourceSpecificationID(specification_id)
                     : products_.GetProductAttributeBySourceSpecificationID(specification_id);
    if (!a)
      return std::unexpected(dap::failed(partner, "GetFederationProductAttributeBySourceSpecificationID", a.error()));
    return attribute_of.emplace(specification_id, a->ID).first->second;
  };

  domain::LogyardAssortment out;
  bool saw_active = false;
  bool saw_line = false;
  // One branch is a temporary, so the conditional yields a value: a copy of Data, or an empty
  // vector when there is none. Binding it to a const reference keeps it alive until the function
  // returns.
  const auto& entries = assortment->Data ? *assortment->Data : std::vector<domain::LogyardAssortmentData>{};
  // Each entry is offered once, however many lines allow its attribute: its
  // volume lies at the logyard once.
  std::vector<bool> offered(entries.size(), false);
  for (const auto& contract : *contracts) {
    // Skipping here leaves saw_active untouched, so a client whose contracts are all out of force
    // gets no_active_contracts.
    if (!domain::InForce(contract, now)) continue;
    auto lines = partner ? contracts_.GetFederationConsumerContractDetails(contract.ID)
                         : contracts_.GetConsumerContractDetails(contract.ID);
    if (!lines) return std::unexpected(dap::failed(partner, "GetFederationConsumerContractDetails", lines.error()));
    for (const auto& line : *lines) {
      if (line.DestinationID != destination_id) continue;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const domain::LogyardAssortmentData& entry = entries[i];
        auto attribute = attributeOf(entry.SpecificationID);
        if (!attribute) return std::unexpected(attribute.error());
        // Despite its name, the line's SpecificationID holds a product attribute id, so it is
        // compared with the entry's attribute and not with the entry's own SpecificationID. For
        // example, if two lines allow the attribute of an entry with Forwarded 10, the entry is
        // listed once and adds 10 to the total, not 20.
        if (*attribute != line.SpecificationID || offered[i]) continue;
        offered[i] = true;
        // Data stays unset until the first match; the warning below relies on that to tell that
        // nothing qualified.
        if (!out.Data) out.Data.emplace();
        out.Data->push_back(entry);
        out.Forwarded += entry.Forwarded;
      }
      // Set once a line for this destination has been compared with all entries, whether or not
      // one matched. A line that matches nothing, or a logyard without entries, therefore ends in
      // no_matching_specifications.
      saw_line = true;
    }
    // A contract in force counts even when it has no line for this destination; that case gives
    // no_contracts_for_destination.
    saw_active = true;
  }
  if (!out.Data) out.Warnings.push_back(dap::warningFor(saw_active, saw_line));
  return out;
}

std::expected<std::optional<std::vector<domain::ProductAttribute>>, AppError>
Assortments::GetDeliverableWarehouseAttributes(std::string_view destination_id, std::string_view client_id) {
  bool partner = false;
  // The destination decides the side here: found among the own ones, the own contracts are read;
  // otherwise it must be found among the shared ones, and the federation contracts are read.
  if (auto own = destinations_.GetDestinationByID(destination_id); !own) {
    auto shared = destinations_.GetSharedDestinationByID(destination_id);
    if (!shared) {
      vdlog::plain::Println("GetSharedDestinationByID: " + shared.error().message);
      return std::unexpected(AppError{std::string(kBadRequestText), 400});
    }
    partner = true;
  }
  const std::int64_t now = dap::nowSeconds();
  auto contracts =
      partner ? contracts_.GetFederationConsumerContracts(client_id) : contracts_.GetConsumerContracts(client_id);
  if (!contracts) {
    vdlog::plain::Println("Error fetching consumer contracts:", contracts.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }

  // Stays unset when no attribute is allowed, so a caller gets either no list or one with at least
  // one element, not an empty list.
  std::optional<std::vector<domain::ProductAttribute>> out;
  std::set<std::string, std::less<>> listed;
  for (const auto& contract : *contracts) {
    if (!domain::InForce(contract, now)) continue;
    auto lines = partner ? contracts_.GetFederationConsumerContractDetails(contract.ID)
                         : contracts_.GetConsumerContractDetails(contract.ID);
    if (!lines) {
      vdlog::plain::Println("Error fetching contract details for contract ID", contract.ID, ":", lines.error().message);
      return std::unexpected(AppError{std::string(kBadRequestText), 400});
    }
    for (const auto& line : *lines) {
      if (line.DestinationID != destination_id) continue;
      auto attribute = partner ? products_.GetSharedProductAttributeByID(line.SpecificationID)
                               : products_.GetProductAttributeByID(line.SpecificationID);
      if (!attribute) {
        vdlog::plain::Println("Error getting attribute", line.SpecificationID, ":", attribute.error().message);
        return std::unexpected(AppError{std::string(kBadRequestText), 400});
      }
      // A read that succeeds without a row is different from a failed read: it costs only this
      // line, while a failure above ends the operation.
      if (!*attribute) {
        vdlog::plain::Println("[BUG] productAttribute is nil for SpecID:", line.SpecificationID);
        continue;
      }
      // Two contracts may allow the same attribute; the first one seen is listed and later ones
      // are dropped. The id is recorded before the row is moved into the list, since it could not
      // be relied on afterwards.
      if (!listed.insert((*attribute)->ID).second) continue;
      if (!out) out.emplace();
      out->push_back(std::move(**attribute));
    }
  }
  return out;
}

std::expected<void, std::string> Assortments::StoreAssortmentsAnswer(const domain::AssortmentsAnswer& a,
                                                                     bool with_eudr) {
  // The failure text of each list, in the order the store writes them.
  static constexpr std::string_view kFailures[] = {
      "Failed to update specification data",
      "Failed to update forward data",
      "Failed to update harvest data",
      "Failed to update contract data",
      "Failed to update shared consumer contract details",
      "Failed to update department data",
      "Failed to update department data",
      "Failed to update bank data",
      "Failed to update permit data",
      "Failed to update license data",
      "Failed to update forms data",
      "Failed to update certificates data",
      "Failed to update source certificate data",
      "Failed to update certificate type data",
      "Failed to update source eudr",
  };
  // The store reports a failed list by its position, which indexes this table: 0 gives the
  // specification text, 4 the one for shared consumer contract details. The assertion stops the
  // build when the counts differ, but it cannot see a changed order, so both sides must be
  // reordered together.
  static_assert(std::size(kFailures) == store::kAssortmentsLists);
  // One transaction: a list that fails leaves the whole answer unstored.
  if (auto stored = federation_.UpdateFederationAssortments(a, with_eudr); !stored) {
    vdlog::plain::Println(stored.error().error.message);
    // The caller gets the fixed text of the list; the store's own message goes only to the log.
    return std::unexpected(std::string(kFailures[stored.error().list]));
  }
  return {};
}

// Asks the peers at the endpoint and stores each answer through the callback. The first failure is
// kept in `failure`, because the error returned to pullFromPeers is plain text and carries no
// status. Answers stored before that failure stay stored, as each has its own transaction.
std::expected<void, AppError> Assortments::pullAssortments(const std::string& endpoint, bool with_eudr) {
  std::optional<AppError> failure;
  auto outcomes = peers_.pullFromPeers(endpoint, [&](const PeerAnswer& a) -> std::expected<void, std::string> {
    // After a failed answer nothing more is stored.
    if (failure) return std::unexpected(std::string("not stored after an earlier failure"));
    domain::AssortmentsAnswer answer;
    // Decoding comes before any write, so an unreadable answer leaves the store as it was.
    if (auto decoded = json::decode(a.response.Response, answer); !decoded) {
      vdlog::plain::Printf("Failed to parse response data: %v", decoded.error());
      failure = AppError{std::string(dap::kParseFailure), 500};
      return std::unexpected(decoded.error());
    }
    // These calls must come before the storing, which writes the rows as they stand after them.
    FederationPull::adoptPeerRows(answer.Specifications, a);
    FederationPull::adoptPeerRows(answer.Forwards, a);
    FederationPull::adoptPeerRows(answer.Harvests, a);
    FederationPull::adoptPeerRows(answer.Contracts, a);
    FederationPull::adoptPeerRows(answer.SharedConsumerContractDetails, a);
    if (auto stored = StoreAssortmentsAnswer(answer, with_eudr); !stored) {
      failure = AppError{stored.error(), 500};
      return std::unexpected(stored.error());
    }
    return {};
  });
  // The pull as a whole could not be made; failures of single peers are handled below.
  if (!outcomes) {
    vdlog::plain::Println(outcomes.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  // Checked before the outcomes, so that a storing failure is answered with its own text and not
  // with the general parse text.
  if (failure) return std::unexpected(*failure);
  // The callback sets `failure` whenever it returns an error, so a Failed outcome met here did not
  // come from it. One such peer is enough to fail the call.
  for (const auto& outcome : *outcomes) {
    if (outcome.state != PullOutcome::State::Failed) continue;
    vdlog::plain::Printf("Failed to parse response data: %v", outcome.error);
    return std::unexpected(AppError{std::string(dap::kParseFailure), 500});
  }
  return {};
}

std::expected<domain::LogyardAssortment, AppError> Assortments::GetDestinationClientAssortment(
    std::string_view logyard_id, std::string_view destination_id, std::string_view client_id) {
  // Without an identity of its own the server's federation id is empty.
  auto own = sources_.OwnFederationID({});
  if (!own) return std::unexpected(own.error());
  auto logyard = FindDeliverableLogyard(logyard_id, *own);
  if (!logyard) return std::unexpected(logyard.error());
  // An own logyard is answered from the store without asking a peer. For a partner's, the pull
  // must finish first, because GetDeliverableAssortment reads the federation rows it stores. The
  // logyard itself is looked up before the pull, since the endpoint needs its SourceID.
  if (logyard->partner) {
    const std::string endpoint = AssortmentsEndpoint(logyard->logyard.SourceID, logyard->logyard.ID, client_id);
    if (auto pulled = pullAssortments(endpoint, true); !pulled) return std::unexpected(pulled.error());
  }
  return GetDeliverableAssortment(*logyard, destination_id, client_id);
}

std::expected<std::optional<std::vector<domain::ProductAttribute>>, AppError>
Assortments::GetWarehouseDestinationClientAssortment(std::string_view destination_id, std::string_view client_id) {
  // "1" names no source and no logyard: only the client's contract data is wanted.
  const std::string endpoint = AssortmentsEndpoint("1", "1", client_id);
  // The pull runs for own destinations too, as the side is settled only in
  // GetDeliverableWarehouseAttributes. If it fails, the call ends before the destination is looked
  // up.
  if (auto pulled = pullAssortments(endpoint, false); !pulled) return std::unexpected(pulled.error());
  return GetDeliverableWarehouseAttributes(destination_id, client_id);
}

}  // namespace vd::app
