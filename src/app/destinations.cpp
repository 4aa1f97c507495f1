// Destinations, the clients attached to them and the clients' certificates.

#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/destinations.hpp"

#include "app/accounts.hpp"
#include "app/clients.hpp"
#include "app/federation_pull.hpp"
#include "app/results.hpp"
#include "app/settings.hpp"
#include "app/sources.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/client_store.hpp"
#include "store/contracts_store.hpp"
#include "store/department_store.hpp"
#include "store/destination_store.hpp"
#include "store/federation_store.hpp"

namespace vd::app {

namespace detail_destinations_app {

constexpr std::string_view kErrorFetchingDestination = "Error fetching destination details";
constexpr std::string_view kErrorSwitchingClients = "Error deleting shared destination clients";
// Differs in its capital R from the "Bad request" that Departments answers; only
// UpdateDestinationCertificates uses it.
constexpr std::string_view kBadRequestCapital = "Bad Request";
// GetDestination compares the source with this; other values, an empty one included, mean the
// shared destinations.
constexpr std::string_view kLocalSource = "local";
constexpr std::string_view kFederationType = "federation";
constexpr std::string_view kNoDepartmentAccess = "lietotājam nav piekļuves tiesību šai struktūrvienībai";

}  // namespace detail_destinations_app

namespace ddp = detail_destinations_app;

// Keeps references only, so the stores and services passed in must outlive this object.
Destinations::Destinations(store::DestinationStore& destinations, store::DepartmentStore& departments,
                           store::ContractsStore& contracts, store::FederationStore& federation,
                           store::ClientStore& clients_store, store::AdministrationStore& administration,
                           Settings& settings, Sources& sources, Clients& clients, FederationPull& peers)
    : destinations_(destinations),
      departments_(departments),
      contracts_(contracts),
      federation_(federation),
      clients_store_(clients_store),
      administration_(administration),
      settings_(settings),
      sources_(sources),
      clients_(clients),
      peers_(peers) {}

// ---- Destinations ------------------------------------------------------------------------

std::expected<domain::Destination, AppError> Destinations::CreateDestination(const domain::Destination& d) {
  // The stamp comes before the write: if it cannot be had, nothing is stored.
  auto stamp = sources_.SourceStamp(d.Shared);
  if (!stamp) return std::unexpected(stamp.error());
  return orLogged400(destinations_.Create(d, *stamp));
}

// The reads that can fail are done first: the stamp for the new value of Shared, a look at the
// stored row and this server's federation id. Only then does the one write run, and its error is
// sorted into three answers.
std::expected<domain::Destination, AppError> Destinations::UpdateDestination(const domain::Destination& d) {
  auto stamp = sources_.SourceStamp(d.Shared);
  if (!stamp) return std::unexpected(stamp.error());
  auto stored = destinations_.GetDestinationByID(d.ID);
  if (!stored) return std::unexpected(Logged500(stored.error().message, ddp::kErrorFetchingDestination));
  auto own = sources_.OwnFederationID(*stamp);
  if (!own) return std::unexpected(own.error());
  // The client links' copies follow a change of the flag in the update's
  // own transaction: a failed switch leaves the destination as it was.
  auto updated = destinations_.Update(d, *stamp, *own);
  if (!updated) {
    const store::Error& cause = updated.error().error;
    // in_links is tested before isNoRows, so a missing row met while switching the links is not
    // reported as a missing destination.
    if (updated.error().in_links) return std::unexpected(Logged500(cause.message, ddp::kErrorSwitchingClients));
    // Deleted since it was read above.
    if (cause.isNoRows()) return std::unexpected(Logged500(cause.message, ddp::kErrorFetchingDestination));
    return std::unexpected(Logged400(cause.message));
  }
  return std::move(*updated);
}

std::expected<void, AppError> Destinations::DeleteDestination(std::string_view id) {
  return orOwn400(destinations_.Delete(id));
}

std::expected<std::vector<domain::Destination>, AppError> Destinations::GetDestinations() {
  return orLogged400(destinations_.GetDestinations());
}

std::expected<domain::Destination, AppError> Destinations::GetDestination(std::string_view id,
                                                                          std::string_view source) {
  auto found =
      source == ddp::kLocalSource ? destinations_.GetDestinationByID(id) : destinations_.GetSharedDestinationByID(id);
  if (!found) return std::unexpected(Logged400(found.error().message, found.error().message));
  // The short name is an extra: a failure to find it is logged and the destination is returned all
  // the same. The call works through the pointer, so it must come before the move below.
  if (auto enriched = EnrichDestinationWithFederationShortName(&*found); !enriched) {
    vdlog::plain::Println("Failed to enrich federation short name:", enriched.error().message);
  }
  return std::move(*found);
}

std::expected<std::vector<domain::Destination>, AppError> Destinations::GetDestinationsOfClient(
    std::string_view client_id) {
  return orLogged400(destinations_.GetDestinationsByClientID(client_id));
}

// ---- Destination clients -----------------------------------------------------------------

std::expected<domain::Client, AppError> Destinations::AddDestinationClient(std::string_view destination_id,
                                                                           std::string_view client_id) {
  // This read decides only whether the stamp is fetched ahead; a failure here ends the call before
  // a link is written.
  auto shared = destinations_.DestinationShared(destination_id);
  if (!shared) return std::unexpected(Logged400(shared.error().message));
  // Whether the link is published is decided by the store under the
  // destination's lock: the stamp is read for a destination shared as read
  // here, or when the store asks for it.
  std::optional<domain::Federation> home;
  auto stamped = [&]() -> std::expected<void, AppError> {
    auto stamp = sources_.SourceStamp(true);
    if (!stamp) return std::unexpected(stamp.error());
    home = std::move(*stamp);
    return {};
  };
  if (*shared) {
    if (auto ok = stamped(); !ok) return std::unexpected(ok.error());
  }
  auto added = destinations_.AddClient(destination_id, client_id, home);
  // Suppose the destination reads as not shared, is then shared by someone else, and the first
  // AddClient asks for a stamp: the stamp is fetched and the same link tried once more. Other
  // errors skip this and answer 400, and there is no third attempt.
  if (!added && store::StampNeeded(added.error())) {
    if (auto ok = stamped(); !ok) return std::unexpected(ok.error());
    added = destinations_.AddClient(destination_id, client_id, home);
  }
  if (!added) return std::unexpected(Logged400(added.error().message));
  // Read after the link is stored, so an error from here leaves the link in place.
  return clients_.GetClient(client_id);
}

std::expected<void, AppError> Destinations::DeleteDestinationClient(std::string_view destination_id,
                                                                    std::string_view client_id) {
  return orOwn400(destinations_.DeleteClient(destination_id, client_id));
}

std::expected<void, AppError> Destinations::UpdateWarehouse(const domain::DestinationClient& c) {
  return orLogged400(destinations_.UpdateWarehouse(c));
}

std::expected<void, AppError> Destinations::UpdateDestinationCertificates(
    const std::vector<domain::Certificate>& certificates, std::string_view destination_client_id) {
  auto done = destinations_.UpdateDestinationCertificates(certificates, destination_client_id);
  if (!done) {
    vdlog::plain::Println("Error updating destination certificates:", done.error().message);
    return std::unexpected(AppError{std::string(ddp::kBadRequestCapital), 400});
  }
  return {};
}

// Finds the link of a client to a destination and then decides whether the user may have it. Links
// of type "federation" come from their own query and are returned without the department test, as
// are links without a warehouse and whatever a system administrator asks for.
std::expected<domain::DestinationClient, AppError> Destinations::GetDestinationClient(const domain::User& user,
                                                                                      std::string_view destination_id,
                                                                                      std::string_view client_id,
                                                                                      std::string_view type) {
  const bool federation = type == ddp::kFederationType;
  auto row = federation ? destinations_.GetFederationDestinationClientByDestiantioAndClientID(destination_id, client_id)
                        : destinations_.GetDestinationClientByDestiantioAndClientID(destination_id, client_id);
  if (!row) {
    vdlog::plain::Println(federation ? "GetFederationDestinationClientByDestiantioAndClientID:"
                                     : "GetDestinationClientByDestiantioAndClientID:",
                          row.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  if (federation || user.Role == kSystemAdminRole || !row->Warehouse) return std::move(*row);
  auto links = departments_.GetUserDepartments(user.ID);
  if (!links) return std::unexpected(Logged500(links.error().message, "Failed to get user departments"));
  // A user without any department link is not bound to a department and gets the row. With links
  // to d1 and d3, a row of d2 ends in the 403 below, while a row of d3 is returned.
  if (links->empty()) return std::move(*row);
  for (const auto& link : *links) {
    if (link.DepartmentID == row->DepartmentID) return std::move(*row);
  }
  return std::unexpected(AppError{std::string(ddp::kNoDepartmentAccess), 403});
}

std::expected<std::vector<domain::ConsumerContract>, AppError> Destinations::GetDestinationClientContracts(
    std::string_view destination_id, std::string_view client_id) {
  return orLogged400(contracts_.GetDestinationClientContracts(destination_id, client_id));
}

// ---- Clients of a destination -------------------------------------------------------------

std::expected<std::vector<domain::Client>, AppError> Destinations::GetOwnDestinationClients(
    std::string_view destination_id) {
  // The company is itself a client, looked up under the company's own ID; without that client the
  // list cannot be made.
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  auto entry = clients_.GetClient(company->ID);
  if (!entry) return std::unexpected(entry.error());
  // These two fields are taken from the settings, so the entry shows the company's values whatever
  // the client record holds.
  entry->Einvoice = company->Einvoice;
  entry->Global_ID = company->Global_ID;
  return orLogged400(destinations_.GetDestinationClients(destination_id, *entry));
}

// Takes the own clients by value and extends them, so they come first and win over a partner's row
// with the same ID. Own clients 1 and 2 with partner rows 2, 3 and 3 give 1, 2, 3.
std::expected<std::optional<std::vector<domain::Client>>, AppError> Destinations::WithPartnerDestinationClients(
    std::string_view destination_id, std::vector<domain::Client> own) {
  auto token = federation_.GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  // Without an identity no federation is this server's own.
  const std::string own_id = *token ? (*token)->ID : std::string();
  auto partners = destinations_.GetFederationSharedDestinationClients(destination_id, own_id);
  if (!partners) return std::unexpected(Logged400(partners.error().message));
  std::set<std::string, std::less<>> listed;
  for (const auto& c : own) listed.insert(c.ID);
  for (auto& c : *partners) {
    if (listed.insert(c.ID).second) own.push_back(std::move(c));
  }
  if (own.empty()) return std::nullopt;
  return std::optional(std::move(own));
}

// Logs each failed list under its own heading but returns only the first message, so after an
// error some lists may still have been stored.
std::expected<void, std::string> Destinations::StoreDestinationClientsAnswer(domain::DestinationClientsAnswer& a) {
  // The line of each list, in the order the store writes them.
  static constexpr const char* kFailures[] = {
      "Failed to update destination clients:",
      "Failed to update clients:",
      "Failed to update destination clients certificates:",
      "Failed to update warehouse clients certificates:",
  };
  // The callback indexes kFailures with f.list, so a list added to the store needs a line here, in
  // the same place in the order.
  static_assert(std::size(kFailures) == store::kDestinationClientsLists);
  // One transaction: a list that fails is left out of it and the others stay.
  std::string first;
  // Returns true so that the store goes on with the next list after a failure.
  auto note = [&](const store::AnswerListFailure& f) {
    vdlog::plain::Println(kFailures[f.list], f.error.message);
    if (first.empty()) first = f.error.message;
    return true;
  };
  // A failure of the write as a whole comes back as the same kind of value, so note logs it too
  // and records it if no list failed before.
  if (auto stored = federation_.UpdateFederationDestinationClients(a, note); !stored) note(stored.error());
  if (!first.empty()) return std::unexpected(first);
  return {};
}

// Asks the peers for their clients of this destination and stores what they send; callers then
// read the rows from the store. An answer that was decoded but not fully stored does not fail the
// pull, whereas a Failed outcome of another kind does.
std::expected<void, AppError> Destinations::pullDestinationClients(std::string_view destination_id) {
  // Server ids of the answers that decoded but could not all be stored.
  std::set<std::string, std::less<>> unstored;
  // The callback writes unstored without a lock, so pullFromPeers must run it one call at a time
  // and be done with it on return.
  auto outcomes = peers_.pullFromPeers(DestinationClientsEndpoint(destination_id),
                                       [&](const PeerAnswer& a) -> std::expected<void, std::string> {
                                         domain::DestinationClientsAnswer answer;
                                         if (auto decoded = json::decode(a.response.Response, answer); !decoded)
                                           return std::unexpected(decoded.error());
                                         FederationPull::adoptPeerRows(answer.DestinationClients, a);
                                         auto stored = StoreDestinationClientsAnswer(answer);
                                         // The error is returned as well, so the outcome is
                                         // Failed; the ID kept here lets the loop below tell it
                                         // from an undecodable answer.
                                         if (!stored) unstored.insert(a.response.Server.ID);
                                         return stored;
                                       });
  if (!outcomes) {
    vdlog::plain::Println(outcomes.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  // Runs after the callbacks: with peer A stored, B stored in part and C undecodable, B is passed
  // over, C gives the 500, and the rows stored from A and B remain. The first such peer ends the
  // loop.
  for (const auto& outcome : *outcomes) {
    if (outcome.state != PullOutcome::State::Failed || unstored.contains(outcome.Server.ID)) continue;
    vdlog::plain::Printf("Failed to parse response data: %v", outcome.error);
    return std::unexpected(AppError{"Failed to parse response data", 500});
  }
  return {};
}

std::expected<std::optional<std::vector<domain::Client>>, AppError> Destinations::GetDestinationClientsWithPeers(
    std::string_view destination_id) {
  // The own list is read before peers are asked, so a local failure costs no round trip; the pull
  // must come before the merge, which reads the partner rows it stored.
  auto own = GetOwnDestinationClients(destination_id);
  if (!own) return std::unexpected(own.error());
  if (auto pulled = pullDestinationClients(destination_id); !pulled) return std::unexpected(pulled.error());
  return WithPartnerDestinationClients(destination_id, std::move(*own));
}

// ---- Warehouses ------------------------------------------------------------------------

namespace detail_destinations_app {

// Takes the rows as an rvalue, so callers give up their vector; the empty case is no list, as in
// WithPartnerDestinationClients.
std::optional<std::vector<domain::DestinationClient>> listOrNull(std::vector<domain::DestinationClient>&& rows) {
  if (rows.empty()) return std::nullopt;
  return std::move(rows);
}

}  // namespace detail_destinations_app

// own is set before any return, and the caller needs it: no list means an own destination without
// warehouse clients when it is true, and a shared one whose clients were not read when it is
// false.
std::expected<std::optional<std::vector<domain::DestinationClient>>, AppError> Destinations::GetWarehouseClientList(
    std::string_view destination_id, bool& own) {
  // Only the success of the lookup counts; any error of it sends the call on to the shared
  // destinations.
  own = static_cast<bool>(destinations_.GetDestinationByID(destination_id));
  if (own) {
    auto rows = destinations_.GetWarehouseClients(destination_id);
    if (!rows) {
      vdlog::plain::Println("Error getting warehouse clients:", rows.error().message);
      return std::unexpected(AppError{std::string(kBadRequestText), 400});
    }
    return ddp::listOrNull(std::move(*rows));
  }
  if (auto shared = destinations_.GetSharedDestinationByID(destination_id); !shared) {
    vdlog::plain::Println("GetSharedDestinationByID: ", shared.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  return std::nullopt;
}

std::expected<std::optional<std::vector<domain::DestinationClient>>, AppError>
Destinations::GetSharedWarehouseClientList(std::string_view destination_id) {
  auto rows = destinations_.GetSharedWarehouseClients(destination_id);
  if (!rows) {
    vdlog::plain::Println("Error getting shared warehouse clients:", rows.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  return ddp::listOrNull(std::move(*rows));
}

std::expected<std::optional<std::vector<domain::DestinationClient>>, AppError>
Destinations::GetWarehouseClientListWithPeers(std::string_view destination_id) {
  bool own = false;
  auto rows = GetWarehouseClientList(destination_id, own);
  // Errors and own destinations end here. Only a shared destination goes on to the pull.
  if (!rows || own) return rows;
  // The pull writes the rows that the last call reads, so the two cannot change places.
  if (auto pulled = pullDestinationClients(destination_id); !pulled) return std::unexpected(pulled.error());
  return GetSharedWarehouseClientList(destination_id);
}

std::expected<std::vector<std::string>, AppError> Destinations::GetWarehouseDestinationIDs() {
  auto ids = destinations_.GetWarehouseDestinationIDs();
  if (!ids) {
    vdlog::plain::Println("GetWarehouseDestinationIDs error:", ids.error().message);
    return std::unexpected(AppError{"failed to get warehouse destination ids", 500});
  }
  return std::move(*ids);
}

}  // namespace vd::app
