// The waybill PDF download and the KPDC supply addresses of a destination.

#include <optional>
#include <utility>
#include <vector>

#include "api/waybill_pdf.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "api/json_stream.hpp"
#include "app/waybill_pdf.hpp"
#include "domain/permissions.hpp"
#include "platform/http/files.hpp"

namespace vd::api {

namespace detail_waybill_pdf_api {

// The permission of the supply addresses by the screen that asks; the two
// destination screens are spelt as the front end sends them.
constexpr SourcePermission kSupplyAddressesBySource[] = {
    {"forestry", &domain::PermissionViewForestry},
    {"customers", &domain::PermissionViewCustomers},
    {"suppliers", &domain::PermissionViewSuppliers},
    {"transporters", &domain::PermissionViewTransporters},
    {"destiantion-edit", &domain::PermissionViewDestination},
    {"destiantion-create", &domain::PermissionViewDestination},
};

// Shared by both good outcomes of getAllKpdcSupplyAddresses. The optional keeps "no destination
// given" apart from a destination with an empty list. The content type is set first, because
// headers go out ahead of the body.
void writeJsonAnswer(http::ResponseWriter& w, const std::optional<std::vector<json::Value>>& addresses) {
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, addresses);
}

}  // namespace detail_waybill_pdf_api

void WaybillPdf::getWayBill(http::ResponseWriter& w, http::Request& r) {
  const std::string_view id = r.pathValue("id");
  auto pdf = waybill_pdf_.FetchWaybillPdf(id);
  // Errors leave before the PDF headers are set, so an error answer is not labelled as a PDF
  // attachment.
  if (!pdf) return writeError(w, pdf.error());
  w.headers().set("Content-Type", "application/pdf");
  w.headers().set("Content-Disposition", "attachment; filename=\"waybill_" + std::string(id) + ".pdf\"");
  // Hands the fetched PDF over to the sender together with the spool folder, its disk and the
  // caller's key. The result is moved from, so it must not be read after this line.
  http::sendSpooled(w, r, std::move(*pdf), {waybill_pdf_.SpoolFolder(), waybill_pdf_.SpoolDisk(), callerOwner(r).key});
}

void WaybillPdf::getAllKpdcSupplyAddresses(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_waybill_pdf_api;
  // The table ties the asking screen to a permission, for example "suppliers" to
  // PermissionViewSuppliers. PermissionViewProducts is passed apart from the table and belongs to
  // none of its rows.
  if (!permittedBySource(access_, w, r, "getAllKpdcSupplyAddresses", d::kSupplyAddressesBySource,
                         domain::PermissionViewProducts)) {
    return;
  }
  const std::string_view destination = r.query("destination_id");
  // An empty destination_id is a normal answer without addresses, not an error, and the service is
  // not called. The check follows the permission, so a refused caller does not get this answer.
  if (destination.empty()) return d::writeJsonAnswer(w, std::nullopt);
  auto addresses = waybill_pdf_.GetAllKpdcSupplyAddresses(destination);
  if (!addresses) return writeError(w, addresses.error());
  d::writeJsonAnswer(w, *addresses);
}

void WaybillPdf::bind(Bindings& b) {
  b.add("getWayBill", *this, &WaybillPdf::getWayBill);
  b.add("getAllKpdcSupplyAddresses", *this, &WaybillPdf::getAllKpdcSupplyAddresses);
}

}  // namespace vd::api
