/*
 * Creates user accounts by two routes, environment variables at server start and flags of a
 * command. Each route checks its input, hashes the password and builds a record, then hands it to
 * insertUser, which completes the record, makes sure the email is free, and writes the row and a
 * picture. createUserFromEnv returns its own failures to the caller, while a database failure in
 * insertUser ends the process, so neither route needs a result from it.
 */
#include "cmd/user.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/accounts.hpp"
#include "cmd/commands.hpp"
#include "config/config.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/password_hash.hpp"

namespace vd::cmd {

namespace detail_user {

// getenv gives null for an unset variable, and building a string from null is undefined. Unset and
// empty become the same here, which the emptiness test in createUserFromEnv relies on.
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Best effort: errors stay in ec and are dropped, and an empty path, meaning an unset folder
// setting, is skipped.
void makePrivateFolder(const std::filesystem::path& p) {
  std::error_code ec;
  if (p.empty()) return;
  std::filesystem::create_directories(p, ec);
  // An existing folder leaves ec clear, so its mode is reset to 700 as well. Parent folders made
  // on the way are not changed.
  if (!ec)
    std::filesystem::permissions(p, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
}

}  // namespace detail_user

std::expected<void, std::string> createUserFromEnv(const config::ConfigStore& cfg, store::Store& st) {
  auto users = st.User->GetUsers();
  if (!users || !users->empty()) return {};

  domain::NewUser u;
  u.Name = detail_user::envValue("KORVEX_ADMIN_NAME");
  u.LastName = detail_user::envValue("KORVEX_ADMIN_LASTNAME");
  u.Username = detail_user::envValue("KORVEX_ADMIN_USERNAME");
  const std::string password = detail_user::envValue("KORVEX_ADMIN_PASSWORD");
  u.Email = detail_user::envValue("KORVEX_ADMIN_EMAIL");
  if (u.Name.empty() || u.LastName.empty() || u.Username.empty() || password.empty() || u.Email.empty())
    return std::unexpected(std::string("missing required environment variables"));

  auto hash = utils::HashPassword(password);
  if (!hash) return std::unexpected(hash.error());
  u.Role = "system_admin";
  u.Password = std::move(*hash);
  // Copied first because u is moved into insertUser before the log line needs the name.
  const std::string username = u.Username;
  insertUser(cfg, std::move(u));
  vdlog::Info("created new user %s", username);
  return {};
}

void insertUser(const config::ConfigStore& cfg, domain::NewUser user) {
  const auto settings = cfg.Get();
  if (settings->SqlSettings.DriverName.value_or("") != "mysql") return;
  auto pool = mysql::Pool::open(settings->SqlSettings.DataSource.value_or(""));
  if (!pool) {
    vdlog::Error("%s", pool.error().message);
    exitProcess(1);
  }
  user.ClockDisplay = "24h";
  user.Quota = "Unlimited";
  auto repo = sqlstore::NewUserRepository(*pool);
  // Addresses are kept in lower case and held by one user only, so that
  // sign-in finds exactly one account.
  user.Email = app::LowerEmail(user.Email);
  auto holder = repo->FindByEmail(user.Email);
  // A successful lookup with an empty ID means nobody holds the address. A failed lookup and a
  // found holder both stop here, with different messages.
  if (!holder || !holder->ID.empty()) {
    vdlog::Error("%s", holder ? std::string(app::kEmailTaken) : holder.error().message);
    exitProcess(1);
  }
  auto inserted = repo->InsertUser(user);
  if (!inserted) {
    vdlog::Error("%s", inserted.error().message);
    exitProcess(1);
  }
  // Done after the insert because the picture needs the new row's ID. An unset directory gives the
  // relative path "photos".
  const auto photos = std::filesystem::path(settings->FileSettings.Directory.value_or("")) / "photos";
  app::StoreInitialsPicture(*repo, photos.string(), inserted->ID, user.Name);
}

// A refused value ends with status 1, so that scripts see the refusal.
int createUser(const Flags& flags) {
  auto cfg = config::NewConfig();
  (void)store::migrateUp(*cfg);
  const auto settings = cfg->Get();
  detail_user::makePrivateFolder(std::filesystem::path(settings->FileSettings.Directory.value_or("")) / "photos");
  detail_user::makePrivateFolder(settings->FileSettings.BrandDir.value_or(""));

  auto refuse = [](const char* line) {
    vdlog::plain::Println(line);
    return 1;
  };
  if (flags.text("username").empty()) return refuse("Username required");
  if (flags.text("email").empty()) return refuse("Email required");
  if (flags.text("password").empty()) return refuse("Password required");
  // Hashing comes before the name and role checks, so a password the hash refuses is reported
  // ahead of a missing first name.
  auto hash = utils::HashPassword(flags.text("password"));
  if (!hash) {
    vdlog::plain::Println(hash.error());
    return 1;
  }
  if (flags.text("firstname").empty()) return refuse("Name required");
  if (flags.text("lastname").empty()) return refuse("Lastname required");
  if (flags.text("role").empty()) return refuse("Role required");

  domain::NewUser u;
  u.Username = flags.text("username");
  u.Email = flags.text("email");
  u.Password = std::move(*hash);
  u.Name = flags.text("firstname");
  u.LastName = flags.text("lastname");
  u.Role = flags.text("role");
  insertUser(*cfg, std::move(u));
  return 0;
}

}  // namespace vd::cmd
