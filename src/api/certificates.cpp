// Certificate type, company certificate and client certificate handlers.

#include <string>
#include <string_view>
#include <tuple>

#include "api/certificates.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "app/certificates.hpp"
#include "app/settings.hpp"
#include "domain/certificates.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_certificates_api {

namespace p = domain;

// Serves certificate types, company certificates and client certificates over HTTP. Each handler
// checks the caller's permission before it calls the certificate service, then writes the
// service's error, the resulting JSON or an empty reply. Lists are used by several pages, so their
// handlers pass permittedBySource one of these tables, which pair a page name with the permission
// that page goes by. Handlers with a body decode it first, so a body that fails to decode ends the
// request before the permission check. The tables hold the addresses of the permissions, not
// copies.
constexpr SourcePermission kTypeListTable[] = {
    {"routes", &p::PermissionViewRoutes},
    {"new-route", &p::PermissionViewRoutes},
    {"copy-route", &p::PermissionViewRoutes},
    {"routes-data", &p::PermissionViewRoutes},
    {"update-route", &p::PermissionViewRoutes},
    {"forestry-data", &p::PermissionViewClientCertificates},
    {"customers-data", &p::PermissionViewClientCertificates},
    {"suppliers-data", &p::PermissionViewClientCertificates},
    {"transporters-data", &p::PermissionViewClientCertificates},
    {"company-certificates", &p::PermissionViewCompanyCertificates},
};

// Pages that show company certificates as part of other work, each under its own view permission.
// Note that the two source pages differ: "sources" goes by the sources permission, "sources-data"
// by the one for source certificates.
constexpr SourcePermission kCompanyListTable[] = {
    {"sources", &p::PermissionViewSources},
    {"sources-data", &p::PermissionViewSourceCertificates},
    {"destination-contracts", &p::PermissionViewDestinationClients},
};

// The route pages and the destination contracts page read client certificates under the permission
// for routes or for destination clients, not the one for client certificates.
constexpr SourcePermission kClientListTable[] = {
    {"routes", &p::PermissionViewRoutes},       {"new-route", &p::PermissionViewRoutes},
    {"copy-route", &p::PermissionViewRoutes},   {"routes-data", &p::PermissionViewRoutes},
    {"update-route", &p::PermissionViewRoutes}, {"destination-contracts", &p::PermissionViewDestinationClients},
};

// The body of a new certificate type: only its name and code are read.
struct NewCertType {
  std::string Name;
  std::string Code;

  // Ties each JSON key to its member. A member added to the struct also needs an entry here to
  // take part in decoding.
  static constexpr auto fields() {
    return vd::json::FieldList{json::field("Name", &NewCertType::Name), json::field("Code", &NewCertType::Code)};
  }
};

}  // namespace detail_certificates_api

// ---- Certificate types ---------------------------------------------------------------------

void Certificates::getCertificateTypes(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_certificates_api;
  // On false the handler just returns and adds no reply of its own; the check is given the writer
  // for that. The same holds for permitted in the handlers below.
  if (!permittedBySource(access_, w, r, "getCertificateTypes", d::kTypeListTable,
                         domain::PermissionViewCertificateTypes)) {
    return;
  }
  auto types = certificates_.GetCertTypes();
  if (!types) return writeError(w, types.error());
  writeJSON(w, *types);
}

