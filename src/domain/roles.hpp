#pragma once

// Role assignments, the company's partner roles, the two-factor secret answer
// and the text form of stored permission lists. `Role` itself and the
// built-in roles are in domain/permissions.hpp; `UserToken` in domain/user.hpp.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/permissions.hpp"
#include "platform/json/fields.hpp"

namespace vd::domain {

// A role a user holds, with its assignment (`ID` is the `user_roles` row id).
// For a built-in role `UserID` and `RoleID` are empty.
struct UserRole {
  std::string ID;
  std::string UserID;
  std::string RoleID;
  domain::Role Role;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("id", &UserRole::ID),
        json::field("user_id", &UserRole::UserID),
        json::field("role_id", &UserRole::RoleID),
        json::field("role", &UserRole::Role),
        json::field("created_at", &UserRole::CreatedAt),
        json::field("updated_at", &UserRole::UpdatedAt),
        json::field("deleted_at", &UserRole::DeletedAt),
    };
  }
};

// A partner role the own company plays ("forestry", "transporters",
// "suppliers", "consumers", ...).
struct CompanyRole {
  std::string ID;
  std::string Role;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("id", &CompanyRole::ID),
        json::field("company_role", &CompanyRole::Role),
        json::field("created_at", &CompanyRole::CreatedAt),
        json::field("updated_at", &CompanyRole::UpdatedAt),
        json::field("deleted_at", &CompanyRole::DeletedAt),
    };
  }
};

// A new two-factor secret and its QR picture (PNG in standard base64).
struct Mfa {
  std::string Secret;
  std::string QRCode;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("secret", &Mfa::Secret),
        json::field("qr_code", &Mfa::QRCode),
    };
  }
};

// Stored permission lists are one text: the ids joined by single blanks.
inline std::string JoinPermissions(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ' ';
    out += ids[i];
  }
  return out;
}

// The inverse split at every single blank. The empty text gives one empty
// id, and two blanks in a row give an empty id between them, so an empty
// stored list never grants anything yet keeps its one (empty) entry.
inline std::vector<std::string> SplitPermissions(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t blank = text.find(' ', start);
    if (blank == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, blank - start));
    start = blank + 1;
  }
}

}  // namespace vd::domain
