#pragma once

// Creating users outside the API: the first administrator at start-up and the
// `user create` command.

#include <expected>
#include <string>

#include "domain/user.hpp"
#include "store/store.hpp"

namespace vd::config {
class ConfigStore;
}

namespace vd::cmd {

// With an empty user table, creates a "system_admin" from the variables
// KORVEX_ADMIN_NAME, _LASTNAME, _USERNAME, _PASSWORD and _EMAIL and logs
// "created new user <username>". A table that cannot be read or holds users:
// nothing happens. Errors: "missing required environment variables", a
// hashing failure.
std::expected<void, std::string> createUserFromEnv(const config::ConfigStore& cfg, store::Store& st);

// Inserts the user over a pool of its own (only with the "mysql" driver),
// with the clock display "24h" and the quota "Unlimited". A pool that cannot
// be opened or a failed insert is logged and ends the process with status 1.
void insertUser(const config::ConfigStore& cfg, domain::NewUser user);

}  // namespace vd::cmd
