#pragma once

// The HTTP handler object: every handler and middleware is a method of `API`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/reply.hpp"
#include "api/route_table.hpp"
#include "app/federation_pull.hpp"
#include "app/cargo_origin.hpp"
#include "domain/departments.hpp"
#include "domain/papinet.hpp"
#include "domain/warehouses.hpp"
#include "domain/waybill_numbers.hpp"
#include "platform/http/handler.hpp"

namespace vd::app {
class App;
enum class KpdcCall;
}
namespace vd::http {
class Router;
}
namespace vd::domain {
struct RouteCargo;
struct FeedbackRoute;
}  // namespace vd::domain

namespace vd::api {

// The routers that later steps need, one per group.
struct Routes {
  http::Router* Root = nullptr;
  http::Router* APIRoot = nullptr;
  http::Router* PluginRouter = nullptr;
  http::Router* Users = nullptr;
  http::Router* Notifications = nullptr;
  http::Router* Settings = nullptr;
  http::Router* Auth = nullptr;
  http::Router* WebSocket = nullptr;  // never set
  http::Router* Plugins = nullptr;
  http::Router* Federation = nullptr;
  http::Router* Fendo = nullptr;
  http::Router* Public = nullptr;
};

class API;
using HandlerMethod = void (API::*)(http::ResponseWriter&, http::Request&);

class API {
 public:
  explicit API(app::App& a) : app(a) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  app::App& app;
  Routes BaseRoutes;

  // Middleware.
  http::Handler RequireSession(http::Handler next);
  http::Handler RequireFederationToken(http::Handler next);

  // Frame handlers.
  void notImplemented(http::ResponseWriter& w, http::Request& r);
  void serveIndexPage(http::ResponseWriter& w, http::Request& r);

  // Handlers by area.
#include "api/handlers_auth.inc"
#include "api/handlers_access.inc"
#include "api/handlers_accounts.inc"
#include "api/handlers_settings.inc"
#include "api/handlers_departments.inc"
#include "api/handlers_roles.inc"
#include "api/handlers_files.inc"
#include "api/handlers_federation.inc"
#include "api/handlers_clients.inc"
#include "api/handlers_products.inc"
#include "api/handlers_consumer_contracts.inc"
#include "api/handlers_rates.inc"
#include "api/handlers_transporter_contracts.inc"
#include "api/handlers_fuel_prices.inc"
#include "api/handlers_certificates.inc"
#include "api/handlers_fleet.inc"
#include "api/handlers_classifiers.inc"
#include "api/handlers_signatures.inc"
#include "api/handlers_sources.inc"
#include "api/handlers_logyards.inc"
#include "api/handlers_kpdc.inc"
#include "api/handlers_permits.inc"
#include "api/handlers_harvesters.inc"
#include "api/handlers_harvests.inc"
#include "api/handlers_federation_pull.inc"
#include "api/handlers_destinations.inc"
#include "api/handlers_routes.inc"
#include "api/handlers_eudr.inc"
#include "api/handlers_assortments.inc"
#include "api/handlers_warehouses.inc"
#include "api/handlers_invoice_snapshots.inc"
#include "api/handlers_waybill_numbers.inc"
#include "api/handlers_route_closing.inc"
#include "api/handlers_federation_servers.inc"
#include "api/handlers_feedback_edit.inc"
#include "api/handlers_waybill_pdf.inc"
#include "api/handlers_peer_client_exports.inc"
#include "api/handlers_maps.inc"
#include "api/handlers_route_patch.inc"
#include "api/handlers_measuring_tickets.inc"
#include "api/handlers_federation_peer_numbers.inc"
#include "api/handlers_driver_views.inc"
#include "api/handlers_reports_invoice_cost.inc"
#include "api/handlers_reports_source.inc"
#include "api/handlers_balance_tables.inc"
#include "api/handlers_papinet.inc"
#include "api/handlers_delivery.inc"

  // Registration of the route table.
  void initAuth();
  void initNotifications();
  void initSettings();
  void initUsers();
  void initFederation();
  void initFendo();
  void initPublic();

 private:
  void registerGroup(RouteGroup group, http::Router& router);
  http::Handler bind(std::string_view handler_name);
};

// The handlers built so far, by the name the route table gives them. A row
// whose handler is not here answers 501 "not implemented".
using BindingMap = std::map<std::string_view, HandlerMethod>;
const BindingMap& handlerBindings();

// Each area adds the handlers it has built (api/<area>.cpp).
void addAuthBindings(BindingMap& m);
void addAccessBindings(BindingMap& m);
void addAccountsBindings(BindingMap& m);
void addSettingsBindings(BindingMap& m);
void addDepartmentsBindings(BindingMap& m);
void addRolesBindings(BindingMap& m);
void addFilesBindings(BindingMap& m);
void addFederationBindings(BindingMap& m);
void addClientsBindings(BindingMap& m);
void addProductsBindings(BindingMap& m);
void addConsumerContractsBindings(BindingMap& m);
void addRatesBindings(BindingMap& m);
void addTransporterContractsBindings(BindingMap& m);
void addFuelPricesBindings(BindingMap& m);
void addCertificatesBindings(BindingMap& m);
void addFleetBindings(BindingMap& m);
void addClassifiersBindings(BindingMap& m);
void addSignaturesBindings(BindingMap& m);
void addSourcesBindings(BindingMap& m);
void addLogyardsBindings(BindingMap& m);
void addKpdcBindings(BindingMap& m);
void addPermitsBindings(BindingMap& m);
void addHarvestersBindings(BindingMap& m);
void addHarvestsBindings(BindingMap& m);
void addDestinationsBindings(BindingMap& m);
void addRoutesBindings(BindingMap& m);
void addEudrBindings(BindingMap& m);
void addAssortmentsBindings(BindingMap& m);
void addWarehousesBindings(BindingMap& m);
void addInvoiceSnapshotsBindings(BindingMap& m);
void addWaybillNumbersBindings(BindingMap& m);
void addFederationPeerNumbersBindings(BindingMap& m);
void addFederationFeedbackBindings(BindingMap& m);
void addPapinetBindings(BindingMap& m);
void addRouteClosingBindings(BindingMap& m);
void addFederationServersBindings(BindingMap& m);
void addFeedbackEditBindings(BindingMap& m);
void addWaybillPdfBindings(BindingMap& m);
void addPeerClientExportsBindings(BindingMap& m);
void addMapsBindings(BindingMap& m);
void addRoutePatchBindings(BindingMap& m);
void addMeasuringTicketsBindings(BindingMap& m);
void addDriverViewsBindings(BindingMap& m);
void addReportsInvoiceCostBindings(BindingMap& m);
void addReportsSourceBindings(BindingMap& m);
void addBalanceTablesBindings(BindingMap& m);
void addDeliveryBindings(BindingMap& m);


// Builds the router tree on the server's router and registers every route.
// The returned object lives as long as the server.
std::unique_ptr<API> InitAPI(app::App& a);

}  // namespace vd::api
