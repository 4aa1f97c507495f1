#pragma once

// User administration, passwords and reset links, the registration and reset
// mails, users' pictures; and the pure helpers of these operations (the
// password policy, link texts and their digests, picture file names), which
// are tested without a server.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/config.hpp"
#include "domain/user.hpp"
#include "store/user_store.hpp"

namespace vd::config {
class ConfigStore;
}
namespace vd::store {
class PasswordResetStore;
class SettingsStore;
}  // namespace vd::store
namespace vd::vdlog {
class Logger;
}

namespace vd::app {

class Auth;
class HashingKey;

// The role that may administer users.
inline constexpr std::string_view kSystemAdminRole = "system_admin";
inline constexpr std::string_view kSystemUserRole = "system_user";

// The refusal (409) of an e-mail address that another user already holds.
inline constexpr std::string_view kEmailTaken = "Email is already used by another user";

// Checks a new password against the configured policy, in this order:
// length in bytes, upper and lower case ASCII letters, an ASCII digit, one of
// the fifteen special characters !@#$%^&*)(+=._- . Each rule refuses with its
// own text and status 400. A password bcrypt cannot hash (over 72 bytes, or
// holding a NUL byte) is refused as well, so no unusable hash is ever stored.
std::expected<void, AppError> CheckPasswordPolicy(const domain::PasswordSettings& settings, std::string_view password);

// A new link text: 20 bytes of the system's secure random source as 40
// lower-case hex digits. The error names the random source's failure.
std::expected<std::string, std::string> NewLinkText();

// SHA-256 of the text's bytes as 64 lower-case hex digits: the form in which
// link texts are stored.
std::string HashSha256(std::string_view text);

// Whether `name` may be joined to the pictures folder: a single plain file
// name (not empty, not "." or "..", no '/', no '\\', no NUL).
bool IsValidPhotoName(std::string_view name);

// A new picture file name: "Photo-" and a random dashed UUID.
std::string NewPhotoName();

// Draws the initials picture for the user, writes it whole into `photos_dir`
// and records its name as the user's photo. Failures are logged only.
void StoreInitialsPicture(store::UserStore& users, const std::string& photos_dir, std::string_view id,
                          std::string_view name);

// Lower-cases the ASCII letters of an e-mail address.
std::string LowerEmail(std::string_view email);

// Whether a sniffed content type may be served inline as a picture.
bool IsInlineImageType(std::string_view content_type);

class Accounts {
 public:
  Accounts(store::UserStore& users, store::PasswordResetStore& password_resets, store::SettingsStore& settings,
           config::ConfigStore& config, Auth& auth, const vdlog::Logger& logger);
  Accounts(const Accounts&) = delete;
  Accounts& operator=(const Accounts&) = delete;

  // --- User administration -------------------------------------------------------

  // Every user. A store failure: 404 "Not found".
  std::expected<std::vector<domain::User>, AppError> GetUsers();

  // Creates a user with the role "system_user", a random password nobody
  // knows, an initials picture and a registration link, whose mail is sent by
  // a task of its own. The address is stored lower-cased. The password's hash
  // counts under `creator` (the signed-in user who creates). Errors, in order:
  // 411 "Email is required", 500 "Error" (random source or hashing), 503
  // "Service Unavailable" (no hashing place for `creator`),
  // 411 "Username is required", 411 "Name is required", 411 "LastName is required",
  // 409 kEmailTaken, 404 "Failed to create user", 500 "Error", 404 "Failed to add User".
  std::expected<domain::User, AppError> CreateUser(domain::NewUser input, const HashingKey& creator);

  // Stores e-mail (lower-cased), role, name, last name and quota, then reads the
  // user back (nullopt when the id names no user). Errors: 411 "Email is
  // required", "Role is required", "Name is required", "Last name is required";
  // 409 kEmailTaken; 404 "Not found".
  std::expected<std::optional<domain::User>, AppError> EditUser(const domain::UserPatch& patch);

  // Switches the user between active and deactivated; returns the user with the
  // stored deactivation time (0 when reactivated). Errors: 404 "Not found"
  // (unreadable or absent), 500 "Not found" (not stored).
  std::expected<domain::User, AppError> DeactivateUser(std::string_view id);

