#include "app/app.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <stdexcept>

#include "config/services.hpp"
#include "platform/http/router.hpp"
#include "platform/http/server.hpp"
#include "platform/httpclient/client.hpp"

namespace vd::app {

namespace {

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

std::size_t positiveOr(const std::optional<std::int64_t>& v, std::size_t fallback) {
  return v && *v > 0 ? static_cast<std::size_t>(*v) : fallback;
}

}  // namespace detail_app

std::expected<Server, std::string> NewServer(const domain::ServerSettings& settings) {
  Server s;
  s.Router = std::make_unique<http::Router>();
  http::Router* router = s.Router.get();
  // Handlers block on MySQL, Redis, peers and password hashing; blocked
  // threads are cheap, and a wide pool keeps a burst of sign-ins (which queue
  // for the hashing slots) from starving every other request.
  http::ServerOptions options;
  options.worker_threads = 256;
  options.max_connections = detail_app::positiveOr(settings.MaxConnections, domain::kDefaultMaxConnections);
  options.max_connections_per_address =
      detail_app::positiveOr(settings.MaxConnectionsPerAddress, domain::kDefaultMaxConnectionsPerAddress);
  options.header_timeout = std::chrono::seconds(
      std::min<std::size_t>(detail_app::positiveOr(settings.HeaderTimeoutSeconds, domain::kDefaultHeaderTimeoutSeconds),
                            3600));
  options.body_budget = detail_app::positiveOr(settings.MaxBodyMemoryMB, options.body_budget >> 20) << 20;
  options.body_limit_for = [router](const http::Request& r) { return router->bodyLimit(r); };
  options.non_blocking = [router](const http::Request& r) { return router->nonBlocking(r); };
  // Files, the index page and the router's own answers are served on the I/O
  // threads, so they get a share of the cores.
  options.io_threads = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 8);
  // Tests make a request fail inside the server through this path.
  const char* throw_at = std::getenv("VD_TEST_THROW_PATH");
  std::string throw_path = throw_at ? throw_at : "";
  // A handler that waits for an outside service gives its running place to
  // a waiting request meanwhile.
  httpclient::setBeforeWaiting(&http::leaveRunningHandlers);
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

void App::fillNightlyJobs() {
  Jobs.AutoRefreshKpdcToken = [this]() -> std::optional<std::string> {
    if (auto renewed = AutoRefreshKpdcToken(); !renewed) return renewed.error();
    return std::nullopt;
  };
  Jobs.SyncAllCarsWithKPDCBulk = [this]() -> std::optional<std::string> {
    if (auto synced = SyncAllCarsWithKPDCBulk(); !synced) return synced.error();
    return std::nullopt;
  };
  Jobs.AutoCloseOldRoutes = [this]() -> std::optional<std::string> {
    if (auto closed = AutoCloseOldRoutes(); !closed) return closed.error();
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
  fillNightlyJobs();
  jobs_thread_ = std::jthread([this](std::stop_token stop) {
    SystemJobClock clock;
    runJobLoop(clock, Jobs, Logger, stop);
  });
  return {};
}

App::~App() = default;

std::unique_ptr<App> NewApp() {
  auto a = std::make_unique<App>();
  a->Logger = vdlog::NewLogger();
  vdlog::InitGlobalLogger(a->Logger);

  a->ConfigStore = config::NewConfig();
  a->Services = config::LoadServices();

  auto st = store::NewNewStore(*a->ConfigStore->Get());
  if (!st) {
    a->Logger.Error("%s", st.error().message);
    exitProcess(1);
  }
  a->Store = std::move(*st);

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
