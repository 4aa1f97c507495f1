// Which assortments a client may deliver: from a logyard to a destination,
// and into a warehouse destination. Both pull the peers' assortments data
// first when partners' data is involved.

#include "api/assortments.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "app/assortments.hpp"
#include "domain/assortments.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

void Assortments::getDestinationClientAssortment(http::ResponseWriter& w, http::Request& r) {
  const auto& permission =
      permissionBySource(r.query("source"), kRouteAndFeedbackPages, domain::PermissionViewDestinationClients);
  if (!permitted(access_, w, r, permission)) return;
  auto body = decodeBody<domain::AssortmentLogyard>(w, r);
  if (!body) return;
  auto assortment =
      assortments_.GetDestinationClientAssortment(body->Logyard, r.pathValue("id"), r.pathValue("client"));
  if (!assortment) return writeError(w, assortment.error());
  writeJSON(w, *assortment);
}

void Assortments::getWarehouseDestinationClientAssortment(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewDestinationClients)) return;
  auto attributes = assortments_.GetWarehouseDestinationClientAssortment(r.pathValue("id"), r.pathValue("client"));
  if (!attributes) return writeError(w, attributes.error());
  writeJSON(w, *attributes);
}

void Assortments::bind(Bindings& b) {
  b.add("getDestinationClientAssortment", *this, &Assortments::getDestinationClientAssortment);
  b.add("getWarehouseDestinationClientAssortment", *this, &Assortments::getWarehouseDestinationClientAssortment);
}

}  // namespace vd::api
