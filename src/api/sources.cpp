// Forest sources with their certificate links, and the seasons and types of
// sources.

#include "api/sources.hpp"

#include <string>
#include <tuple>

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/sources.hpp"
#include "domain/permissions.hpp"
#include "domain/sources.hpp"

namespace vd::api {

namespace detail_sources_api {

namespace p = domain;

// The body naming the company certificate to link.
struct CertificateRef {
  // Only the certificate is named in the body; the source it is linked to comes from the path.
  std::string ID;
  static constexpr auto fields() { return vd::json::FieldList{json::field("ID", &CertificateRef::ID)}; }
};

// The permissions of the list pages by the query value `source`; absent
// values and values not listed take the handler's own permission.
constexpr SourcePermission kSeasonPages[] = {{"sources", &p::PermissionViewSources}};
// Lets a report page load the types with its own permission, so its users need not hold the one
// for viewing source types. The rows hold addresses, so the permissions they point to must have
// static lifetime.
constexpr SourcePermission kTypePages[] = {
    {"sources", &p::PermissionViewSources},
    {"invoices", &p::PermissionViewReportInvoices},
    {"invoices-short", &p::PermissionViewReportInvoicesShort},
    {"invoices-detailed", &p::PermissionViewReportInvoicesDetailed},
    {"invoices-transporter", &p::PermissionViewReportInvoicesTransporter},
};
// Differs from kTypePages in its first row only: "sources" asks for the invoice report permission
// here, not for the one to view sources.
constexpr SourcePermission kSharedTypePages[] = {
    {"sources", &p::PermissionViewReportInvoices},
    {"invoices", &p::PermissionViewReportInvoices},
    {"invoices-short", &p::PermissionViewReportInvoicesShort},
    {"invoices-detailed", &p::PermissionViewReportInvoicesDetailed},
    {"invoices-transporter", &p::PermissionViewReportInvoicesTransporter},
};

// Picks the permission from the query and then checks it. With kTypePages, source=invoices-short
// asks for PermissionViewReportInvoicesShort, while source=abc or no source asks for the fallback.
// As with permitted, false means the caller must return at once.
bool permittedByPage(app::Access& access, http::ResponseWriter& w, const http::Request& r,
                     std::span<const SourcePermission> table, const domain::SystemPermission& fallback) {
  // The query value only selects which permission is required; the caller must still hold that
  // one, so naming another page grants nothing by itself.
  return permitted(access, w, r, permissionBySource(r.query("source"), table, fallback));
}

}  // namespace detail_sources_api

namespace dsa = detail_sources_api;

// ---- Sources -------------------------------------------------------------------------------

void Sources::createSource(http::ResponseWriter& w, http::Request& r) {
  // Since decoding comes first, a malformed body is answered as such even to a caller who lacks
  // the permission. No source is created until both steps have passed.
  auto request = decodeBody<domain::SourceRequest>(w, r);
  if (!request) return;
  if (!permitted(access_, w, r, domain::PermissionCreateSources)) return;
  auto created = sources_.CreateSource(*request);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

// The user is needed besides the permission because the service takes him as an argument to the
// listing.
void Sources::getSources(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewSources)) return;
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  auto sources = sources_.GetSources(*user);
  if (!sources) return writeError(w, sources.error());
  writeJSON(w, *sources);
}

void Sources::getSourceByID(http::ResponseWriter& w, http::Request& r) {
  // The table kRoutePages is not defined in this file but shared through the headers, so a change
  // to it also affects getSourceCertificates and any other user of it.
  if (!dsa::permittedByPage(access_, w, r, kRoutePages, domain::PermissionViewSources)) return;
  auto source = sources_.GetSource(r.pathValue("id"));
  if (!source) return writeError(w, source.error());
  writeJSON(w, *source);
}

