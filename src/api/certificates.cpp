// Certificate type, company certificate and client certificate handlers.

#include <string>
#include <string_view>
#include <tuple>

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/certificates.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_certificates_api {

namespace p = domain;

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

constexpr SourcePermission kCompanyListTable[] = {
    {"sources", &p::PermissionViewSources},
    {"sources-data", &p::PermissionViewSourceCertificates},
    {"destination-contracts", &p::PermissionViewDestinationClients},
};

constexpr SourcePermission kClientListTable[] = {
    {"routes", &p::PermissionViewRoutes},
    {"new-route", &p::PermissionViewRoutes},
    {"copy-route", &p::PermissionViewRoutes},
    {"routes-data", &p::PermissionViewRoutes},
    {"update-route", &p::PermissionViewRoutes},
    {"destination-contracts", &p::PermissionViewDestinationClients},
};

// The body of a new certificate type: only its name and code are read.
struct NewCertType {
  std::string Name;
  std::string Code;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("Name", &NewCertType::Name), json::field("Code", &NewCertType::Code)};
  }
};

}  // namespace detail_certificates_api

// ---- Certificate types ---------------------------------------------------------------------

void API::getCertificateTypes(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_certificates_api;
  if (!permittedBySource(app.access, w, r, "getCertificateTypes", d::kTypeListTable, domain::PermissionViewCertificateTypes)) {
    return;
  }
  auto types = app.GetCertTypes();
  if (!types) return writeError(w, types.error());
  writeJSON(w, *types);
}

void API::createCertificateType(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeBody<detail_certificates_api::NewCertType>(w, r);
  if (!body) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateCertificateTypes)) return;
  auto created = app.CreateCertType(body->Name, body->Code);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::updateCertificateType(http::ResponseWriter& w, http::Request& r) {
  auto type = decodeBody<domain::CertificateType>(w, r);
  if (!type) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateCertificateTypes)) return;
  auto updated = app.UpdateCertType(*type);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void API::deleteCertificateType(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteCertificateTypes)) return;
  if (auto done = app.DeleteCertType(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

// ---- Company certificates ------------------------------------------------------------------

// Both rights are checked before anything is stored: the certificate is kept
// as a company certificate and as a client certificate of the company.
void API::createCompanyCertificates(http::ResponseWriter& w, http::Request& r) {
  auto cert = decodeBody<domain::Certificate>(w, r);
  if (!cert) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateCompanyCertificates)) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateClientCertificates)) return;
  auto created = app.CreateCompanyCertificate(*cert);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getCompanyCertificates(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_certificates_api;
  if (!permittedBySource(app.access, w, r, "getCompanyCertificates", d::kCompanyListTable,
                         domain::PermissionViewCompanyCertificates)) {
    return;
  }
  auto certs = app.GetCompanyCertificates();
  if (!certs) return writeError(w, certs.error());
  writeJSON(w, *certs);
}

void API::updateCompanyCertificate(http::ResponseWriter& w, http::Request& r) {
  auto cert = decodeBody<domain::Certificate>(w, r);
  if (!cert) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateCompanyCertificates)) return;
  auto updated = app.UpdateCompanyCertificate(*cert);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void API::deleteCompanyCertificate(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteCompanyCertificates)) return;
  if (auto done = app.DeleteCompanyCertificate(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

// ---- Client certificates -------------------------------------------------------------------

void API::getClientCertificates(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_certificates_api;
  if (!permittedBySource(app.access, w, r, "getClientCertificates", d::kClientListTable,
                         domain::PermissionViewClientCertificates)) {
    return;
  }
  auto certs = app.GetClientCertificates(r.pathValue("id"));
  if (!certs) return writeError(w, certs.error());
  writeJSON(w, *certs);
}

// A certificate of the company itself also needs the right to create company
// certificates, checked before anything is stored.
void API::createClientCertificates(http::ResponseWriter& w, http::Request& r) {
  auto cert = decodeBody<domain::Certificate>(w, r);
  if (!cert) return;
  cert->ClientID = std::string(r.pathValue("id"));
  if (!permitted(app.access, w, r, domain::PermissionCreateClientCertificates)) return;
  auto company = app.settings.GetCompanyDetails();
  if (!company) return writeError(w, company.error());
  if (cert->ClientID == company->ID && !permitted(app.access, w, r, domain::PermissionCreateCompanyCertificates)) return;
  auto created = app.CreateClientCertificate(*cert, *company);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::updateClientCertificates(http::ResponseWriter& w, http::Request& r) {
  auto cert = decodeBody<domain::Certificate>(w, r);
  if (!cert) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateClientCertificates)) return;
  auto updated = app.UpdateClientCertificate(*cert);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void API::deleteClientCertificate(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteClientCertificates)) return;
  if (auto done = app.DeleteClientCertificate(r.pathValue("id"), r.pathValue("cid")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void addCertificatesBindings(BindingMap& m) {
  m["getCertificateTypes"] = &API::getCertificateTypes;
  m["createCertificateType"] = &API::createCertificateType;
  m["updateCertificateType"] = &API::updateCertificateType;
  m["deleteCertificateType"] = &API::deleteCertificateType;
  m["createCompanyCertificates"] = &API::createCompanyCertificates;
  m["getCompanyCertificates"] = &API::getCompanyCertificates;
  m["updateCompanyCertificate"] = &API::updateCompanyCertificate;
  m["deleteCompanyCertificate"] = &API::deleteCompanyCertificate;
  m["getClientCertificates"] = &API::getClientCertificates;
  m["createClientCertificates"] = &API::createClientCertificates;
  m["updateClientCertificates"] = &API::updateClientCertificates;
  m["deleteClientCertificate"] = &API::deleteClientCertificate;
}

}  // namespace vd::api
