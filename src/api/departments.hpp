/*
 * Declares the HTTP handlers for departments and for the company details. They work through one
 * department service, with an access checker for permissions and the authentication service for
 * the handlers that need the user.
 */
#pragma once

// Departments, and the company details with its partner roles.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Auth;
class Departments;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Departments {
 public:
  Departments(app::Departments& departments, app::Access& access, app::Auth& auth)
      : departments_(departments), access_(access), auth_(auth) {}
  void bind(Bindings& b);

  void createDepartment(http::ResponseWriter& w, http::Request& r);
  void getDepartments(http::ResponseWriter& w, http::Request& r);
  void getAllDepartmentsWithCompany(http::ResponseWriter& w, http::Request& r);
  void deleteDepartment(http::ResponseWriter& w, http::Request& r);
  void updateDepartment(http::ResponseWriter& w, http::Request& r);
  void checkDepartmentPermission(http::ResponseWriter& w, http::Request& r);
  void getFendoCompanyDetails(http::ResponseWriter& w, http::Request& r);

 private:
  app::Departments& departments_;
  app::Access& access_;
  // Used where the answer depends on the user: the department list and the permission check.
  app::Auth& auth_;
};

}  // namespace vd::api
