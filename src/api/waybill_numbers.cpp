// The waybill number of one cargo, the departments' series and the
// company-wide settings: listings (with the peers') and edits.

#include <string>
#include <string_view>

#include "api/waybill_numbers.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "app/waybill_numbers.hpp"
#include "domain/permissions.hpp"
#include "domain/waybill_numbers.hpp"

namespace vd::api {

// Asks for the permission to update routes, unlike the handlers below, which ask for the invoice
// numbering permissions: the view one for reads and the update one for edits.
void WaybillNumbers::generateInvoiceNumber(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionUpdateRoutes)) return;
  auto body = decodeBody<domain::GenerateInvoiceNumberRequest>(w, r);
  if (!body) return;
  auto number = waybill_numbers_.GenerateInvoiceNumber(*body);
  // The service's error goes to the client as it is, status included, so the choice between
  // refusal and failure is made in the service and not here.
  if (!number) return writeError(w, number.error());
  writeJSON(w, *number);
}

// ---- Series and settings

void WaybillNumbers::getInvoiceSettings(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewInvoiceNumbering)) return;
  auto settings = waybill_numbers_.GetInvoiceSettings();
  if (!settings) return writeError(w, settings.error());
  writeJSON(w, *settings);
}

void WaybillNumbers::getInvoiceNumbering(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewInvoiceNumbering)) return;
  // The service hands over the whole listing or one error, so the client never gets some of the
  // rows followed by an error.
  auto rows = waybill_numbers_.GetInvoiceNumbering();
  if (!rows) return writeError(w, rows.error());
  writeJSON(w, *rows);
}

void WaybillNumbers::getInvoiceNumberingBySourceID(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewInvoiceNumbering)) return;
  // One series is picked by two path values of the same type. Their order, "id" and then
  // "clientType", is not checked by the compiler.
  auto series = waybill_numbers_.GetInvoiceNumberingBySourceID(r.pathValue("id"), r.pathValue("clientType"));
  if (!series) return writeError(w, series.error());
  writeJSON(w, *series);
}

void WaybillNumbers::updateInvoiceSettings(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionUpdateInvoiceNumbering)) return;
  auto body = decodeBody<domain::InvoiceSettings>(w, r);
  if (!body) return;
  // Success carries no value, so only the error case is looked at. The return keeps the "null"
  // below from being written after an error.
  if (auto done = waybill_numbers_.UpdateInvoiceSettings(*body); !done) return writeError(w, done.error());
  // Answers the JSON literal null, so a client that parses every answer as JSON still gets a valid
  // document although there is nothing to return.
  writeJsonText(w, std::string_view("null"));
}

void WaybillNumbers::updateInvoiceNumberingSettings(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionUpdateInvoiceNumbering)) return;
  auto body = decodeBoundedBody<domain::InvoiceNumbering>(w, r);
  if (!body) return;
  if (auto done = waybill_numbers_.UpdateInvoiceNumberingSettings(*body); !done) return writeError(w, done.error());
  writeJsonText(w, std::string_view("null"));
}

// Registers each handler under the name of its operation. The name is text and separate from the
// member pointer beside it, so a mismatched pair would still compile and send one operation to
// another's handler.
void WaybillNumbers::bind(Bindings& b) {
  b.add("generateInvoiceNumber", *this, &WaybillNumbers::generateInvoiceNumber);
  b.add("getInvoiceSettings", *this, &WaybillNumbers::getInvoiceSettings);
  b.add("getInvoiceNumbering", *this, &WaybillNumbers::getInvoiceNumbering);
  b.add("getInvoiceNumberingBySourceID", *this, &WaybillNumbers::getInvoiceNumberingBySourceID);
  b.add("updateInvoiceSettings", *this, &WaybillNumbers::updateInvoiceSettings);
  b.add("updateInvoiceNumberingSettings", *this, &WaybillNumbers::updateInvoiceNumberingSettings);
}

}  // namespace vd::api
