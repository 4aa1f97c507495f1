// The certificates a waybill prints for a receiving client.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "domain/certificates.hpp"

namespace unit_domain {

namespace certificates_test {

using vd::domain::Certificate;

Certificate cert(const std::string& id, const std::string& type, std::int64_t valid_to, bool printable = true) {
  Certificate c;
  c.ID = id;
  c.CertTypeID = type;
  c.ValidTo = valid_to;
  c.Printable = printable;
  return c;
}

// A source certificate is kept if it is still valid and the client's first certificate of the same
// type is printable. A printable c2 therefore cannot make up for an unprintable c1.
TEST(CertificatesForInvoice, OnlyTheClientsFirstCertificateOfATypeDecides) {
  // Validity must end after this moment: a source certificate ending at exactly 1000 is left out.
  // The client's own end date plays no part, so one that ended at 10 still counts.
  constexpr std::int64_t now = 1000;
  struct Case {
    const char* what;
    std::vector<Certificate> source, client;
    std::vector<std::string> kept;
  } cases[] = {
      {"printable first", {cert("s", "A", 2000)}, {cert("c", "A", 2000)}, {"s"}},
      {"not printable first, printable later",
       {cert("s", "A", 2000)},
       {cert("c1", "A", 2000, false), cert("c2", "A", 2000)},
       {}},
      {"expired client certificate still counts", {cert("s", "A", 2000)}, {cert("c", "A", 10)}, {"s"}},
      {"source valid until now", {cert("s", "A", now)}, {cert("c", "A", 2000)}, {}},
      {"source expired", {cert("s", "A", 5)}, {cert("c", "A", 2000)}, {}},
      {"type not held", {cert("s", "B", 2000)}, {cert("c", "A", 2000)}, {}},
      {"repeats and order kept",
       {cert("s2", "B", 2000), cert("s1", "A", 2000), cert("s2", "B", 2000)},
       {cert("c1", "A", 2000), cert("c2", "B", 2000)},
       {"s2", "s1", "s2"}},
      {"no input", {}, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> kept;
    // IDs are collected in the order returned, so the comparison also proves that the source order
    // is kept and that a repeated s2 appears twice.
    for (const Certificate& k : vd::domain::CertificatesForInvoice(c.source, c.client, now)) kept.push_back(k.ID);
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

}  // namespace certificates_test

}  // namespace unit_domain