// The id in the body decides which source is updated; a client that sends a different id in the
// path gets no warning.
void Sources::updateSource(http::ResponseWriter& w, http::Request& r) {
  auto source = decodeBody<domain::Source>(w, r);
  if (!source) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateSources)) return;
  auto updated = sources_.UpdateSource(*source);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void Sources::deleteSource(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteSources)) return;
  // The id goes to the service as it stands in the path; whatever error comes back, such as for a
  // source that cannot be deleted, is passed to the client.
  if (auto done = sources_.DeleteSource(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

// ---- Certificate links ---------------------------------------------------------------------

void Sources::createSourceCertificates(http::ResponseWriter& w, http::Request& r) {
  // Only the ID key is declared for this body, so a client need not send a whole certificate.
  auto ref = decodeBody<dsa::CertificateRef>(w, r);
  if (!ref) return;
  if (!permitted(access_, w, r, domain::PermissionCreateSourceCertificates)) return;
  // The source id comes first and the certificate id second. Both are text, so swapping them may
  // compile and link the wrong pair.
  auto certificate = sources_.AddSourceCertificate(r.pathValue("id"), ref->ID);
  if (!certificate) return writeError(w, certificate.error());
  writeJSON(w, *certificate);
}

void Sources::getSourceCertificates(http::ResponseWriter& w, http::Request& r) {
  // Uses the same page table as getSourceByID but another fallback, so a page in the table can
  // load a source and its certificates under one permission.
  if (!dsa::permittedByPage(access_, w, r, kRoutePages, domain::PermissionViewSourceCertificates)) return;
  // The path supplies both the source and the certificate type; the type is not checked here
  // against a list of known ones.
  auto certificates = sources_.GetSourceCertificates(r.pathValue("id"), r.pathValue("type"));
  if (!certificates) return writeError(w, certificates.error());
  writeJSON(w, *certificates);
}

void Sources::deleteSourceCertificates(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteSourceCertificates)) return;
  // Both ids are needed because a link is a pair: "id" is the source and "cid" the certificate.
  // This asks the service to remove the link, through a call separate from DeleteSource.
  if (auto done = sources_.DeleteSourceCertificate(r.pathValue("id"), r.pathValue("cid")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

// ---- Seasons -------------------------------------------------------------------------------

void Sources::createSourceSeason(http::ResponseWriter& w, http::Request& r) {
  auto season = decodeBody<domain::SourceSeason>(w, r);
  if (!season) return;
  if (!permitted(access_, w, r, domain::PermissionCreateSourceSeasons)) return;
  // Only the name is taken from the decoded season, so an id sent by the client is dropped.
  auto created = sources_.CreateSourceSeason(season->Name);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Sources::getSourceSeasons(http::ResponseWriter& w, http::Request& r) {
  // The table has a single row: source=sources asks for PermissionViewSources, and a value such as
  // invoices falls back to PermissionViewSourceSeasons.
  if (!dsa::permittedByPage(access_, w, r, dsa::kSeasonPages, domain::PermissionViewSourceSeasons)) return;
  auto seasons = sources_.GetSourceSeasons();
  if (!seasons) return writeError(w, seasons.error());
  writeJSON(w, *seasons);
}

void Sources::updateSourceSeason(http::ResponseWriter& w, http::Request& r) {
  auto season = decodeBody<domain::SourceSeason>(w, r);
  if (!season) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateSourceSeasons)) return;
  // Unlike creation, the whole record is passed, because its id has to tell the service which
  // season to change.
  auto updated = sources_.UpdateSourceSeason(*season);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void Sources::deleteSourceSeason(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteSourceSeasons)) return;
  // The season is named by the path alone; a body, if one is sent, is not read.
  if (auto done = sources_.DeleteSourceSeason(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

// ---- Types ---------------------------------------------------------------------------------

void Sources::createSourceType(http::ResponseWriter& w, http::Request& r) {
  auto type = decodeBody<domain::SourceType>(w, r);
  if (!type) return;
  if (!permitted(access_, w, r, domain::PermissionCreateSourceTypes)) return;
  // As with seasons, creation uses the name only, and the reply carries the record that the
  // service returned, not the one that was sent.
  auto created = sources_.CreateSourceType(type->Name);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Sources::getSourceTypes(http::ResponseWriter& w, http::Request& r) {
  // The permission varies with the page, but the list does not: GetSourceTypes receives neither
  // the page nor the user.
  if (!dsa::permittedByPage(access_, w, r, dsa::kTypePages, domain::PermissionViewSourceTypes)) return;
  auto types = sources_.GetSourceTypes();
  if (!types) return writeError(w, types.error());
  writeJSON(w, *types);
}

void Sources::getSharedSourceTypes(http::ResponseWriter& w, http::Request& r) {
  // The fallback is the invoice report permission, the same one that the "sources" and "invoices"
  // rows name, so those two rows give the result an unlisted value would.
  if (!dsa::permittedByPage(access_, w, r, dsa::kSharedTypePages, domain::PermissionViewReportInvoices)) return;
  auto types = sources_.GetSharedSourceTypes();
  if (!types) return writeError(w, types.error());
  writeJSON(w, *types);
}

void Sources::updateSourceType(http::ResponseWriter& w, http::Request& r) {
  auto type = decodeBody<domain::SourceType>(w, r);
  if (!type) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateSourceTypes)) return;
  // The type to change is found by the id inside the decoded record, so the body must carry it
  // along with the new values.
  auto updated = sources_.UpdateSourceType(*type);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void Sources::deleteSourceType(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteSourceTypes)) return;
  // The error test sits inside the if, so the empty success reply below is written only when the
  // service reported no failure.
  if (auto done = sources_.DeleteSourceType(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

// Ties each name to one handler of this object. getSourceTypes and getSharedSourceTypes have the
// same signature, so the compiler would accept a mix-up between their rows.
void Sources::bind(Bindings& b) {
  b.add("createSource", *this, &Sources::createSource);
  b.add("getSources", *this, &Sources::getSources);
  b.add("getSourceByID", *this, &Sources::getSourceByID);
  b.add("updateSource", *this, &Sources::updateSource);
  b.add("deleteSource", *this, &Sources::deleteSource);
  b.add("createSourceCertificates", *this, &Sources::createSourceCertificates);
  b.add("getSourceCertificates", *this, &Sources::getSourceCertificates);
  b.add("deleteSourceCertificates", *this, &Sources::deleteSourceCertificates);
  b.add("createSourceSeason", *this, &Sources::createSourceSeason);
  b.add("getSourceSeasons", *this, &Sources::getSourceSeasons);
  b.add("updateSourceSeason", *this, &Sources::updateSourceSeason);
  b.add("deleteSourceSeason", *this, &Sources::deleteSourceSeason);
  b.add("createSourceType", *this, &Sources::createSourceType);
  b.add("getSourceTypes", *this, &Sources::getSourceTypes);
  b.add("getSharedSourceTypes", *this, &Sources::getSharedSourceTypes);
  b.add("updateSourceType", *this, &Sources::updateSourceType);
  b.add("deleteSourceType", *this, &Sources::deleteSourceType);
}

}  // namespace vd::api