void Certificates::createCertificateType(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeBody<detail_certificates_api::NewCertType>(w, r);
  if (!body) return;
  if (!permitted(access_, w, r, domain::PermissionCreateCertificateTypes)) return;
  // Only these two values go to the service, so an id sent in the body has no effect; the reply is
  // the record the service returns.
  auto created = certificates_.CreateCertType(body->Name, body->Code);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Certificates::updateCertificateType(http::ResponseWriter& w, http::Request& r) {
  auto type = decodeBody<domain::CertificateType>(w, r);
  if (!type) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateCertificateTypes)) return;
  // The body alone tells which type changes: no id is taken from the path.
  auto updated = certificates_.UpdateCertType(*type);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void Certificates::deleteCertificateType(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteCertificateTypes)) return;
  // On success there is nothing to send back, so the reply is empty; the result is looked at only
  // for its error.
  if (auto done = certificates_.DeleteCertType(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

// ---- Company certificates ------------------------------------------------------------------

// Both rights are checked before anything is stored: the certificate is kept
// as a company certificate and as a client certificate of the company.
void Certificates::createCompanyCertificates(http::ResponseWriter& w, http::Request& r) {
  auto cert = decodeBody<domain::Certificate>(w, r);
  if (!cert) return;
  if (!permitted(access_, w, r, domain::PermissionCreateCompanyCertificates)) return;
  // Reached only when the first right is held, so a caller who lacks both is refused once, over
  // the first.
  if (!permitted(access_, w, r, domain::PermissionCreateClientCertificates)) return;
  auto created = certificates_.CreateCompanyCertificate(*cert);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Certificates::getCompanyCertificates(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_certificates_api;
  // The table goes in next to the list's own view permission, so a page such as
  // "destination-contracts" can be judged by the right its users work under.
  if (!permittedBySource(access_, w, r, "getCompanyCertificates", d::kCompanyListTable,
                         domain::PermissionViewCompanyCertificates)) {
    return;
  }
  auto certs = certificates_.GetCompanyCertificates();
  if (!certs) return writeError(w, certs.error());
  writeJSON(w, *certs);
}

void Certificates::updateCompanyCertificate(http::ResponseWriter& w, http::Request& r) {
  auto cert = decodeBody<domain::Certificate>(w, r);
  if (!cert) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateCompanyCertificates)) return;
  // As with types, the certificate to change is named by the body, not the path.
  auto updated = certificates_.UpdateCompanyCertificate(*cert);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void Certificates::deleteCompanyCertificate(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteCompanyCertificates)) return;
  if (auto done = certificates_.DeleteCompanyCertificate(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

// ---- Client certificates -------------------------------------------------------------------

void Certificates::getClientCertificates(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_certificates_api;
  if (!permittedBySource(access_, w, r, "getClientCertificates", d::kClientListTable,
                         domain::PermissionViewClientCertificates)) {
    return;
  }
  // The path id is the client whose certificates are listed.
  auto certs = certificates_.GetClientCertificates(r.pathValue("id"));
  if (!certs) return writeError(w, certs.error());
  writeJSON(w, *certs);
}

// A certificate of the company itself also needs the right to create company
// certificates, checked before anything is stored.
void Certificates::createClientCertificates(http::ResponseWriter& w, http::Request& r) {
  auto cert = decodeBody<domain::Certificate>(w, r);
  if (!cert) return;
  // The path decides the client, whatever the body says: for path id "c7" and a body with ClientID
  // "c9", the certificate goes on as one of "c7". This has to come before the comparison with the
  // company's id below, which would otherwise test the body's value.
  cert->ClientID = std::string(r.pathValue("id"));
  if (!permitted(access_, w, r, domain::PermissionCreateClientCertificates)) return;
  // Read only once the first right is confirmed. If it fails, the request ends with nothing
  // stored, since without the company's id the second check can't be decided.
  auto company = settings_.GetCompanyDetails();
  if (!company) return writeError(w, company.error());
  // The order of the two conditions matters: permitted runs only when the ids are equal. If it
  // came first, callers without the company right would be refused for other clients' certificates
  // too.
  if (cert->ClientID == company->ID && !permitted(access_, w, r, domain::PermissionCreateCompanyCertificates)) return;
  // The company read above goes along with the certificate, so the service works with the same
  // details as the check.
  auto created = certificates_.CreateClientCertificate(*cert, *company);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Certificates::updateClientCertificates(http::ResponseWriter& w, http::Request& r) {
  auto cert = decodeBody<domain::Certificate>(w, r);
  if (!cert) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateClientCertificates)) return;
  auto updated = certificates_.UpdateClientCertificate(*cert);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void Certificates::deleteClientCertificate(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteClientCertificates)) return;
  // The client's id comes first, then the certificate's. Both are path values of the same kind, so
  // the compiler won't notice if they are swapped.
  if (auto done = certificates_.DeleteClientCertificate(r.pathValue("id"), r.pathValue("cid")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

// The names have to match the route table's spelling. Bindings stores by name, so using a name
// twice would silently replace the earlier handler. It keeps the names as string views, which
// works here because string literals last as long as the program.
void Certificates::bind(Bindings& b) {
  b.add("getCertificateTypes", *this, &Certificates::getCertificateTypes);
  b.add("createCertificateType", *this, &Certificates::createCertificateType);
  b.add("updateCertificateType", *this, &Certificates::updateCertificateType);
  b.add("deleteCertificateType", *this, &Certificates::deleteCertificateType);
  b.add("createCompanyCertificates", *this, &Certificates::createCompanyCertificates);
  b.add("getCompanyCertificates", *this, &Certificates::getCompanyCertificates);
  b.add("updateCompanyCertificate", *this, &Certificates::updateCompanyCertificate);
  b.add("deleteCompanyCertificate", *this, &Certificates::deleteCompanyCertificate);
  b.add("getClientCertificates", *this, &Certificates::getClientCertificates);
  b.add("createClientCertificates", *this, &Certificates::createClientCertificates);
  b.add("updateClientCertificates", *this, &Certificates::updateClientCertificates);
  b.add("deleteClientCertificate", *this, &Certificates::deleteClientCertificate);
}

}  // namespace vd::api
