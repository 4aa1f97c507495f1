// The company's certificates and their client certificates of the company:
// both halves and their link are made, changed and deleted together from
// either side.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/certificates.hpp"
#include "fixture.hpp"

namespace integration_certificates {

namespace certificates_test {

// Checks that a company certificate and the matching client certificate of the company behave as
// one record held in two tables and joined by a link row. The tests enter from the company side or
// the client side, then compare both rows and count the live links. Refusals are provoked in
// either half, to show that the other one is not left behind. The company id is the same in all
// tests, so rows add up in the tables; the tests therefore use fresh numbers and compare counts
// before and after instead of expecting fixed totals.
class CompanyCertificates : public ::testing::Test {
 protected:
  // The company row has to exist with the known id before a test runs, as the tests look up the
  // client half under that id.
  void SetUp() override { setCompany(); }
};

TEST_F(CompanyCertificates, CreationStoresThePairAndItsLink) {
  const std::string type = addType();
  // Taken beforehand because other tests store client certificates under the same company id.
  const std::int64_t clients_before = companyClientCerts();
  Certificate sent = body(type, fresh("N"));
  // The halves treat the flag differently: the company certificate answers false as sent, while
  // its client half is stored as printable.
  sent.Printable = false;
  Reply r = createCompanyCert(sent);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto made = r.as<Certificate>();
  EXPECT_EQ(made.CertNumber, sent.CertNumber);
  EXPECT_FALSE(made.Printable);  // the company certificate answers as sent

  EXPECT_EQ(companyClientCerts(), clients_before + 1);
  EXPECT_EQ(liveLinksOfCompanyCert(made.ID), 1);
  const std::string mirror = pairedClientCert(made.ID);
  // The row text covers type, number, validity and deletion state but neither ids nor the flag,
  // which is why it can be equal for both halves.
  EXPECT_EQ(row("client_certificates", mirror), row("company_certificates", made.ID));
  EXPECT_EQ(scalar("SELECT printable FROM client_certificates WHERE id = ?", mirror), 1);

  auto listed = call(&Certificates::getCompanyCertificates, "GET", "/api/fendo/company/certificates", admin())
                    .as<std::vector<Certificate>>();
  // Counts by id, since the list may also hold certificates of other tests.
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [&](const Certificate& c) { return c.ID == made.ID; }), 1);
}

// Both refusals of the company certificate answer "Bad request" and store
// nothing; a first certificate that is no longer valid does not block its type.
TEST_F(CompanyCertificates, CreationRefusalsStoreNothing) {
  const std::string type = addType();
  const std::string number = fresh("N");
  ASSERT_EQ(createCompanyCert(body(type, number)).status, 200);
  const std::string expired_type = addType();
  // Ended in 1970, so it leaves its type free for the last case.
  ASSERT_EQ(createCompanyCert(body(expired_type, fresh("E"), 1000)).status, 200);

  struct Case {
    const char* what;
    Certificate cert;
    int status;
  } cases[] = {
      {"taken number, other type", body(addType(), number), 400},
      {"type still valid", body(type, fresh("N")), 400},
      {"type whose certificate expired", body(expired_type, fresh("E")), 200},
  };
  for (const Case& c : cases) {
    // Counted anew for each case, because an accepted one adds rows. Deleted rows are included, so
    // a half that was stored and then merely marked as deleted would be noticed too.
    const std::int64_t company_rows = scalar("SELECT COUNT(*) FROM company_certificates");
    const std::int64_t client_rows = companyClientCerts();
    Reply r = createCompanyCert(c.cert);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.status == 400) {
      EXPECT_EQ(r.body, "Bad request\n") << c.what;
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM company_certificates"), company_rows) << c.what;
      EXPECT_EQ(companyClientCerts(), client_rows) << c.what;
    }
  }
}

// A refusal of the second half undoes the first: the client certificate of
// the company already holds the number, so the new company certificate goes.
TEST_F(CompanyCertificates, ARefusedClientHalfLeavesNoCompanyCertificate) {
  const std::string number = fresh("N");
  // Only the client half is stored, without a company certificate or a link. The company's own
  // check therefore finds the number free, and the refusal comes from the second half.
  seed("client_certificates", {{"id", vd::utils::NewID()},
                               {"client_id", kCompanyID},
                               {"cert_type_id", addType()},
                               {"cert_number", number},
                               {"valid_to", kFuture},
                               {"printable", 1},
                               {"created_at", 1},
                               {"updated_at", 1}});
  Reply r = createCompanyCert(body(addType(), number));
  EXPECT_EQ(r.status, 400);
  // The wording is that of the client handler's number rule; a refusal by the company half would
  // read Bad request.
  EXPECT_EQ(r.body, "šāds numurs jau eksistē\n");
  // Deleted rows count here as well, so the company row must be gone and not just marked.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM company_certificates WHERE cert_number = ?", number), 0);
}

