// What a client may deliver: a logyard's assortment narrowed by the client's
// active consumer contracts at a destination, the product attributes those
// contracts allow at a warehouse destination, and the storing of peers'
// assortments answers that both read from.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/results.hpp"

namespace vd::app {

namespace detail_assortments_app {

constexpr std::string_view kLogyardNotFound = "Logyard not found";

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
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
  if (!saw_active) return "no_active_contracts";
  if (!saw_line) return "no_contracts_for_destination";
  return "no_matching_specifications";
}

}  // namespace detail_assortments_app

namespace dap = detail_assortments_app;

std::expected<App::DeliverableLogyard, AppError> App::FindDeliverableLogyard(std::string_view logyard_id,
                                                                             std::string_view own_federation_id) {
  auto partner = Store.Sources->SharedLogyard(logyard_id, own_federation_id);
  if (!partner) {
    vdlog::plain::Println(partner.error().message);
    return std::unexpected(AppError{std::string(dap::kLogyardNotFound), 404});
  }
  DeliverableLogyard out;
  out.partner = *partner;
  if (out.partner) {
    auto row = Store.Sources->GetSharedLogyardByID(logyard_id, own_federation_id);
    if (!row) {
      vdlog::plain::Println(row.error().message);
      return std::unexpected(AppError{std::string(dap::kLogyardNotFound), 404});
    }
    out.logyard = std::move(*row);
    return out;
  }
  auto row = orLogged400(Store.Sources->GetLogyardByID(logyard_id));
  if (!row) return std::unexpected(row.error());
  out.logyard = std::move(*row);
  return out;
}

