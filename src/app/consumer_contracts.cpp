// Consumer contracts and their lines.

#include <string>
#include <utility>
#include <vector>

#include "app/consumer_contracts.hpp"
#include "app/settings.hpp"
#include "store/contracts_store.hpp"
#include "store/destination_store.hpp"
#include "store/federation_store.hpp"
#include "store/product_store.hpp"

namespace vd::app {

namespace detail_consumer_contracts {

// The attribute of that id; a failed read or none is the error.
store::Result<domain::ProductAttribute> attributeOf(store::ProductStore& products, std::string_view id) {
  // The read has two layers: the outer result tells whether the query worked, the inner value
  // whether such an attribute exists. Both failures become a store::Error here, so that callers
  // have a single test and can turn either one into their own answer.
  auto attribute = products.GetProductAttributeByID(id);
  if (!attribute) return std::unexpected(attribute.error());
  if (!*attribute) return std::unexpected(store::Error{"no product attribute " + std::string(id), 0});
  return std::move(**attribute);
}

}  // namespace detail_consumer_contracts

// Only references are kept, so the stores and the settings must outlive this object.
ConsumerContracts::ConsumerContracts(store::ContractsStore& contracts, store::FederationStore& federation,
                                     store::DestinationStore& destinations, store::ProductStore& products,
                                     Settings& settings)
    : contracts_(contracts),
      federation_(federation),
      destinations_(destinations),
      products_(products),
      settings_(settings) {}

// Having no token is not an error: the stamp then goes out with its id unset, and only a failed
// read stops the caller. The name stays empty on purpose, since Published fills it in when the
// store asks for it.
std::expected<store::CopyStamp, AppError> ConsumerContracts::TokenStamp() {
  auto token = federation_.GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  store::CopyStamp stamp;
  if (*token) stamp.id = (*token)->ID;
  return stamp;
}

// The result type follows from what `write` yields, so one template serves both a single contract
// and a vector of lines. `write` may run twice, so it must leave whatever it captures intact for a
// second call.
template <class Write>
auto ConsumerContracts::Published(store::CopyStamp stamp, Write write)
    -> std::expected<typename decltype(write(stamp))::value_type, AppError> {
  auto written = write(stamp);
  // StampNeeded is the one error that leads to another attempt. The name is added to the same
  // stamp and the write repeated once; any other error, or a failure of the second attempt, ends
  // in the 400 below.
  if (!written && store::StampNeeded(written.error())) {
    auto company = settings_.GetCompanyDetails();
    // This error is already an answer of the application, so it is passed on unchanged rather than
    // wrapped by Logged400.
    if (!company) return std::unexpected(company.error());
    stamp.name = company->Name;
    written = write(stamp);
  }
  if (!written) return std::unexpected(Logged400(written.error().message));
  return std::move(*written);
}

std::expected<domain::ConsumerContract, AppError> ConsumerContracts::CreateConsumerContract(
    const domain::ConsumerContract& contract) {
  auto stamp = TokenStamp();
  if (!stamp) return std::unexpected(stamp.error());
  // Capturing the contract by reference is enough, because Published makes its calls to the lambda
  // before it returns.
  return Published(*stamp, [&](const store::CopyStamp& s) { return contracts_.CreateConsumerContract(contract, s); });
}

std::expected<std::vector<domain::ConsumerContract>, AppError> ConsumerContracts::GetConsumerContracts(
    std::string_view client_id) {
  auto contracts = contracts_.GetConsumerContracts(client_id);
  if (!contracts) return std::unexpected(Logged400(contracts.error().message));
  return std::move(*contracts);
}

std::expected<domain::ConsumerContract, AppError> ConsumerContracts::UpdateConsumerContract(
    const domain::ConsumerContract& contract) {
  auto updated = contracts_.UpdateConsumerContract(contract);
  if (!updated) return std::unexpected(Logged400(updated.error().message));
  return std::move(*updated);
}

std::expected<void, AppError> ConsumerContracts::DeleteConsumerContract(std::string_view contract_id,
                                                                        std::string_view client_id) {
  if (auto done = contracts_.DeleteConsumerContract(contract_id, client_id); !done) {
    // The store's text is given twice: once as the cause and once as the text of the answer, which
    // would otherwise be the general one.
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  return {};
}

std::expected<std::vector<domain::ConsumerContractDetails>, AppError> ConsumerContracts::CreateConsumerContractDetails(
    std::string_view client_id, const domain::ConsumerContractDetails& line) {
  auto stamp = TokenStamp();
  if (!stamp) return std::unexpected(stamp.error());

  // The list starts with the line's own destination, so an ordinary request follows the same path
  // as one for all destinations, with a list of one.
  std::vector<std::string> destination_ids{line.DestinationID};
  if (line.DestinationID == domain::kAllClientDestinations) {
    auto ids = destinations_.GetDestinationsIDsByClientID(client_id);
    if (!ids) return std::unexpected(Logged500(ids.error().message, kErrorFetchingDestinationIDs));
    // The list is replaced, not extended, so the marker value itself is never looked up as a
    // destination. For a client with destinations 4 and 9 the list becomes {4, 9} and two lines
    // are made.
    destination_ids = std::move(*ids);
  }
  // This return comes before the attribute is read, so a client without destinations gets the
  // empty answer even when the specification does not exist.
  if (destination_ids.empty()) return std::vector<domain::ConsumerContractDetails>{};

  // Everything the lines name is read before any of them is stored.
  auto attribute = detail_consumer_contracts::attributeOf(products_, line.SpecificationID);
  if (!attribute) return std::unexpected(Logged500(attribute.error().message, kErrorFetchingContractDetails));
  std::vector<domain::ConsumerContractDetails> lines;
  lines.reserve(destination_ids.size());
  // The loop variable is a non-const reference because each id is moved into its line further
  // down. The look-up has to come before that move, and the list is not read again after the loop.
  for (std::string& id : destination_ids) {
    auto destination = destinations_.GetDestinationByID(id);
    if (!destination) {
      return std::unexpected(Logged500(destination.error().message, kErrorFetchingDestinationDetails));
    }
    // Only the fields set here are taken from the request. Amount and price are repeated, not
    // shared out: an amount of 10 over three destinations gives three lines of 10 each.
    domain::ConsumerContractDetails l;
    l.ContractID = line.ContractID;
    l.SpecificationID = line.SpecificationID;
    l.DestinationID = std::move(id);
    l.Amount = line.Amount;
    l.Price = line.Price;
    l.Destination = std::move(*destination);
    lines.push_back(std::move(l));
  }

  // The lines are captured by reference and may be handed to the store a second time, so nothing
  // may be moved out of them until Published has returned.
  auto stored = Published(
      *stamp, [&](const store::CopyStamp& s) { return contracts_.CreateConsumerContractDetails(client_id, lines, s); });
  if (!stored) return std::unexpected(stored.error());
  // Pairing is by index, so it depends on the store answering the lines in the order they were
  // given. The attribute is copied because all the lines share it, while each destination belongs
  // to one line and can be moved.
  for (std::size_t i = 0; i < stored->size(); ++i) {
    (*stored)[i].Specification = *attribute;
    (*stored)[i].Destination = std::move(lines[i].Destination);
  }
  return std::move(*stored);
}

std::expected<std::vector<domain::ConsumerContractDetails>, AppError> ConsumerContracts::GetConsumerContractDetails(
    std::string_view contract_id) {
  auto lines = contracts_.GetConsumerContractDetails(contract_id);
  if (!lines) return std::unexpected(Logged400(lines.error().message, kFailedToLoadContractLines));
  // Each line costs two reads, one for its attribute and one for its destination, so five lines
  // take ten. The first failed read drops the whole answer; no partly filled list is returned.
  for (domain::ConsumerContractDetails& l : *lines) {
    auto attribute = detail_consumer_contracts::attributeOf(products_, l.SpecificationID);
    if (!attribute) return std::unexpected(Logged400(attribute.error().message, kFailedToLoadProducts));
    l.Specification = std::move(*attribute);
    auto destination = destinations_.GetDestinationByID(l.DestinationID);
    if (!destination) return std::unexpected(Logged400(destination.error().message, kFailedToLoadDestination));
    l.Destination = std::move(*destination);
  }
  return std::move(*lines);
}

std::expected<domain::ConsumerContractDetails, AppError> ConsumerContracts::UpdateConsumerContractDetails(
    const domain::ConsumerContractDetails& line) {
  // Both look-ups come before the write, so a specification or destination that cannot be read
  // leaves the stored line as it was. They are attached to the answer only after the update has
  // succeeded.
  auto attribute = detail_consumer_contracts::attributeOf(products_, line.SpecificationID);
  if (!attribute) return std::unexpected(Logged500(attribute.error().message, kErrorFetchingContractDetails));
  auto destination = destinations_.GetDestinationByID(line.DestinationID);
  if (!destination) return std::unexpected(Logged500(destination.error().message, kErrorFetchingDestinationDetails));
  auto updated = contracts_.UpdateConsumerContractDetails(line);
  if (!updated) return std::unexpected(Logged400(updated.error().message));
  updated->Specification = std::move(*attribute);
  updated->Destination = std::move(*destination);
  return std::move(*updated);
}

std::expected<void, AppError> ConsumerContracts::DeleteConsumerContractDetails(std::string_view line_id,
                                                                               std::string_view contract_id) {
  if (auto done = contracts_.DeleteConsumerContractDetails(line_id, contract_id); !done) {
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  return {};
}

}  // namespace vd::app
