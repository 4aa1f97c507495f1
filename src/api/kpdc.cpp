// The KPDC token endpoints, the look-ups relayed for the front end, and the
// contract matrix a peer asks this server for.

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/kpdc.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_kpdc_api {

// The permission check; a refusal is logged and answered 403.
bool allowed(app::App& a, http::ResponseWriter& w, const http::Request& r, const domain::SystemPermission& p) {
  if (auto ok = a.access.SessionHasPermission(r, p); !ok) {
    vdlog::plain::Println("Permission error:", ok.error().message);
    writeError(w, ok.error());
    return false;
  }
  return true;
}

// Both POST endpoints: the password grant, stored as the first pair or as
// a replacement; the answer carries the service's status.
void obtainToken(app::App& a, http::ResponseWriter& w, const http::Request& r, const domain::SystemPermission& p,
                 bool replace) {
  if (!allowed(a, w, r, p)) return;
  auto credentials = decodeBody<domain::KpdcCredentials>(w, r);
  if (!credentials) return;
  auto answer = a.ObtainKpdcToken(*credentials, replace);
  if (!answer) return writeError(w, answer.error());
  w.writeHeader(static_cast<int>(answer->status));
  writeJsonText(w, std::move(answer->body));
}

// The permission of the organisation look-ups by the first `source` value
// (compared exactly); any other value or none: view_transporters.
constexpr SourcePermission kClientsBySource[] = {
    {"sources", &domain::PermissionViewSources},       {"forestry", &domain::PermissionViewForestry},
    {"customers", &domain::PermissionViewCustomers},   {"suppliers", &domain::PermissionViewSuppliers},
    {"destination", &domain::PermissionViewDestination},
};
constexpr SourcePermission kClientDetailsBySource[] = {
    {"forestry", &domain::PermissionViewForestry},
    {"customers", &domain::PermissionViewCustomers},
    {"suppliers", &domain::PermissionViewSuppliers},
};

}  // namespace detail_kpdc_api

void API::createKpdcToken(http::ResponseWriter& w, http::Request& r) {
  detail_kpdc_api::obtainToken(app, w, r, domain::PermissionCreateKpdcToken, false);
}

void API::validateKpdcToken(http::ResponseWriter& w, http::Request& r) {
  detail_kpdc_api::obtainToken(app, w, r, domain::PermissionUpdateKpdcToken, true);
}

void API::getKpdcToken(http::ResponseWriter& w, http::Request& r) {
  if (!detail_kpdc_api::allowed(app, w, r, domain::PermissionViewKpdcToken)) return;
  auto status = app.KpdcTokenStatus();
  if (!status) return writeError(w, status.error());
  w.writeHeader(status->first);
  writeJSON(w, status->second);
}

void API::makeAPIRequest(http::ResponseWriter& w, http::Request&, app::KpdcCall call, std::string_view value) {
  auto body = app.RelayKpdcLookup(call, value);
  if (!body) return writeError(w, body.error());
  w.headers().set("Content-Type", "application/json");
  w.writeHeader(200);
  w.write(*body);
}

void API::getKpdcClients(http::ResponseWriter& w, http::Request& r) {
  if (!permittedBySource(app.access, w, r, "getKpdcClients", detail_kpdc_api::kClientsBySource,
                         domain::PermissionViewTransporters)) {
    return;
  }
  makeAPIRequest(w, r, app::KpdcCall::RelayOrganizations);
}

void API::getKpdcClientDetails(http::ResponseWriter& w, http::Request& r) {
  if (!permittedBySource(app.access, w, r, "getKpdcClientDetails", detail_kpdc_api::kClientDetailsBySource,
                         domain::PermissionViewTransporters)) {
    return;
  }
  makeAPIRequest(w, r, app::KpdcCall::RelayOrganizationByGlobal, r.pathValue("id"));
}

void API::getKpdcSupplyAddresses(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewDestination)) return;
  makeAPIRequest(w, r, app::KpdcCall::RelaySupplyAddresses, r.pathValue("id"));
}

void API::getKpdcClientTransports(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewProducts)) return;
  makeAPIRequest(w, r, app::KpdcCall::RelayTransportUnits, r.pathValue("id"));
}

void API::getKpdcSortiments(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewProducts)) return;
  makeAPIRequest(w, r, app::KpdcCall::RelaySortiments, r.pathValue("classifier"));
}

void API::getFederationMatrix(http::ResponseWriter& w, http::Request& r) {
  vdlog::plain::Println("LOCAL FEDERATION");
  auto request = decodeBody<domain::FederationMatrixRequest>(w, r);
  if (!request) return;
  auto matrix = app.GetMatrixIDByCompanyAndAssortment(request->FromCompanyID, request->ToCompanyID,
                                                      request->MatrixType, request->SyncedAt,
                                                      request->AssortmentIDs, request->SupplyAddress);
  if (!matrix) {
    vdlog::plain::Println("getMatrixIDByCompanyAndAssortment", matrix.error());
    return writeError(w, matrix.error(), 400);
  }
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, domain::FederationMatrixResponse{std::move(*matrix)});
}

void addKpdcBindings(BindingMap& m) {
  m["createKpdcToken"] = &API::createKpdcToken;
  m["validateKpdcToken"] = &API::validateKpdcToken;
  m["getKpdcToken"] = &API::getKpdcToken;
  m["getKpdcClients"] = &API::getKpdcClients;
  m["getKpdcClientDetails"] = &API::getKpdcClientDetails;
  m["getKpdcSupplyAddresses"] = &API::getKpdcSupplyAddresses;
  m["getKpdcClientTransports"] = &API::getKpdcClientTransports;
  m["getKpdcSortiments"] = &API::getKpdcSortiments;
  m["getFederationMatrix"] = &API::getFederationMatrix;
}

}  // namespace vd::api
