#pragma once

// Staff accounts, browser sessions, sign-in credentials and user API tokens.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "platform/json/fields.hpp"
#include "platform/json/string_map.hpp"

namespace vd::domain {

// A user account. The password hash, the storage name, the two-factor secret
// and the creation time never appear in JSON.
struct User {
  std::string ID;
  std::string Email;
  std::string Role;
  std::string Password;  // bcrypt hash
  std::string Storage;
  std::string Username;
  std::string Name;
  std::string LastName;
  std::string Quota;
  std::string Photo;
  // The time-zone object ("automaticTimezone", "manualTimezone",
  // "useAutomaticTimezone"); absent (null) until read from a row.
  std::optional<json::StringMap> Timezone;
  bool MfaActive = false;
  std::string MfaSecret;
  std::int64_t Created = 0;
  std::int64_t DeactivatedAt = 0;

  // The effective zone name: the automatic zone when it is switched on and
  // known, else the manual zone when set, else "Local".
  std::string GetTimezone() const {
    if (Timezone) {
      if (Timezone->get("useAutomaticTimezone") == "true" && !Timezone->get("automaticTimezone").empty())
        return std::string(Timezone->get("automaticTimezone"));
      if (!Timezone->get("manualTimezone").empty()) return std::string(Timezone->get("manualTimezone"));
    }
    return "Local";
  }

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("id", &User::ID),
        json::field("email", &User::Email),
        json::field("role", &User::Role),
        json::field("password", &User::Password, json::skip),
        json::field("storage", &User::Storage, json::skip),
        json::field("username", &User::Username),
        json::field("name", &User::Name),
        json::field("lastname", &User::LastName),
        json::field("quota", &User::Quota),
        json::field("photo", &User::Photo),
        json::field("timezone", &User::Timezone),
        json::field("mfaActive", &User::MfaActive),
        json::field("mfa_secret", &User::MfaSecret, json::skip),
        json::field("created", &User::Created, json::skip),
        json::field("deactivated_at", &User::DeactivatedAt),
    };
  }
};

// The input of user creation. Its JSON keys are the field names (matched
// without regard to letter case). The insert ignores ID and Timezone.
struct NewUser {
  std::string ID;
  std::string Email;
  std::string Role;
  std::string Password;  // already the bcrypt hash
  std::string Username;
  std::string Name;
  std::string LastName;
  std::string Timezone;
  std::string ClockDisplay;
  std::string Quota;
  std::string Photo;
  std::int64_t DeactivatedAt = 0;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("ID", &NewUser::ID),
        json::field("Email", &NewUser::Email),
        json::field("Role", &NewUser::Role),
        json::field("Password", &NewUser::Password),
        json::field("Username", &NewUser::Username),
        json::field("Name", &NewUser::Name),
        json::field("LastName", &NewUser::LastName),
        json::field("Timezone", &NewUser::Timezone),
        json::field("ClockDisplay", &NewUser::ClockDisplay),
        json::field("Quota", &NewUser::Quota),
        json::field("Photo", &NewUser::Photo),
        json::field("DeactivatedAt", &NewUser::DeactivatedAt),
    };
  }
};

// The administrator's edit of a user; JSON keys are the field names.
struct UserPatch {
  std::string ID;
  std::string Email;
  std::string Role;
  std::string Name;
  std::string LastName;
  std::string Quota;
  std::string Photo;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("ID", &UserPatch::ID),
        json::field("Email", &UserPatch::Email),
        json::field("Role", &UserPatch::Role),
        json::field("Name", &UserPatch::Name),
        json::field("LastName", &UserPatch::LastName),
        json::field("Quota", &UserPatch::Quota),
        json::field("Photo", &UserPatch::Photo),
    };
  }
};

// A user with whom an uploaded file is shared.
struct SharedUsers {
  std::string ID;
  bool Owner = false;
  std::string Name;
  std::string LastName;
  std::string Email;
  std::string Photo;
  std::string Expiration;
  bool AllowReShare = false;
  bool AllowEdit = false;
  bool AllowEditMeta = false;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("id", &SharedUsers::ID),
        json::field("owner", &SharedUsers::Owner),
        json::field("name", &SharedUsers::Name),
        json::field("lastname", &SharedUsers::LastName),
        json::field("email", &SharedUsers::Email),
        json::field("photo", &SharedUsers::Photo),
        json::field("expiration", &SharedUsers::Expiration),
        json::field("allowReshare", &SharedUsers::AllowReShare),
        json::field("allowEdit", &SharedUsers::AllowEdit),
        json::field("allowEditMeta", &SharedUsers::AllowEditMeta),
    };
  }
};

// One browser session as Redis holds it (the JSON text, keys in this order).
struct SessionDetails {
  std::string AccessToken;  // the session id: the Redis key and the VDAUTH cookie
  std::string UserID;
  std::string IP;
  std::string DeviceID;  // operating-system family name
  bool Authorized = false;
  std::string Browser;
  std::string CSRF;  // also the VDCSRF cookie
  std::int64_t Created = 0;
  std::int64_t LastActivity = 0;
  std::int64_t Expires = 0;

  bool IsAuthorized() const { return Authorized; }
  bool IsExpired(std::int64_t now) const { return Expires < now; }

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("key", &SessionDetails::AccessToken),
        json::field("user_id", &SessionDetails::UserID),
        json::field("ip", &SessionDetails::IP),
        json::field("device_id", &SessionDetails::DeviceID),
        json::field("authorized", &SessionDetails::Authorized),
        json::field("browser", &SessionDetails::Browser),
        json::field("csrf", &SessionDetails::CSRF),
        json::field("created", &SessionDetails::Created),
        json::field("last_activity", &SessionDetails::LastActivity),
        json::field("expires", &SessionDetails::Expires),
    };
  }
};

// The sign-in body; JSON keys are the field names ("email" fills Email).
struct Credentials {
  std::string Email;
  std::string Password;
  std::string Token;  // the two-factor code

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("Email", &Credentials::Email),
        json::field("Password", &Credentials::Password),
        json::field("Token", &Credentials::Token),
    };
  }
};

// A bearer token with which programs call the API on a user's behalf. The
// columns of `user_tokens` are in this order.
struct UserToken {
  std::string ID;
  std::string Token;
  std::string UserID;
  std::string Role;
  bool Revoked = false;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("id", &UserToken::ID),
        json::field("token", &UserToken::Token),
        json::field("user_id", &UserToken::UserID),
        json::field("role", &UserToken::Role),
        json::field("revoked", &UserToken::Revoked),
        json::field("created_at", &UserToken::CreatedAt),
        json::field("updated_at", &UserToken::UpdatedAt),
        json::field("deleted_at", &UserToken::DeletedAt),
    };
  }
};

}  // namespace vd::domain
