// Every write of a volume, amount, distance, price or counter refuses a value
// that no later read can carry, before anything is stored, with the
// handler's usual bad-request answer.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/consumer_contracts.hpp"
#include "api/driver_views.hpp"
#include "api/eudr.hpp"
#include "api/feedback_edit.hpp"
#include "api/fuel_prices.hpp"
#include "api/harvests.hpp"
#include "api/logyards.hpp"
#include "api/rates.hpp"
#include "api/route_patch.hpp"
#include "api/routes.hpp"
#include "api/warehouses.hpp"
#include "api/waybill_numbers.hpp"
#include "support/handlers.hpp"

namespace integration_bounds {

namespace {

using namespace vd::testing::handlers;
namespace api = vd::api;

// Sends one unacceptable number to each of a series of write handlers and expects a 400, the
// handler's own error text and this message in the log. Each Case holds a label, a call made by
// the helper below, a body and the expected answer. The test runs the cases one by one with the
// output streams captured, because the answer alone doesn't tell which check refused the request.
// The text must match what the handlers log, or every case fails.
constexpr const char* kRefusal = "a number of the request is not finite or beyond its bound";

// The default answer fits all cases but the measured volume, whose handler words its refusal
// differently.
struct Case {
  const char* what;
  std::function<Reply(const std::string& body)> call;
  std::string body;
  const char* answer = "Bad request\n";
};

using PathValues = std::vector<std::pair<std::string, std::string>>;

// Turns handlers of different classes into one callable type, so that a single table can list
// them. The lambda copies the handler, target and path values, as it outlives this call. The admin
// caller is made anew on each invocation, and full rights keep a 403 from hiding the refusal of
// the number.
template <class Method>
std::function<Reply(const std::string&)> to(Method handler, const char* target, PathValues values = {}) {
  return [=](const std::string& body) { return call(handler, "POST", target, admin(), body, values); };
}

TEST(Bounds, WritesRefuseNumbersNoReadCanCarry) {
  const std::string line = R"({"specification_id":"s","amount":1,"amount_loaded":-1,"amount_accepted":-1,"price":1})";
  // The first line is sound and only the second is out of bounds, so a check that stops after the
  // first line of a cargo fails here.
  const std::string cargo = R"({"route_cargo":[{"route_cargo_assortments":[)" + line +
                            ","
                            R"({"specification_id":"s2","amount":2e305}]}]})";
  // 1e300 and 2e305 are finite doubles, well under the limit of about 1.8e308, so a test for
  // infinity alone would accept them; the bound has to refuse them. Some cases use a negative
  // value for the lower side, or text such as abc where the handler takes its number as a string.
  // In the felling forecast and the warehouse invoice the bad entry comes second, after a valid
  // one. The test stores no rows for ids like x or s, so the refusal must not depend on finding
  // them.
  const Case cases[] = {
      {"route creation", to(&api::Routes::createRoute, "/api/fendo/routes/create"), cargo},
      {"route draft", to(&api::Routes::createRouteDraft, "/api/fendo/routes/draft"), R"({"distance_loaded":1e300})"},
      {"route patch", to(&api::RoutePatch::patchRoute, "/api/fendo/routes/patch"), R"({"id":"x","fuel_price":1e300})"},
      {"invoice-only route", to(&api::DriverViews::createRouteFeedbackInvoice, "/api/fendo/x"),
       R"({"price_change":-1e300})"},
      {"driver's route update", to(&api::DriverViews::updateDriverRoute, "/api/fendo/x"),
       R"({"ID":"x","IdlingMinutes":1e300})"},
      {"loaded volume", to(&api::DriverViews::updateLoaded, "/api/fendo/x"), R"({"ID":"x","Amount":1e300})"},
      {"feedback", to(&api::FeedbackEdit::updateRouteFeedback, "/api/fendo/x"),
       R"({"route_cargo_assortments":[{"amount_accepted":1e300}]})"},
      {"route price correction", to(&api::FeedbackEdit::updateRoutePrice, "/api/fendo/x"),
       R"({"id":"x","price":1e300})"},
      {"measured volume", to(&api::FeedbackEdit::patchFeedback, "/api/fendo/x"), R"({"amount":1e300})",
       "Invalid request payload\n"},
      {"rate creation", to(&api::Rates::createRate, "/api/fendo/rates/create"), R"({"name":"R","hourly_rate":1e308})"},
      {"rate update", to(&api::Rates::updateRate, "/api/fendo/rates/x/update"),
       R"({"id":"x","rate_type":"ladder","steps":[{"km_to":1e300,"coefficient":1}]})"},
      {"fuel price", to(&api::FuelPrices::addFuelPrice, "/api/fendo/x"), R"({"price":1e300})"},
      {"contract line",
       to(&api::ConsumerContracts::createConsumerContractDetails, "/api/fendo/x", {{"id", "c"}, {"cid", "k"}}),
       R"({"specification_id":"a","destination_id":"d","amount":2e305,"price":1})"},
      {"contract line update", to(&api::ConsumerContracts::updateConsumerContractDetails, "/api/fendo/x"),
       R"({"id":"l","contract_id":"k","amount":1,"price":1e300})"},
      {"forward", to(&api::Logyards::addSourceForward, "/api/fendo/x", {{"id", "s"}, {"logyard_id", "l"}}),
       R"({"Specification":"s","Amount":2e305})"},
      {"harvest", to(&api::Harvests::addSourceHarvests, "/api/fendo/x", {{"id", "s"}}),
       R"({"Specification":"s","Amount":-2e305})"},
      {"harvest update", to(&api::Harvests::updateSourceHarvests, "/api/fendo/x", {{"id", "s"}}),
       R"({"id":"h","source_id":"s","amount":1e300})"},
      {"felling forecast", to(&api::Harvests::upsertSourceFellingForecast, "/api/fendo/x", {{"id", "s"}}),
       R"([{"species":"P","m3":1},{"species":"E","m3":1e300}])"},
      {"warehouse invoice", to(&api::Warehouses::createWarehouseInvoice, "/api/fendo/warehouse/invoice/create"),
       R"({"warehouse_id":"w","client_id":"c","attributes":[{"attribute_id":"a","amount":"12,5"},)"
       R"({"attribute_id":"a","amount":"abc"}]})"},
      {"warehouse invoice line", to(&api::Warehouses::addWarehouseAssortmentData, "/api/fendo/x"),
       R"({"warehouse_invoice_id":"i","attribute_id":"a","amount":"1","price":"1e300"})"},
      {"source EUDR code", to(&api::Eudr::createSourceEudrCodes, "/api/fendo/x", {{"id", "s"}}),
       R"({"eudr_nr":"E","eudr_amount":1e300})"},
      {"source EUDR code update", to(&api::Eudr::updateSourceEudrCodes, "/api/fendo/x", {{"id", "s"}}),
       R"({"id":"e","eudr_nr":"E","eudr_amount":-1e300})"},
      {"waybill series", to(&api::WaybillNumbers::updateInvoiceNumberingSettings, "/api/fendo/x"),
       R"({"id":"x","prefix":"ABC - ","number_start":"0001","number_end":"1000","current_number":"abc"})"},
  };
  for (const Case& c : cases) {
    // Names the case in each failure below, which would otherwise point at the same few lines for
    // all of them.
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const Reply r = c.call(c.body);
    // Both streams are read, so the check does not depend on which one the logger writes to.
    // Reading also ends the capture, which has to happen before the expectations, so that their
    // failure messages reach the real output, and before the next pass, since only one capture per
    // stream may be active.
    const std::string log = ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.body, c.answer);
    // A body that failed for another reason, say a missing field, could also end in a 400 with the
    // same text; the logged message shows that the number was the cause.
    EXPECT_NE(log.find(kRefusal), std::string::npos) << log;
  }
}

}  // namespace

}  // namespace integration_bounds
