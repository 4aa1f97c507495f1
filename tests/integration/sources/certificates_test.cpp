// Company certificates linked to sources: links made on creation and by
// hand, the own and the partners' lists, and their removal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/certificates.hpp"
#include "fixture.hpp"

namespace integration_sources {

namespace sources_test {

namespace {

using vd::domain::Certificate;

// A company certificate stored directly; returns its id.
std::string addCompanyCertificate(std::int64_t deleted_at = 0) {
  const std::string id = vd::utils::NewID();
  seed("company_certificates", {{"id", id},
                                {"cert_type_id", "type"},
                                {"cert_number", "N-" + id.substr(0, 8)},
                                {"valid_from", 1},
                                {"valid_to", 2},
                                {"created_at", 3},
                                {"updated_at", 4},
                                {"deleted_at", deleted_at}});
  return id;
}

// The id and the type, "local" or "federation", are passed as path parameters as well as in the
// URL, because the handler is called directly and no router takes them from the path.
Reply listCertificates(const std::string& source, const std::string& type, const Caller& who = admin()) {
  return call(&Sources::getSourceCertificates, "GET", "/api/fendo/sources/" + source + "/certificates/" + type, who, "",
              {{"id", source}, {"type", type}});
}

// Keeps the order and the duplicates of the answer, so a certificate linked twice shows up as two
// equal ids.
std::vector<std::string> idsOf(const Reply& list) {
  std::vector<std::string> ids;
  for (const auto& c : list.as<std::vector<Certificate>>()) ids.push_back(c.ID);
  return ids;
}

// Takes the body as raw text, which lets a test vary the spelling of the key or send a value of
// the wrong type.
Reply link(const std::string& source, const std::string& body) {
  return call(&Sources::createSourceCertificates, "POST", "/api/fendo/sources/" + source + "/certificates/create",
              admin(), body, {{"id", source}});
}

// The caller holds just the one permission, so each successful removal also shows that it is
// enough. The target is a bare "/", as the source and certificate ids reach the handler through
// the path parameters.
Reply unlink(const std::string& source, const std::string& cert) {
  return call(&Sources::deleteSourceCertificates, "POST", "/", callerWith("delete_source_certificates"), "",
              {{"id", source}, {"cid", cert}});
}

}  // namespace

// Follows one source from creation to unlinking. The number of live links to `first` goes from one
// to two and then to none, while `second` keeps its single link throughout and serves as the
// control.
TEST(SourceCertificates, OwnLinksAreListedPerLiveLinkAndRemovedTogether) {
  setCompany();
  setFederationToken("");
  const std::string first = addCompanyCertificate(), second = addCompanyCertificate(),
                    withdrawn = addCompanyCertificate(9);
  // All three ids are sent on creation, among them the certificate already deleted at time 9, and
  // the request still succeeds.
  SourceRequest r = request("Sertificēts");
  r.Certificates = std::vector<std::string>{first, second, withdrawn};
  const Source s = created(r);
  EXPECT_EQ(listCertificates(s.ID, "local").body.find("federation_"), std::string::npos);
  // Three ids were sent and two are listed: the withdrawn certificate is left out.
  EXPECT_EQ(idsOf(listCertificates(s.ID, "local")).size(), 2u);

  // `first` was linked on creation already, so this adds a second live link for the same pair
  // instead of being refused or merged.
  Reply linked = link(s.ID, R"({"id":")" + first + R"("})");
  ASSERT_EQ(linked.status, 200) << linked.body;
  const Certificate answered = linked.as<Certificate>();
  EXPECT_EQ(answered.ID, first);
  EXPECT_EQ(answered.CertTypeID, "type");
  EXPECT_FALSE(answered.Printable);
  EXPECT_EQ(idsOf(listCertificates(s.ID, "local")).size(), 3u);  // the certificate is listed once per link

  // An unknown certificate is refused after its link was stored.
  const std::string unknown = vd::utils::NewID();
  // The key is spelled "ID" here and "id" above, and both are read: the count below finds a link
  // stored under this very id.
  EXPECT_EQ(link(s.ID, R"({"ID":")" + unknown + R"("})").status, 400);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM source_certificates WHERE cert_id = ?", unknown), 1);
  // A number where a string is expected is refused with the same status as an unknown certificate.
  EXPECT_EQ(link(s.ID, R"({"ID":7})").status, 400);

  // One call removes both links of the pair, the one from the creation and the one made by hand.
  // If it removed a single link, `first` would still be listed once below.
  Reply removed = unlink(s.ID, first);
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(idsOf(listCertificates(s.ID, "local")), std::vector<std::string>{second});
  // Counts live rows in the table itself, as the list alone could also hide a link for the sake of
  // its certificate.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM source_certificates WHERE cert_id = ? AND deleted_at = 0", first), 0);
  EXPECT_EQ(unlink(s.ID, vd::utils::NewID()).status, 200);  // a pair without links is no error

  EXPECT_EQ(listCertificates(s.ID, "local", callerWith("view_source_certificates")).status, 200);
  // Seeing sources does not include seeing their certificates when the request names no page.
  EXPECT_EQ(listCertificates(s.ID, "local", callerWith("view_sources")).status, 403);
}

// No row is put into `sources`: the source exists here just as an id in the partner's mirrored
// link rows, and that is enough for the reads and the unlinking.
TEST(SourceCertificates, APartnersSourceIsReadFromTheMirrorTables) {
  const std::string source = vd::utils::NewID(), cert = vd::utils::NewID(), gone = vd::utils::NewID();
  seed("shared_company_certificates", {{"id", cert},
                                       {"cert_type_id", "type"},
                                       {"cert_number", "P-1"},
                                       {"valid_from", 1},
                                       {"valid_to", 2},
                                       {"federation_id", kPartner},
                                       {"federation_name", "Partner SIA"},
                                       {"created_at", 3},
                                       {"updated_at", 4}});
  seed("shared_company_certificates", {{"id", gone},
                                       {"cert_type_id", "type"},
                                       {"cert_number", "P-2"},
                                       {"valid_from", 1},
                                       {"valid_to", 2},
                                       {"federation_id", kPartner},
                                       {"federation_name", "Partner SIA"},
                                       {"created_at", 3},
                                       {"updated_at", 4},
                                       {"deleted_at", 8}});
  // Both links are live and differ in the certificate alone, so a missing `gone` in the lists can
  // come from nothing but the certificate's own deletion mark.
  for (const std::string& c : {cert, gone}) {
    seed("shared_source_certificates", {{"id", vd::utils::NewID()},
                                        {"source_id", source},
                                        {"cert_id", c},
                                        {"federation_id", kPartner},
                                        {"federation_name", "Partner SIA"},
                                        {"created_at", 1},
                                        {"updated_at", 1}});
  }
  // The store is asked directly as well, because the handler's answer carries no federation fields
  // to compare.
  auto& store = *Env::get().store().Sources;

  Reply federation = listCertificates(source, "federation");
  ASSERT_EQ(federation.status, 200) << federation.body;
  EXPECT_EQ(idsOf(federation), std::vector<std::string>{cert});
  EXPECT_EQ(federation.body.find("federation_"), std::string::npos);
  // The partner's links do not leak into the own list, and a list without entries is an empty
  // array, not null.
  EXPECT_EQ(listCertificates(source, "local").body, "[]\n");
  auto stamped = store.GetSharedSourceCertificates(source);
  ASSERT_TRUE(stamped) << stamped.error().message;
  // The stamped read leaves out the deleted certificate too, and its rows carry the partner's name
  // that the handler's answer lacks.
  ASSERT_EQ(stamped->size(), 1u);
  EXPECT_EQ(stamped->front().FederationName, "Partner SIA");

  // Removing the link hides it from the stamped read; the federation list still shows the certificate.
  ASSERT_EQ(unlink(source, cert).status, 200);
  EXPECT_EQ(store.GetSharedSourceCertificates(source)->size(), 0u);
  EXPECT_EQ(idsOf(listCertificates(source, "federation")), std::vector<std::string>{cert});
}

}  // namespace sources_test

}  // namespace integration_sources
