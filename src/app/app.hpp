#pragma once

// The application object: one per process, holding everything that lives as
// long as the process. Every application operation is a method of `App`.

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

#include "app/app_error.hpp"
#include "app/federation_pull.hpp"
#include "app/files_types.hpp"
#include "app/jobs.hpp"
#include "app/kpdc_client.hpp"
#include "app/map_pull.hpp"
#include "app/report_lookups.hpp"
#include "config/config.hpp"
#include "domain/route_price.hpp"
#include "domain/route_waypoints.hpp"
#include "domain/federation_map.hpp"
#include "domain/services.hpp"
#include "domain/assortments.hpp"
#include "domain/warehouses.hpp"
#include "domain/kpdc.hpp"
#include "domain/kpdc_car_sync.hpp"
#include "domain/peer_client_exports.hpp"
#include "domain/maps.hpp"
#include "domain/measuring_tickets.hpp"
#include "domain/driver_views.hpp"
#include "domain/balance_tables.hpp"
#include "domain/eudr_report.hpp"
#include "platform/httpclient/client.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/store.hpp"
#include "utils/calls_per_minute.hpp"
#include "utils/in_flight.hpp"

namespace vd::http {
class Request;
class ResponseWriter;
class Router;
class Server;
}  // namespace vd::http

namespace vd::app {

// The HTTP side: router, server, static files, the plug-in manager (never
// made) and the notification hub (not built yet).
struct Server {
  std::unique_ptr<http::Router> Router;
  std::unique_ptr<http::Server> HttpServer;
  std::string FileServerRoot = "./frontend/dist";

  Server();
  ~Server();
  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;

  // Serves plain HTTP on the address until shut down.
  std::expected<void, std::string> Start(const std::string& address);
  // Stops accepting and waits at most 200 ms for requests in progress.
  std::expected<void, std::string> Shutdown();
};

// The HTTP side, with the connection and body-memory limits of the settings.
std::expected<Server, std::string> NewServer(const domain::ServerSettings& settings);

class App {
 public:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  app::Server Server;
  vdlog::Logger Logger;
  std::unique_ptr<config::ConfigStore> ConfigStore;
  store::Store Store;

  // Serves HTTPS on the address with the certificate and key files.
  std::expected<void, std::string> StartTLS(const std::string& address, const std::string& cert_file,
                                            const std::string& key_file);

  // Starts the nightly job task.
  std::expected<void, std::string> InitJobs();
  NightlyJobs Jobs;
  // Sets the jobs of the night that are built (InitJobs calls it first).
  void fillNightlyJobs();

  std::shared_ptr<const domain::ServerConfig> Config() const { return ConfigStore->Get(); }

  // The outside services' addresses of config/services.json, read at start.
  domain::ServicesConfig Services;

  // Operations by area.
#include "app/ops_auth.inc"
#include "app/ops_access.inc"
#include "app/ops_accounts.inc"
#include "app/ops_settings.inc"
#include "app/ops_departments.inc"
#include "app/ops_roles.inc"
#include "app/ops_files.inc"
#include "app/ops_federation.inc"
#include "app/ops_clients.inc"
#include "app/ops_products.inc"
#include "app/ops_consumer_contracts.inc"
#include "app/ops_rates.inc"
#include "app/ops_transporter_contracts.inc"
#include "app/ops_fuel_prices.inc"
#include "app/ops_certificates.inc"
#include "app/ops_kpdc.inc"
#include "app/ops_fleet.inc"
#include "app/ops_classifiers.inc"
#include "app/ops_signatures.inc"
#include "app/ops_sources.inc"
#include "app/ops_logyards.inc"
#include "app/ops_permits.inc"
#include "app/ops_harvesters.inc"
#include "app/ops_harvests.inc"
#include "app/ops_destinations.inc"
#include "app/ops_routes.inc"
#include "app/ops_eudr.inc"
#include "app/ops_assortments.inc"
#include "app/ops_warehouses.inc"
#include "app/ops_invoice_snapshots.inc"
#include "app/ops_route_closing.inc"
#include "app/ops_federation_servers.inc"
#include "app/ops_feedback_edit.inc"
#include "app/ops_kpdc_car_sync.inc"
#include "app/ops_waybill_pdf.inc"
#include "app/ops_peer_client_exports.inc"
#include "app/ops_federation_pull.inc"
#include "app/ops_maps.inc"
#include "app/ops_map_pull.inc"
#include "app/ops_route_patch.inc"
#include "app/ops_measuring_tickets.inc"
#include "app/ops_waybill_numbers.inc"
#include "app/ops_federation_peer_numbers.inc"
#include "app/ops_driver_views.inc"
#include "app/ops_reports_invoice_cost.inc"
#include "app/ops_reports_source.inc"
#include "app/ops_balance_tables.inc"

 private:
  std::jthread jobs_thread_;
};

// Builds the application object in its fixed order; failures end the process.
std::unique_ptr<App> NewApp();

}  // namespace vd::app
