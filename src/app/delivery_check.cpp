// The check before a papiNet DeliveryInstruction is built for a cargo: every
// line must have its loaded amount.

#include "app/waybill_pdf.hpp"
#include "platform/text/format.hpp"
#include "store/route_store.hpp"

namespace vd::app {

std::expected<void, std::string> WaybillPdf::ValidateCargoAssortmentsForDelivery(std::string_view cargoID) {
  auto lines = routes_.GetRouteCargoAssortmentFeedbackByID(cargoID);
  if (!lines) return std::unexpected(lines.error().message);
  for (const domain::FeedbackAssortment& line : *lines) {
    if (line.AmountLoaded == -1) {
      return std::unexpected(text::format("sortiments %s nav ielādēts (amount_loaded = -1)", line.ID));
    }
  }
  return {};
}

}  // namespace vd::app
