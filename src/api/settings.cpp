// Server-wide settings, company details and preferences.

#include <optional>
#include <string>
#include <tuple>

#include "api/settings.hpp"

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/reply.hpp"
#include "app/settings.hpp"
#include "platform/http/files.hpp"
#include "platform/http/multipart.hpp"
#include "platform/http/request.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_settings {

// The settings sit one level down in the body, under the key "AppearanceSettings", so a body
// holding the bare settings object does not match this record.
struct AppearanceRequest {
  domain::AppearanceSettings AppearanceSettings;

  // The string is the key on the wire and the pointer says which member it fills; renaming the
  // member leaves the key as it is, while changing the string changes what clients must send.
  static constexpr auto fields() {
    return vd::json::FieldList{json::field("AppearanceSettings", &AppearanceRequest::AppearanceSettings)};
  }
};

// Body of the removal call: Image says which brand image goes, and it reaches the settings service
// unchecked by this layer.
struct ImageRequest {
  std::string Image;

  static constexpr auto fields() { return vd::json::FieldList{json::field("Image", &ImageRequest::Image)}; }
};

// Decodes the body into a fresh record; a failure is logged and answered 400.
template <class T>
std::optional<T> decodeBody(http::ResponseWriter& w, const http::Request& r) {
  // The braces value-initialise the record, so plain numbers and flags without an initialiser of
  // their own start at zero instead of holding garbage.
  T out{};
  if (auto d = json::decode(r.body(), out); !d) {
    vdlog::Error("%s", d.error());
    // The client gets the fixed bad-request text, while the decoder's own message goes only to the
    // log. The reply is complete here, so a caller that receives nullopt must return without
    // writing again.
    writeError(w, kBadRequest, 400);
    return std::nullopt;
  }
  return out;
}

}  // namespace detail_settings

// ---- Appearance and brand images ----

void Settings::getAppearanceSettings(http::ResponseWriter& w, http::Request&) {
  // No user lookup comes first, so the appearance is readable without an admin, unlike the update
  // below. The request parameter is unnamed because nothing in it affects the answer.
  writeJSON(w, settings_.GetAppearanceSettings());
}

// Shows the order the admin updates here share: admin check, decode, service call, empty reply.
// The first two steps get w and answer for themselves when they fail, so the handler just returns;
// a second write would spoil that reply.
void Settings::updateAppearanceSettings(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(auth_, w, r)) return;
  auto req = detail_settings::decodeBody<detail_settings::AppearanceRequest>(w, r);
  if (!req) return;
  if (auto e = settings_.UpdateAppearances(req->AppearanceSettings); !e) return writeError(w, e.error());
  writeEmpty(w);
}

// Saves up to three images from one form, each in a part named after its kind. Parts with other
// names are ignored.
void Settings::uploadAppearanceImage(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(auth_, w, r)) return;
  // A form that does not parse holds no files: nothing is saved.
  auto form = http::parseMultipartForm(r);
  // The kinds are tried in this fixed order, whatever the order of the parts in the form. Each
  // string doubles as the part name and as the kind given to the service, so the two cannot drift
  // apart.
  for (std::string_view kind : {"logo", "favicon", "background"}) {
    // The form is tested before it is used, because parsing may have yielded none; a missing form
    // and a missing part both end up as a null pointer.
    const http::FormFile* file = form ? form->file(kind) : nullptr;
    if (file == nullptr) continue;
    // The first failed save ends the request, and this handler does not undo earlier ones. With a
    // logo and a background sent, favicon is skipped; if the background then fails, the client
    // gets an error although the logo was already saved.
    if (auto e = settings_.SaveCustomBrandImage(file->data, kind); !e) return writeError(w, e.error());
  }
  // Also reached when none of the three parts was present, so an empty reply does not prove that
  // an image was stored.
  writeEmpty(w);
}

// The image kind comes from the path segment "type", and the service turns it into a file path or
// an error. No admin check is made here.
void Settings::getCustomBrandImage(http::ResponseWriter& w, http::Request& r) {
  auto path = settings_.GetCustomBrandImage(r.pathValue("type"));
  if (!path) return writeError(w, path.error());
  // The reader setting is passed explicitly here, while the signature image handler calls
  // serveFile without it and takes the default.
  http::serveFile(w, r, *path, http::FileReaders::Every);
}

// Unlike the upload, which can handle three kinds at once, this takes one image per call and reads
// its name from a JSON body.
void Settings::removeAppearanceImage(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(auth_, w, r)) return;
  auto req = detail_settings::decodeBody<detail_settings::ImageRequest>(w, r);
  if (!req) return;
  if (auto e = settings_.RemoveAppearanceImage(req->Image); !e) return writeError(w, e.error());
  writeEmpty(w);
}

// ---- E-mail server ----

void Settings::getEmailServer(http::ResponseWriter& w, http::Request& r) {
  // Here even reading needs an admin, in contrast to the appearance, company details and
  // preferences.
  if (!currentAdmin(auth_, w, r)) return;
  writeJSON(w, settings_.GetEmailServer());
}

void Settings::updateEmailServer(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(auth_, w, r)) return;
  // The body is the e-mail settings object itself, with no wrapping key as in the appearance
  // update.
  auto req = detail_settings::decodeBody<domain::EmailSettings>(w, r);
  if (!req) return;
  if (auto e = settings_.UpdateEmailServer(*req); !e) return writeError(w, e.error());
  writeEmpty(w);
}

