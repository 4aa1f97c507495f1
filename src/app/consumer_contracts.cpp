// Consumer contracts and their lines.

#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"

namespace vd::app {

namespace detail_consumer_contracts {

// The attribute of that id; a failed read or none is the error.
store::Result<domain::ProductAttribute> attributeOf(store::ProductStore& products, std::string_view id) {
  auto attribute = products.GetProductAttributeByID(id);
  if (!attribute) return std::unexpected(attribute.error());
  if (!*attribute) return std::unexpected(store::Error{"no product attribute " + std::string(id), 0});
  return std::move(**attribute);
}

}  // namespace detail_consumer_contracts

std::expected<App::ConsumerContractPublication, AppError> App::ConsumerContractPublicationOf(
    std::string_view client_id) {
  auto token = Store.Federation->GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  if (!*token) return ConsumerContractPublication{};
  auto published = Store.Clients->ClientsExists(client_id, (*token)->ID);
  if (!published) return std::unexpected(Logged400(published.error().message));
  if (!*published) return ConsumerContractPublication{};
  auto company = settings.GetCompanyDetails();
  if (!company) return std::unexpected(company.error());
  return ConsumerContractPublication{domain::Federation{(*token)->ID, company->Name}, true};
}

std::expected<domain::ConsumerContract, AppError> App::CreateConsumerContract(
    const domain::ConsumerContract& contract) {
  auto publication = ConsumerContractPublicationOf(contract.ClientID);
  if (!publication) return std::unexpected(publication.error());
  auto created = Store.Contracts->CreateConsumerContract(contract, publication->home, publication->shared);
  if (!created) return std::unexpected(Logged400(created.error().message));
  return std::move(*created);
}

std::expected<std::vector<domain::ConsumerContract>, AppError> App::GetConsumerContracts(std::string_view client_id) {
  auto contracts = Store.Contracts->GetConsumerContracts(client_id);
  if (!contracts) return std::unexpected(Logged400(contracts.error().message));
  return std::move(*contracts);
}

std::expected<domain::ConsumerContract, AppError> App::UpdateConsumerContract(
    const domain::ConsumerContract& contract) {
  auto updated = Store.Contracts->UpdateConsumerContract(contract);
  if (!updated) return std::unexpected(Logged400(updated.error().message));
  return std::move(*updated);
}

std::expected<void, AppError> App::DeleteConsumerContract(std::string_view contract_id, std::string_view client_id) {
  if (auto done = Store.Contracts->DeleteConsumerContract(contract_id, client_id); !done) {
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  return {};
}

std::expected<std::vector<domain::ConsumerContractDetails>, AppError> App::CreateConsumerContractDetails(
    std::string_view client_id, const domain::ConsumerContractDetails& line) {
  auto publication = ConsumerContractPublicationOf(client_id);
  if (!publication) return std::unexpected(publication.error());

  std::vector<std::string> destination_ids{line.DestinationID};
  if (line.DestinationID == domain::kAllClientDestinations) {
    auto ids = Store.Destinations->GetDestinationsIDsByClientID(client_id);
    if (!ids) return std::unexpected(Logged500(ids.error().message, kErrorFetchingDestinationIDs));
    destination_ids = std::move(*ids);
  }
  if (destination_ids.empty()) return std::vector<domain::ConsumerContractDetails>{};

  // Everything the lines name is read before any of them is stored.
  auto attribute = detail_consumer_contracts::attributeOf(*Store.Products, line.SpecificationID);
  if (!attribute) return std::unexpected(Logged500(attribute.error().message, kErrorFetchingContractDetails));
  std::vector<domain::ConsumerContractDetails> lines;
  lines.reserve(destination_ids.size());
  for (std::string& id : destination_ids) {
    auto destination = Store.Destinations->GetDestinationByID(id);
    if (!destination) {
      return std::unexpected(Logged500(destination.error().message, kErrorFetchingDestinationDetails));
    }
    domain::ConsumerContractDetails l;
    l.ContractID = line.ContractID;
    l.SpecificationID = line.SpecificationID;
    l.DestinationID = std::move(id);
    l.Amount = line.Amount;
    l.Price = line.Price;
    l.Destination = std::move(*destination);
    lines.push_back(std::move(l));
  }

  auto stored = Store.Contracts->CreateConsumerContractDetails(lines, publication->home, publication->shared);
  if (!stored) return std::unexpected(Logged400(stored.error().message));
  for (std::size_t i = 0; i < stored->size(); ++i) {
    (*stored)[i].Specification = *attribute;
    (*stored)[i].Destination = std::move(lines[i].Destination);
  }
  return std::move(*stored);
}

std::expected<std::vector<domain::ConsumerContractDetails>, AppError> App::GetConsumerContractDetails(
    std::string_view contract_id) {
  auto lines = Store.Contracts->GetConsumerContractDetails(contract_id);
  if (!lines) return std::unexpected(Logged400(lines.error().message, kFailedToLoadContractLines));
  for (domain::ConsumerContractDetails& l : *lines) {
    auto attribute = detail_consumer_contracts::attributeOf(*Store.Products, l.SpecificationID);
    if (!attribute) return std::unexpected(Logged400(attribute.error().message, kFailedToLoadProducts));
    l.Specification = std::move(*attribute);
    auto destination = Store.Destinations->GetDestinationByID(l.DestinationID);
    if (!destination) return std::unexpected(Logged400(destination.error().message, kFailedToLoadDestination));
    l.Destination = std::move(*destination);
  }
  return std::move(*lines);
}

std::expected<domain::ConsumerContractDetails, AppError> App::UpdateConsumerContractDetails(
    const domain::ConsumerContractDetails& line) {
  auto attribute = detail_consumer_contracts::attributeOf(*Store.Products, line.SpecificationID);
  if (!attribute) return std::unexpected(Logged500(attribute.error().message, kErrorFetchingContractDetails));
  auto destination = Store.Destinations->GetDestinationByID(line.DestinationID);
  if (!destination) return std::unexpected(Logged500(destination.error().message, kErrorFetchingDestinationDetails));
  auto updated = Store.Contracts->UpdateConsumerContractDetails(line);
  if (!updated) return std::unexpected(Logged400(updated.error().message));
  updated->Specification = std::move(*attribute);
  updated->Destination = std::move(*destination);
  return std::move(*updated);
}

std::expected<void, AppError> App::DeleteConsumerContractDetails(std::string_view line_id,
                                                                 std::string_view contract_id) {
  if (auto done = Store.Contracts->DeleteConsumerContractDetails(line_id, contract_id); !done) {
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  return {};
}

}  // namespace vd::app