TEST_F(CompanyCertificates, BothRightsAreCheckedBeforeAnythingIsStored) {
  // All three cases share this number. Had a refused call stored a certificate, the last one would
  // fail on a taken number instead of answering 200.
  const std::string number = fresh("N");
  struct Case {
    const char* rights;
    int status;
  } cases[] = {
      {"create_company_certificates", 403},
      {"create_client_certificates", 403},
      {"create_company_certificates create_client_certificates", 200},
  };
  for (const Case& c : cases) {
    // The first two callers hold one right each, and either one alone gives 403: the pair needs
    // both.
    Reply r = createCompanyCert(body(addType(), number), callerWith(c.rights));
    EXPECT_EQ(r.status, c.status) << c.rights << ": " << r.body;
    if (c.status == 403) {
      EXPECT_EQ(r.body, "jums nav piešķirta pieeja šim resursam\n");
    }
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM company_certificates WHERE cert_number = ?", number), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM client_certificates WHERE cert_number = ?", number), 1);
  // Joins from the link to the company certificate, so it proves that the one accepted call also
  // made exactly one link.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM clients_company_certificates l JOIN company_certificates c "
                   "ON c.id = l.company_cert_id WHERE c.cert_number = ?",
                   number),
            1);
}

TEST_F(CompanyCertificates, UpdateAndDeleteCarryThePair) {
  Certificate made = createCompanyCert(body(addType(), fresh("N"))).as<Certificate>();
  // Looked up now, because the query follows live links only and would find none after the
  // deletion.
  const std::string mirror = pairedClientCert(made.ID);

  // Changes all four fields that the row text compares, so a field not carried over to the client
  // half shows up.
  made.CertTypeID = addType();
  made.CertNumber = fresh("M");
  made.ValidFrom = 200;
  made.ValidTo = kFuture + 10;
  Reply updated = updateCompanyCert(made);
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_GT(updated.as<Certificate>().UpdatedAt, 0);
  // The closing 0 means not deleted; it turns into 1 once the pair is deleted below.
  const std::string expected = made.CertTypeID + "|" + made.CertNumber + "|200|" + std::to_string(kFuture + 10) + "|0";
  EXPECT_EQ(row("company_certificates", made.ID), expected);
  EXPECT_EQ(row("client_certificates", mirror), expected);

  Reply deleted = deleteCompanyCert(made.ID);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, "");
  // Deletion marks the rows and keeps them, so both can still be read by id afterwards.
  EXPECT_TRUE(row("company_certificates", made.ID).ends_with("|1"));
  EXPECT_TRUE(row("client_certificates", mirror).ends_with("|1"));
  EXPECT_EQ(liveLinksOfCompanyCert(made.ID), 0);
}

// A change that the client certificate of the company refuses changes
// neither half: its checks run before either row is written.
TEST_F(CompanyCertificates, AnUpdateTheMirrorRefusesChangesNeitherHalf) {
  const std::string type = addType();
  const std::string taken_number = fresh("N");
  // Supplies both obstacles for the cases: a number already taken and a type that is still valid.
  ASSERT_EQ(createCompanyCert(body(type, taken_number)).status, 200);
  Certificate made = createCompanyCert(body(addType(), fresh("M"))).as<Certificate>();
  const std::string mirror = pairedClientCert(made.ID);
  const std::string before = row("company_certificates", made.ID);
  // Both halves must start out equal, or comparing each with the same text later would mean
  // nothing.
  ASSERT_EQ(row("client_certificates", mirror), before);

  struct Case {
    const char* what;
    std::string type, number;
    const char* refusal;
  } cases[] = {
      {"number of another live certificate", made.CertTypeID, taken_number, "šāds numurs jau eksistē\n"},
      {"type of another valid certificate", type, fresh("M"),
       "sertifikāts ar šādu tipu jau eksistē un tas vēl ir derīgs\n"},
  };
  for (const Case& c : cases) {
    // Starts from the stored certificate each time, which stays correct because the case before
    // was refused.
    Certificate changed = made;
    changed.CertTypeID = c.type;
    changed.CertNumber = c.number;
    Reply r = updateCompanyCert(changed);
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_EQ(r.body, c.refusal) << c.what;
    // Comparing both rows catches an update that writes one half before the other refuses.
    EXPECT_EQ(row("company_certificates", made.ID), before) << c.what;
    EXPECT_EQ(row("client_certificates", mirror), before) << c.what;
  }
  // The number still belongs to its first holder alone.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM company_certificates WHERE cert_number = ? AND deleted_at = 0", taken_number),
            1);
}

