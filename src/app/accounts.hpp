#pragma once

// Pure helpers of the account operations: the password policy, link texts
// and their digests, picture file names. Kept apart from `App` so they can be
// tested without a server.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "app/app_error.hpp"
#include "domain/config.hpp"
#include "store/user_store.hpp"

namespace vd::app {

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
std::expected<void, AppError> CheckPasswordPolicy(const domain::PasswordSettings& settings,
                                                  std::string_view password);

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

}  // namespace vd::app
