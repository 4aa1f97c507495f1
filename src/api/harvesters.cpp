// Harvesters assigned to sources, forwarders assigned to logyards of
// sources, and the machine operators' views.

#include <utility>

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/harvesters.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_harvesters_api {

// An operator view's answer, labelled as JSON.
template <class T>
void writeView(http::ResponseWriter& w, const std::expected<T, app::AppError>& view) {
  if (!view) return writeError(w, view.error());
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, *view);
}

}  // namespace detail_harvesters_api

namespace dhv = detail_harvesters_api;

// ---- Harvesters ----------------------------------------------------------------------------

void API::addSourceHarvester(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionCreateSourceHarvesters)) return;
  auto body = decodeBody<domain::SourceHarvestersBody>(w, r);
  if (!body) return;
  if (auto done = app.AddSourceHarvesters(r.pathValue("id"), body->Harvesters); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void API::deleteSourceHarvester(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteSourceHarvesters)) return;
  if (auto done = app.DeleteSourceHarvester(r.pathValue("id"), r.pathValue("harvester_id")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void API::getAssignedSourceHarvesters(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewSourceHarvesters)) return;
  auto machines = app.GetAssignedSourceHarvesters(r.pathValue("id"));
  if (!machines) return writeError(w, machines.error());
  writeJSON(w, *machines);
}

void API::getAvailableSourceHarvesters(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewSourceHarvesters)) return;
  auto machines = app.GetAvailableSourceHarvesters(r.pathValue("id"));
  if (!machines) return writeError(w, machines.error());
  writeJSON(w, *machines);
}

// ---- Forwarders ----------------------------------------------------------------------------

void API::addSourceForwarders(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionCreateSourceForwarders)) return;
  auto body = decodeBody<domain::SourceForwardersBody>(w, r);
  if (!body) return;
  if (auto done = app.AddSourceForwarders(r.pathValue("id"), r.pathValue("lid"), body->Forwarders); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void API::deleteSourceForwarder(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteSourceForwarders)) return;
  if (auto done = app.DeleteSourceForwarder(r.pathValue("id"), r.pathValue("lid"), r.pathValue("fid")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void API::getAssignedSourceForwarders(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewSourceForwarders)) return;
  auto machines = app.GetAssignedSourceForwarders(r.pathValue("id"), r.pathValue("lid"));
  if (!machines) return writeError(w, machines.error());
  writeJSON(w, *machines);
}

void API::getAvailableSourceForwarders(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewSourceForwarders)) return;
  auto machines = app.GetAvailableSourceForwarders(r.pathValue("id"), r.pathValue("lid"));
  if (!machines) return writeError(w, machines.error());
  writeJSON(w, *machines);
}

// ---- Operator views ------------------------------------------------------------------------

void API::getHarvesterMachines(http::ResponseWriter& w, http::Request& r) {
  dhv::writeView(w, app.GetHarvesterMachines(r));
}

void API::getForwarderMachines(http::ResponseWriter& w, http::Request& r) {
  dhv::writeView(w, app.GetForwarderMachines(r));
}

void API::getHarvesterMachineSources(http::ResponseWriter& w, http::Request& r) {
  dhv::writeView(w, app.GetHarvesterMachineSources(r, r.pathValue("mid")));
}

void API::getForwarderMachineSources(http::ResponseWriter& w, http::Request& r) {
  dhv::writeView(w, app.GetForwarderMachineSources(r, r.pathValue("mid")));
}

void addHarvestersBindings(BindingMap& m) {
  m["addSourceHarvester"] = &API::addSourceHarvester;
  m["deleteSourceHarvester"] = &API::deleteSourceHarvester;
  m["getAssignedSourceHarvesters"] = &API::getAssignedSourceHarvesters;
  m["getAvailableSourceHarvesters"] = &API::getAvailableSourceHarvesters;
  m["addSourceForwarders"] = &API::addSourceForwarders;
  m["deleteSourceForwarder"] = &API::deleteSourceForwarder;
  m["getAssignedSourceForwarders"] = &API::getAssignedSourceForwarders;
  m["getAvailableSourceForwarders"] = &API::getAvailableSourceForwarders;
  m["getHarvesterMachines"] = &API::getHarvesterMachines;
  m["getForwarderMachines"] = &API::getForwarderMachines;
  m["getHarvesterMachineSources"] = &API::getHarvesterMachineSources;
  m["getForwarderMachineSources"] = &API::getForwarderMachineSources;
}

}  // namespace vd::api
