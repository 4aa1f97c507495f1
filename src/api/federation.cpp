// The federation exchange: peer endpoints for this server's federation
// details, its map data and the departments peers create here.

#include "api/federation.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "api/reply.hpp"
#include "app/federation.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

void Federation::createFederationDepartment(http::ResponseWriter& w, http::Request& r) {
  auto department = decodeBody<domain::Department>(w, r);
  if (!department) return;
  auto created = federation_.CreateFederationDepartment(*department);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Federation::testFederationRequest(http::ResponseWriter& w, http::Request&) {
  vdlog::plain::Println("testFederationRequest");
  writeEmpty(w);
}

void Federation::getFederationDetails(http::ResponseWriter& w, http::Request&) {
  auto company = federation_.GetFederationDetails();
  if (!company) return writeError(w, company.error());
  writeJSON(w, *company);
}

void Federation::getFederationMapData(http::ResponseWriter& w, http::Request& r) {
  auto since = sinceQuery(w, r);
  if (!since) return;
  auto data = federation_.BuildFederationMapData(*since);
  if (!data) return writeError(w, data.error());
  vdlog::plain::Printf("[federation] map/data request since=%d is_incremental=%t", *since, data->IsIncremental);
  writeJSON(w, *data);
}

void Federation::bind(Bindings& b) {
  b.add("createFederationDepartment", *this, &Federation::createFederationDepartment);
  b.add("testFederationRequest", *this, &Federation::testFederationRequest);
  b.add("getFederationDetails", *this, &Federation::getFederationDetails);
  b.add("getFederationMapData", *this, &Federation::getFederationMapData);
}

}  // namespace vd::api
