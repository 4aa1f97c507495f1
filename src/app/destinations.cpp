// Destinations, the clients attached to them and the clients' certificates.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/accounts.hpp"
#include "app/app.hpp"
#include "app/results.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::app {

namespace detail_destinations_app {

constexpr std::string_view kErrorFetchingDestination = "Error fetching destination details";
constexpr std::string_view kErrorSwitchingClients = "Error deleting shared destination clients";
constexpr std::string_view kBadRequestCapital = "Bad Request";
constexpr std::string_view kLocalSource = "local";
constexpr std::string_view kFederationType = "federation";
constexpr std::string_view kNoDepartmentAccess = "lietotājam nav piekļuves tiesību šai struktūrvienībai";

}  // namespace detail_destinations_app

namespace ddp = detail_destinations_app;

// ---- Destinations ------------------------------------------------------------------------

std::expected<domain::Destination, AppError> App::CreateDestination(const domain::Destination& d) {
  auto stamp = SourceStamp(d.Shared);
  if (!stamp) return std::unexpected(stamp.error());
  return orLogged400(Store.Destinations->Create(d, *stamp));
}

std::expected<domain::Destination, AppError> App::UpdateDestination(const domain::Destination& d) {
  auto stamp = SourceStamp(d.Shared);
  if (!stamp) return std::unexpected(stamp.error());
  auto stored = Store.Destinations->GetDestinationByID(d.ID);
  if (!stored) return std::unexpected(Logged500(stored.error().message, ddp::kErrorFetchingDestination));
  auto own = OwnFederationID(*stamp);
  if (!own) return std::unexpected(own.error());
  auto updated = Store.Destinations->Update(d, *stamp, *own);
  if (!updated) return std::unexpected(Logged400(updated.error().message));
  store::Result<void> switched;
  if (stored->Shared && !d.Shared) {
    switched = Store.Destinations->DeleteSharedDestinationClients(d.ID);
  } else if (!stored->Shared && d.Shared) {
    switched = Store.Destinations->AddSharedDestinationClients(d.ID, *stamp);
  }
  if (!switched) return std::unexpected(Logged500(switched.error().message, ddp::kErrorSwitchingClients));
  return std::move(*updated);
}

std::expected<void, AppError> App::DeleteDestination(std::string_view id) {
  return orOwn400(Store.Destinations->Delete(id));
}

std::expected<std::vector<domain::Destination>, AppError> App::GetDestinations() {
  return orLogged400(Store.Destinations->GetDestinations());
}

std::expected<domain::Destination, AppError> App::GetDestination(std::string_view id, std::string_view source) {
  auto found = source == ddp::kLocalSource ? Store.Destinations->GetDestinationByID(id)
                                           : Store.Destinations->GetSharedDestinationByID(id);
  if (!found) return std::unexpected(Logged400(found.error().message, found.error().message));
  if (auto enriched = EnrichDestinationWithFederationShortName(&*found); !enriched) {
    vdlog::plain::Println("Failed to enrich federation short name:", enriched.error().message);
  }
  return std::move(*found);
}

std::expected<std::vector<domain::Destination>, AppError> App::GetDestinationsOfClient(std::string_view client_id) {
  return orLogged400(Store.Destinations->GetDestinationsByClientID(client_id));
}

// ---- Destination clients -----------------------------------------------------------------

std::expected<domain::Client, AppError> App::AddDestinationClient(std::string_view destination_id,
                                                                  std::string_view client_id) {
  auto shared = Store.Destinations->DestinationShared(destination_id);
  if (!shared) return std::unexpected(Logged400(shared.error().message));
  auto stamp = SourceStamp(*shared);
  if (!stamp) return std::unexpected(stamp.error());
  auto added = Store.Destinations->AddClient(destination_id, client_id, *stamp, *shared);
  if (!added) return std::unexpected(Logged400(added.error().message));
  return GetClient(client_id);
}

std::expected<void, AppError> App::DeleteDestinationClient(std::string_view destination_id,
                                                           std::string_view client_id) {
  return orOwn400(Store.Destinations->DeleteClient(destination_id, client_id));
}

std::expected<void, AppError> App::UpdateWarehouse(const domain::DestinationClient& c) {
  return orLogged400(Store.Destinations->UpdateWarehouse(c));
}

std::expected<void, AppError> App::UpdateDestinationCertificates(const std::vector<domain::Certificate>& certificates,
                                                                 std::string_view destination_client_id) {
  auto done = Store.Destinations->UpdateDestinationCertificates(certificates, destination_client_id);
  if (!done) {
    vdlog::plain::Println("Error updating destination certificates:", done.error().message);
    return std::unexpected(AppError{std::string(ddp::kBadRequestCapital), 400});
  }
  return {};
}

