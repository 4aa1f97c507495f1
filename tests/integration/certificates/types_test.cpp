// Certificate types through their handlers, and the reads of certificates
// that no handler answers yet.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/certificates.hpp"
#include "fixture.hpp"

namespace integration_certificates {

namespace certificates_test {

using vd::domain::CertificateType;

// Calls the certificate type handlers in-process, without a server, and checks each write through
// the reply, the listing and the rows in the database. One helper fetches the list and another
// picks a single type out of it by id, so types left by other tests do not matter. The last test
// goes past the handlers and reads the stores directly, over rows seeded into the own and the
// shared tables.
Reply listTypes(const std::string& query = "", const Caller& who = admin()) {
  return call(&Certificates::getCertificateTypes, "GET", "/api/fendo/certificates" + query, who);
}

// An id that is not listed gives a default record, so a missing type shows up as an empty Name or
// Code in the comparison that follows.
CertificateType typeIn(const Reply& list, const std::string& id) {
  for (auto& t : list.as<std::vector<CertificateType>>())
    if (t.ID == id) return t;
  return {};
}

TEST(CertificateTypes, CreateListUpdateAndDelete) {
  // The upper-case keys NAME and CODE still fill Name and Code, so decoding ignores the case of
  // keys.
  Reply created = call(&Certificates::createCertificateType, "POST", "/api/fendo/certificates/create", admin(),
                       R"({"NAME":"T","CODE":"c","valid_to":5,"printable":true})");
  ASSERT_EQ(created.status, 200) << created.body;
  const auto t = created.as<CertificateType>();
  EXPECT_EQ(t.Name, "T");
  EXPECT_EQ(t.Code, "c");
  // A new type carries one value in both stamps; two separate clock reads could differ.
  EXPECT_EQ(t.CreatedAt, t.UpdatedAt);

  const CertificateType listed = typeIn(listTypes(), t.ID);
  EXPECT_EQ(listed.Name, "T");
  // The body sent valid_to 5 and printable true, yet the listing gives 0 and false. The update
  // below sends 9 and true and gets the same 0 and false in its answer.
  EXPECT_EQ(listed.ValidTo, 0);
  EXPECT_FALSE(listed.Printable);
  // The raw text is searched because a decoded record would show an empty FederationID whether the
  // key was absent or merely empty.
  EXPECT_EQ(listTypes().body.find("federation_id"), std::string::npos);

  // The body's id names the row; the path is not read.
  Reply updated =
      call(&Certificates::updateCertificateType, "POST", "/api/fendo/certificates/other/update", admin(),
           R"({"id":")" + t.ID + R"(","name":"T2","code":"c2","valid_to":9,"printable":true})", {{"id", "other"}});
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.as<CertificateType>().ValidTo, 0);
  EXPECT_FALSE(updated.as<CertificateType>().Printable);
  EXPECT_EQ(typeIn(listTypes(), t.ID).Code, "c2");

  // Unlike the update, the delete has an empty body and takes its id from the path parameter. No
  // router runs in a direct call, so the parameter has to be passed by hand.
  Reply deleted = call(&Certificates::deleteCertificateType, "POST", "/api/fendo/certificates/" + t.ID + "/delete",
                       admin(), "", {{"id", t.ID}});
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, "");
  // Kept, marked deleted, so that partners' copies learn of it; no longer listed.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM certificate_types WHERE id = ? AND deleted_at > 0", t.ID), 1);
  EXPECT_EQ(listTypes().body.find(t.ID), std::string::npos);
}

