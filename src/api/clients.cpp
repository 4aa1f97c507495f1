// Client handlers. Each checks the permission that the query value `source`
// selects for the page it is called from.

#include "api/clients.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "app/clients.hpp"
#include "domain/clients.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_clients_api {

namespace p = domain;

// Writes from the client pages; any other page needs the product rights.
constexpr SourcePermission kCreateTable[] = {
    {"forestry", &p::PermissionCreateForestry},
    {"customers", &p::PermissionCreateCustomers},
    {"suppliers", &p::PermissionCreateSuppliers},
    {"transporters", &p::PermissionCreateTransporters},
};
// Covers the same four pages as kCreateTable, with the update rights: source=customers needs
// PermissionUpdateCustomers, while source=routes is not listed and needs PermissionUpdateProducts.
// A new client page has to be added to the create, update and delete tables alike, or its writes
// fall back to the product rights.
constexpr SourcePermission kUpdateTable[] = {
    {"forestry", &p::PermissionUpdateForestry},
    {"customers", &p::PermissionUpdateCustomers},
    {"suppliers", &p::PermissionUpdateSuppliers},
    {"transporters", &p::PermissionUpdateTransporters},
};
// The fallback of this table is PermissionDeleteProducts, given by deleteClient.
constexpr SourcePermission kDeleteTable[] = {
    {"forestry", &p::PermissionDeleteForestry},
    {"customers", &p::PermissionDeleteCustomers},
    {"suppliers", &p::PermissionDeleteSuppliers},
    {"transporters", &p::PermissionDeleteTransporters},
};

// The client list, for every page that picks clients (default: transporters).
constexpr SourcePermission kListTable[] = {
    {"routes", &p::PermissionViewRoutes},
    {"new-route", &p::PermissionViewRoutes},
    {"copy-route", &p::PermissionViewRoutes},
    {"routes-data", &p::PermissionViewRoutes},
    {"update-route", &p::PermissionViewRoutes},
    {"sources", &p::PermissionViewSources},
    {"forestry", &p::PermissionViewForestry},
    {"customers", &p::PermissionViewCustomers},
    {"suppliers", &p::PermissionViewSuppliers},
    {"logyard-data", &p::PermissionViewSourceForwarders},
    {"sources-data", &p::PermissionViewSourceHarvesters},
    {"route-feedback", &p::PermissionViewRouteCargoFeedback},
    {"destination-data", &p::PermissionViewDestinationClients},
    {"destination-contracts", &p::PermissionViewDestinationClients},
};

// One client (default: transporters).
constexpr SourcePermission kOneTable[] = {
    {"routes", &p::PermissionViewRoutes},
    {"new-route", &p::PermissionViewRoutes},
    {"copy-route", &p::PermissionViewRoutes},
    {"routes-data", &p::PermissionViewRoutes},
    {"update-route", &p::PermissionViewRoutes},
    {"forestry", &p::PermissionViewForestry},
    {"forestry-data", &p::PermissionViewForestry},
    {"customers", &p::PermissionViewCustomers},
    {"customers-data", &p::PermissionViewCustomers},
    {"suppliers", &p::PermissionViewSuppliers},
    {"suppliers-data", &p::PermissionViewSuppliers},
    {"destination-contracts", &p::PermissionViewDestinationClients},
    {"customers-contracts-details", &p::PermissionViewClientSpecifications},
};

}  // namespace detail_clients_api

void Clients::createClient(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_clients_api;
  auto client = decodeBody<domain::Client>(w, r);
  if (!client) return;
  // The page comes from the query and the client from the body, so the type of the decoded client
  // does not choose the right; `source` does.
  if (!permittedBySource(access_, w, r, "createClient", d::kCreateTable, domain::PermissionCreateProducts)) return;
  auto created = clients_.CreateClient(*client);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Clients::getClients(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_clients_api;
  // The two query values do separate jobs: `source` selects the right, and `type` is handed to the
  // service to choose the clients. With source=logyard-data the caller needs
  // PermissionViewSourceForwarders, whatever the type.
  if (!permittedBySource(access_, w, r, "getClients", d::kListTable, domain::PermissionViewTransporters)) return;
  auto clients = clients_.GetClients(r.query("type"));
  if (!clients) return writeError(w, clients.error());
  writeJSON(w, *clients);
}

void Clients::getClientByID(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_clients_api;
  // The pages differ from those of the list: source=sources passes getClients with
  // PermissionViewSources but has no entry in kOneTable, so here it needs
  // PermissionViewTransporters. The detail pages such as "customers-data" are listed only in
  // kOneTable.
  if (!permittedBySource(access_, w, r, "getClientByID", d::kOneTable, domain::PermissionViewTransporters)) return;
  auto client = clients_.GetClient(r.pathValue("id"));
  if (!client) return writeError(w, client.error());
  writeJSON(w, *client);
}

void Clients::updateClient(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_clients_api;
  auto client = decodeBody<domain::Client>(w, r);
  if (!client) return;
  if (!permittedBySource(access_, w, r, "updateClient", d::kUpdateTable, domain::PermissionUpdateProducts)) return;
  // No path value is read, so the decoded client itself must tell the service which client to
  // change.
  auto updated = clients_.UpdateClient(*client);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void Clients::deleteClient(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_clients_api;
  if (!permittedBySource(access_, w, r, "deleteClient", d::kDeleteTable, domain::PermissionDeleteProducts)) return;
  // The service gets both the id and the type from the path, because the deletion concerns a
  // client in one type and not just a client id.
  if (auto done = clients_.DeleteClientType(r.pathValue("id"), r.pathValue("type")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

// The names repeat the ones passed to permittedBySource in the handlers, so renaming a handler
// means changing both places.
void Clients::bind(Bindings& b) {
  b.add("createClient", *this, &Clients::createClient);
  b.add("getClients", *this, &Clients::getClients);
  b.add("getClientByID", *this, &Clients::getClientByID);
  b.add("updateClient", *this, &Clients::updateClient);
  b.add("deleteClient", *this, &Clients::deleteClient);
}

}  // namespace vd::api