std::expected<domain::DestinationClient, AppError> App::GetDestinationClient(const domain::User& user,
                                                                             std::string_view destination_id,
                                                                             std::string_view client_id,
                                                                             std::string_view type) {
  const bool federation = type == ddp::kFederationType;
  auto row = federation
                 ? Store.Destinations->GetFederationDestinationClientByDestiantioAndClientID(destination_id, client_id)
                 : Store.Destinations->GetDestinationClientByDestiantioAndClientID(destination_id, client_id);
  if (!row) {
    vdlog::plain::Println(federation ? "GetFederationDestinationClientByDestiantioAndClientID:"
                                     : "GetDestinationClientByDestiantioAndClientID:",
                          row.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  if (federation || user.Role == kSystemAdminRole || !row->Warehouse) return std::move(*row);
  auto links = Store.Departments->GetUserDepartments(user.ID);
  if (!links) return std::unexpected(Logged500(links.error().message, "Failed to get user departments"));
  if (links->empty()) return std::move(*row);
  for (const auto& link : *links) {
    if (link.DepartmentID == row->DepartmentID) return std::move(*row);
  }
  return std::unexpected(AppError{std::string(ddp::kNoDepartmentAccess), 403});
}

std::expected<std::vector<domain::ConsumerContract>, AppError> App::GetDestinationClientContracts(
    std::string_view destination_id, std::string_view client_id) {
  return orLogged400(Store.Contracts->GetDestinationClientContracts(destination_id, client_id));
}

// ---- Clients of a destination -------------------------------------------------------------

std::expected<std::vector<domain::Client>, AppError> App::GetOwnDestinationClients(std::string_view destination_id) {
  auto company = GetCompanyDetails();
  if (!company) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  auto entry = GetClient(company->ID);
  if (!entry) return std::unexpected(entry.error());
  entry->Einvoice = company->Einvoice;
  entry->Global_ID = company->Global_ID;
  return orLogged400(Store.Destinations->GetDestinationClients(destination_id, *entry));
}

std::expected<std::optional<std::vector<domain::Client>>, AppError> App::WithPartnerDestinationClients(
    std::string_view destination_id, std::vector<domain::Client> own) {
  auto token = Store.Federation->GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  // Without an identity no federation is this server's own.
  const std::string own_id = *token ? (*token)->ID : std::string();
  auto partners = Store.Destinations->GetFederationSharedDestinationClients(destination_id, own_id);
  if (!partners) return std::unexpected(Logged400(partners.error().message));
  std::set<std::string, std::less<>> listed;
  for (const auto& c : own) listed.insert(c.ID);
  for (auto& c : *partners) {
    if (listed.insert(c.ID).second) own.push_back(std::move(c));
  }
  if (own.empty()) return std::nullopt;
  return std::optional(std::move(own));
}

std::expected<void, std::string> App::StoreDestinationClientsAnswer(domain::DestinationClientsAnswer& a) {
  std::string first;
  auto note = [&](const char* what, const store::Result<void>& r) {
    if (r) return;
    vdlog::plain::Println(what, r.error().message);
    if (first.empty()) first = r.error().message;
  };
  note("Failed to update destination clients:", Store.Destinations->UpdateFederationDestinationClients(a.DestinationClients));
  note("Failed to update clients:", Store.Clients->UpdateFederationClients(a.Clients, a.FederationID, a.FederationName));
  note("Failed to update destination clients certificates:",
       Store.Clients->UpdateFederationClientsCertificates(a.ClientCerts, a.FederationID, a.FederationName));
  note("Failed to update warehouse clients certificates:",
       Store.Destinations->UpdateFederationWarehouseClientsCertificates(a.WarehouseClientCerts, a.FederationID,
                                                                        a.FederationName));
  if (!first.empty()) return std::unexpected(first);
  return {};
}

// ---- Warehouses ------------------------------------------------------------------------

namespace detail_destinations_app {

std::optional<std::vector<domain::DestinationClient>> listOrNull(std::vector<domain::DestinationClient>&& rows) {
  if (rows.empty()) return std::nullopt;
  return std::move(rows);
}

}  // namespace detail_destinations_app

std::expected<std::optional<std::vector<domain::DestinationClient>>, AppError> App::GetWarehouseClientList(
    std::string_view destination_id, bool& own) {
  own = static_cast<bool>(Store.Destinations->GetDestinationByID(destination_id));
  if (own) {
    auto rows = Store.Destinations->GetWarehouseClients(destination_id);
    if (!rows) {
      vdlog::plain::Println("Error getting warehouse clients:", rows.error().message);
      return std::unexpected(AppError{std::string(kBadRequestText), 400});
    }
    return ddp::listOrNull(std::move(*rows));
  }
  if (auto shared = Store.Destinations->GetSharedDestinationByID(destination_id); !shared) {
    vdlog::plain::Println("GetSharedDestinationByID: ", shared.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  return std::nullopt;
}

std::expected<std::optional<std::vector<domain::DestinationClient>>, AppError> App::GetSharedWarehouseClientList(
    std::string_view destination_id) {
  auto rows = Store.Destinations->GetSharedWarehouseClients(destination_id);
  if (!rows) {
    vdlog::plain::Println("Error getting shared warehouse clients:", rows.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  return ddp::listOrNull(std::move(*rows));
}

std::expected<std::vector<std::string>, AppError> App::GetWarehouseDestinationIDs() {
  auto ids = Store.Destinations->GetWarehouseDestinationIDs();
  if (!ids) {
    vdlog::plain::Println("GetWarehouseDestinationIDs error:", ids.error().message);
    return std::unexpected(AppError{"failed to get warehouse destination ids", 500});
  }
  return std::move(*ids);
}

}  // namespace vd::app
