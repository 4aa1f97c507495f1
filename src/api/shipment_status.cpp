// The ShipmentStatus endpoint of a cargo.

#include <string>

#include "api/papinet.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "api/papinet_replies.hpp"
#include "app/papinet.hpp"
#include "domain/permissions.hpp"
#include "platform/http/request.hpp"
#include "platform/json/fields.hpp"

namespace vd::api {

namespace detail_shipment_status {

// The body of the call. All three members are plain strings, and this layer does not check them
// for being empty or for holding a known status.
struct Request {
  std::string Destination;
  std::string Route_cargo_id;
  std::string Status;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("Destination", &Request::Destination),
                               json::field("Route_cargo_id", &Request::Route_cargo_id),
                               json::field("Status", &Request::Status)};
  }
};

}  // namespace detail_shipment_status

namespace dss = detail_shipment_status;

// Permission to update routes is required, and it is checked before the body is read, so a refused
// caller learns nothing about the body's validity.
void Papinet::createShipmentStatus(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionUpdateRoutes)) return;
  auto body = decodeBody<dss::Request>(w, r);
  if (!body) return;
  // The arguments go in the order status, destination, cargo id, which differs from the order of
  // the record; all are strings, so a swap may still compile.
  if (auto sent = papinet_.SendShipmentStatus(body->Status, body->Destination, body->Route_cargo_id); !sent)
    return writeAnswers(w, sent.error());
  writeEmpty(w);
}

void Papinet::bind(Bindings& b) { b.add("createShipmentStatus", *this, &Papinet::createShipmentStatus); }

}  // namespace vd::api
