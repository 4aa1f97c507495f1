// User administration, the password policy and the reset links.

#include "app/accounts.hpp"

#include <chrono>
#include <cstdio>
#include <map>

#include "app/auth.hpp"
#include "config/config.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/password_reset_store.hpp"
#include "store/settings_store.hpp"

namespace vd::app {

namespace detail_accounts {

// Wall-clock time in whole Unix seconds. It has to be the system clock, since the result is
// compared with a time kept in the reset store; a steady clock counts from a point of its own and
// would not match.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A refusal as the standard log shows it: "&{message status}".
std::string describe(const AppError& e) { return "&{" + e.message + " " + std::to_string(e.status) + "}"; }

}  // namespace detail_accounts

// Keeps references and copies nothing, so the stores, the configuration, Auth and the logger must
// outlive this object.
Accounts::Accounts(store::UserStore& users, store::PasswordResetStore& password_resets, store::SettingsStore& settings,
                   config::ConfigStore& config, Auth& auth, const vdlog::Logger& logger)
    : users_(users),
      password_resets_(password_resets),
      settings_(settings),
      config_(config),
      auth_(auth),
      logger_(logger) {}

// --- User administration -------------------------------------------------------------

std::expected<std::vector<domain::User>, AppError> Accounts::GetUsers() {
  auto users = users_.GetUsers();
  if (!users) {
    vdlog::Error("%v", users.error());
    return std::unexpected(AppError{"Not found", 404});
  }
  return std::move(*users);
}

namespace detail_accounts {

// An address held by another user; the database's unique key answers a
// holder that appeared after the check the same way.
AppError emailTaken() { return AppError{std::string(kEmailTaken), 409}; }

// Refuses an address that a user other than `own_id` holds.
std::expected<void, AppError> checkEmailFree(store::UserStore& users, const std::string& email,
                                             std::string_view own_id) {
  // A store failure is refused as well: with the holder unknown, the address is not treated as
  // free.
  auto holder = users.FindByEmail(email);
  if (!holder) {
    vdlog::Error("%v", holder.error());
    return std::unexpected(AppError{"Not found", 404});
  }
  // FindByEmail answers an address without a holder with a user whose ID is empty, so that counts
  // as free. With own_id "7", a holder "7" passes and a holder "9" gets 409; with own_id "" any
  // holder is refused.
  if (!holder->ID.empty() && holder->ID != own_id) return std::unexpected(emailTaken());
  return {};
}

}  // namespace detail_accounts

// Works in two halves. Up to InsertUser nothing is stored, so a refusal changes nothing in the
// database; after it the user exists, and a failure to make or store the link returns an error
// without removing the row. The input is taken by value because its address, role and password are
// rewritten before it is stored.
std::expected<domain::User, AppError> Accounts::CreateUser(domain::NewUser input, const HashingKey& creator) {
  if (input.Email.empty()) return std::unexpected(AppError{"Email is required", 411});
  input.Email = LowerEmail(input.Email);
  // Overwrites whatever role the input carried, so a caller cannot pick one here; another role can
  // be given later through EditUser.
  input.Role = kSystemUserRole;

  // The random text serves only to be hashed: it is neither returned nor logged, and the user sets
  // a password of their own through the mailed link.
  auto password = NewLinkText();
  if (!password) {
    vdlog::Error("%s", password.error());
    return std::unexpected(AppError{"Error", 500});
  }
  auto hash = auth_.HashNewPassword(*password, creator);
  if (!hash) {
    vdlog::Error("%s", hash.error().message);
    // Only 503 passes through unchanged, so that the caller can tell a shortage of hashing places
    // from a failure; any other status becomes 500 "Error".
    return std::unexpected(hash.error().status == 503 ? hash.error() : AppError{"Error", 500});
  }
  input.Password = std::move(*hash);

  // These checks follow the hashing, so a request that lacks a username and finds no hashing place
  // is answered 503, not 411. Moving them up would change the order of errors that the header lays
  // down.
  if (input.Username.empty()) return std::unexpected(AppError{"Username is required", 411});
  if (input.Name.empty()) return std::unexpected(AppError{"Name is required", 411});
  if (input.LastName.empty()) return std::unexpected(AppError{"LastName is required", 411});
  if (auto free = detail_accounts::checkEmailFree(users_, input.Email, ""); !free) {
    return std::unexpected(free.error());
  }

  auto user = users_.InsertUser(input);
  if (!user) {
    vdlog::Error("%v", user.error());
    // Two requests with the same address can both pass checkEmailFree; the later insert then fails
    // on the unique key and is answered with the same 409.
    if (user.error().isDuplicateEntry()) return std::unexpected(detail_accounts::emailTaken());
    return std::unexpected(AppError{"Failed to create user", 404});
  }

  CreatePhoto(user->ID, input.Name);

  auto link = NewLinkText();
  if (!link) {
    vdlog::Error("%s", link.error());
    return std::unexpected(AppError{"Error", 500});
  }
  // Only the digest goes to the store, while the plain text goes to the mail task. The digest has
  // to be taken here, before the text is moved away.
  if (auto stored = password_resets_.Create(user->ID, HashSha256(*link)); !stored) {
    vdlog::Error("%v", stored.error());
    return std::unexpected(AppError{"Failed to add User", 404});
  }
  // The task gets its own copy of the user, because the line below moves the user out to the
  // caller.
  StartMailTask(&Accounts::SendFinishRegistrationEmail, std::move(*link), *user);
  return std::move(*user);
}

std::expected<std::optional<domain::User>, AppError> Accounts::EditUser(const domain::UserPatch& patch) {
  if (patch.Email.empty()) return std::unexpected(AppError{"Email is required", 411});
  if (patch.Role.empty()) return std::unexpected(AppError{"Role is required", 411});
  if (patch.Name.empty()) return std::unexpected(AppError{"Name is required", 411});
  if (patch.LastName.empty()) return std::unexpected(AppError{"Last name is required", 411});

  domain::UserPatch stored = patch;
  stored.Email = LowerEmail(patch.Email);
  // Passing the patch's own ID lets a user keep their address: only a different holder is a
  // conflict.
  if (auto free = detail_accounts::checkEmailFree(users_, stored.Email, patch.ID); !free) {
    return std::unexpected(free.error());
  }
  if (auto r = users_.EditUser(stored); !r) {
    vdlog::Error("%v", r.error());
    if (r.error().isDuplicateEntry()) return std::unexpected(detail_accounts::emailTaken());
    return std::unexpected(AppError{"Not found", 404});
  }
  auto user = users_.FindUserByID(patch.ID);
  if (!user) {
    vdlog::Error("%v", user.error());
    return std::unexpected(AppError{"Not found", 404});
  }
  return std::move(*user);
}

std::expected<domain::User, AppError> Accounts::DeactivateUser(std::string_view id) {
  auto user = users_.FindUserByID(id);
  if (!user) {
    vdlog::Error("%v", user.error());
    return std::unexpected(AppError{"Not found", 404});
  }
  // The outer expected tells of a failed read, the inner optional of an absent user; both must be
  // tested before the user's fields are used.
  if (!*user) return std::unexpected(AppError{"Not found", 404});
  // Hands the store the deactivation time just read and takes back the one it stored; putting that
  // into the user at hand spares a second read.
  auto stored = users_.DeactivateUser(id, (*user)->DeactivatedAt);
  if (!stored) {
    vdlog::Error("%v", stored.error());
    return std::unexpected(AppError{"Not found", 500});
  }
  (*user)->DeactivatedAt = *stored;
  return std::move(**user);
}

std::expected<void, AppError> Accounts::UpdateTimezone(std::string_view automatic_timezone,
                                                       std::string_view manual_timezone,
                                                       std::string_view use_automatic_timezone,
                                                       std::string_view clock_display, const domain::User& user) {
  // All three values are texts, so the flag is encoded as a string such as "true", not as a JSON
  // boolean.
  const std::map<std::string, std::string> zone{
      {"automaticTimezone", std::string(automatic_timezone)},
      {"manualTimezone", std::string(manual_timezone)},
      {"useAutomaticTimezone", std::string(use_automatic_timezone)},
  };
  auto text = json::encode(zone);
  if (!text) {
    vdlog::Error("failed to encode the time zone");
    return std::unexpected(AppError{"Failed to update timezone", 400});
  }
  if (auto r = users_.UpdateTimezone(user.ID, *text); !r) {
    vdlog::Error("%v", r.error());
    return std::unexpected(AppError{"Failed to update timezone", 400});
  }
  const std::vector<domain::Preference> clock{
      {user.ID, std::string(domain::kCategoryDisplaySettings), "clock_display", std::string(clock_display)}};
  if (auto r = settings_.UpdatePreferences(clock); !r) {
    vdlog::Error("%v", r.error());
    return std::unexpected(AppError{"Failed to update clock settings", 400});
  }
  return {};
}

std::expected<bool, AppError> Accounts::UpdateName(std::string_view id, std::string_view name,
                                                   std::string_view lastname) {
  if (name.empty()) {
    logger_.Info("Name is required");
    return std::unexpected(AppError{"Name is required", 411});
  }
  if (lastname.empty()) {
    logger_.Info("Lastname is required");
    return std::unexpected(AppError{"Lastname is required", 411});
  }
  if (auto r = users_.UpdateName(id, name, lastname); !r) {
    vdlog::Error("%v", r.error());
    return std::unexpected(AppError{"Not found", 404});
  }
  return true;
}

std::expected<bool, AppError> Accounts::UpdateEmail(std::string_view id, std::string_view email) {
  if (email.empty()) {
    logger_.Info("Email is required");
    return std::unexpected(AppError{"Email is required", 411});
  }
  const std::string lowered = LowerEmail(email);
  if (auto free = detail_accounts::checkEmailFree(users_, lowered, id); !free) {
    return std::unexpected(free.error());
  }
  if (auto r = users_.UpdateEmail(id, lowered); !r) {
    vdlog::Error("%v", r.error());
    if (r.error().isDuplicateEntry()) return std::unexpected(detail_accounts::emailTaken());
    return std::unexpected(AppError{"Not found", 404});
  }
  return true;
}

std::expected<bool, AppError> Accounts::UpdatePassword(std::string_view password, std::string_view old_password,
                                                       const domain::User& user) {
  if (password.empty()) {
    logger_.Info("Password is required");
    return std::unexpected(AppError{"Password is required", 411});
  }
  if (old_password.empty()) {
    logger_.Info("Old password is required");
    return std::unexpected(AppError{"Old password is required", 411});
  }
  const HashingKey who = HashingKey::User(user.ID);
  // Three outcomes: an error when the check could not be run, false for a wrong password, true for
  // a match. Testing the outer result alone would let a wrong password through, since an expected
  // that holds false still counts as a success.
  auto matches = auth_.PasswordMatches(user.Password, old_password, who);
  if (!matches) return std::unexpected(matches.error());
  if (!*matches) return std::unexpected(AppError{"Old password is incorrect", 411});
  // The policy is tested only after the old password matched, so a caller without it learns that
  // the old password is wrong and nothing about the new one.
  if (auto ok = isValidPassword(password); !ok) {
    vdlog::Error("%s", ok.error().message);
    return std::unexpected(ok.error());
  }
  auto hash = auth_.HashNewPassword(password, who);
  if (!hash) {
    vdlog::Error("%s", hash.error().message);
    return std::unexpected(hash.error().status == 503 ? hash.error() : AppError{"Error", 500});
  }
  if (auto r = users_.UpdatePassword(user.ID, *hash); !r) {
    vdlog::Error("%v", r.error());
    return std::unexpected(AppError{"Not found", 404});
  }
  return true;
}

std::expected<void, AppError> Accounts::ResetUserPassword(std::string_view id, const domain::User&) {
  auto user = users_.FindUserByID(id);
  if (!user || !*user) {
    if (!user) vdlog::Error("%v", user.error());
    return std::unexpected(AppError{"Error", 400});
  }
  auto link = NewLinkText();
  if (!link) {
    vdlog::Error("%s", link.error());
    return std::unexpected(AppError{"Error", 500});
  }
  if (auto stored = password_resets_.Create((*user)->ID, HashSha256(*link)); !stored) {
    vdlog::Error("%v", stored.error());
    return std::unexpected(AppError{"Failed to add User", 404});
  }
  StartMailTask(&Accounts::SendPasswordResetEmail, std::move(*link), std::move(**user));
  return {};
}

// Runs the two single updates in turn and stops at the first failure. A user with a name but an
// empty LastName is refused by UpdateName, logged as "&{Lastname is required 411}", and the
// address is not touched; if UpdateEmail fails, the new name stays stored.
std::expected<void, std::string> Accounts::UpdateUser(const domain::User& user) {
  if (auto r = UpdateName(user.ID, user.Name, user.LastName); !r) {
    vdlog::plain::Printf("Error updating username: %v", detail_accounts::describe(r.error()));
    return std::unexpected("error updating username");
  }
  if (auto r = UpdateEmail(user.ID, user.Email); !r) {
    vdlog::plain::Printf("Error updating user email: %v", detail_accounts::describe(r.error()));
    return std::unexpected("error updating user email");
  }
  return {};
}

std::expected<std::optional<domain::User>, std::string> Accounts::GetUserByID(std::string_view id) {
  auto user = users_.FindUserByID(id);
  if (!user) {
    vdlog::plain::Printf("unable to find user: %v", user.error());
    return std::unexpected("unable to find user");
  }
  return std::move(*user);
}

// --- Passwords and links -------------------------------------------------------------

std::expected<bool, AppError> Accounts::isValidPassword(std::string_view password) const {
  if (auto ok = CheckPasswordPolicy(config_.Get()->PasswordSettings, password); !ok) return std::unexpected(ok.error());
  return true;
}

std::expected<void, AppError> Accounts::IsValidLink(std::string_view link) {
  auto row = password_resets_.Get(HashSha256(link));
  // Created is read as the moment the link ends: with Created 1000 the link is good while the
  // clock reads 1000 and refused from 1001 on. A row that cannot be fetched gets the same 404.
  if (!row || row->Created < detail_accounts::nowSeconds()) return std::unexpected(AppError{"Not found", 404});
  return {};
}

// The checks come before any change: link, policy, user, hash. The password is written next and
// the link deleted last, so a refusal or failure before the write leaves the link usable for
// another try.
std::expected<void, AppError> Accounts::ResetPassword(std::string_view link, std::string_view password) {
  const std::string digest = HashSha256(link);
  auto row = password_resets_.Get(digest);
  if (!row || row->Created < detail_accounts::nowSeconds()) return std::unexpected(AppError{"Not found", 404});
  if (auto ok = isValidPassword(password); !ok) return std::unexpected(ok.error());

  const AppError failed{"Failed to set password", 400};
  auto user = users_.FindUserByID(row->UserID);
  if (!user || !*user) {
    if (!user) vdlog::Error("%v", user.error());
    return std::unexpected(failed);
  }
  // The link names its user: the hash counts under that user.
  auto hash = auth_.HashNewPassword(password, HashingKey::User((*user)->ID));
  if (!hash) {
    vdlog::Error("%s", hash.error().message);
    return std::unexpected(hash.error().status == 503 ? hash.error() : failed);
  }
  if (auto r = users_.UpdatePassword((*user)->ID, *hash); !r) {
    vdlog::Error("%v", r.error());
    return std::unexpected(failed);
  }
  if (auto r = password_resets_.Delete(digest); !r) vdlog::Error("%v", r.error());
  return {};
}

}  // namespace vd::app
