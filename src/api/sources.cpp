// Forest sources with their certificate links, and the seasons and types of
// sources.

#include <string>
#include <tuple>

#include "api/api.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"
#include "domain/sources.hpp"

namespace vd::api {

namespace detail_sources_api {

namespace p = domain;

// The body naming the company certificate to link.
struct CertificateRef {
  std::string ID;
  static constexpr auto fields() { return vd::json::FieldList{json::field("ID", &CertificateRef::ID)}; }
};

// The permissions of the list pages by the query value `source`; absent
// values and values not listed take the handler's own permission.
constexpr SourcePermission kSeasonPages[] = {{"sources", &p::PermissionViewSources}};
constexpr SourcePermission kTypePages[] = {
    {"sources", &p::PermissionViewSources},
    {"invoices", &p::PermissionViewReportInvoices},
    {"invoices-short", &p::PermissionViewReportInvoicesShort},
    {"invoices-detailed", &p::PermissionViewReportInvoicesDetailed},
    {"invoices-transporter", &p::PermissionViewReportInvoicesTransporter},
};
constexpr SourcePermission kSharedTypePages[] = {
    {"sources", &p::PermissionViewReportInvoices},
    {"invoices", &p::PermissionViewReportInvoices},
    {"invoices-short", &p::PermissionViewReportInvoicesShort},
    {"invoices-detailed", &p::PermissionViewReportInvoicesDetailed},
    {"invoices-transporter", &p::PermissionViewReportInvoicesTransporter},
};

bool permittedByPage(app::App& a, http::ResponseWriter& w, const http::Request& r,
                     std::span<const SourcePermission> table, const domain::SystemPermission& fallback) {
  return permitted(a.access, w, r, permissionBySource(r.query("source"), table, fallback));
}

}  // namespace detail_sources_api

namespace dsa = detail_sources_api;

// ---- Sources -------------------------------------------------------------------------------

void API::createSource(http::ResponseWriter& w, http::Request& r) {
  auto request = decodeBody<domain::SourceRequest>(w, r);
  if (!request) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateSources)) return;
  auto created = app.CreateSource(*request);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getSources(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewSources)) return;
  auto user = currentUserOr400(app.auth, w, r);
  if (!user) return;
  auto sources = app.GetSources(*user);
  if (!sources) return writeError(w, sources.error());
  writeJSON(w, *sources);
}

void API::getSourceByID(http::ResponseWriter& w, http::Request& r) {
  if (!dsa::permittedByPage(app, w, r, kRoutePages, domain::PermissionViewSources)) return;
  auto source = app.GetSource(r.pathValue("id"));
  if (!source) return writeError(w, source.error());
  writeJSON(w, *source);
}

void API::updateSource(http::ResponseWriter& w, http::Request& r) {
  auto source = decodeBody<domain::Source>(w, r);
  if (!source) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateSources)) return;
  auto updated = app.UpdateSource(*source);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void API::deleteSource(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteSources)) return;
  if (auto done = app.DeleteSource(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

// ---- Certificate links ---------------------------------------------------------------------

void API::createSourceCertificates(http::ResponseWriter& w, http::Request& r) {
  auto ref = decodeBody<dsa::CertificateRef>(w, r);
  if (!ref) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateSourceCertificates)) return;
  auto certificate = app.AddSourceCertificate(r.pathValue("id"), ref->ID);
  if (!certificate) return writeError(w, certificate.error());
  writeJSON(w, *certificate);
}

void API::getSourceCertificates(http::ResponseWriter& w, http::Request& r) {
  if (!dsa::permittedByPage(app, w, r, kRoutePages, domain::PermissionViewSourceCertificates)) return;
  auto certificates = app.GetSourceCertificates(r.pathValue("id"), r.pathValue("type"));
  if (!certificates) return writeError(w, certificates.error());
  writeJSON(w, *certificates);
}

void API::deleteSourceCertificates(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteSourceCertificates)) return;
  if (auto done = app.DeleteSourceCertificate(r.pathValue("id"), r.pathValue("cid")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

// ---- Seasons -------------------------------------------------------------------------------

void API::createSourceSeason(http::ResponseWriter& w, http::Request& r) {
  auto season = decodeBody<domain::SourceSeason>(w, r);
  if (!season) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateSourceSeasons)) return;
  auto created = app.CreateSourceSeason(season->Name);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getSourceSeasons(http::ResponseWriter& w, http::Request& r) {
  if (!dsa::permittedByPage(app, w, r, dsa::kSeasonPages, domain::PermissionViewSourceSeasons)) return;
  auto seasons = app.GetSourceSeasons();
  if (!seasons) return writeError(w, seasons.error());
  writeJSON(w, *seasons);
}

void API::updateSourceSeason(http::ResponseWriter& w, http::Request& r) {
  auto season = decodeBody<domain::SourceSeason>(w, r);
  if (!season) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateSourceSeasons)) return;
  auto updated = app.UpdateSourceSeason(*season);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void API::deleteSourceSeason(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteSourceSeasons)) return;
  if (auto done = app.DeleteSourceSeason(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

// ---- Types ---------------------------------------------------------------------------------

void API::createSourceType(http::ResponseWriter& w, http::Request& r) {
  auto type = decodeBody<domain::SourceType>(w, r);
  if (!type) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateSourceTypes)) return;
  auto created = app.CreateSourceType(type->Name);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getSourceTypes(http::ResponseWriter& w, http::Request& r) {
  if (!dsa::permittedByPage(app, w, r, dsa::kTypePages, domain::PermissionViewSourceTypes)) return;
  auto types = app.GetSourceTypes();
  if (!types) return writeError(w, types.error());
  writeJSON(w, *types);
}

void API::getSharedSourceTypes(http::ResponseWriter& w, http::Request& r) {
  if (!dsa::permittedByPage(app, w, r, dsa::kSharedTypePages, domain::PermissionViewReportInvoices)) return;
  auto types = app.GetSharedSourceTypes();
  if (!types) return writeError(w, types.error());
  writeJSON(w, *types);
}

void API::updateSourceType(http::ResponseWriter& w, http::Request& r) {
  auto type = decodeBody<domain::SourceType>(w, r);
  if (!type) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateSourceTypes)) return;
  auto updated = app.UpdateSourceType(*type);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void API::deleteSourceType(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteSourceTypes)) return;
  if (auto done = app.DeleteSourceType(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void addSourcesBindings(BindingMap& m) {
  m["createSource"] = &API::createSource;
  m["getSources"] = &API::getSources;
  m["getSourceByID"] = &API::getSourceByID;
  m["updateSource"] = &API::updateSource;
  m["deleteSource"] = &API::deleteSource;
  m["createSourceCertificates"] = &API::createSourceCertificates;
  m["getSourceCertificates"] = &API::getSourceCertificates;
  m["deleteSourceCertificates"] = &API::deleteSourceCertificates;
  m["createSourceSeason"] = &API::createSourceSeason;
  m["getSourceSeasons"] = &API::getSourceSeasons;
  m["updateSourceSeason"] = &API::updateSourceSeason;
  m["deleteSourceSeason"] = &API::deleteSourceSeason;
  m["createSourceType"] = &API::createSourceType;
  m["getSourceTypes"] = &API::getSourceTypes;
  m["getSharedSourceTypes"] = &API::getSharedSourceTypes;
  m["updateSourceType"] = &API::updateSourceType;
  m["deleteSourceType"] = &API::deleteSourceType;
}

}  // namespace vd::api
