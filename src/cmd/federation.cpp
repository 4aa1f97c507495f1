/*
 * Prepares a server from the command line and links it to partner servers: it runs the store's
 * migrations, creates the folders, issues this server's access token and records a partner with
 * its token. Installing and creating a token share one path that makes, stores and prints the
 * token, so an installation ends by showing one. Failures in that path, in opening the store or in
 * adding a partner are logged and end the process with status 1, so the code after each check can
 * rely on a value.
 */
#include <filesystem>
#include <string>

#include "cmd/commands.hpp"
#include "config/config.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/store.hpp"
#include "utils/token.hpp"

namespace vd::cmd {

namespace {

namespace fs = std::filesystem;

store::Store assembleStore() {
  auto cfg = config::NewConfig();
  auto st = store::NewNewStore(*cfg->Get());
  if (!st) {
    vdlog::Error("%s", st.error().message);
    exitProcess(1);
  }
  return std::move(*st);
}

// Makes a token, stores it as this server's federation access token and shows
// it once. `intro` is the first line's format.
int createAccessToken(const char* intro) {
  auto token = utils::NewToken();
  if (!token) {
    vdlog::Error("%s", token.error());
    exitProcess(1);
  }
  auto st = assembleStore();
  auto stored = st.Federation->CreateAccessToken("", *token);
  if (!stored) {
    vdlog::Error("%s", stored.error().message);
    exitProcess(1);
  }
  // `intro` is used as the format itself, so it must hold exactly one placeholder for the token.
  vdlog::plain::Printf(intro, stored->Token);
  vdlog::plain::Printf("please save this token in a safe place, you will need it to register your server");
  return 0;
}

void makeFolder(const fs::path& p, fs::perms mode) {
  std::error_code ec;
  // A folder that already exists keeps its permissions, so repeating the installation does not
  // reset them. For a new path, only the last folder gets `mode`.
  if (fs::exists(p, ec)) return;
  fs::create_directories(p, ec);
  if (!ec) fs::permissions(p, mode, fs::perm_options::replace, ec);
}

}  // namespace

int installApp(const Flags&) {
  auto cfg = config::NewConfig();
  (void)store::migrateUp(*cfg);
  auto settings = cfg->Get();
  const fs::path dir = settings->FileSettings.Directory.value_or("");
  const fs::path brand = settings->FileSettings.BrandDir.value_or("");
  makeFolder(dir / "photos", fs::perms::owner_all);
  makeFolder(brand, fs::perms::owner_all);
  // The document folders take the process's file-creation mask.
  for (const char* sub : {"permits", "licenses", "signatures", "documents"}) {
    std::error_code ec;
    fs::create_directories(dir / sub, ec);
  }
  return createAccessToken("your server access token: %s\n");
}

int createToken(const Flags&) { return createAccessToken("your server acces token: %s\n"); }

int addServer(const Flags& flags) {
  auto st = assembleStore();
  auto server = st.Federation->CreateServer(flags.text("server"), flags.text("token"));
  if (!server) {
    vdlog::Error("%s", server.error().message);
    exitProcess(1);
  }
  vdlog::plain::Printf("server %s added\n", server->ServerAddress);
  return 0;
}

}  // namespace vd::cmd
