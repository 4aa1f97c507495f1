// What peers read of this server's organisation: departments, clients of one
// partner type and the waybill series.

#include <string>
#include <utility>
#include <vector>

#include "app/federation_peer_numbers.hpp"

#include "app/federation.hpp"
#include "app/waybill_numbers.hpp"
#include "platform/text/format.hpp"
#include "store/administration_store.hpp"
#include "store/client_store.hpp"
#include "store/department_store.hpp"
#include "store/route_store.hpp"
#include "store/settings_store.hpp"

namespace vd::app {

// Answers peers' questions about this server's organisation by reading the stores and adding the
// company itself, which the stored lists lack, to the departments and clients. The methods share
// no state beyond the references taken here and can be called in any order; the referenced objects
// must outlive this one. Each method stops at its first failed read, so a peer gets a whole answer
// or an error, not a partial list. Three of them only read, while drawing an invoice number goes
// through an update in the route store.
FederationPeerNumbers::FederationPeerNumbers(store::SettingsStore& settings, store::DepartmentStore& departments,
                                             store::ClientStore& clients, store::AdministrationStore& administration,
                                             store::RouteStore& routes, Federation& federation,
                                             WaybillNumbers& waybill_numbers)
    : settings_(settings),
      departments_(departments),
      clients_(clients),
      administration_(administration),
      routes_(routes),
      federation_(federation),
      waybill_numbers_(waybill_numbers) {}

std::expected<domain::FederationDepartmentData, AppError> FederationPeerNumbers::BuildFederationDepartmentData() {
  auto company = settings_.GetCompanyDetails();
  if (!company) {
    return std::unexpected(Logged400(text::format("failed to get company details: %v", company.error().message)));
  }
  auto home = federation_.HomeFederation(*company);
  if (!home) return std::unexpected(home.error());
  // The flag asks for deleted departments too, so a peer can still resolve a department that older
  // data refers to.
  auto all = departments_.Get(true);
  if (!all) return std::unexpected(Logged400(all.error().message));
  // Appended before the list is moved into the answer, so the company's entry comes last and is
  // present even when no departments are stored.
  all->push_back(Federation::CompanyFederationDepartment(*company, *home));
  return domain::FederationDepartmentData{std::move(*all), home->ID, home->Name};
}

std::expected<std::vector<domain::Client>, AppError> FederationPeerNumbers::GetFederationClientsOfType(
    std::string_view word) {
  // The word is resolved first, so an unknown one is refused before a store is asked; below, the
  // type number selects the clients and the word itself selects the company's role.
  const auto type = domain::PartnerTypeFromWord(word);
  if (!type) return std::unexpected(Logged400("unknown partner type: " + std::string(word)));
  auto clients = clients_.Get(*type);
  if (!clients) return std::unexpected(Logged400(clients.error().message));
  auto plays = administration_.GetCompanyClient(word);
  if (!plays) return std::unexpected(Logged400(plays.error().message));
  // Company details are read only when the company plays the role; otherwise a failure to read
  // them cannot spoil the answer.
  if (*plays) {
    auto company = settings_.GetCompanyDetails();
    if (!company) return std::unexpected(Logged400(company.error().message));
    domain::Client own = Federation::CompanyTransporterClient(*company);
    // Replaces whatever types the built client carries with the single requested one, so the
    // company matches the list it is added to.
    own.PartnerType = std::vector<int>{*type};
    own.CompanyType = std::string(word);
    clients->push_back(std::move(own));
  }
  // The dereferenced result is an lvalue, so without the move the whole vector would be copied.
  return std::move(*clients);
}

std::expected<domain::InvoiceNumberingAnswer, AppError> FederationPeerNumbers::BuildFederationInvoiceNumberingData() {
  auto own = waybill_numbers_.GetOwnInvoiceNumbering();
  if (!own) return std::unexpected(own.error());
  for (auto& row : own->Rows) {
    // Overwrites the stamp on each row with the company's own, so a peer can tell whose series it
    // is after merging several servers' answers.
    row.FederationID = own->Company.ID;
    row.FederationName = own->Company.Name;
  }
  return domain::InvoiceNumberingAnswer{std::move(own->Rows)};
}

std::expected<domain::FederationInvoiceResponse, AppError> FederationPeerNumbers::GenerateFederationInvoiceNumber(
    const domain::InvoiceNumberRequest& request) {
  auto number = routes_.UpdateInvoiceNumberFromFedetration(request.CargoID, request.LogyardID, request.ServerID,
                                                           request.WarehouseID, request.ClientID);
  // The second argument is the text the peer receives, while the store's message goes to the log.
  if (!number) return std::unexpected(Logged400(number.error().message, domain::kInvoiceNumberNotIssued));
  return domain::FederationInvoiceResponse{std::move(*number)};
}

}  // namespace vd::app
