/*
 * Declares the object that turns requests about accounts into calls of the application's
 * operations and writes the results as answers. The work is done by app::Accounts, while app::Auth
 * tells who is calling and ends sessions. bind hands the handlers to Bindings by name, which is
 * how the route table reaches them.
 */
#pragma once

// Reset and registration links, user administration and users' pictures.

#include "platform/http/handler.hpp"

namespace vd::app {
class Accounts;
class Auth;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Accounts {
 public:
  Accounts(app::Accounts& accounts, app::Auth& auth) : accounts_(accounts), auth_(auth) {}
  void bind(Bindings& b);

  // Reset and registration links (no session).
  void isValidLink(http::ResponseWriter& w, http::Request& r);
  void resetPassword(http::ResponseWriter& w, http::Request& r);

  // User administration.
  void getUsers(http::ResponseWriter& w, http::Request& r);
  void createUser(http::ResponseWriter& w, http::Request& r);
  void editUser(http::ResponseWriter& w, http::Request& r);
  void deactivateUser(http::ResponseWriter& w, http::Request& r);
  void updateName(http::ResponseWriter& w, http::Request& r);
  void updateEmail(http::ResponseWriter& w, http::Request& r);
  // Acts on the caller's own account, as updateTimezone does.
  void updatePassword(http::ResponseWriter& w, http::Request& r);
  void resetUserPassword(http::ResponseWriter& w, http::Request& r);
  void updateTimezone(http::ResponseWriter& w, http::Request& r);

  // Pictures.
  void getUserPhoto(http::ResponseWriter& w, http::Request& r);
  void uploadPhoto(http::ResponseWriter& w, http::Request& r);
  void uploadUsersPhoto(http::ResponseWriter& w, http::Request& r);

 private:
  // Neither object is owned, so both have to outlive this one.
  app::Accounts& accounts_;
  app::Auth& auth_;
};

}  // namespace vd::api
