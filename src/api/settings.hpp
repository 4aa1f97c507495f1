/*
 * Turns HTTP requests about server-wide settings into calls on the application's settings service
 * and writes the results back. The bind method registers the handlers by name, and each handler
 * then works on its own request with no state kept between calls. Changes to shared settings need
 * an admin, while a user's own preferences need only a signed-in user.
 */
#pragma once

// Appearance, brand images, e-mail server, security settings, company details
// and notification preferences.

#include "platform/http/handler.hpp"

namespace vd::app {
// Forward declarations suffice because the class holds only references; the .cpp includes the full
// settings service.
class Auth;
class Settings;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Settings {
 public:
  Settings(app::Settings& settings, app::Auth& auth) : settings_(settings), auth_(auth) {}
  void bind(Bindings& b);

  void getAppearanceSettings(http::ResponseWriter& w, http::Request& r);
  void updateAppearanceSettings(http::ResponseWriter& w, http::Request& r);
  void uploadAppearanceImage(http::ResponseWriter& w, http::Request& r);
  void removeAppearanceImage(http::ResponseWriter& w, http::Request& r);
  void getCustomBrandImage(http::ResponseWriter& w, http::Request& r);
  void getEmailServer(http::ResponseWriter& w, http::Request& r);
  void updateEmailServer(http::ResponseWriter& w, http::Request& r);
  void testEmailServerConnection(http::ResponseWriter& w, http::Request& r);
  void getSecuritySettings(http::ResponseWriter& w, http::Request& r);
  void updateSecuritySettings(http::ResponseWriter& w, http::Request& r);
  void getPasswordPolicy(http::ResponseWriter& w, http::Request& r);
  // Company details.
  void getCompanyDetails(http::ResponseWriter& w, http::Request& r);
  void updateCompanyDetails(http::ResponseWriter& w, http::Request& r);
  // Company and own notification preferences.
  void getPreferences(http::ResponseWriter& w, http::Request& r);
  void updatePreferences(http::ResponseWriter& w, http::Request& r);
  void getMyPreferences(http::ResponseWriter& w, http::Request& r);
  void updateMyPreferences(http::ResponseWriter& w, http::Request& r);

 private:
  // Both references are set once and not owned, so the two services must outlive this object.
  app::Settings& settings_;
  app::Auth& auth_;
};

}  // namespace vd::api
