// The peer server list: refresh from the peers' federation details, one row
// by federation id, and the administrators' short names.

#include <string>

#include "api/federation_servers.hpp"

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "api/reply.hpp"
#include "app/federation_servers.hpp"
#include "domain/permissions.hpp"
#include "platform/json/record.hpp"

namespace vd::api {

namespace detail_federation_servers {

// Serves the list of peer servers, a single row of it, and changes to a peer's short name. Each
// handler checks the caller first, then calls the application service and turns its error or
// result into the reply. When a check or the body decoding fails, the handler returns without
// writing, since those helpers were given the response writer. The struct here is the JSON body of
// the short name change; the peer it applies to comes from the path.
struct ShortNameBody {
  std::string FederationShortName;
  static constexpr auto fields() {
    return vd::json::FieldList{json::field("federation_short_name", &ShortNameBody::FederationShortName)};
  }
};

}  // namespace detail_federation_servers

void FederationServers::federationServerList(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(auth_, w, r)) return;
  auto rows = servers_.RefreshFederationServers();
  if (!rows) return writeError(w, rows.error());
  writeJSON(w, *rows);
}

// Asks for the permission to view routes, not for an administrator as the other two handlers do,
// so users who work with routes can look up one peer.
void FederationServers::federationServerByID(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewRoutes)) return;
  auto row = servers_.GetFederationServerByID(r.pathValue("id"));
  if (!row) return writeError(w, row.error());
  writeJSON(w, *row);
}

void FederationServers::updateFederationShortName(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(auth_, w, r)) return;
  // Decoded only after the administrator check, so other callers are refused whatever their body
  // holds.
  auto body = decodeBody<detail_federation_servers::ShortNameBody>(w, r);
  if (!body) return;
  // An empty name is passed on, not refused here, because it is how a short name is cleared.
  if (auto done = servers_.UpdateFederationShortName(r.pathValue("id"), body->FederationShortName); !done)
    return writeError(w, done.error());
  writeEmpty(w);
}

void FederationServers::bind(Bindings& b) {
  b.add("federationServerList", *this, &FederationServers::federationServerList);
  b.add("federationServerByID", *this, &FederationServers::federationServerByID);
  b.add("updateFederationShortName", *this, &FederationServers::updateFederationShortName);
}

}  // namespace vd::api
