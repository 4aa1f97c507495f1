// Clients and the company as a client.

#include <string>
#include <utility>
#include <vector>

#include "app/clients.hpp"
#include "app/federation.hpp"
#include "app/settings.hpp"
#include "store/administration_store.hpp"
#include "store/client_store.hpp"

namespace vd::app {

// Serves client records from the client store and lets the company appear among them as a client
// built from its settings. Reads compare ids or roles to decide when that built entry is used,
// while writes go to the client store. Shared clients also need the home federation, which is
// resolved from the company details before the write. The four services are held by reference and
// must outlive this object.
Clients::Clients(store::ClientStore& clients, store::AdministrationStore& administration, Settings& settings,
                 Federation& federation)
    : clients_(clients), administration_(administration), settings_(settings), federation_(federation) {}

domain::Client Clients::CompanyAsClient(const domain::Company& company) {
  domain::Client c;
  // Keeping the company's id lets GetClient and callers recognise this entry as the company.
  c.ID = company.ID;
  c.Name = company.Name;
  c.Vat = company.Vat;
  c.Line1 = company.Line1;
  c.Line2 = company.Line2;
  c.City = company.City;
  c.ZipCode = company.ZipCode;
  c.State = company.State;
  c.Country = company.Country;
  c.Phone = company.Phone;
  c.Email = company.Email;
  c.Bank_ID = company.Bank_ID;
  c.Account = company.Account;
  c.CreatedAt = company.CreatedAt;
  c.UpdatedAt = company.UpdatedAt;
  return c;
}

std::expected<domain::Client, AppError> Clients::CreateClient(const domain::Client& client) {
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(company.error());
  // Stays default-constructed for a client that is not shared, so such a client can be stored
  // without a federation.
  domain::Federation home;
  if (client.Shared) {
    auto federation = federation_.HomeFederation(*company);
    if (!federation) return std::unexpected(federation.error());
    home = std::move(*federation);
  }
  auto created = clients_.Create(client, home, *company);
  if (!created) return std::unexpected(Logged400(created.error().message, created.error().message));
  return std::move(*created);
}

std::expected<std::vector<domain::Client>, AppError> Clients::GetClients(std::string_view word) {
  // An unknown word is refused before any store is read.
  const std::optional<int> type = domain::PartnerTypeFromWord(word);
  if (!type) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  auto clients = clients_.Get(*type);
  if (!clients) return std::unexpected(Logged400(clients.error().message));
  // Two separate tests follow: `!plays` means the read failed, `*plays` is the answer itself.
  auto plays = administration_.GetCompanyClient(word);
  if (!plays) return std::unexpected(Logged400(plays.error().message));
  if (*plays) {
    auto company = settings_.GetCompanyDetails();
    if (!company) return std::unexpected(company.error());
    auto labels = administration_.GetCompanyCertificateTypes(false);
    if (!labels) return std::unexpected(Logged400(labels.error().message));
    // The company plays the role: it closes the list as a client of that type.
    domain::Client entry = CompanyAsClient(*company);
    // Fills in what CompanyAsClient leaves out. If `word` maps to 1, the entry gets the types {1}
    // and `word` itself as company type, matching the list it joins.
    entry.PartnerType = std::vector<int>{*type};
    entry.CompanyType = std::string(word);
    entry.RegistartionNr = company->Vat;
    entry.Einvoice = company->Einvoice;
    entry.Global_ID = company->Global_ID;
    entry.CertTypesNames = std::move(*labels);
    clients->push_back(std::move(entry));
  }
  return std::move(*clients);
}

std::expected<domain::Client, AppError> Clients::GetClient(std::string_view id) {
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(company.error());
  // The company's id is answered from the settings and never looked up in the client store.
  if (id == company->ID) return CompanyAsClient(*company);
  auto client = clients_.GetClientByID(id);
  if (!client) return std::unexpected(Logged400(client.error().message));
  return std::move(*client);
}

std::expected<domain::Client, AppError> Clients::UpdateClient(const domain::Client& client) {
  domain::Federation home;
  if (client.Shared) {
    auto company = settings_.GetCompanyDetails();
    if (!company) return std::unexpected(company.error());
    auto federation = federation_.HomeFederation(*company);
    if (!federation) return std::unexpected(federation.error());
    home = std::move(*federation);
  }
  // The stored client must be read before the update, which overwrites the old shared flag
  // compared below.
  auto stored = clients_.GetClientByID(client.ID);
  if (!stored) return std::unexpected(Logged400(stored.error().message, kFailedToRetrieveClient));
  // Switching the shared flag publishes or retracts the client's consumer
  // contracts together with the client's own rows.
  using Switch = store::ClientStore::ContractsSwitch;
  // Stored false and sent true gives Publish, stored true and sent false gives Retract, and equal
  // flags give Keep. When retracting, `home` is still empty, since it is resolved only for a
  // client sent as shared.
  const Switch contracts = stored->Shared == client.Shared ? Switch::Keep
                           : client.Shared                 ? Switch::Publish
                                                           : Switch::Retract;
  auto updated = clients_.UpdateSwitchingContracts(home, client, contracts);
  if (!updated) {
    const std::string& cause = updated.error().error.message;
    // `in_contracts` separates a failure while moving the contracts, answered 500 with a fixed
    // text, from one in the client's own rows, answered 400 with the store's text.
    if (updated.error().in_contracts) return std::unexpected(Logged500(cause, kErrorSwitchingSharedClient));
    return std::unexpected(Logged400(cause, cause));
  }
  return std::move(*updated);
}

std::expected<void, AppError> Clients::DeleteClientType(std::string_view id, std::string_view type) {
  // Only the given type is named to the store, and its message serves as both logged cause and
  // answer.
  if (auto done = clients_.Delete(id, type); !done) {
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  return {};
}

}  // namespace vd::app
