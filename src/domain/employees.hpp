#pragma once

// Employees of the company's business partners: people who work for a
// client (a transporter's driver, a forestry company's machine operator) and
// sign in with a user account of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/json/fields.hpp"

namespace vd::domain {

// An `employees` row with its user's name and e-mail address and the ids of
// the user's roles. Requests decode the same keys.
struct Employee {
  std::string ID;
  std::string Name;
  std::string Lastname;
  std::string ClientID;
  std::string UserID;
  std::string Phone;
  std::string Email;
  std::optional<std::vector<std::string>> Roles;  // null when absent
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("id", &Employee::ID),
        json::field("name", &Employee::Name),
        json::field("lastname", &Employee::Lastname),
        json::field("client_id", &Employee::ClientID),
        json::field("user_id", &Employee::UserID),
        json::field("phone", &Employee::Phone),
        json::field("email", &Employee::Email),
        json::field("roles", &Employee::Roles),
        json::field("created_at", &Employee::CreatedAt),
        json::field("updated_at", &Employee::UpdatedAt),
        json::field("deleted_at", &Employee::DeletedAt),
    };
  }
};

// What employee creation needs; filled by the handler, never JSON.
struct CreateEmployeeInput {
  std::string ClientID;
  std::string Name;
  std::string Lastname;
  std::string Phone;
  std::string Email;
  std::string Username;
  std::vector<std::string> Roles;  // role ids; empty means `driver`
};

}  // namespace vd::domain
