// Harvesters assigned to sources, forwarders assigned to logyards of
// sources, and the machine operators' views.

#include "api/harvesters.hpp"

#include <utility>

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "app/harvesters.hpp"
#include "domain/harvesters.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_harvesters_api {

// An operator view's answer, labelled as JSON.
template <class T>
void writeView(http::ResponseWriter& w, const std::expected<T, app::AppError>& view) {
  // Errors leave before the header is set, so the JSON label below is put on successful answers
  // only. T is deduced from the service's result, which lets the four operator views share this
  // helper although their results may differ in type.
  if (!view) return writeError(w, view.error());
  // Set before the body is written, because HTTP headers go out ahead of the body.
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, *view);
}

}  // namespace detail_harvesters_api

namespace dhv = detail_harvesters_api;

// ---- Harvesters ----------------------------------------------------------------------------

void Harvesters::addSourceHarvester(http::ResponseWriter& w, http::Request& r) {
  // The permission comes first, so a refused caller gets the refusal whatever the body holds, and
  // the body is not decoded. permitted has already written the answer when it gives false; writing
  // again here would answer twice.
  if (!permitted(access_, w, r, domain::PermissionCreateSourceHarvesters)) return;
  auto body = decodeBody<domain::SourceHarvestersBody>(w, r);
  if (!body) return;
  // The source comes from the path and the machines from the body. The list is handed over as
  // decoded, so an empty one also reaches the service, which decides what it means.
  if (auto done = harvesters_.AddSourceHarvesters(r.pathValue("id"), body->Harvesters); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void Harvesters::deleteSourceHarvester(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteSourceHarvesters)) return;
  // Both ids come from the path and no body is read. The service's error, if there is one, becomes
  // the answer; otherwise the reply is empty.
  if (auto done = harvesters_.DeleteSourceHarvester(r.pathValue("id"), r.pathValue("harvester_id")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void Harvesters::getAssignedSourceHarvesters(http::ResponseWriter& w, http::Request& r) {
  // Assigned and available harvesters are read under the same view permission, so a change to one
  // check should be weighed against getAvailableSourceHarvesters.
  if (!permitted(access_, w, r, domain::PermissionViewSourceHarvesters)) return;
  auto machines = harvesters_.GetAssignedSourceHarvesters(r.pathValue("id"));
  if (!machines) return writeError(w, machines.error());
  writeJSON(w, *machines);
}

void Harvesters::getAvailableSourceHarvesters(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewSourceHarvesters)) return;
  auto machines = harvesters_.GetAvailableSourceHarvesters(r.pathValue("id"));
  if (!machines) return writeError(w, machines.error());
  writeJSON(w, *machines);
}

// ---- Forwarders ----------------------------------------------------------------------------

void Harvesters::addSourceForwarders(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionCreateSourceForwarders)) return;
  auto body = decodeBody<domain::SourceForwardersBody>(w, r);
  if (!body) return;
  // Forwarders are keyed one level deeper than harvesters: the service gets both id and lid from
  // the path, then the list from the body. The permission and decoding steps run in the same order
  // as in addSourceHarvester.
  if (auto done = harvesters_.AddSourceForwarders(r.pathValue("id"), r.pathValue("lid"), body->Forwarders); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void Harvesters::deleteSourceForwarder(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteSourceForwarders)) return;
  // The three path values have one type, so swapping two of them would still compile. Keep them in
  // the order id, lid, fid.
  if (auto done = harvesters_.DeleteSourceForwarder(r.pathValue("id"), r.pathValue("lid"), r.pathValue("fid")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void Harvesters::getAssignedSourceForwarders(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewSourceForwarders)) return;
  // Takes the same pair of path values as the add and delete handlers, so all of them address the
  // same assignment.
  auto machines = harvesters_.GetAssignedSourceForwarders(r.pathValue("id"), r.pathValue("lid"));
  if (!machines) return writeError(w, machines.error());
  writeJSON(w, *machines);
}

void Harvesters::getAvailableSourceForwarders(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewSourceForwarders)) return;
  auto machines = harvesters_.GetAvailableSourceForwarders(r.pathValue("id"), r.pathValue("lid"));
  if (!machines) return writeError(w, machines.error());
  writeJSON(w, *machines);
}

// ---- Operator views ------------------------------------------------------------------------

void Harvesters::getHarvesterMachines(http::ResponseWriter& w, http::Request& r) {
  // The whole request is passed on instead of single path values, so the service can read from it
  // whatever it needs to choose the rows. access_ is not consulted in the operator views.
  dhv::writeView(w, harvesters_.GetHarvesterMachines(r));
}

void Harvesters::getForwarderMachines(http::ResponseWriter& w, http::Request& r) {
  dhv::writeView(w, harvesters_.GetForwarderMachines(r));
}

void Harvesters::getHarvesterMachineSources(http::ResponseWriter& w, http::Request& r) {
  // Here the service gets the request and also the path's mid, which narrows the view to one
  // machine.
  dhv::writeView(w, harvesters_.GetHarvesterMachineSources(r, r.pathValue("mid")));
}

void Harvesters::getForwarderMachineSources(http::ResponseWriter& w, http::Request& r) {
  dhv::writeView(w, harvesters_.GetForwarderMachineSources(r, r.pathValue("mid")));
}

// Registers the twelve handlers under their own method names. The strings are not checked against
// the methods by the compiler, so rename both together.
void Harvesters::bind(Bindings& b) {
  b.add("addSourceHarvester", *this, &Harvesters::addSourceHarvester);
  b.add("deleteSourceHarvester", *this, &Harvesters::deleteSourceHarvester);
  b.add("getAssignedSourceHarvesters", *this, &Harvesters::getAssignedSourceHarvesters);
  b.add("getAvailableSourceHarvesters", *this, &Harvesters::getAvailableSourceHarvesters);
  b.add("addSourceForwarders", *this, &Harvesters::addSourceForwarders);
  b.add("deleteSourceForwarder", *this, &Harvesters::deleteSourceForwarder);
  b.add("getAssignedSourceForwarders", *this, &Harvesters::getAssignedSourceForwarders);
  b.add("getAvailableSourceForwarders", *this, &Harvesters::getAvailableSourceForwarders);
  b.add("getHarvesterMachines", *this, &Harvesters::getHarvesterMachines);
  b.add("getForwarderMachines", *this, &Harvesters::getForwarderMachines);
  b.add("getHarvesterMachineSources", *this, &Harvesters::getHarvesterMachineSources);
  b.add("getForwarderMachineSources", *this, &Harvesters::getForwarderMachineSources);
}

}  // namespace vd::api
