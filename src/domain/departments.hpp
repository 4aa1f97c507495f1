#pragma once

// Departments of the company and the links of users to them.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "domain/federation.hpp"
#include "platform/json/fields.hpp"

namespace vd::domain {

// A unit of the company ("struktūrvienība"). FederationID/FederationName are
// set only on departments received from a peer; AdminDepartment marks the
// company department, and Federation names the server a department lives on.
// Neither of the last two is stored.
struct Department {
  std::string ID;
  std::string ParentID;
  std::string Name;
  std::string Description;
  std::string Address;
  std::string PaymentOrder;
  std::string InvoiceFooter;
  std::string FederationID;
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;
  bool AdminDepartment = false;
  domain::Federation Federation;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("id", &Department::ID),
        json::field("parent_id", &Department::ParentID),
        json::field("name", &Department::Name),
        json::field("description", &Department::Description),
        json::field("address", &Department::Address),
        json::field("payment_order", &Department::PaymentOrder),
        json::field("invoice_footer", &Department::InvoiceFooter),
        json::field("federation_id", &Department::FederationID, json::omitEmpty),
        json::field("federation_name", &Department::FederationName, json::omitEmpty),
        json::field("created_at", &Department::CreatedAt),
        json::field("updated_at", &Department::UpdatedAt),
        json::field("deleted_at", &Department::DeletedAt),
        json::field("admin_department", &Department::AdminDepartment),
        json::field("federation", &Department::Federation),
    };
  }
};

// A link of a user to a department.
struct UserDepartment {
  std::string ID;
  std::string UserID;
  std::string DepartmentID;
  std::string DepartmentName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("id", &UserDepartment::ID),
        json::field("user_id", &UserDepartment::UserID),
        json::field("dep_id", &UserDepartment::DepartmentID),
        json::field("dep_name", &UserDepartment::DepartmentName, json::omitEmpty),
        json::field("created_at", &UserDepartment::CreatedAt),
        json::field("updated_at", &UserDepartment::UpdatedAt),
        json::field("deleted_at", &UserDepartment::DeletedAt),
    };
  }
};

// Every department of a server, deleted ones included, then the company as
// a department, as a peer asks for them.
struct FederationDepartmentData {
  std::vector<Department> AllDepartments;
  std::string FederationID;
  std::string FederationName;

  static constexpr auto fields() {
    using R = FederationDepartmentData;
    return vd::json::FieldList{
        json::field("allDepartments", &R::AllDepartments),
        json::field("federation_id", &R::FederationID),
        json::field("federation_name", &R::FederationName),
    };
  }
};

}  // namespace vd::domain
