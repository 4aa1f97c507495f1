// Peer endpoints for a logyard's and a warehouse's clients, and the licence
// and permit sync that pulls the assortments answer from every peer.

#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_peer_client_exports_api {

// The sync's cursors are kept under this prefix followed by the endpoint text.
constexpr std::string_view kLicensesPermitsCursor = "licenses-permits:";
constexpr std::string_view kSyncFailed = "Failed to sync licenses/permits";

}  // namespace detail_peer_client_exports_api

namespace dpca = detail_peer_client_exports_api;

void API::getFederationAssortment(http::ResponseWriter& w, http::Request& r) {
  auto since = sinceQuery(w, r);
  if (!since) return;
  auto data = app.BuildFederationAssortmentData(r.query("logyardSourceID"), r.query("logyardID"),
                                                r.query("clientID"), *since);
  if (!data) return writeError(w, data.error());
  writeJSON(w, *data);
}

void API::getFederationDestinationClients(http::ResponseWriter& w, http::Request& r) {
  auto since = sinceQuery(w, r);
  if (!since) return;
  auto data = app.BuildFederationDestinationClientsData(r.pathValue("id"), *since);
  if (!data) return writeError(w, data.error());
  if (!*data) return writeJsonText(w, std::string_view("{}"));
  writeJSON(w, **data);
}

void API::getFederationWarehouseInvoices(http::ResponseWriter& w, http::Request& r) {
  auto data = app.BuildFederationWarehouseInvoicesData(r.pathValue("id"), r.pathValue("cid"));
  if (!data) return writeError(w, data.error());
  writeJSON(w, *data);
}

void API::getFederationWarehouseAssortment(http::ResponseWriter& w, http::Request& r) {
  auto lines = app.GetFederationWarehouseAssortment(r.pathValue("id"));
  if (!lines) return writeError(w, lines.error());
  writeJSON(w, *lines);
}

std::string API::AssortmentsEndpoint(std::string_view logyard_source_id, std::string_view logyard_id,
                                     std::string_view client_id) {
  return "api/federation/assortments/get?logyardSourceID=" + QueryValue(logyard_source_id) +
         "&logyardID=" + QueryValue(logyard_id) + "&clientID=" + QueryValue(client_id);
}

std::expected<void, std::string> API::syncLicensesAndPermitsFromFederation(std::string_view endpoint) {
  std::optional<std::string> failure;
  PullOptions options;
  options.done_label = "licenses/permits sync done";
  options.cursor_prefix = dpca::kLicensesPermitsCursor;
  auto outcomes = pullFromPeers(
      endpoint,
      [&](const PeerAnswer& a) -> std::expected<void, std::string> {
        if (failure) return std::unexpected(std::string("not stored after an earlier failure"));
        domain::LicensesPermitsAnswer answer;
        if (auto decoded = json::decode(a.response.Response, answer); !decoded) {
          failure = "failed to parse response data: " + decoded.error();
          return std::unexpected(*failure);
        }
        if (auto stored = app.SyncFederationLicensesAndPermits(answer.AllPermits, answer.AllLicenses,
                                                               a.envelope.FederationID, a.envelope.FederationName);
            !stored) {
          failure = stored.error();
          return std::unexpected(*failure);
        }
        return {};
      },
      options);
  if (!outcomes) return std::unexpected(outcomes.error().message);
  if (failure) return std::unexpected(*failure);
  for (const auto& outcome : *outcomes) {
    if (outcome.state == PullOutcome::State::Failed) {
      return std::unexpected("failed to parse response data: " + outcome.error);
    }
  }
  return {};
}

void API::syncLogyardLicensesAndPermits(http::ResponseWriter& w, http::Request& r) {
  const auto& permission =
      permissionBySource(r.query("source"), kRouteAndFeedbackPages, domain::PermissionViewDestinationClients);
  if (!permitted(app, w, r, permission)) return;
  auto body = decodeBody<domain::AssortmentLogyard>(w, r);
  if (!body) return;
  auto logyard = app.PartnerLogyardToSync(body->Logyard);
  if (!logyard) return writeError(w, logyard.error());
  if (!*logyard) return writeEmpty(w);
  const auto& l = **logyard;
  if (auto synced = syncLicensesAndPermitsFromFederation(AssortmentsEndpoint(l.SourceID, l.ID, r.pathValue("client")));
      !synced) {
    vdlog::plain::Println(synced.error());
    return writeError(w, dpca::kSyncFailed, 500);
  }
  writeEmpty(w);
}

void API::syncWarehouseLicensesAndPermits(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionViewDestinationClients)) return;
  // "1" names no source and no logyard: the peers answer the client's data only.
  if (auto synced = syncLicensesAndPermitsFromFederation(AssortmentsEndpoint("1", "1", r.pathValue("client")));
      !synced) {
    vdlog::plain::Println(synced.error());
    return writeError(w, dpca::kSyncFailed, 500);
  }
  writeEmpty(w);
}

void addPeerClientExportsBindings(BindingMap& m) {
  m["getFederationAssortment"] = &API::getFederationAssortment;
  m["getFederationDestinationClients"] = &API::getFederationDestinationClients;
  m["getFederationWarehouseInvoices"] = &API::getFederationWarehouseInvoices;
  m["getFederationWarehouseAssortment"] = &API::getFederationWarehouseAssortment;
  m["syncLogyardLicensesAndPermits"] = &API::syncLogyardLicensesAndPermits;
  m["syncWarehouseLicensesAndPermits"] = &API::syncWarehouseLicensesAndPermits;
}

}  // namespace vd::api
