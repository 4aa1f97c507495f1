#pragma once

// The application object: one per process, holding everything that lives as
// long as the process. The operations live in one class per area, which `App`
// owns and wires over the store, the configuration and the shared services.

#include <chrono>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "app/access.hpp"
#include "app/accounts.hpp"
#include "app/assortments.hpp"
#include "app/auth.hpp"
#include "app/balance_tables.hpp"
#include "app/certificates.hpp"
#include "app/classifiers.hpp"
#include "app/clients.hpp"
#include "app/consumer_contracts.hpp"
#include "app/delivery.hpp"
#include "app/departments.hpp"
#include "app/destinations.hpp"
#include "app/driver_views.hpp"
#include "app/eudr.hpp"
#include "app/federation.hpp"
#include "app/federation_peer_numbers.hpp"
#include "app/federation_pull.hpp"
#include "app/federation_servers.hpp"
#include "app/feedback_edit.hpp"
#include "app/files.hpp"
#include "app/fleet.hpp"
#include "app/fuel_prices.hpp"
#include "app/harvesters.hpp"
#include "app/harvests.hpp"
#include "app/invoice_snapshots.hpp"
#include "app/jobs.hpp"
#include "app/kpdc.hpp"
#include "app/kpdc_car_sync.hpp"
#include "app/logyards.hpp"
#include "app/map_pull.hpp"
#include "app/maps.hpp"
#include "app/measuring_tickets.hpp"
#include "app/papinet.hpp"
#include "app/peer_client_exports.hpp"
#include "app/permits.hpp"
#include "app/products.hpp"
#include "app/rates.hpp"
#include "app/reports_invoice_cost.hpp"
#include "app/reports_source.hpp"
#include "app/roles.hpp"
#include "app/route_closing.hpp"
#include "app/route_patch.hpp"
#include "app/routes.hpp"
#include "app/settings.hpp"
#include "app/signatures.hpp"
#include "app/sources.hpp"
#include "app/transporter_contracts.hpp"
#include "app/warehouses.hpp"
#include "app/waybill_numbers.hpp"
#include "app/waybill_pdf.hpp"
#include "config/config.hpp"
#include "domain/services.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/file_cache_store.hpp"
#include "store/store.hpp"

namespace vd::projects {
struct Projects;
}
namespace vd::http {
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

class Hub;

class App {
 public:
  // The application over its configuration and store; the areas' operations
  // are wired at once, the server, the hubs and the jobs later (NewApp).
  App(std::unique_ptr<config::ConfigStore> config, store::Store store);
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

  // The notification hub (its task runs from start-up; made by InitFiles).
  std::shared_ptr<Hub> NotificationHub;
  // The idle project hub.
  std::shared_ptr<projects::Projects> Projects;
  // The file_cache rows (the metadata of uploaded documents).
  std::shared_ptr<store::FileCacheStore> FileCache;

  // Makes the storage nodes (a bad node is logged and ends the process with
  // status 1), both hubs and the file_cache repository. Part of NewApp.
  void InitFiles();

  // Operations by area, each over the stores and services it uses.
  Settings settings;
  Auth auth;
  Access access;
  FederationPull federation_pull;
  Departments departments;
  Accounts accounts;
  Roles roles;
  Files files;
  Signatures signatures;
  Federation federation;
  FederationServers federation_servers;
  FederationPeerNumbers federation_peer_numbers;
  PeerClientExports peer_client_exports;
  MapPull map_pull;
  FuelPrices fuel_prices;
  Rates rates;
  TransporterContracts transporter_contracts;
  Products products;
  Classifiers classifiers;
  ConsumerContracts consumer_contracts;
  Clients clients;
  Certificates certificates;
  Fleet fleet;
  Sources sources;
  Logyards logyards;
  Harvesters harvesters;
  Harvests harvests;
  Eudr eudr;
  Destinations destinations;
  Assortments assortments;
  Warehouses warehouses;
  Permits permits;
  BalanceTables balance_tables;
  Kpdc kpdc;
  KpdcCarSync kpdc_car_sync;
  Papinet papinet;
  Delivery delivery;
  RoutePatch route_patch;
  DriverViews driver_views;
  Routes routes;
  RouteClosing route_closing;
  Maps maps;
  WaybillNumbers waybill_numbers;
  InvoiceSnapshots invoice_snapshots;
  WaybillPdf waybill_pdf;
  FeedbackEdit feedback_edit;
  ReportsInvoiceCost reports_invoice_cost;
  ReportsSource reports_source;
  MeasuringTickets measuring_tickets;

 private:
  std::jthread jobs_thread_;
};

// Builds the application object in its fixed order; failures end the process.
std::unique_ptr<App> NewApp();

}  // namespace vd::app
