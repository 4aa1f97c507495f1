// Certificate types, the company's certificates and clients' certificates,
// with the pairing of each company certificate and its client certificate of
// the company.

#include <string>
#include <utility>
#include <vector>

#include "app/certificates.hpp"
#include "app/settings.hpp"
#include "store/administration_store.hpp"
#include "store/client_store.hpp"

namespace vd::app {

namespace detail_certificates {

// A store failure answered with the store's own text.
AppError storeText(const store::Error& e) { return Logged400(e.message, e.message); }

// A failed pair write: the company certificate's half answers "Bad request",
// the client certificate's half and the link their own text.
AppError pairFailure(const store::PairFailure& f) {
  // The store's message still reaches Logged400 as the cause here. Other halves fall through to
  // storeText, so the link needs no case of its own.
  if (f.half == store::PairHalf::Company) return Logged400(f.error.message);
  return storeText(f.error);
}

}  // namespace detail_certificates

// The three services are held by reference and must outlive this object. Calls that write both
// halves at once go through `administration_`, single client certificates and the links through
// `clients_`, and `settings_` supplies the company id that tells the company's own client
// certificates from the rest.
Certificates::Certificates(store::AdministrationStore& administration, store::ClientStore& clients, Settings& settings)
    : administration_(administration), clients_(clients), settings_(settings) {}

// ---- Types ---------------------------------------------------------------------------------

std::expected<domain::CertificateType, AppError> Certificates::CreateCertType(std::string_view name,
                                                                              std::string_view code) {
  auto created = administration_.CreateCertType(name, code);
  if (!created) return std::unexpected(Logged400(created.error().message));
  // The store's result has another error type than this method's, so the value is moved out of it
  // into a new result.
  return std::move(*created);
}

std::expected<std::vector<domain::CertificateType>, AppError> Certificates::GetCertTypes() {
  auto types = administration_.GetCertTypes();
  if (!types) return std::unexpected(Logged400(types.error().message));
  return std::move(*types);
}

std::expected<domain::CertificateType, AppError> Certificates::UpdateCertType(const domain::CertificateType& type) {
  auto updated = administration_.UpdateCertType(type);
  if (!updated) return std::unexpected(Logged400(updated.error().message));
  return std::move(*updated);
}

std::expected<void, AppError> Certificates::DeleteCertType(std::string_view id) {
  if (auto done = administration_.DeleteCertType(id); !done) {
    return std::unexpected(detail_certificates::storeText(done.error()));
  }
  return {};
}

// ---- Company certificates ------------------------------------------------------------------

std::expected<domain::Certificate, AppError> Certificates::CreateCompanyCertificate(const domain::Certificate& cert) {
  // The company's id is needed for the client half, so a failed read ends the call before the pair
  // is stored. The error is already an AppError and passes through unchanged.
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(company.error());
  // CreateClientCertificate makes the same call with `PairHalf::Client` and answers the other half
  // of the pair.
  auto pair = administration_.CreateCertificatePair(cert, company->ID, store::PairHalf::Company);
  if (!pair) return std::unexpected(detail_certificates::pairFailure(pair.error()));
  return std::move(pair->Company);
}

std::expected<std::vector<domain::Certificate>, AppError> Certificates::GetCompanyCertificates() {
  auto certs = administration_.GetCompanyCertificates(false);
  if (!certs) return std::unexpected(Logged400(certs.error().message));
  return std::move(*certs);
}

std::expected<domain::Certificate, AppError> Certificates::UpdateCompanyCertificate(const domain::Certificate& cert) {
  namespace d = detail_certificates;
  // The link is looked up from the company side, with the id as second argument; the client-side
  // methods pass theirs as the first.
  auto link = clients_.GetClientCompanyCertificate("", cert.ID);
  if (!link) return std::unexpected(d::storeText(link.error()));
  // Without a client certificate id in the link there is no second half to rewrite, so the company
  // certificate is written alone and the company details are not read.
  if (link->ClientCertID.empty()) {
    auto updated = administration_.UpdateCompanyCertificate(cert);
    if (!updated) return std::unexpected(Logged400(updated.error().message));
    return std::move(*updated);
  }
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(company.error());
  // One store call takes both ids and rewrites both halves; pairFailure then picks the answer by
  // the half that failed.
  auto pair = administration_.UpdateCertificatePair(cert, company->ID, link->ClientCertID);
  if (!pair) return std::unexpected(d::pairFailure(pair.error()));
  return std::move(pair->Company);
}

std::expected<void, AppError> Certificates::DeleteCompanyCertificate(std::string_view id) {
  namespace d = detail_certificates;
  // The link is read before any deletion because it holds the client certificate's id, which `id`
  // alone does not give. A failed lookup returns with both certificates untouched.
  auto link = clients_.GetClientCompanyCertificate("", id);
  if (!link) return std::unexpected(d::storeText(link.error()));
  if (auto r = administration_.DeleteCompanyCertificate(id); !r) return std::unexpected(d::storeText(r.error()));
  if (!link->ClientCertID.empty()) {
    auto company = settings_.GetCompanyDetails();
    if (!company) return std::unexpected(company.error());
    // The client half is filed under the company's own id as its client, hence `company->ID`
    // beside the linked certificate id.
    if (auto r = clients_.DeleteClientCertificate(company->ID, link->ClientCertID); !r) {
      return std::unexpected(d::storeText(r.error()));
    }
    // The link goes last, once both certificates it joins have been deleted.
    if (auto r = clients_.DeleteClientCompanyCertificate("", id); !r) {
      return std::unexpected(d::storeText(r.error()));
    }
  }
  return {};
}

// ---- Client certificates -------------------------------------------------------------------

std::expected<std::vector<domain::Certificate>, AppError> Certificates::GetClientCertificates(
    std::string_view client_id) {
  auto certs = clients_.GetClientCertificates(client_id);
  if (!certs) return std::unexpected(Logged400(certs.error().message));
  return std::move(*certs);
}

std::expected<domain::Certificate, AppError> Certificates::CreateClientCertificate(const domain::Certificate& cert,
                                                                                   const domain::Company& company) {
  namespace d = detail_certificates;
  // The owner decides the path. With `company.ID` "c1", a certificate of client "c7" is stored
  // alone, while one of client "c1" is stored as a pair with its company certificate.
  if (cert.ClientID != company.ID) {
    auto created = clients_.CreateClientCertificate(cert);
    if (!created) return std::unexpected(d::storeText(created.error()));
    return std::move(*created);
  }
  auto pair = administration_.CreateCertificatePair(cert, company.ID, store::PairHalf::Client);
  if (!pair) return std::unexpected(d::pairFailure(pair.error()));
  return std::move(pair->Client);
}

std::expected<domain::Certificate, AppError> Certificates::UpdateClientCertificate(const domain::Certificate& cert) {
  namespace d = detail_certificates;
  auto updated = clients_.UpdateClientCertificates(cert);
  if (!updated) return std::unexpected(d::storeText(updated.error()));
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(company.error());
  if (cert.ClientID == company->ID) {
    auto link = clients_.GetClientCompanyCertificate(cert.ID, "");
    if (!link) return std::unexpected(d::storeText(link.error()));
    // The company half gets the same content under its own id. If `cert.ID` is "k5" and the link
    // names "a9", the client store has rewritten "k5" and this copy rewrites "a9". Using `cert`
    // directly would address the company certificate by the client certificate's id.
    domain::Certificate mirror = cert;
    mirror.ID = link->CompanyCertID;
    mirror.ClientID = company->ID;
    if (auto r = administration_.UpdateCompanyCertificate(mirror); !r) {
      return std::unexpected(Logged400(r.error().message));
    }
  }
  // The client half is answered, as the store returned it, also when the company half was
  // rewritten.
  return std::move(*updated);
}

std::expected<void, AppError> Certificates::DeleteClientCertificate(std::string_view client_id, std::string_view id) {
  namespace d = detail_certificates;
  // The company is read first, for other clients' certificates too, so a failure here leaves
  // everything in place.
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(company.error());
  if (auto r = clients_.DeleteClientCertificate(client_id, id); !r) {
    return std::unexpected(d::storeText(r.error()));
  }
  if (client_id == company->ID) {
    // The link is still needed after the client certificate is gone, as it alone names the company
    // half. It must therefore be read before the link's own deletion below.
    auto link = clients_.GetClientCompanyCertificate(id, "");
    if (!link) return std::unexpected(d::storeText(link.error()));
    if (auto r = administration_.DeleteCompanyCertificate(link->CompanyCertID); !r) {
      return std::unexpected(d::storeText(r.error()));
    }
    if (auto r = clients_.DeleteClientCompanyCertificate(id, ""); !r) {
      return std::unexpected(d::storeText(r.error()));
    }
  }
  return {};
}

}  // namespace vd::app