TEST_F(CompanyCertificates, WithoutALiveLinkNothingIsChanged) {
  const std::string id = vd::utils::NewID();
  const std::string type = addType();
  // A company certificate on its own, with neither client half nor link.
  seed("company_certificates", {{"id", id},
                                {"cert_type_id", type},
                                {"cert_number", "LONE"},
                                {"valid_from", 1},
                                {"valid_to", kFuture},
                                {"created_at", 1},
                                {"updated_at", 1}});
  const std::string before = row("company_certificates", id);

  Certificate changed = body(addType(), "OTHER");
  changed.ID = id;
  // Both replies are made before the loop body runs, the update first and then the deletion, so
  // the row check after the loop covers the two together.
  for (Reply r : {updateCompanyCert(changed), deleteCompanyCert(id)}) {
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "no matching records found\n");
  }
  EXPECT_EQ(row("company_certificates", id), before);
}

// From the client side: a certificate of the company is made, changed and
// deleted with its company certificate.
TEST_F(CompanyCertificates, TheCompanysClientCertificatesCarryThePair) {
  Certificate sent = body(addType(), fresh("K"));
  // Passing the company's own id as the client is what makes this handler create the company half
  // as well.
  Reply r = createClientCert(kCompanyID, sent);
  ASSERT_EQ(r.status, 200) << r.body;
  Certificate made = r.as<Certificate>();
  // Follows the link from the client half, the reverse of the fixture's lookup.
  const std::string company_cert = scalar<std::string>(
      "SELECT company_cert_id FROM clients_company_certificates WHERE client_cert_id = ? AND deleted_at = 0", made.ID);
  EXPECT_EQ(row("company_certificates", company_cert), row("client_certificates", made.ID));

  made.CertNumber = fresh("L");
  made.ValidFrom = 300;
  ASSERT_EQ(updateClientCert(made).status, 200);
  EXPECT_EQ(row("company_certificates", company_cert), row("client_certificates", made.ID));
  // Two rows that both ignored the update would also be equal, so the new start of validity is
  // checked by itself.
  EXPECT_TRUE(row("client_certificates", made.ID).find("|300|") != std::string::npos);

  ASSERT_EQ(deleteClientCert(kCompanyID, made.ID).status, 200);
  // Deleting the client half marks the company half too and leaves no live link.
  EXPECT_TRUE(row("company_certificates", company_cert).ends_with("|1"));
  EXPECT_TRUE(row("client_certificates", made.ID).ends_with("|1"));
  EXPECT_EQ(liveLinksOfCompanyCert(company_cert), 0);
}

// For the company both rights are checked before anything is stored, and a
// refusal of the company half undoes the client half.
TEST_F(CompanyCertificates, TheCompanysClientCertificateIsStoredWholeOrNotAtAll) {
  const std::string number = fresh("K");
  // The client right alone is not enough when the client is the company, as a company certificate
  // would be made along with it.
  Reply refused = createClientCert(kCompanyID, body(addType(), number), callerWith("create_client_certificates"));
  EXPECT_EQ(refused.status, 403);
  // Another client needs only the client right.
  EXPECT_EQ(createClientCert("klients", body(addType(), number), callerWith("create_client_certificates")).status, 200);

  const std::string taken = fresh("T");
  // Only the company half holds this number. The client rules pass, and the company rules refuse
  // afterwards.
  seed("company_certificates", {{"id", vd::utils::NewID()},
                                {"cert_type_id", addType()},
                                {"cert_number", taken},
                                {"valid_from", 1},
                                {"valid_to", kFuture},
                                {"created_at", 1},
                                {"updated_at", 1}});
  Reply company_refusal = createClientCert(kCompanyID, body(addType(), taken));
  EXPECT_EQ(company_refusal.status, 400);
  EXPECT_EQ(company_refusal.body, "Bad request\n");

  // The first number does exist at the other client, so the query has to name the company as well.
  // Deleted rows are counted, so the client half must not remain even as a marked row.
  for (const std::string& n : {number, taken}) {
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM client_certificates WHERE client_id = ? AND cert_number = ?", kCompanyID, n),
              0)
        << n;
  }
}

}  // namespace certificates_test

}  // namespace integration_certificates
