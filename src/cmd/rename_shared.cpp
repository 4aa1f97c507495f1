#include "app/app.hpp"
#include "cmd/commands.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::cmd {

// federation rename-shared: refreshes the federation name on this server's
// own shared rows after the company was renamed.
int renameShared(const Flags&) {
  auto a = app::NewApp();
  if (auto done = a->files.RefreshSharedFederationName(); !done) {
    vdlog::Error("%s", done.error());
    exitProcess(1);
  }
  vdlog::plain::Printf("shared federation name refreshed");
  return 0;
}

}  // namespace vd::cmd
