#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "api/api.hpp"
#include "app/app.hpp"
#include "cmd/commands.hpp"
#include "cmd/user.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/store.hpp"

namespace vd::cmd {

namespace {

int g_signal_pipe[2] = {-1, -1};

extern "C" void onStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
}

// SIGINT and SIGTERM both ask for a graceful stop: service managers stop
// processes with SIGTERM, and requests in flight get their grace period.
void watchStopSignals(app::App& a) {
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) {
    vdlog::plain::Printf("failed to watch for signals: %s", std::strerror(errno));
    exitProcess(1);
  }
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  std::thread([&a] {
    char byte = 0;
    while (::read(g_signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    vdlog::Info("request for server to shutdown");
    if (auto r = a.Server.Shutdown(); !r) {
      vdlog::Error("server shutdown returned an error: %v\n", r.error());
      exitProcess(1);
    }
    exitProcess(0);
  }).detach();
}

}  // namespace

int startServer(const Flags& flags) {
  // Answers of a few hundred kilobytes (user lists, reports) are built in
  // blocks the allocator would by default map and unmap for each request, or
  // hand back to the system from the top of the heap once freed; the next
  // request then faults the same pages in again. Blocks up to 2 MB come from
  // the heap, and up to 8 MB of free space stays at its top. Measured on the
  // user list: 0.8x the CPU per request, peak memory about the same.
  ::mallopt(M_MMAP_THRESHOLD, 2 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
  auto a = app::NewApp();
  (void)store::migrateUp(*a->ConfigStore);
  if (auto created = createUserFromEnv(*a->ConfigStore, a->Store); !created)
    vdlog::Error("failed to create user from env: %s", created.error());

  std::string port = flags.text("port");
  if (port.empty()) port = a->Config()->ServerSettings.Port.value_or("");
  const std::string address = ":" + port;
  const std::string& cert = flags.text("cert");
  const std::string& key = flags.text("key");

  auto api = api::InitAPI(*a);
  (void)a->InitJobs();
  watchStopSignals(*a);

  a->Logger.Info("Server listening on port %s", address);
  const bool tls = !cert.empty() && !key.empty();
  auto served = tls ? a->StartTLS(address, cert, key) : a->Server.Start(address);
  if (!served) {
    vdlog::plain::Printf(tls ? "Failed to start tls server %s" : "failed to start server %s", served.error());
    exitProcess(1);
  }
  // Serving ended by a shutdown: the signal watcher ends the process.
  for (;;) ::pause();
}

}  // namespace vd::cmd
