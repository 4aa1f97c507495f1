/*
 * Gives the certificate tests short calls for the handlers and short queries for checking what was
 * stored. A test sets the company row first, makes types and numbers of its own, builds a
 * certificate with body and sends it through one of the call helpers as admin unless another
 * caller is given. The readers at the end go straight to the tables, so a test can compare the
 * stored state with the answer. Company and client certificates share one struct and one row
 * format, which lets the two halves of a pair be compared as plain text.
 */
#pragma once

// The certificate handlers called in-process. Every test works with types
// and numbers of its own, since the company's certificates are unique across
// the whole database.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/certificates.hpp"
#include "domain/certificates.hpp"
#include "support/handlers.hpp"

namespace integration_certificates {

namespace certificates_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::Certificates;
using vd::domain::Certificate;

// Doubles as a client id: client certificates stored under it are the client halves of the
// company's certificates.
inline constexpr const char* kCompanyID = "c0mpany";
inline constexpr std::int64_t kFuture = 4102444800;  // 2100-01-01

inline void setCompany() {
  // Clears the table first, so exactly one company is left, whichever test ran before.
  exec("DELETE FROM company");
  seed("company", {{"id", kCompanyID}, {"name", "Meža SIA"}, {"vat_nr", "LV1"}, {"created_at", 1}, {"updated_at", 1}});
}

// Ten characters of a new id after the stem, enough to keep numbers and clients of different tests
// apart.
inline std::string fresh(const std::string& stem) { return stem + vd::utils::NewID().substr(0, 10); }

// A certificate type stored directly; returns its id.
inline std::string addType(const std::string& name = "FSC") {
  const std::string id = vd::utils::NewID();
  seed("certificate_types", {{"id", id}, {"name", name}, {"code", "c"}, {"created_at", 1}, {"updated_at", 1}});
  return id;
}

// The end of validity comes before the start, and both are plain integers, so swapped arguments
// compile. By default a certificate runs from second 100 to 2100; passing 1000 as the end gives
// one that has expired. Id, client and printable flag are left as the struct sets them.
inline Certificate body(const std::string& type, const std::string& number, std::int64_t valid_to = kFuture,
                        std::int64_t valid_from = 100) {
  Certificate c;
  c.CertTypeID = type;
  c.CertNumber = number;
  c.ValidFrom = valid_from;
  c.ValidTo = valid_to;
  return c;
}

inline std::string encode(const Certificate& c) { return vd::json::encode(c).value(); }

// ---- Company certificates

inline Reply createCompanyCert(const Certificate& c, const Caller& who = admin()) {
  return call(&Certificates::createCompanyCertificates, "POST", "/api/fendo/company/certificates/create", who,
              encode(c));
}
inline Reply updateCompanyCert(const Certificate& c, const Caller& who = admin()) {
  // The path id is a fixed x: the certificate to change is the one whose id stands in the body.
  return call(&Certificates::updateCompanyCertificate, "POST", "/api/fendo/company/certificates/x/update", who,
              encode(c), {{"id", "x"}});
}
inline Reply deleteCompanyCert(const std::string& id, const Caller& who = admin()) {
  // Nothing parses the target into path values here, so the id is handed over separately and must
  // be the same in both places.
  return call(&Certificates::deleteCompanyCertificate, "POST", "/api/fendo/company/certificates/" + id + "/delete", who,
              "", {{"id", id}});
}

// ---- Client certificates

inline Reply createClientCert(const std::string& client, const Certificate& c, const Caller& who = admin()) {
  // The client comes from the path, so the body may leave its client empty.
  return call(&Certificates::createClientCertificates, "POST", "/api/fendo/clients/" + client + "/certificates/create",
              who, encode(c), {{"id", client}});
}
inline Reply updateClientCert(const Certificate& c, const Caller& who = admin()) {
  // The path values p and q are fillers. The client and certificate ids in the body decide what is
  // changed, so a test sets them there.
  return call(&Certificates::updateClientCertificates, "POST", "/api/fendo/clients/p/certificates/q/update", who,
              encode(c), {{"id", "p"}, {"cid", "q"}});
}
inline Reply deleteClientCert(const std::string& client, const std::string& id, const Caller& who = admin()) {
  return call(&Certificates::deleteClientCertificate, "POST",
              "/api/fendo/clients/" + client + "/certificates/" + id + "/delete", who, "",
              {{"id", client}, {"cid", id}});
}
inline Reply listClientCerts(const std::string& client, const std::string& query = "", const Caller& who = admin()) {
  // The query is appended as it stands and needs its own question mark, as in ?source=routes.
  return call(&Certificates::getClientCertificates, "GET", "/api/fendo/clients/" + client + "/certificates" + query,
              who, "", {{"id", client}});
}

// ---- Reading the tables

// The company's client certificates (live or not) and live links.
inline std::int64_t companyClientCerts() {
  // No filter on deletion, so a count taken before and after also reveals rows that were stored
  // and then marked.
  return scalar("SELECT COUNT(*) FROM client_certificates WHERE client_id = ?", kCompanyID);
}
inline std::int64_t liveLinksOfCompanyCert(const std::string& id) {
  // A pair in good order gives 1, and 0 once it has been deleted.
  return scalar("SELECT COUNT(*) FROM clients_company_certificates WHERE company_cert_id = ? AND deleted_at = 0", id);
}
// The client certificate linked (live) to the company certificate.
inline std::string pairedClientCert(const std::string& company_cert_id) {
  return scalar<std::string>(
      "SELECT client_cert_id FROM clients_company_certificates WHERE company_cert_id = ? AND deleted_at = 0",
      company_cert_id);
}

// One row of either certificate table, as "type|number|from|to|deleted".
inline std::string row(const std::string& table, const std::string& id) {
  // A default certificate reads like T|N|100|4102444800|0, and the last field becomes 1 after
  // deletion. CONCAT_WS skips nulls, so a null column would drop out and shift the fields after
  // it. The table name is joined into the text because a placeholder can stand only for a value.
  return scalar<std::string>(
      "SELECT CONCAT_WS('|', cert_type_id, cert_number, valid_from, valid_to, deleted_at > 0) "
      "FROM " +
          table + " WHERE id = ?",
      id);
}

}  // namespace certificates_test

}  // namespace integration_certificates
