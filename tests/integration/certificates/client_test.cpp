// Clients' certificates through their handlers: the rules among one client's
// live certificates, the printable flag, and updates that stay within the
// client named in the body.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_certificates {

namespace certificates_test {

// Creates, updates, lists and deletes certificates of ordinary clients through the handlers, then
// checks the answers and the stored rows. Each test works under client ids made up for it, so
// counts and lists see its own rows only. Within one client a number may be live once and a type
// may have one valid certificate; expired or deleted ones do not block, and neither do those of
// other clients.
class ClientCertificates : public ::testing::Test {
 protected:
  // Runs before each test and resets the company row, so no test depends on what an earlier one
  // left there.
  void SetUp() override { setCompany(); }
};

TEST_F(ClientCertificates, CreationIsPrintableAndKeepsNumbersAndValidTypesUnique) {
  const std::string client = fresh("cl");
  const std::string type = addType();
  const std::string number = fresh("N");
  Certificate first = body(type, number);
  // Creation overrides this flag: false is sent, yet both the answer and the column below say
  // printable.
  first.Printable = false;
  Reply r = createClientCert(client, first);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto made = r.as<Certificate>();
  EXPECT_TRUE(made.Printable);
  EXPECT_EQ(made.ClientID, client);
  EXPECT_EQ(scalar("SELECT printable FROM client_certificates WHERE id = ?", made.ID), 1);

  const std::string expired_type = addType();
  // Valid until second 1000 of 1970, so the certificate is live but long expired, and its type is
  // free again.
  ASSERT_EQ(createClientCert(client, body(expired_type, fresh("E"), 1000)).status, 200);
  const std::string deleted_number = fresh("D");
  // Stored directly with a deletion time already set, so its number belongs to no live
  // certificate.
  seed("client_certificates", {{"id", vd::utils::NewID()},
                               {"client_id", client},
                               {"cert_type_id", addType()},
                               {"cert_number", deleted_number},
                               {"valid_to", kFuture},
                               {"printable", 1},
                               {"created_at", 1},
                               {"updated_at", 1},
                               {"deleted_at", 9}});

  struct Case {
    const char* what;
    std::string client;
    Certificate cert;
    int status;
    std::string answer;
  } cases[] = {
      {"same number, other type", client, body(addType(), number), 400, "šāds numurs jau eksistē\n"},
      {"type still valid", client, body(type, fresh("N")), 400,
       "sertifikāts ar šādu tipu jau eksistē un tas vēl ir derīgs\n"},
      {"type whose certificate expired", client, body(expired_type, fresh("E")), 200, ""},
      {"number of a deleted certificate", client, body(addType(), deleted_number), 200, ""},
      {"same number and type at another client", fresh("cl"), body(type, number), 200, ""},
  };
  // The cases run in order on the same client, and an accepted one stays stored for those after
  // it.
  for (const Case& c : cases) {
    Reply answer = createClientCert(c.client, c.cert);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    if (c.status == 400) {
      EXPECT_EQ(answer.body, c.answer) << c.what;
    }
  }
  // Four live rows: the first certificate, the expired one, its successor of the same type and the
  // one reusing the deleted number. The two refusals add nothing, the deleted row is filtered out
  // and the fifth case belongs to another client.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM client_certificates WHERE client_id = ? AND deleted_at = 0", client), 4);
}

TEST_F(ClientCertificates, UpdateStoresWhatWasSentWithinTheNamedClient) {
  const std::string client = fresh("cl");
  Certificate own = createClientCert(client, body(addType(), fresh("N"))).as<Certificate>();
  const Certificate other = createClientCert(client, body(addType(), fresh("O"))).as<Certificate>();

  // The type stays the same, so the accepted update also shows that a certificate does not clash
  // with itself.
  own.CertNumber = fresh("M");
  own.ValidFrom = 555;
  own.Printable = false;
  Reply r = updateClientCert(own);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(row("client_certificates", own.ID),
            own.CertTypeID + "|" + own.CertNumber + "|555|" + std::to_string(kFuture) + "|0");
  // The flag is not part of the row text and is read separately. Unlike creation, an update keeps
  // the false that was sent.
  EXPECT_EQ(scalar("SELECT printable FROM client_certificates WHERE id = ?", own.ID), 0);

  // Each clash starts again from the stored state and borrows one field from the other
  // certificate, so just one rule can refuse it.
  Certificate clash = own;
  clash.CertNumber = other.CertNumber;
  EXPECT_EQ(updateClientCert(clash).body, "šāds numurs jau eksistē\n");
  clash = own;
  clash.CertTypeID = other.CertTypeID;
  EXPECT_EQ(updateClientCert(clash).body, "sertifikāts ar šādu tipu jau eksistē un tas vēl ir derīgs\n");

  // A body naming this client's certificate under another client changes nothing.
  const std::string before = row("client_certificates", own.ID);
  // Keeps the certificate's id and swaps the client. The handler still answers 200, so only the
  // unchanged row proves that nothing was written.
  Certificate foreign = own;
  foreign.ClientID = fresh("cl");
  foreign.CertNumber = fresh("F");
  EXPECT_EQ(updateClientCert(foreign).status, 200);
  EXPECT_EQ(row("client_certificates", own.ID), before);
}

TEST_F(ClientCertificates, ListAndDeleteWithinTheClient) {
  const std::string client = fresh("cl");
  const Certificate a = createClientCert(client, body(addType(), fresh("A"))).as<Certificate>();
  const Certificate b = createClientCert(client, body(addType(), fresh("B"))).as<Certificate>();

  EXPECT_EQ(deleteClientCert(fresh("cl"), a.ID).status, 200);  // not that client's: nothing happens
  EXPECT_EQ(deleteClientCert(client, b.ID).status, 200);
  auto listed = listClientCerts(client).as<std::vector<Certificate>>();
  // Must hold before the first element is read.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].ID, a.ID);
  // A client without certificates gets an empty array, not null.
  EXPECT_EQ(listClientCerts(fresh("cl")).body, "[]\n");

  // This right opens the list only when the query names destination contracts as the source;
  // another source or none gives 403.
  const Caller destinations = callerWith("view_destination_clients");
  EXPECT_EQ(listClientCerts(client, "?source=destination-contracts", destinations).status, 200);
  EXPECT_EQ(listClientCerts(client, "?source=routes", destinations).status, 403);
  EXPECT_EQ(listClientCerts(client, "", destinations).status, 403);
}

}  // namespace certificates_test

}  // namespace integration_certificates
