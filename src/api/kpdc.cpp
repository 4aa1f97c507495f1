// The KPDC token endpoints, the look-ups relayed for the front end, and the
// contract matrix a peer asks this server for.

#include "api/kpdc.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "api/reply.hpp"
#include "app/access.hpp"
#include "app/kpdc.hpp"
#include "domain/kpdc.hpp"
#include "domain/permissions.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace vd::api {

namespace detail_kpdc_api {

// The permission check; a refusal is logged and answered 403.
bool allowed(app::Access& access, http::ResponseWriter& w, const http::Request& r, const domain::SystemPermission& p) {
  // A true result leaves the response untouched, so the caller goes on to answer. A false one
  // means the error has already been written here, and the caller must return without writing
  // anything more.
  if (auto ok = access.SessionHasPermission(r, p); !ok) {
    vdlog::plain::Println("Permission error:", ok.error().message);
    writeError(w, ok.error());
    return false;
  }
  return true;
}

// Both POST endpoints: the password grant, stored as the first pair or as
// a replacement; the answer carries the service's status.
void obtainToken(app::Kpdc& kpdc, app::Access& access, http::ResponseWriter& w, const http::Request& r,
                 const domain::SystemPermission& p, bool replace) {
  // The permission comes before the body, so a caller without it is refused before any credentials
  // are decoded.
  if (!allowed(access, w, r, p)) return;
  auto credentials = decodeBody<domain::KpdcCredentials>(w, r);
  // An empty result ends the request with nothing added here: decodeBody is given the writer and
  // has dealt with the answer.
  if (!credentials) return;
  auto answer = kpdc.ObtainKpdcToken(*credentials, replace);
  if (!answer) return writeError(w, answer.error());
  // The status travels as a value inside a successful answer and isn't inspected, so it reaches
  // the caller as it stands. It has to be set before the text is written, because the body follows
  // the status line. The body is moved out, so answer->body must not be read afterwards.
  w.writeHeader(static_cast<int>(answer->status));
  writeJsonText(w, std::move(answer->body));
}

// The permission of the organisation look-ups by the first `source` value
// (compared exactly); any other value or none: view_transporters.
constexpr SourcePermission kClientsBySource[] = {
    {"sources", &domain::PermissionViewSources},         {"forestry", &domain::PermissionViewForestry},
    {"customers", &domain::PermissionViewCustomers},     {"suppliers", &domain::PermissionViewSuppliers},
    {"destination", &domain::PermissionViewDestination},
};
// Shorter than the list above: "sources" and "destination" have no row here. With source=sources
// the client list therefore needs PermissionViewSources, while the details of one client fall back
// to PermissionViewTransporters.
constexpr SourcePermission kClientDetailsBySource[] = {
    {"forestry", &domain::PermissionViewForestry},
    {"customers", &domain::PermissionViewCustomers},
    {"suppliers", &domain::PermissionViewSuppliers},
};

}  // namespace detail_kpdc_api

// Passes replace as false, so the pair obtained is stored as the first one.
void Kpdc::createKpdcToken(http::ResponseWriter& w, http::Request& r) {
  detail_kpdc_api::obtainToken(kpdc_, access_, w, r, domain::PermissionCreateKpdcToken, false);
}

// Runs the same password grant as createKpdcToken. Only the permission and the replace flag
// differ, so a change in obtainToken affects both endpoints.
void Kpdc::validateKpdcToken(http::ResponseWriter& w, http::Request& r) {
  detail_kpdc_api::obtainToken(kpdc_, access_, w, r, domain::PermissionUpdateKpdcToken, true);
}

// The service returns a pair: first is the HTTP status to answer with, second the value written as
// JSON. A failure to get that pair takes the error path instead and sets no status here.
void Kpdc::getKpdcToken(http::ResponseWriter& w, http::Request& r) {
  if (!detail_kpdc_api::allowed(access_, w, r, domain::PermissionViewKpdcToken)) return;
  auto status = kpdc_.KpdcTokenStatus();
  if (!status) return writeError(w, status.error());
  w.writeHeader(status->first);
  writeJSON(w, status->second);
}

