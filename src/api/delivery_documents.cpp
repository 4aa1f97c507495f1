// The endpoint of a cargo's DeliveryInstruction and DeliveryMessages.

#include <string>

#include "api/delivery.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "api/papinet_replies.hpp"
#include "app/delivery.hpp"
#include "domain/permissions.hpp"
#include "platform/http/request.hpp"
#include "platform/json/fields.hpp"

namespace vd::api {

namespace detail_delivery_documents {

// The body of the document endpoint; keys match without regard to case.
struct Request {
  std::string Invoice_nr;
  std::string Route_Cargo_id;
  std::string Status;

  // Ties the JSON keys to the members; a member without an entry here would keep its empty
  // default.
  static constexpr auto fields() {
    return vd::json::FieldList{json::field("Invoice_nr", &Request::Invoice_nr),
                               json::field("Route_Cargo_id", &Request::Route_Cargo_id),
                               json::field("Status", &Request::Status)};
  }
};

}  // namespace detail_delivery_documents

namespace ddd = detail_delivery_documents;

// The permission is checked before the body is read, so a caller without it is refused whatever
// was sent.
void Delivery::createDeliveryInstruction(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionUpdateRoutes)) return;
  auto body = decodeBody<ddd::Request>(w, r);
  if (!body) return;
  // The arguments do not follow the field order of Request, and all three are strings, so a swap
  // would compile unnoticed. A failure is written by writeAnswers, not writeError.
  if (auto sent = delivery_.CreateDeliveryDocuments(body->Status, body->Invoice_nr, body->Route_Cargo_id); !sent)
    return writeAnswers(w, sent.error());
  writeEmpty(w);
}

void Delivery::bind(Bindings& b) { b.add("createDeliveryInstruction", *this, &Delivery::createDeliveryInstruction); }

}  // namespace vd::api
