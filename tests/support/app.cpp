/*
 * Builds an application object for tests and hands out references to its inner parts, so that a
 * test needs no definition of the class. makeApp gives the caller an owning AppPtr, and the other
 * functions take the application by reference; what they return is part of that object and must
 * not outlive it. operations finds an area by its type in the tuple of member pointers, and the
 * explicit instantiations below it give the linker the bodies that tests call.
 */
#include "support/app.hpp"

#include <filesystem>
#include <stop_token>
#include <tuple>
#include <utility>

#include "app/app.hpp"

namespace vd::testing {

namespace {

// The areas whose operations tests call directly; a test that reaches
// another area adds it here and to the list below.
constexpr std::tuple kTestedAreas{
    &vd::app::App::access,
    &vd::app::App::assortments,
    &vd::app::App::auth,
    &vd::app::App::delivery,
    &vd::app::App::departments,
    &vd::app::App::destinations,
    &vd::app::App::driver_views,
    &vd::app::App::eudr,
    &vd::app::App::federation,
    &vd::app::App::federation_pull,
    &vd::app::App::files,
    &vd::app::App::harvests,
    &vd::app::App::invoice_snapshots,
    &vd::app::App::kpdc,
    &vd::app::App::kpdc_car_sync,
    &vd::app::App::map_pull,
    &vd::app::App::measuring_tickets,
    &vd::app::App::peer_client_exports,
    &vd::app::App::reports_invoice_cost,
    &vd::app::App::reports_source,
    &vd::app::App::roles,
    &vd::app::App::routes,
    &vd::app::App::settings,
    &vd::app::App::sources,
    &vd::app::App::warehouses,
    &vd::app::App::waybill_pdf,
};

}  // namespace

// Defined here because App is complete in this file; where it is only forward-declared, deleting
// one would not run its destructor.
void AppDeleter::operator()(vd::app::App* app) const { delete app; }

AppPtr makeApp(vd::store::Store store, std::unique_ptr<vd::config::ConfigStore> config) {
  // A null `config` is replaced here, so the application always gets a ConfigStore object and
  // configOf can dereference it.
  if (!config)
    config = std::make_unique<vd::config::ConfigStore>(std::filesystem::temp_directory_path() / "vd-unused-config.json",
                                                       vd::domain::ServerConfig{});
  // std::make_unique would return a pointer with the default deleter, which is not an AppPtr,
  // hence the plain new.
  return AppPtr(new vd::app::App(std::move(config), std::move(store)));
}

// std::get by type compiles only if the member-pointer type occurs exactly once in the tuple. With
// Area = Files it looks for `Files App::*`, finds &App::files and returns app.files.
template <class Area>
Area& operations(vd::app::App& app) {
  return app.*std::get<Area vd::app::App::*>(kTestedAreas);
}

// The template body is visible in this file alone, so a call from a test links only if its area is
// instantiated here. A new area needs both a tuple entry and a line in this list.
template vd::app::Access& operations(vd::app::App&);
template vd::app::Assortments& operations(vd::app::App&);
template vd::app::Auth& operations(vd::app::App&);
template vd::app::Delivery& operations(vd::app::App&);
template vd::app::Departments& operations(vd::app::App&);
template vd::app::Destinations& operations(vd::app::App&);
template vd::app::DriverViews& operations(vd::app::App&);
template vd::app::Eudr& operations(vd::app::App&);
template vd::app::Federation& operations(vd::app::App&);
template vd::app::FederationPull& operations(vd::app::App&);
template vd::app::Files& operations(vd::app::App&);
template vd::app::Harvests& operations(vd::app::App&);
template vd::app::InvoiceSnapshots& operations(vd::app::App&);
template vd::app::Kpdc& operations(vd::app::App&);
template vd::app::KpdcCarSync& operations(vd::app::App&);
template vd::app::MapPull& operations(vd::app::App&);
template vd::app::MeasuringTickets& operations(vd::app::App&);
template vd::app::PeerClientExports& operations(vd::app::App&);
template vd::app::ReportsInvoiceCost& operations(vd::app::App&);
template vd::app::ReportsSource& operations(vd::app::App&);
template vd::app::Roles& operations(vd::app::App&);
template vd::app::Routes& operations(vd::app::App&);
template vd::app::Settings& operations(vd::app::App&);
template vd::app::Sources& operations(vd::app::App&);
template vd::app::Warehouses& operations(vd::app::App&);
template vd::app::WaybillPdf& operations(vd::app::App&);

vd::store::Store& storeOf(vd::app::App& app) { return app.Store; }
vd::config::ConfigStore& configOf(vd::app::App& app) { return *app.ConfigStore; }
vd::domain::ServicesConfig& servicesOf(vd::app::App& app) { return app.Services; }
// Replaces the cache the application held before; ownership is shared with whoever else keeps the
// pointer.
void setFileCache(vd::app::App& app, std::shared_ptr<vd::store::FileCacheStore> cache) {
  app.FileCache = std::move(cache);
}

void runNightlyJobs(vd::app::App& app, vd::app::JobClock& clock) {
  // The jobs must be filled first, as the loop is handed app.Jobs. A default-constructed
  // stop_token never reports a stop, so the loop cannot be ended through it.
  app.fillNightlyJobs();
  vd::app::runJobLoop(clock, app.Jobs, app.Logger, std::stop_token());
}

}  // namespace vd::testing