// Checks no permission itself, so a handler must finish its own check before calling this.
void Kpdc::makeAPIRequest(http::ResponseWriter& w, http::Request&, app::KpdcCall call, std::string_view value) {
  auto body = kpdc_.RelayKpdcLookup(call, value);
  // Tested before any header is set, so a failed look-up goes through writeError without the
  // status 200 below.
  if (!body) return writeError(w, body.error());
  w.headers().set("Content-Type", "application/json");
  w.writeHeader(200);
  w.write(*body);
}

void Kpdc::getKpdcClients(http::ResponseWriter& w, http::Request& r) {
  if (!permittedBySource(access_, w, r, "getKpdcClients", detail_kpdc_api::kClientsBySource,
                         domain::PermissionViewTransporters)) {
    // The refusal has been answered by permittedBySource, which holds the writer; going on would
    // relay the look-up to a caller who lacks the permission.
    return;
  }
  // Passes no value, so the default empty one stands: this look-up takes nothing from the path.
  makeAPIRequest(w, r, app::KpdcCall::RelayOrganizations);
}

void Kpdc::getKpdcClientDetails(http::ResponseWriter& w, http::Request& r) {
  if (!permittedBySource(access_, w, r, "getKpdcClientDetails", detail_kpdc_api::kClientDetailsBySource,
                         domain::PermissionViewTransporters)) {
    return;
  }
  makeAPIRequest(w, r, app::KpdcCall::RelayOrganizationByGlobal, r.pathValue("id"));
}

// The permission is fixed here and in the two handlers below; a `source` value in the query
// doesn't change it, unlike in the two client look-ups above.
void Kpdc::getKpdcSupplyAddresses(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewDestination)) return;
  makeAPIRequest(w, r, app::KpdcCall::RelaySupplyAddresses, r.pathValue("id"));
}

void Kpdc::getKpdcClientTransports(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewProducts)) return;
  makeAPIRequest(w, r, app::KpdcCall::RelayTransportUnits, r.pathValue("id"));
}

void Kpdc::getKpdcSortiments(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewProducts)) return;
  // The path segment is named "classifier" here, not "id" as in the other look-ups with a value.
  makeAPIRequest(w, r, app::KpdcCall::RelaySortiments, r.pathValue("classifier"));
}

void Kpdc::getFederationMatrix(http::ResponseWriter& w, http::Request& r) {
  vdlog::plain::Println("LOCAL FEDERATION");
  auto request = decodeBody<domain::FederationMatrixRequest>(w, r);
  if (!request) return;
  auto matrix =
      kpdc_.GetMatrixIDByCompanyAndAssortment(request->FromCompanyID, request->ToCompanyID, request->MatrixType,
                                              request->SyncedAt, request->AssortmentIDs, request->SupplyAddress);
  if (!matrix) {
    vdlog::plain::Println("getMatrixIDByCompanyAndAssortment", matrix.error());
    // The status is fixed at 400 for every failed matrix look-up, whereas the other handlers in
    // this class leave the choice to writeError.
    return writeError(w, matrix.error(), 400);
  }
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, domain::FederationMatrixResponse{std::move(*matrix)});
}

// The names are plain strings, so the compiler can't tell when one is paired with the wrong
// method. makeAPIRequest is left out because it needs a KpdcCall from its caller and has no route
// of its own.
void Kpdc::bind(Bindings& b) {
  b.add("createKpdcToken", *this, &Kpdc::createKpdcToken);
  b.add("validateKpdcToken", *this, &Kpdc::validateKpdcToken);
  b.add("getKpdcToken", *this, &Kpdc::getKpdcToken);
  b.add("getKpdcClients", *this, &Kpdc::getKpdcClients);
  b.add("getKpdcClientDetails", *this, &Kpdc::getKpdcClientDetails);
  b.add("getKpdcSupplyAddresses", *this, &Kpdc::getKpdcSupplyAddresses);
  b.add("getKpdcClientTransports", *this, &Kpdc::getKpdcClientTransports);
  b.add("getKpdcSortiments", *this, &Kpdc::getKpdcSortiments);
  b.add("getFederationMatrix", *this, &Kpdc::getFederationMatrix);
}

}  // namespace vd::api
