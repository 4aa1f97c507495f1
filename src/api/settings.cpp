// Server-wide settings, company details and preferences.

#include <optional>
#include <string>
#include <tuple>

#include "api/api.hpp"
#include "api/current_user.hpp"
#include "app/app.hpp"
#include "platform/http/files.hpp"
#include "platform/http/multipart.hpp"
#include "platform/http/request.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_settings {

struct AppearanceRequest {
  domain::AppearanceSettings AppearanceSettings;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("AppearanceSettings", &AppearanceRequest::AppearanceSettings)};
  }
};

struct ImageRequest {
  std::string Image;

  static constexpr auto fields() { return vd::json::FieldList{json::field("Image", &ImageRequest::Image)}; }
};

// The security settings request and answer.
struct SecuritySettings {
  domain::PasswordSettings PasswordSettings;
  std::string SessionLength;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("PasswordSettings", &SecuritySettings::PasswordSettings),
        json::field("SessionLength", &SecuritySettings::SessionLength),
    };
  }
};

// Decodes the body into a fresh record; a failure is logged and answered 400.
template <class T>
std::optional<T> decodeBody(http::ResponseWriter& w, const http::Request& r) {
  T out{};
  if (auto d = json::decode(r.body(), out); !d) {
    vdlog::Error("%s", d.error());
    writeError(w, kBadRequest, 400);
    return std::nullopt;
  }
  return out;
}

}  // namespace detail_settings

// ---- Appearance and brand images ----

void API::getAppearanceSettings(http::ResponseWriter& w, http::Request&) {
  writeJSON(w, app.Config()->AppearanceSettings);
}

void API::updateAppearanceSettings(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(app, w, r)) return;
  auto req = detail_settings::decodeBody<detail_settings::AppearanceRequest>(w, r);
  if (!req) return;
  if (auto e = app.UpdateAppearances(req->AppearanceSettings); !e) return writeError(w, e.error());
  writeEmpty(w);
}

void API::uploadAppearanceImage(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(app, w, r)) return;
  // A form that does not parse holds no files: nothing is saved.
  auto form = http::parseMultipartForm(r);
  for (std::string_view kind : {"logo", "favicon", "background"}) {
    const http::FormFile* file = form ? form->file(kind) : nullptr;
    if (file == nullptr) continue;
    if (auto e = app.SaveCustomBrandImage(file->data, kind); !e) return writeError(w, e.error());
  }
  writeEmpty(w);
}

void API::getCustomBrandImage(http::ResponseWriter& w, http::Request& r) {
  auto path = app.GetCustomBrandImage(r.pathValue("type"));
  if (!path) return writeError(w, path.error());
  http::serveFile(w, r, *path);
}

void API::removeAppearanceImage(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(app, w, r)) return;
  auto req = detail_settings::decodeBody<detail_settings::ImageRequest>(w, r);
  if (!req) return;
  if (auto e = app.RemoveAppearanceImage(req->Image); !e) return writeError(w, e.error());
  writeEmpty(w);
}

// ---- E-mail server ----

void API::getEmailServer(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(app, w, r)) return;
  domain::EmailSettings shown = app.Config()->EmailSettings;
  shown.SMTPPassword = "********";  // the stored password never leaves the server
  writeJSON(w, shown);
}

void API::updateEmailServer(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(app, w, r)) return;
  auto req = detail_settings::decodeBody<domain::EmailSettings>(w, r);
  if (!req) return;
  if (auto e = app.UpdateEmailServer(*req); !e) return writeError(w, e.error());
  writeEmpty(w);
}

void API::testEmailServerConnection(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(app, w, r)) return;
  auto ok = app.TestEmailServerConnection();
  if (!ok) return writeError(w, ok.error());
  writeJSON(w, *ok);
}

// ---- Security settings ----

void API::getSecuritySettings(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(app, w, r)) return;
  const auto cfg = app.Config();
  detail_settings::SecuritySettings answer{cfg->PasswordSettings, cfg->ServerSettings.SessionLengthInDays.value_or("")};
  writeJSON(w, answer);
}

void API::updateSecuritySettings(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(app, w, r)) return;
  auto req = detail_settings::decodeBody<detail_settings::SecuritySettings>(w, r);
  if (!req) return;
  if (auto e = app.UpdateSecuritySettings(req->PasswordSettings, req->SessionLength); !e)
    return writeError(w, e.error());
  writeEmpty(w);
}

void API::getPasswordPolicy(http::ResponseWriter& w, http::Request&) { writeJSON(w, app.Config()->PasswordSettings); }

// ---- Company details ----

void API::getCompanyDetails(http::ResponseWriter& w, http::Request&) {
  auto company = app.GetCompanyDetails();
  if (!company) return writeError(w, company.error());
  writeJSON(w, *company);
}

void API::updateCompanyDetails(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(app, w, r)) return;
  auto company = detail_settings::decodeBody<domain::Company>(w, r);
  if (!company) return;
  if (auto e = app.UpdateCompanyDetails(*company); !e) return writeError(w, e.error());
  writeEmpty(w);
}

// ---- Preferences ----

void API::getPreferences(http::ResponseWriter& w, http::Request&) {
  auto list = app.GetPreferences();
  if (!list) return writeError(w, list.error());
  writeJSON(w, *list);
}

void API::updatePreferences(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(app, w, r)) return;
  auto req = detail_settings::decodeBody<domain::PreferencesRequest>(w, r);
  if (!req) return;
  if (auto e = app.UpdatePreferences(req->Preferences); !e) return writeError(w, e.error());
  writeEmpty(w);
}

void API::getMyPreferences(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUser(app, w, r);
  if (!user) return;
  auto prefs = app.GetMyPreferences(user->ID);
  if (!prefs) return writeError(w, prefs.error());
  writeJSON(w, *prefs);
}

void API::updateMyPreferences(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUser(app, w, r);
  if (!user) return;
  auto req = detail_settings::decodeBody<domain::PreferencesRequest>(w, r);
  if (!req) return;
  if (auto e = app.UpdateUserPreferences(user->ID, req->Preferences); !e) return writeError(w, e.error());
  writeEmpty(w);
}

void addSettingsBindings(BindingMap& m) {
  m["getAppearanceSettings"] = &API::getAppearanceSettings;
  m["updateAppearanceSettings"] = &API::updateAppearanceSettings;
  m["uploadAppearanceImage"] = &API::uploadAppearanceImage;
  m["removeAppearanceImage"] = &API::removeAppearanceImage;
  m["getCustomBrandImage"] = &API::getCustomBrandImage;
  m["getEmailServer"] = &API::getEmailServer;
  m["updateEmailServer"] = &API::updateEmailServer;
  m["testEmailServerConnection"] = &API::testEmailServerConnection;
  m["getSecuritySettings"] = &API::getSecuritySettings;
  m["updateSecuritySettings"] = &API::updateSecuritySettings;
  m["getPasswordPolicy"] = &API::getPasswordPolicy;
  m["getCompanyDetails"] = &API::getCompanyDetails;
  m["updateCompanyDetails"] = &API::updateCompanyDetails;
  m["getPreferences"] = &API::getPreferences;
  m["updatePreferences"] = &API::updatePreferences;
  m["getMyPreferences"] = &API::getMyPreferences;
  m["updateMyPreferences"] = &API::updateMyPreferences;
}

}  // namespace vd::api
