#pragma once

// Password-reset links and the request bodies of the account handlers.

#include <cstdint>
#include <string>
#include <tuple>

#include "platform/json/fields.hpp"

namespace vd::domain {

// How long a reset or registration link stays valid after it is made.
inline constexpr std::int64_t kPasswordResetLifetimeSeconds = 86'400;

// One row of `password_resets`. `Token` is the SHA-256 digest of the link
// text (64 hex digits); the link text itself is never stored. `Created` holds
// the moment the link stops being valid, not its creation time.
struct PasswordReset {
  std::string ID;
  std::string UserID;
  std::string Token;
  std::int64_t Created = 0;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("ID", &PasswordReset::ID),
        json::field("UserID", &PasswordReset::UserID),
        json::field("Token", &PasswordReset::Token),
        json::field("Created", &PasswordReset::Created),
    };
  }
};

// Request bodies. Their JSON keys are the names below, read without regard to
// letter case; a handler that answers with its body writes these keys.

struct NameChange {
  std::string ID;
  std::string Name;
  std::string Lastname;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("ID", &NameChange::ID),
        json::field("Name", &NameChange::Name),
        json::field("Lastname", &NameChange::Lastname),
    };
  }
};

struct EmailChange {
  std::string ID;
  std::string Email;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("ID", &EmailChange::ID),
        json::field("Email", &EmailChange::Email),
    };
  }
};

struct PasswordChange {
  std::string Password;
  std::string OldPassword;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("Password", &PasswordChange::Password),
        json::field("OldPassword", &PasswordChange::OldPassword),
    };
  }
};

struct ResetRequest {
  std::string ID;

  static constexpr auto fields() { return vd::json::FieldList{json::field("ID", &ResetRequest::ID)}; }
};

struct TimezoneChange {
  std::string AutomaticTimezone;
  std::string ManualTimezone;
  std::string UseAutomaticTimezone;
  std::string ClockDisplay;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("AutomaticTimezone", &TimezoneChange::AutomaticTimezone),
        json::field("ManualTimezone", &TimezoneChange::ManualTimezone),
        json::field("UseAutomaticTimezone", &TimezoneChange::UseAutomaticTimezone),
        json::field("ClockDisplay", &TimezoneChange::ClockDisplay),
    };
  }
};

// The body of setting a password through a link.
struct NewPassword {
  std::string Password;
  std::string ConfirmPassword;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("Password", &NewPassword::Password),
        json::field("ConfirmPassword", &NewPassword::ConfirmPassword),
    };
  }
};

}  // namespace vd::domain