std::expected<domain::LogyardAssortment, AppError> App::GetDeliverableAssortment(const DeliverableLogyard& l,
                                                                                 std::string_view destination_id,
                                                                                 std::string_view client_id) {
  const bool partner = l.partner;
  auto assortment = partner ? harvests.getSharedAssortment(l.logyard.SourceID, l.logyard.ID)
                            : harvests.getAssortment(l.logyard.SourceID, l.logyard.ID);
  if (!assortment) {
    if (partner) vdlog::plain::Println("❌ Error in getSharedAssortment:", assortment.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  const std::int64_t now = dap::nowSeconds();
  auto contracts = partner ? Store.Contracts->GetFederationConsumerContracts(client_id)
                           : Store.Contracts->GetConsumerContracts(client_id);
  if (!contracts) return std::unexpected(dap::failed(partner, "GetFederationConsumerContracts", contracts.error()));

  // The product attribute of each entry's specification, read once.
  std::map<std::string, std::string, std::less<>> attribute_of;
  auto attributeOf = [&](const std::string& specification_id) -> std::expected<std::string, AppError> {
    if (auto found = attribute_of.find(specification_id); found != attribute_of.end()) return found->second;
    auto a = partner ? Store.Products->GetFederationProductAttributeBySourceSpecificationID(specification_id)
                     : Store.Products->GetProductAttributeBySourceSpecificationID(specification_id);
    if (!a) return std::unexpected(dap::failed(partner, "GetFederationProductAttributeBySourceSpecificationID", a.error()));
    return attribute_of.emplace(specification_id, a->ID).first->second;
  };

  domain::LogyardAssortment out;
  bool saw_active = false;
  bool saw_line = false;
  const auto& entries = assortment->Data ? *assortment->Data : std::vector<domain::LogyardAssortmentData>{};
  for (const auto& contract : *contracts) {
    if (!domain::InForce(contract, now)) continue;
    auto lines = partner ? Store.Contracts->GetFederationConsumerContractDetails(contract.ID)
                         : Store.Contracts->GetConsumerContractDetails(contract.ID);
    if (!lines) return std::unexpected(dap::failed(partner, "GetFederationConsumerContractDetails", lines.error()));
    for (const auto& line : *lines) {
      if (line.DestinationID != destination_id) continue;
      for (const auto& entry : entries) {
        auto attribute = attributeOf(entry.SpecificationID);
        if (!attribute) return std::unexpected(attribute.error());
        if (*attribute != line.SpecificationID) continue;
        if (!out.Data) out.Data.emplace();
        out.Data->push_back(entry);
        out.Forwarded += entry.Forwarded;
      }
      saw_line = true;
    }
    saw_active = true;
  }
  if (!out.Data) out.Warnings.push_back(dap::warningFor(saw_active, saw_line));
  return out;
}

std::expected<std::optional<std::vector<domain::ProductAttribute>>, AppError> App::GetDeliverableWarehouseAttributes(
    std::string_view destination_id, std::string_view client_id) {
  bool partner = false;
  if (auto own = Store.Destinations->GetDestinationByID(destination_id); !own) {
    auto shared = Store.Destinations->GetSharedDestinationByID(destination_id);
    if (!shared) {
      vdlog::plain::Println("GetSharedDestinationByID: " + shared.error().message);
      return std::unexpected(AppError{std::string(kBadRequestText), 400});
    }
    partner = true;
  }
  const std::int64_t now = dap::nowSeconds();
  auto contracts = partner ? Store.Contracts->GetFederationConsumerContracts(client_id)
                           : Store.Contracts->GetConsumerContracts(client_id);
  if (!contracts) {
    vdlog::plain::Println("Error fetching consumer contracts:", contracts.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }

  std::optional<std::vector<domain::ProductAttribute>> out;
  std::set<std::string, std::less<>> listed;
  for (const auto& contract : *contracts) {
    if (!domain::InForce(contract, now)) continue;
    auto lines = partner ? Store.Contracts->GetFederationConsumerContractDetails(contract.ID)
                         : Store.Contracts->GetConsumerContractDetails(contract.ID);
    if (!lines) {
      vdlog::plain::Println("Error fetching contract details for contract ID", contract.ID, ":",
                            lines.error().message);
      return std::unexpected(AppError{std::string(kBadRequestText), 400});
    }
    for (const auto& line : *lines) {
      if (line.DestinationID != destination_id) continue;
      auto attribute = partner ? Store.Products->GetSharedProductAttributeByID(line.SpecificationID)
                               : Store.Products->GetProductAttributeByID(line.SpecificationID);
      if (!attribute) {
        vdlog::plain::Println("Error getting attribute", line.SpecificationID, ":", attribute.error().message);
        return std::unexpected(AppError{std::string(kBadRequestText), 400});
      }
      if (!*attribute) {
        vdlog::plain::Println("[BUG] productAttribute is nil for SpecID:", line.SpecificationID);
        continue;
      }
      if (!listed.insert((*attribute)->ID).second) continue;
      if (!out) out.emplace();
      out->push_back(std::move(**attribute));
    }
  }
  return out;
}

std::expected<void, std::string> App::StoreAssortmentsAnswer(const domain::AssortmentsAnswer& a, bool with_eudr) {
  const std::string_view id = a.FederationID;
  const std::string_view name = a.FederationName;
  struct Step {
    std::function<store::Result<void>()> run;
    std::string_view failure;
  };
  const Step steps[] = {
      {[&] { return Store.Sources->UpdateFederationSpecifications(a.Specifications, id); },
       "Failed to update specification data"},
      {[&] { return Store.Sources->UpdateFederationForwards(a.Forwards, id); }, "Failed to update forward data"},
      {[&] { return Store.Sources->UpdateFederationHarvests(a.Harvests, id); }, "Failed to update harvest data"},
      {[&] { return Store.Contracts->UpdateFederationContracts(a.Contracts, id); }, "Failed to update contract data"},
      {[&] { return Store.Contracts->UpdateFederationSharedConsumerContractDetails(a.SharedConsumerContractDetails, id); },
       "Failed to update shared consumer contract details"},
      {[&] { return Store.Departments->UpdateFederationDepartments(a.AllDepartments, id, name); },
       "Failed to update department data"},
      {[&] { return Store.Departments->UpdateFederationDepartments(a.Departments, id, name); },
       "Failed to update department data"},
      {[&] { return Store.Administration->UpdateFederationBanks(a.Banks, id, name); }, "Failed to update bank data"},
      {[&] { return Store.Sources->UpdateFederationPermits(a.AllPermits, id, name); }, "Failed to update permit data"},
      {[&] { return Store.Sources->UpdateFederationLicenses(a.AllLicenses, id, name); },
       "Failed to update license data"},
      {[&] { return Store.Administration->UpdateFederationForms(a.Forms, id, name); }, "Failed to update forms data"},
      {[&] { return Store.Administration->UpdateFederationCertificates(a.Certificates, id, name); },
       "Failed to update certificates data"},
      {[&] { return Store.Sources->UpdateFederationSourceCertificates(a.AllSourceCertificates, id, name); },
       "Failed to update source certificate data"},
      {[&] { return Store.Administration->UpdateFederationCertificateTypes(a.CertificateTypes, id, name); },
       "Failed to update certificate type data"},
      {[&] {
         return with_eudr ? Store.Sources->UpdateFederationSourceEudr(a.EudrCodes, id, name) : store::Result<void>{};
       },
       "Failed to update source eudr"},
  };
  for (const auto& step : steps) {
    if (auto r = step.run(); !r) {
      vdlog::plain::Println(r.error().message);
      return std::unexpected(std::string(step.failure));
    }
  }
  return {};
}

}  // namespace vd::app
