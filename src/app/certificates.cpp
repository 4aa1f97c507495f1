// Certificate types, the company's certificates and clients' certificates,
// with the pairing of each company certificate and its client certificate of
// the company.

#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"

namespace vd::app {

namespace detail_certificates {

// A store failure answered with the store's own text.
AppError storeText(const store::Error& e) { return Logged400(e.message, e.message); }

// A failed pair write: the company certificate's half answers "Bad request",
// the client certificate's half and the link their own text.
AppError pairFailure(const store::PairFailure& f) {
  if (f.half == store::PairHalf::Company) return Logged400(f.error.message);
  return storeText(f.error);
}

}  // namespace detail_certificates

// ---- Types ---------------------------------------------------------------------------------

std::expected<domain::CertificateType, AppError> App::CreateCertType(std::string_view name, std::string_view code) {
  auto created = Store.Administration->CreateCertType(name, code);
  if (!created) return std::unexpected(Logged400(created.error().message));
  return std::move(*created);
}

std::expected<std::vector<domain::CertificateType>, AppError> App::GetCertTypes() {
  auto types = Store.Administration->GetCertTypes();
  if (!types) return std::unexpected(Logged400(types.error().message));
  return std::move(*types);
}

std::expected<domain::CertificateType, AppError> App::UpdateCertType(const domain::CertificateType& type) {
  auto updated = Store.Administration->UpdateCertType(type);
  if (!updated) return std::unexpected(Logged400(updated.error().message));
  return std::move(*updated);
}

std::expected<void, AppError> App::DeleteCertType(std::string_view id) {
  if (auto done = Store.Administration->DeleteCertType(id); !done) {
    return std::unexpected(detail_certificates::storeText(done.error()));
  }
  return {};
}

// ---- Company certificates ------------------------------------------------------------------

std::expected<domain::Certificate, AppError> App::CreateCompanyCertificate(const domain::Certificate& cert) {
  auto company = GetCompanyDetails();
  if (!company) return std::unexpected(company.error());
  auto pair = Store.Administration->CreateCertificatePair(cert, company->ID, store::PairHalf::Company);
  if (!pair) return std::unexpected(detail_certificates::pairFailure(pair.error()));
  return std::move(pair->Company);
}

std::expected<std::vector<domain::Certificate>, AppError> App::GetCompanyCertificates() {
  auto certs = Store.Administration->GetCompanyCertificates(false);
  if (!certs) return std::unexpected(Logged400(certs.error().message));
  return std::move(*certs);
}

std::expected<domain::Certificate, AppError> App::UpdateCompanyCertificate(const domain::Certificate& cert) {
  namespace d = detail_certificates;
  auto link = Store.Clients->GetClientCompanyCertificate("", cert.ID);
  if (!link) return std::unexpected(d::storeText(link.error()));
  if (link->ClientCertID.empty()) {
    auto updated = Store.Administration->UpdateCompanyCertificate(cert);
    if (!updated) return std::unexpected(Logged400(updated.error().message));
    return std::move(*updated);
  }
  auto company = GetCompanyDetails();
  if (!company) return std::unexpected(company.error());
  auto pair = Store.Administration->UpdateCertificatePair(cert, company->ID, link->ClientCertID);
  if (!pair) return std::unexpected(d::pairFailure(pair.error()));
  return std::move(pair->Company);
}

std::expected<void, AppError> App::DeleteCompanyCertificate(std::string_view id) {
  namespace d = detail_certificates;
  auto link = Store.Clients->GetClientCompanyCertificate("", id);
  if (!link) return std::unexpected(d::storeText(link.error()));
  if (auto r = Store.Administration->DeleteCompanyCertificate(id); !r) return std::unexpected(d::storeText(r.error()));
  if (!link->ClientCertID.empty()) {
    auto company = GetCompanyDetails();
    if (!company) return std::unexpected(company.error());
    if (auto r = Store.Clients->DeleteClientCertificate(company->ID, link->ClientCertID); !r) {
      return std::unexpected(d::storeText(r.error()));
    }
    if (auto r = Store.Clients->DeleteClientCompanyCertificate("", id); !r) {
      return std::unexpected(d::storeText(r.error()));
    }
  }
  return {};
}

// ---- Client certificates -------------------------------------------------------------------

std::expected<std::vector<domain::Certificate>, AppError> App::GetClientCertificates(std::string_view client_id) {
  auto certs = Store.Clients->GetClientCertificates(client_id);
  if (!certs) return std::unexpected(Logged400(certs.error().message));
  return std::move(*certs);
}

std::expected<domain::Certificate, AppError> App::CreateClientCertificate(const domain::Certificate& cert,
                                                                          const domain::Company& company) {
  namespace d = detail_certificates;
  if (cert.ClientID != company.ID) {
    auto created = Store.Clients->CreateClientCertificate(cert);
    if (!created) return std::unexpected(d::storeText(created.error()));
    return std::move(*created);
  }
  auto pair = Store.Administration->CreateCertificatePair(cert, company.ID, store::PairHalf::Client);
  if (!pair) return std::unexpected(d::pairFailure(pair.error()));
  return std::move(pair->Client);
}

std::expected<domain::Certificate, AppError> App::UpdateClientCertificate(const domain::Certificate& cert) {
  namespace d = detail_certificates;
  auto updated = Store.Clients->UpdateClientCertificates(cert);
  if (!updated) return std::unexpected(d::storeText(updated.error()));
  auto company = GetCompanyDetails();
  if (!company) return std::unexpected(company.error());
  if (cert.ClientID == company->ID) {
    auto link = Store.Clients->GetClientCompanyCertificate(cert.ID, "");
    if (!link) return std::unexpected(d::storeText(link.error()));
    domain::Certificate mirror = cert;
    mirror.ID = link->CompanyCertID;
    mirror.ClientID = company->ID;
    if (auto r = Store.Administration->UpdateCompanyCertificate(mirror); !r) {
      return std::unexpected(Logged400(r.error().message));
    }
  }
  return std::move(*updated);
}

std::expected<void, AppError> App::DeleteClientCertificate(std::string_view client_id, std::string_view id) {
  namespace d = detail_certificates;
  auto company = GetCompanyDetails();
  if (!company) return std::unexpected(company.error());
  if (auto r = Store.Clients->DeleteClientCertificate(client_id, id); !r) {
    return std::unexpected(d::storeText(r.error()));
  }
  if (client_id == company->ID) {
    auto link = Store.Clients->GetClientCompanyCertificate(id, "");
    if (!link) return std::unexpected(d::storeText(link.error()));
    if (auto r = Store.Administration->DeleteCompanyCertificate(link->CompanyCertID); !r) {
      return std::unexpected(d::storeText(r.error()));
    }
    if (auto r = Store.Clients->DeleteClientCompanyCertificate(id, ""); !r) {
      return std::unexpected(d::storeText(r.error()));
    }
  }
  return {};
}

}  // namespace vd::app
