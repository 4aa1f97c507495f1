// The KPDC token endpoints.

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/kpdc.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_kpdc_api {

// The permission check; a refusal is logged and answered 403.
bool allowed(app::App& a, http::ResponseWriter& w, const http::Request& r, const domain::SystemPermission& p) {
  if (auto ok = a.SessionHasPermission(r, p); !ok) {
    vdlog::plain::Println("Permission error:", ok.error().message);
    writeError(w, ok.error());
    return false;
  }
  return true;
}

// Both POST endpoints: the password grant, stored as the first pair or as
// a replacement; the answer carries the service's status.
void obtainToken(app::App& a, http::ResponseWriter& w, const http::Request& r, const domain::SystemPermission& p,
                 bool replace) {
  if (!allowed(a, w, r, p)) return;
  auto credentials = decodeBody<domain::KpdcCredentials>(w, r);
  if (!credentials) return;
  auto answer = a.ObtainKpdcToken(*credentials, replace);
  if (!answer) return writeError(w, answer.error());
  w.writeHeader(static_cast<int>(answer->status));
  writeJsonText(w, std::move(answer->body));
}

}  // namespace detail_kpdc_api

void API::createKpdcToken(http::ResponseWriter& w, http::Request& r) {
  detail_kpdc_api::obtainToken(app, w, r, domain::PermissionCreateKpdcToken, false);
}

void API::validateKpdcToken(http::ResponseWriter& w, http::Request& r) {
  detail_kpdc_api::obtainToken(app, w, r, domain::PermissionUpdateKpdcToken, true);
}

void API::getKpdcToken(http::ResponseWriter& w, http::Request& r) {
  if (!detail_kpdc_api::allowed(app, w, r, domain::PermissionViewKpdcToken)) return;
  auto status = app.KpdcTokenStatus();
  if (!status) return writeError(w, status.error());
  w.writeHeader(status->first);
  writeJSON(w, status->second);
}

void addKpdcBindings(BindingMap& m) {
  m["createKpdcToken"] = &API::createKpdcToken;
  m["validateKpdcToken"] = &API::validateKpdcToken;
  m["getKpdcToken"] = &API::getKpdcToken;
}

}  // namespace vd::api
