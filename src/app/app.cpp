/*
 * Builds the whole server object and starts and stops its parts. NewApp is the way in: it makes
 * the logger, configuration and store, constructs App around them, gives it the HTTP server from
 * NewServer and finishes with InitFiles. The services inside App are given its stores and one
 * another, so App is made on the heap and stays at one address. NewApp neither listens nor starts
 * the nightly jobs: Start or StartTLS and InitJobs do that afterwards. A failure of the store, the
 * server setup or the file storage is logged and ends the process.
 */
#include "app/app.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/hub.hpp"
#include "config/services.hpp"
#include "interfaces/projects/projects.hpp"
#include "platform/http/router.hpp"
#include "platform/http/server.hpp"
#include "platform/httpclient/client.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/files.hpp"

namespace vd::app {

namespace {

// _Exit runs no destructors or exit handlers and need not flush stdio, so the flush comes first,
// or the log line naming the cause could be lost. A null argument flushes all open output streams.
[[noreturn]] void exitProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

Server::Server() = default;
Server::~Server() = default;
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;

namespace detail_app {

// Treats an unset, zero or negative setting alike as not given: nullopt, 0 and -5 yield the
// fallback, 20 yields 20. The sign test comes before the cast, which would turn -5 into a huge
// size.
std::size_t positiveOr(const std::optional<std::int64_t>& v, std::size_t fallback) {
  return v && *v > 0 ? static_cast<std::size_t>(*v) : fallback;
}

}  // namespace detail_app

// The router stands on the heap and the callbacks below keep its plain address. Moving the Server
// moves only the owning pointer, so that address stays good; replacing or freeing Router while
// HttpServer can still take requests would leave them dangling.
std::expected<Server, std::string> NewServer(const domain::ServerSettings& settings) {
  Server s;
  s.Router = std::make_unique<http::Router>();
  http::Router* router = s.Router.get();
  // Handlers block on MySQL, Redis, peers and password hashing; blocked
  // threads are cheap, and a wide pool keeps a burst of sign-ins (which queue
  // for the hashing slots) from starving every other request.
  http::ServerOptions options;
  options.worker_threads = 256;
  // Unless set, as many connections as the process can hold: its open files
  // raised as far as the system lets it, less those the websockets and the
  // rest of the process keep (the database and Redis, files, calls to other
  // servers from the handler threads), and its memory.
  constexpr std::size_t kOtherFiles = 1024;
  // Files set aside and not counted for connections. With MaxWebsockets 500 that is 500 + 1024 =
  // 1524.
  const std::size_t kept = detail_app::positiveOr(settings.MaxWebsockets, domain::kDefaultMaxWebsockets) + kOtherFiles;
  const std::size_t open_files = http::raiseOpenFileLimit();
  if (settings.MaxConnections && *settings.MaxConnections > 0) {
    options.max_connections = static_cast<std::size_t>(*settings.MaxConnections);
    vdlog::Info("connection limit: %s, set in the config file (ServerSettings.MaxConnections)",
                std::to_string(options.max_connections));
  } else {
    const auto memory = http::memoryBound(http::machineMemory());
    options.max_connections = http::connectionsFor(open_files, kept, memory.bytes);
    vdlog::Info("connection limit: %s, chosen %s", std::to_string(options.max_connections),
                http::connectionLimitReason(open_files, kept, memory));
  }
  options.max_connections_per_address =
      detail_app::positiveOr(settings.MaxConnectionsPerAddress, domain::kDefaultMaxConnectionsPerAddress);
  // At most one hour: a setting of 7200 is cut to 3600, while 0 or a negative one takes the
  // default.
  options.header_timeout = std::chrono::seconds(std::min<std::size_t>(
      detail_app::positiveOr(settings.HeaderTimeoutSeconds, domain::kDefaultHeaderTimeoutSeconds), 3600));
  // A body comes only once its route admitted its caller: a signed-in
  // caller's counts under its own share of the bodies' memory.
  options.caller_body_budget = detail_app::positiveOr(settings.MaxBodyMemoryMB, options.caller_body_budget >> 20) << 20;
  // Settings in MB become bytes by the shift of 20: 3 gives 3145728.
  options.body_budget_per_caller =
      detail_app::positiveOr(settings.MaxBodyMemoryPerUserMB, domain::kDefaultMaxBodyMemoryPerUserMB) << 20;
  // The router is asked when a request arrives, not now, so routes added after NewServer returns
  // are covered. The same goes for bodyLimit and nonBlocking below.
  options.body_check_for = [router](const http::Request& r) { return router->bodyCheck(r); };
  // The bodies without an account are small and count under their client
  // address, in a pool of their own that their connections cannot fill: no
  // number of addresses refuses a signed-in caller's body or another
  // address's sign-in.
  constexpr auto kLargestOpenBody = static_cast<std::size_t>(domain::kLargestOpenBodyBytes);
  // Room for one body of the largest open size per connection, so 1000 connections get 1000 such
  // bodies. Capping the count at SIZE_MAX / kLargestOpenBody first keeps the product from wrapping
  // round to a small budget.
  options.body_budget = std::min(options.max_connections, SIZE_MAX / kLargestOpenBody) * kLargestOpenBody;
  options.body_budget_per_address =
      detail_app::positiveOr(settings.MaxBodyMemoryPerAddressMB, domain::kDefaultMaxBodyMemoryPerAddressMB) << 20;
  options.body_limit_for = [router](const http::Request& r) { return router->bodyLimit(r); };
  std::vector<std::string> unread;
  options.trusted_proxies =
      http::TrustedProxies::parse(settings.TrustedProxies.value_or(std::vector<std::string>{}), &unread);
  for (const auto& entry : unread)
    vdlog::Error("ServerSettings.TrustedProxies: \"%s\" is neither an address nor a CIDR block; left out", entry);
  options.non_blocking = [router](const http::Request& r) { return router->nonBlocking(r); };
  // Files, the index page and the router's own answers are served on the I/O
  // threads, so they get a share of the cores.
  options.io_threads = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 8);
  // Tests make a request fail inside the server through this path.
  const char* throw_at = std::getenv("VD_TEST_THROW_PATH");
  // getenv gives null for an unset variable, and a std::string must not be made from null. The
  // empty text then means that no path throws.
  std::string throw_path = throw_at ? throw_at : "";
  // A handler that waits for an outside service gives its running place to
  // a waiting request meanwhile.
  httpclient::setBeforeWaiting(&http::leaveRunningHandlers);
  // Made last, as it takes the finished options. Nothing listens yet: that begins with
  // Server::Start or App::StartTLS. The lambda copies throw_path, because the local ends with this
  // function.
  s.HttpServer = std::make_unique<http::Server>(
      [router, throw_path](http::ResponseWriter& w, http::Request& r) {
        if (!throw_path.empty() && r.path() == throw_path) throw std::runtime_error("test failure");
        router->serve(w, r);
      },
      options);
  return s;
}

std::expected<void, std::string> Server::Start(const std::string& address) {
  if (auto r = HttpServer->listen(address); !r) return r;
  HttpServer->start();
  return {};
}

std::expected<void, std::string> Server::Shutdown() { return HttpServer->shutdown(std::chrono::milliseconds(200)); }

std::expected<void, std::string> App::StartTLS(const std::string& address, const std::string& cert_file,
                                               const std::string& key_file) {
  if (auto r = Server.HttpServer->listen(address, http::TlsFiles{cert_file, key_file}); !r) return r;
  Server.HttpServer->start();
  return {};
}

// Each job entry turns a service's result into what the job loop takes: nullopt for success,
// otherwise the error text. The lambdas keep a pointer to this App, so it must not be moved or
// destroyed while they can run.
void App::fillNightlyJobs() {
  Jobs.AutoRefreshKpdcToken = [this]() -> std::optional<std::string> {
    if (auto renewed = kpdc.AutoRefreshKpdcToken(); !renewed) return renewed.error();
    return std::nullopt;
  };
  Jobs.SyncAllCarsWithKPDCBulk = [this]() -> std::optional<std::string> {
    if (auto synced = kpdc_car_sync.SyncAllCarsWithKPDCBulk(); !synced) return synced.error();
    return std::nullopt;
  };
  Jobs.AutoCloseOldRoutes = [this]() -> std::optional<std::string> {
    if (auto closed = route_closing.AutoCloseOldRoutes(); !closed) return closed.error();
    return std::nullopt;
  };
  // Each night runs in one server process of those on the database.
  Jobs.Claim = [this](std::string_view jobs, TimePoint night) -> std::expected<std::shared_ptr<void>, std::string> {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(night.time_since_epoch()).count();
    auto turn = Store.Locks->ClaimNightlyJob(jobs, seconds);
    if (!turn) return std::unexpected(turn.error().message);
    return std::move(*turn);
  };
}

std::expected<void, std::string> App::InitJobs() {
  // Jobs must be filled before the thread starts, since the loop reads it from then on. For the
  // same reason InitJobs is to be called once: a second call would rewrite Jobs under the running
  // loop.
  fillNightlyJobs();
  // The thread uses this App's Jobs and Logger. Destroying or replacing a jthread requests the
  // stop and then joins, so the loop has to heed the token, or destruction would hang.
  jobs_thread_ = std::jthread([this](std::stop_token stop) {
    SystemJobClock clock;
    runJobLoop(clock, Jobs, Logger, stop);
  });
  return {};
}

// Some services get one another: delivery gets route_patch and route_patch gets delivery.
// Whichever is built first receives the other unbuilt, so a constructor may store what it is given
// but must not call it. Members are built in the order the class declares them, not in the order
// of this list, so Store and ConfigStore must be declared before the services whose arguments
// dereference them. Logger, Services, NotificationHub and FileCache get their contents only after
// this constructor, from NewApp and InitFiles.
App::App(std::unique_ptr<config::ConfigStore> config, store::Store store)
    : ConfigStore(std::move(config)),
      Store(std::move(store)),
      settings(*Store.Settings, *Store.Federation, *Store.Clients, *Store.Locks, *ConfigStore),
      auth(*Store.Auth, *Store.User, *Store.Administration, *ConfigStore, NotificationHub),
      access(auth, *Store.Administration, *Store.User, *Store.Federation),
      federation_pull(*Store.Federation, *Store.Administration, *ConfigStore),
      departments(*Store.Departments, *Store.Administration, settings, federation_pull),
      accounts(*Store.User, *Store.PasswordReset, *Store.Settings, *ConfigStore, auth, Logger),
      roles(*Store.Administration, *Store.Departments, *Store.Federation, *Store.Clients, *Store.ClientData,
            *Store.Locks, *Store.User, settings, access, auth, accounts),
      files(*Store.Notifications, *Store.Federation, *Store.Destinations, *Store.Sources, *ConfigStore, settings,
            access, auth, federation_pull, NotificationHub, FileCache),
      signatures(*Store.Administration, *ConfigStore, files, FileCache),
      federation(*Store.Federation, *Store.Settings, *Store.Departments, *Store.Destinations, *Store.Sources,
                 *Store.Routes, *Store.Products, *Store.Administration, *Store.ClientData, *Store.Clients, settings,
                 *ConfigStore),
      federation_servers(*Store.Administration, *Store.Federation, federation_pull),
      federation_peer_numbers(*Store.Settings, *Store.Departments, *Store.Clients, *Store.Administration, *Store.Routes,
                              federation, waybill_numbers),
      peer_client_exports(*Store.Federation, *Store.Settings, *Store.Sources, *Store.Contracts, *Store.Departments,
                          *Store.Administration, *Store.Destinations, *Store.Clients, federation_pull),
      map_pull(*Store.Federation, federation_pull),
      fuel_prices(*Store.Routes),
      rates(*Store.Administration),
      transporter_contracts(*Store.Contracts, *Store.Administration),
      products(*Store.Products),
      classifiers(*Store.Administration, *Store.Sources),
      consumer_contracts(*Store.Contracts, *Store.Federation, *Store.Destinations, *Store.Products, settings),
      clients(*Store.Clients, *Store.Administration, settings, federation),
      certificates(*Store.Administration, *Store.Clients, settings),
      fleet(*Store.ClientData, settings, kpdc),
      sources(*Store.Sources, *Store.Departments, *Store.Administration, *Store.Federation, settings, federation),
      logyards(*Store.Sources, *Store.Products, *Store.Locks, sources),
      harvesters(*Store.Sources, *Store.ClientData, auth),
      harvests(*Store.Sources, *Store.Products, *Store.Federation, *Store.Locks, sources),
      eudr(*Store.Sources, *Store.Destinations),
      destinations(*Store.Destinations, *Store.Departments, *Store.Contracts, *Store.Federation, *Store.Clients,
                   *Store.Administration, settings, sources, clients, federation_pull),
      assortments(*Store.Sources, *Store.Contracts, *Store.Products, *Store.Destinations, *Store.Federation, sources,
                  harvests, federation_pull),
      warehouses(*Store.Destinations, *Store.Products, *Store.Routes, *Store.Sources, *Store.Settings,
                 *Store.Administration, *Store.Clients, federation_pull),
      permits(*Store.Sources, *ConfigStore, files, warehouses, FileCache),
      balance_tables(*Store.Sources, *Store.Departments, *Store.Destinations, *Store.Clients, *Store.Federation,
                     *Store.Routes, settings, warehouses, map_pull),
      kpdc(*Store.Administration, *ConfigStore, Services, maps),
      kpdc_car_sync(*Store.Administration, *Store.ClientData, kpdc, settings),
      papinet(*Store.Settings, *Store.Federation, *Store.Administration, *Store.Destinations, *Store.Clients,
              *Store.Sources, *Store.Products, *Store.Routes, kpdc, federation_pull),
      delivery(*Store.Routes, *Store.Administration, *Store.ClientData, *Store.Sources, *Store.Destinations,
               *Store.Clients, kpdc, papinet, route_patch, driver_views, accounts, invoice_snapshots, waybill_pdf),
      route_patch(*Store.Routes, *Store.Administration, settings, papinet, delivery, routes),
      driver_views(*Store.Routes, *Store.Federation, *Store.Clients, *Store.Settings, *Store.Administration,
                   *Store.Destinations, *Store.Sources, route_patch, papinet, routes),
      routes(*Store.Routes, *Store.Federation, *Store.Administration, *Store.Departments, *Store.Sources,
             *Store.Destinations, settings, destinations),
      route_closing(*Store.Routes),
      maps(*Store.Sources, *Store.Destinations, *Store.Federation, *Store.Departments, *Store.Routes, *ConfigStore,
           Services, settings, map_pull, destinations),
      waybill_numbers(*Store.Departments, *Store.Administration, *Store.Routes, *Store.Federation, settings,
                      federation_pull, route_patch),
      invoice_snapshots(*Store.Routes, *Store.Destinations, *Store.Administration, *Store.Settings, *Store.Clients,
                        *Store.ClientData, *Store.User, *Store.Sources, *Store.Federation, route_patch),
      waybill_pdf(*Store.Administration, *Store.Destinations, *Store.Routes, settings, kpdc),
      feedback_edit(*Store.Routes, *Store.Settings, *Store.Federation, *Store.Administration, settings, federation_pull,
                    invoice_snapshots),
      reports_invoice_cost(*Store.Federation, *Store.Departments, *Store.Sources, *Store.Routes, *Store.Destinations,
                           *Store.Administration, *Store.Clients, *Store.User, settings, map_pull),
      reports_source(*Store.Sources, *Store.Routes, *Store.Departments, settings, sources, reports_invoice_cost),
      measuring_tickets(*Store.Routes, *Store.Locks, *Store.Administration, *Store.Departments, *Store.Destinations,
                        *Store.Sources, Services, settings, kpdc) {}

App::~App() = default;

// Fills what the constructor left empty. NewApp calls it before handing out the App, so no request
// is served without the hub and the file cache.
void App::InitFiles() {
  NotificationHub = newHub();
  if (auto nodes = files.LoadFileStorageObjects(); !nodes) {
    Logger.Error("%s", nodes.error());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  Projects = projects::NewProjects(&Store);
  FileCache = sqlstore::NewFileCacheRepository(Store.db);
}

// The order matters: the global logger is set first, so that the steps after it, such as NewServer
// with its vdlog calls, have one to log to.
std::unique_ptr<App> NewApp() {
  vdlog::Logger logger = vdlog::NewLogger();
  vdlog::InitGlobalLogger(logger);

  auto config = config::NewConfig();
  auto services = config::LoadServices();

  auto st = store::NewNewStore(*config->Get());
  if (!st) {
    logger.Error("%s", st.error().message);
    exitProcess(1);
  }
  // App takes over config and the store here; the local config is null afterwards, which is why
  // the settings below are read through a->ConfigStore. The logger is assigned after construction,
  // and accounts still sees it because it holds a reference to the App's Logger member.
  auto a = std::make_unique<App>(std::move(config), std::move(*st));
  a->Logger = std::move(logger);
  a->Services = std::move(services);

  auto server = NewServer(a->ConfigStore->Get()->ServerSettings);
  if (!server) {
    a->Logger.Error("%s", server.error());
    exitProcess(1);
  }
  a->Server = std::move(*server);
  a->InitFiles();
  return a;
}

}  // namespace vd::app