// The only certificate using the type is itself removed, with deleted_at 77, and still blocks the
// delete. The guard therefore counts removed certificates too; skipping them would let the type go
// while a stored row still names it.
TEST(CertificateTypes, ATypeNamedByAnyClientCertificateIsKept) {
  const std::string type = addType();
  seed("client_certificates", {{"id", vd::utils::NewID()},
                               {"client_id", "someone"},
                               {"cert_type_id", type},
                               {"cert_number", "N"},
                               {"printable", 1},
                               {"created_at", 1},
                               {"updated_at", 1},
                               {"deleted_at", 77}});
  Reply refused = call(&Certificates::deleteCertificateType, "POST", "/api/fendo/certificates/x/delete", admin(), "",
                       {{"id", type}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "sertifikātu tips tiek izmantots citur un to nevar izdzēst\n");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM certificate_types WHERE id = ?", type), 1);
}

// Each case pairs a query with a caller holding a single permission. The company viewer passes
// with source=company-certificates but gets 403 with no source at all, so leaving the source out
// does not open the list to everyone.
TEST(CertificateTypes, ThePermissionFollowsTheSourcePageAndBodiesAreDecodedFirst) {
  const Caller company_viewer = callerWith("view_company_certificates");
  const Caller route_viewer = callerWith("view_routes");
  struct Case {
    const char* query;
    const Caller* who;
    int status;
  } cases[] = {
      {"?source=company-certificates", &company_viewer, 200},
      {"?source=certificates", &company_viewer, 403},  // view_certificate_types
      {"", &company_viewer, 403},
      {"?source=update-route", &route_viewer, 200},
      {"?source=update-route&source=certificates", &route_viewer, 200},  // the first value decides
      {"?source=customers-data", &route_viewer, 403},                    // view_client_certificates
  };
  for (const Case& c : cases) EXPECT_EQ(listTypes(c.query, *c.who).status, c.status) << c.query;

  // The caller has no permissions but gets 400 rather than 403, because the body is decoded before
  // the permission is checked. The decoding fails on the number 1 where name takes a string.
  for (auto handler : {&Certificates::createCertificateType, &Certificates::updateCertificateType}) {
    Reply garbled = call(handler, "POST", "/api/fendo/certificates/create", callerWith(""), "{\"name\":1}");
    EXPECT_EQ(garbled.status, 400);
    EXPECT_EQ(garbled.body, "Bad request\n");
  }
}

// Reads kept for waybills and peers: the own rows and partners' mirror rows.
TEST(CertificateReads, OwnAndMirroredRowsById) {
  auto& admin_store = *Env::get().store().Administration;
  auto& client_store = *Env::get().store().Clients;

  const std::string type = addType("PEFC");
  // An unknown id is an error with a message that repeats the id, not an empty record, so the
  // result has to be tested before it is used.
  auto missing = admin_store.GetCertTypeByID("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "certificate type with ID nope not found");
  EXPECT_EQ(admin_store.GetCertTypeByID(type)->Name, "PEFC");

  seed("shared_certificate_types", {{"id", "st1"},
                                    {"name", "Peer"},
                                    {"code", "p"},
                                    {"federation_id", "fed1"},
                                    {"federation_name", "Partner"},
                                    {"created_at", 1},
                                    {"updated_at", 1}});
  auto shared_type = admin_store.GetFederationCertTypeByID("st1");
  ASSERT_TRUE(shared_type) << shared_type.error().message;
  EXPECT_EQ(shared_type->Name, "Peer");
  // The row was seeded with federation_id fed1, but this read leaves FederationID empty, so the
  // origin of a shared type cannot be told from the record. The shared certificate read further
  // down does fill it.
  EXPECT_EQ(shared_type->FederationID, "");

  seed("shared_company_certificates", {{"id", "sc1"},
                                       {"cert_type_id", type},
                                       {"cert_number", "N1"},
                                       {"valid_from", 1},
                                       {"valid_to", 2},
                                       {"federation_id", "fed1"},
                                       {"federation_name", "Partner"},
                                       {"created_at", 1},
                                       {"updated_at", 1}});
  // Same type and federation as sc1, but with deleted_at 5, so the read by id has a withdrawn row
  // to pass over. It reports that row as no rows.
  seed("shared_company_certificates", {{"id", "sc2"},
                                       {"cert_type_id", type},
                                       {"cert_number", "N2"},
                                       {"valid_from", 1},
                                       {"valid_to", 2},
                                       {"federation_id", "fed1"},
                                       {"federation_name", "Partner"},
                                       {"created_at", 1},
                                       {"updated_at", 1},
                                       {"deleted_at", 5}});
  auto shared_cert = admin_store.GetFederationCertificateByID("sc1");
  ASSERT_TRUE(shared_cert) << shared_cert.error().message;
  EXPECT_EQ(shared_cert->FederationID, "fed1");
  EXPECT_EQ(shared_cert->FederationName, "Partner");
  EXPECT_TRUE(admin_store.GetFederationCertificateByID("sc2").error().isNoRows());

  seed("shared_client_certificates", {{"id", "cc1"},
                                      {"client_id", "pc"},
                                      {"cert_type_id", type},
                                      {"cert_number", "N"},
                                      {"valid_from", 1},
                                      {"valid_to", 2},
                                      {"printable", 1},
                                      {"federation_id", "fed1"},
                                      {"federation_name", "Partner"},
                                      {"created_at", 1},
                                      {"updated_at", 1}});
  // Of the two copies for client pc only cc1 has deleted_at 0, so the list must hold one entry,
  // the one from Partner.
  seed("shared_client_certificates", {{"id", "cc2"},
                                      {"client_id", "pc"},
                                      {"cert_type_id", type},
                                      {"cert_number", "M"},
                                      {"valid_from", 1},
                                      {"valid_to", 2},
                                      {"printable", 1},
                                      {"federation_id", "fed2"},
                                      {"federation_name", "Other"},
                                      {"created_at", 1},
                                      {"updated_at", 1},
                                      {"deleted_at", 3}});
  auto shared_client = client_store.GetSharedClientCertificates("pc");
  ASSERT_TRUE(shared_client);
  ASSERT_EQ(shared_client->size(), 1u);
  EXPECT_EQ(shared_client->front().ClientID, "pc");
  EXPECT_TRUE(shared_client->front().Printable);
  EXPECT_EQ(shared_client->front().FederationName, "Partner");

  // With both ids empty there is nothing to look up, and the read fails with its own message
  // instead of a no-rows error.
  auto neither = client_store.GetClientCompanyCertificate("", "");
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().message, "both ClientCertID and CompanyCertID are empty");
}

}  // namespace certificates_test

}  // namespace integration_certificates
