#pragma once

// Two-factor codes and user API tokens of the current user.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Auth;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Access {
 public:
  Access(app::Access& access, app::Auth& auth) : access_(access), auth_(auth) {}
  void bind(Bindings& b);

  // Two-factor codes of the current user (no permission: every user manages
  // the own codes).
  void generateMfa(http::ResponseWriter& w, http::Request& r);
  void enableMfa(http::ResponseWriter& w, http::Request& r);
  // User API tokens of the current user.
  void createUserToken(http::ResponseWriter& w, http::Request& r);
  void getUserToken(http::ResponseWriter& w, http::Request& r);
  void deleteUserToken(http::ResponseWriter& w, http::Request& r);

 private:
  app::Access& access_;
  app::Auth& auth_;
};

}  // namespace vd::api
