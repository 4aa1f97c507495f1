/*
 * Declares the HTTP side of role and employee management: handlers that turn a request into a call
 * on app::Roles and its result into a reply. bind hands the handlers over by name, and a request
 * then reaches one of them with its writer. Apart from the two that answer about the caller, which
 * use Auth to find the user, they ask Access for a permission first. The object keeps only
 * references, so it holds no state between requests.
 */
#pragma once

// Roles and permissions, users' roles, the company's partner roles and the
// employees of clients.

#include "platform/http/handler.hpp"

namespace vd::app {
// Declared and not included, since only references to them are kept here; the source file includes
// what it calls.
class Access;
class Auth;
class Roles;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Roles {
 public:
  // The three objects are stored by reference and must outlive this one.
  Roles(app::Roles& roles, app::Access& access, app::Auth& auth) : roles_(roles), access_(access), auth_(auth) {}
  void bind(Bindings& b);

  void getMyPermissions(http::ResponseWriter& w, http::Request& r);
  void getMyRoles(http::ResponseWriter& w, http::Request& r);
  void createRole(http::ResponseWriter& w, http::Request& r);
  void getRoles(http::ResponseWriter& w, http::Request& r);
  void getAllUserRoles(http::ResponseWriter& w, http::Request& r);
  void updateCompanyRole(http::ResponseWriter& w, http::Request& r);
  void getRoleByID(http::ResponseWriter& w, http::Request& r);
  void updateRole(http::ResponseWriter& w, http::Request& r);
  void deleteRole(http::ResponseWriter& w, http::Request& r);
  void updateUserRole(http::ResponseWriter& w, http::Request& r);

  void createEmployee(http::ResponseWriter& w, http::Request& r);
  void getEmployees(http::ResponseWriter& w, http::Request& r);
  void deleteEmployee(http::ResponseWriter& w, http::Request& r);
  void updateEmployee(http::ResponseWriter& w, http::Request& r);

 private:
  // The app:: qualifier is needed: plain Roles in this class means the handler class itself.
  app::Roles& roles_;
  app::Access& access_;
  app::Auth& auth_;
};

}  // namespace vd::api
