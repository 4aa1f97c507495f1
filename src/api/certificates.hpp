/*
 * Declares the HTTP handlers for certificate types and for company and client certificates, which
 * share one signature so that bind can register them by name. The object keeps references to three
 * application services and owns none of them.
 */
#pragma once

// Certificate types, company certificates and client certificates.

#include "platform/http/handler.hpp"

namespace vd::app {
// Forward declarations are enough here because the class only holds references, so including this
// header does not pull in the service headers.
class Access;
class Certificates;
class Settings;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Certificates {
 public:
  Certificates(app::Certificates& certificates, app::Settings& settings, app::Access& access)
      : certificates_(certificates), settings_(settings), access_(access) {}
  void bind(Bindings& b);

  void getCertificateTypes(http::ResponseWriter& w, http::Request& r);
  void createCertificateType(http::ResponseWriter& w, http::Request& r);
  void updateCertificateType(http::ResponseWriter& w, http::Request& r);
  void deleteCertificateType(http::ResponseWriter& w, http::Request& r);
  void createCompanyCertificates(http::ResponseWriter& w, http::Request& r);
  void getCompanyCertificates(http::ResponseWriter& w, http::Request& r);
  void updateCompanyCertificate(http::ResponseWriter& w, http::Request& r);
  void deleteCompanyCertificate(http::ResponseWriter& w, http::Request& r);
  void getClientCertificates(http::ResponseWriter& w, http::Request& r);
  void createClientCertificates(http::ResponseWriter& w, http::Request& r);
  void updateClientCertificates(http::ResponseWriter& w, http::Request& r);
  void deleteClientCertificate(http::ResponseWriter& w, http::Request& r);

 private:
  // The services are held by reference, so they must outlive this object, and the object cannot be
  // reassigned to other services.
  app::Certificates& certificates_;
  app::Settings& settings_;  // the company details decide whether a client certificate is the company's
  app::Access& access_;
};

}  // namespace vd::api