void Settings::testEmailServerConnection(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(auth_, w, r)) return;
  // The service gets no argument, so values sent with the request play no part in the test. To try
  // new settings, they must go through updateEmailServer first.
  auto ok = settings_.TestEmailServerConnection();
  if (!ok) return writeError(w, ok.error());
  // Reached only when the test gave a result; that value is sent as it is, while a failure of the
  // call itself has already been answered as an error.
  writeJSON(w, *ok);
}

// ---- Security settings ----

void Settings::getSecuritySettings(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(auth_, w, r)) return;
  writeJSON(w, settings_.GetSecuritySettings());
}

// Password rules and session length are replaced in one call, so a client has to send both.
void Settings::updateSecuritySettings(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(auth_, w, r)) return;
  auto req = detail_settings::decodeBody<app::SecuritySettings>(w, r);
  if (!req) return;
  // The decoded record is handed over as two separate arguments; a field later added to the record
  // would be decoded but go no further until this call passes it on.
  if (auto e = settings_.UpdateSecuritySettings(req->PasswordSettings, req->SessionLength); !e)
    return writeError(w, e.error());
  writeEmpty(w);
}

// Gives out the password policy alone without an admin check, while the full security settings
// stay behind currentAdmin.
void Settings::getPasswordPolicy(http::ResponseWriter& w, http::Request&) {
  writeJSON(w, settings_.GetPasswordPolicy());
}

// ---- Company details ----

void Settings::getCompanyDetails(http::ResponseWriter& w, http::Request&) {
  // The lookup can fail, so the result is tested before it is dereferenced; the appearance getter
  // has no such error branch.
  auto company = settings_.GetCompanyDetails();
  if (!company) return writeError(w, company.error());
  writeJSON(w, *company);
}

void Settings::updateCompanyDetails(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(auth_, w, r)) return;
  // The company record is decoded whole and passed on whole; this handler fills in nothing from
  // the path or the user.
  auto company = detail_settings::decodeBody<domain::Company>(w, r);
  if (!company) return;
  if (auto e = settings_.UpdateCompanyDetails(*company); !e) return writeError(w, e.error());
  writeEmpty(w);
}

// ---- Preferences ----

void Settings::getPreferences(http::ResponseWriter& w, http::Request&) {
  // Takes no user, so this list is the same question for each caller; getMyPreferences is the
  // variant tied to one user.
  auto list = settings_.GetPreferences();
  if (!list) return writeError(w, list.error());
  writeJSON(w, *list);
}

void Settings::updatePreferences(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(auth_, w, r)) return;
  auto req = detail_settings::decodeBody<domain::PreferencesRequest>(w, r);
  if (!req) return;
  // Only the Preferences member of the request is used. The same request type serves
  // updateMyPreferences, so a change to it affects both calls.
  if (auto e = settings_.UpdatePreferences(req->Preferences); !e) return writeError(w, e.error());
  writeEmpty(w);
}

void Settings::getMyPreferences(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  // The id comes from the signed-in user and not from the request, so a caller cannot ask for
  // someone else's preferences.
  auto prefs = settings_.GetMyPreferences(user->ID);
  if (!prefs) return writeError(w, prefs.error());
  writeJSON(w, *prefs);
}

// Needs a signed-in user but not an admin, since the change is confined to the caller's own id.
void Settings::updateMyPreferences(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  auto req = detail_settings::decodeBody<domain::PreferencesRequest>(w, r);
  if (!req) return;
  // The user id is again taken from the session lookup; nothing in the body can redirect the
  // update to another user.
  if (auto e = settings_.UpdateUserPreferences(user->ID, req->Preferences); !e) return writeError(w, e.error());
  writeEmpty(w);
}

// Registers each handler under a name equal to its method name. The names are plain strings that
// the compiler does not check, so a misspelt one still builds, and a new handler needs its own row
// here.
void Settings::bind(Bindings& b) {
  b.add("getAppearanceSettings", *this, &Settings::getAppearanceSettings);
  b.add("updateAppearanceSettings", *this, &Settings::updateAppearanceSettings);
  b.add("uploadAppearanceImage", *this, &Settings::uploadAppearanceImage);
  b.add("removeAppearanceImage", *this, &Settings::removeAppearanceImage);
  b.add("getCustomBrandImage", *this, &Settings::getCustomBrandImage);
  b.add("getEmailServer", *this, &Settings::getEmailServer);
  b.add("updateEmailServer", *this, &Settings::updateEmailServer);
  b.add("testEmailServerConnection", *this, &Settings::testEmailServerConnection);
  b.add("getSecuritySettings", *this, &Settings::getSecuritySettings);
  b.add("updateSecuritySettings", *this, &Settings::updateSecuritySettings);
  b.add("getPasswordPolicy", *this, &Settings::getPasswordPolicy);
  b.add("getCompanyDetails", *this, &Settings::getCompanyDetails);
  b.add("updateCompanyDetails", *this, &Settings::updateCompanyDetails);
  b.add("getPreferences", *this, &Settings::getPreferences);
  b.add("updatePreferences", *this, &Settings::updatePreferences);
  b.add("getMyPreferences", *this, &Settings::getMyPreferences);
  b.add("updateMyPreferences", *this, &Settings::updateMyPreferences);
}

}  // namespace vd::api
