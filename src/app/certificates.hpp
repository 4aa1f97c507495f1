#pragma once

// Certificate types, company certificates and client certificates. A
// certificate of the company is kept twice, as a company certificate and as
// a client certificate of the company, joined by a link; the operations below
// keep both halves in step.

#include <expected>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/certificates.hpp"
#include "domain/company.hpp"

namespace vd::store {
class AdministrationStore;
class ClientStore;
}  // namespace vd::store

namespace vd::app {

class Settings;

class Certificates {
 public:
  Certificates(store::AdministrationStore& administration, store::ClientStore& clients, Settings& settings);
  Certificates(const Certificates&) = delete;
  Certificates& operator=(const Certificates&) = delete;

  // Stores a certificate type. Error: 400 "Bad request".
  std::expected<domain::CertificateType, AppError> CreateCertType(std::string_view name, std::string_view code);
  // The live certificate types. Error: 400 "Bad request".
  std::expected<std::vector<domain::CertificateType>, AppError> GetCertTypes();
  // Rewrites the type named by `type.ID`. Error: 400 "Bad request".
  std::expected<domain::CertificateType, AppError> UpdateCertType(const domain::CertificateType& type);
  // Deletes an unused type. Error: 400 with the store's text.
  std::expected<void, AppError> DeleteCertType(std::string_view id);

  // Stores a company certificate with its client certificate of the company
  // and their link, all or nothing, and answers the company certificate.
  // Errors: 400 "Bad request" (company details, the company certificate's
  // refusals and failures), 400 with the store's text (the client certificate
  // or the link).
  std::expected<domain::Certificate, AppError> CreateCompanyCertificate(const domain::Certificate& cert);
  // The live company certificates. Error: 400 "Bad request".
  std::expected<std::vector<domain::Certificate>, AppError> GetCompanyCertificates();
  // Rewrites the company certificate named by `cert.ID` and then its client
  // certificate. Errors: 400 with the store's text (no live link: nothing is
  // changed; the client certificate's refusals), 400 "Bad request" (the
  // company certificate's write, company details).
  std::expected<domain::Certificate, AppError> UpdateCompanyCertificate(const domain::Certificate& cert);
  // Soft-deletes a linked company certificate, its client certificate and the
  // link. Errors: 400 with the store's text (no live link: nothing is
  // deleted), 400 "Bad request" (company details).
  std::expected<void, AppError> DeleteCompanyCertificate(std::string_view id);

  // The client's live certificates. Error: 400 "Bad request".
  std::expected<std::vector<domain::Certificate>, AppError> GetClientCertificates(std::string_view client_id);
  // Stores a certificate of `cert.ClientID` and answers it; for the company
  // (`company.ID`) its company certificate and the link are stored with it,
  // all or nothing. Errors: 400 with the store's text, 400 "Bad request" (the
  // company certificate's refusals and failures).
  std::expected<domain::Certificate, AppError> CreateClientCertificate(const domain::Certificate& cert,
                                                                       const domain::Company& company);
  // Rewrites the client certificate named by `cert.ID` and `cert.ClientID`;
  // for the company also its linked company certificate. Errors: 400 with the
  // store's text (refusals; no live link), 400 "Bad request" (company details,
  // the company certificate's write).
  std::expected<domain::Certificate, AppError> UpdateClientCertificate(const domain::Certificate& cert);
  // Soft-deletes the client's certificate; for the company also its linked
  // company certificate and the link. Errors: 400 "Bad request" (company
  // details), 400 with the store's text.
  std::expected<void, AppError> DeleteClientCertificate(std::string_view client_id, std::string_view id);

 private:
  store::AdministrationStore& administration_;
  store::ClientStore& clients_;
  Settings& settings_;
};

}  // namespace vd::app