  // Stores the time-zone object built from the three texts as given, then the
  // clock-display preference. Errors: 400 "Failed to update timezone",
  // 400 "Failed to update clock settings" (the zone is then stored).
  std::expected<void, AppError> UpdateTimezone(std::string_view automatic_timezone, std::string_view manual_timezone,
                                               std::string_view use_automatic_timezone, std::string_view clock_display,
                                               const domain::User& user);

  // Errors: 411 "Name is required", 411 "Lastname is required", 404 "Not found".
  std::expected<bool, AppError> UpdateName(std::string_view id, std::string_view name, std::string_view lastname);

  // Stores the address lower-cased. Errors: 411 "Email is required",
  // 409 kEmailTaken, 404 "Not found".
  std::expected<bool, AppError> UpdateEmail(std::string_view id, std::string_view email);

  // Errors: 411 "Password is required", 411 "Old password is required",
  // 411 "Old password is incorrect", 400 from the policy, 500 "Error" (hashing),
  // 503 "Service Unavailable" (no hashing place for the user: both hashes count
  // under it), 404 "Not found". The user's sessions stay.
  std::expected<bool, AppError> UpdatePassword(std::string_view password, std::string_view old_password,
                                               const domain::User& user);

  // Makes a reset link for the user and mails it from a task of its own.
  // Errors: 400 "Error" (user unreadable or absent), 500 "Error" (random
  // source), 404 "Failed to add User".
  std::expected<void, AppError> ResetUserPassword(std::string_view id, const domain::User& caller);

  // Name, then e-mail address, for other subsystems. Errors: "error updating
  // username", "error updating user email" (the refusal is on the standard log).
  std::expected<void, std::string> UpdateUser(const domain::User& user);

  // The user of that id, or nullopt. Error: "unable to find user".
  std::expected<std::optional<domain::User>, std::string> GetUserByID(std::string_view id);

  // --- Passwords and links ----------------------------------------------------------

  // The configured password policy (CheckPasswordPolicy in app/accounts.hpp).
  std::expected<bool, AppError> isValidPassword(std::string_view password) const;

  // Whether the link text names a stored, unexpired link. Error: 404 "Not found".
  std::expected<void, AppError> IsValidLink(std::string_view link);

  // Sets the password of the link's user and ends the link. Errors: 404 "Not
  // found" (unknown or expired link), 400 from the policy (the link stays),
  // 400 "Failed to set password", 503 "Service Unavailable" (no hashing place
  // for the link's user, under whom the hash counts).
  std::expected<void, AppError> ResetPassword(std::string_view link, std::string_view password);

  // --- Mails ---------------------------------------------------------------------------

  // Build and send one mail with the link; report only to the log. They read
  // the configuration and the templates when they run.
  void SendFinishRegistrationEmail(const std::string& link, const domain::User& user);
  void SendPasswordResetEmail(const std::string& link, const domain::User& user);

  // Runs one of the two above on a task of its own with copies of its arguments
  // and returns at once.
  void StartMailTask(void (Accounts::*send)(const std::string&, const domain::User&), std::string link,
                     domain::User user);

  // --- Pictures ------------------------------------------------------------------------

  // Draws the user's initials picture, writes it to the pictures folder and
  // then records its name. Failures are only logged; the user's photo then
  // stays as it was.
  void CreatePhoto(std::string_view id, std::string_view name);

  // Replaces the user's picture with the uploaded bytes (nullopt: the form had
  // no "file"). The new file is written and recorded before the old one is
  // removed. Errors: 500 "Error while uploading", 404 "Not found".
  std::expected<std::string, AppError> UploadPhoto(std::optional<std::string_view> upload, const domain::User& user);

  // The same for the user named by `id`. Errors as UploadPhoto, and 404 "Not
  // found" for an id that names no readable user.
  std::expected<std::string, AppError> UploadUsersPhoto(std::string_view id, std::optional<std::string_view> upload);

  // The pictures folder: FileSettings.Directory joined with "photos".
  std::string PhotosDir() const;

 private:
  store::UserStore& users_;
  store::PasswordResetStore& password_resets_;
  store::SettingsStore& settings_;
  config::ConfigStore& config_;
  Auth& auth_;
  const vdlog::Logger& logger_;
};

}  // namespace vd::app
