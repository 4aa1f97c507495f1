// The warehouse data view and the assortments of a route cargo.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_warehouses {

namespace warehouses_test {
namespace {

using vd::domain::IncomingInvoice;
using vd::domain::RouteCargoAssortment;

// Calls two read handlers directly and checks what they derive from seeded cargo, invoices and
// certificates. The data view merges three sources into one list: cargo delivered to the
// warehouse, invoices stored for it, and cargo loaded out of it. The assortment view goes from the
// cargo's lines through their specifications to the attributes. The helpers hand the ids over as
// route parameters, so the handlers get them without a router parsing the path.
Reply data(const Pair& p) {
  return call(&Warehouses::getWarehouseData, "GET", "/api/fendo/" + p.client + "/warehouse-data/" + p.warehouse, boss(),
              "", {{"id", p.warehouse}, {"cid", p.client}});
}
// The type parameter "route" selects the assortment of a route cargo, so the id is that of a cargo
// and not of an invoice.
Reply cargoAssortment(const std::string& cargo) {
  return call(&Warehouses::getWarehouseAssortment, "GET", "/api/fendo/warehouse-assortment/" + cargo + "/route", boss(),
              "", {{"id", cargo}, {"type", "route"}});
}

TEST(WarehouseData, DerivedIncomingThenStoredThenDerivedOutgoing) {
  Pair plain;
  EXPECT_EQ(data(plain).body, "[]\n");

  // This pair still has no cargo and no invoice, so the first answer is empty too and the rows
  // seen later come from this test alone.
  Pair p(true);
  EXPECT_EQ(data(p).body, "[]\n");
  // Destination and consumer match the pair, which is what makes this cargo an incoming one for
  // the warehouse.
  Cargo in;
  in.logyard = "peer-logyard";
  in.destination = p.warehouse;
  in.consumer = p.client;
  const std::string delivered = addCargo(in);
  const std::string stored = addInvoice(p, {});
  // Here the pair is the origin: warehouse and warehouse client name it, and the destination lies
  // elsewhere, so the cargo counts as outgoing.
  Cargo out;
  out.warehouse = p.warehouse;
  out.warehouse_client = p.client;
  out.destination = "elsewhere";
  const std::string loaded = addCargo(out);
  // A copy of the incoming cargo that differs only in not being completed. It must stay out of the
  // view, which the count of three below proves: with it there would be four.
  Cargo unfinished = in;
  unfinished.completed = false;
  addCargo(unfinished);

  Reply r = data(p);
  ASSERT_EQ(r.status, 200) << r.body;
  auto invoices = r.as<std::vector<IncomingInvoice>>();
  // The size is asserted before any indexing, since a shorter list would make the accesses below
  // undefined.
  ASSERT_EQ(invoices.size(), 3u) << r.body;
  EXPECT_EQ(invoices[0].ID, delivered);
  EXPECT_TRUE(invoices[0].Incoming);
  // A derived invoice has no stored number of its own to show, and the one expected here is "WB-"
  // followed by the cargo id.
  EXPECT_EQ(invoices[0].InvoiceNr, "WB-" + delivered);
  EXPECT_EQ(invoices[0].SourceID, "");  // no logyard of this server
  EXPECT_FALSE(invoices[0].Certificates);
  EXPECT_EQ(invoices[1].ID, stored);
  EXPECT_TRUE(invoices[1].ManuallyCreated);
  EXPECT_EQ(invoices[2].ID, loaded);
  EXPECT_FALSE(invoices[2].Incoming);

  // The warehouse exists but has no link to the client "nobody", and that is refused with 400, not
  // answered with an empty list.
  Pair missing(true);
  EXPECT_EQ(call(&Warehouses::getWarehouseData, "GET", "/x", boss(), "", {{"id", missing.warehouse}, {"cid", "nobody"}})
                .status,
            400);
}

TEST(WarehouseData, LoadedOutCargoShowsTheWarehouseClientsPrintableCertificates) {
  Pair p(true);
  // Certificates hang on the link between warehouse and client, not on either of them, so the id
  // of that link row is needed first.
  const std::string link = scalar<std::string>(
      "SELECT id FROM destination_clients WHERE destination_id = ? AND client_id = ?", p.warehouse, p.client);
  const std::string fsc = fresh(), pefc = fresh(), consumer = fresh();
  // Both certificates run for another hour, so expiry cannot be the reason one of them is missing
  // from the result.
  seed("company_certificates",
       {{"id", fsc}, {"cert_type_id", "T1"}, {"cert_number", "FSC-1"}, {"valid_to", now() + 3600}});
  seed("company_certificates",
       {{"id", pefc}, {"cert_type_id", "T2"}, {"cert_number", "PEFC-1"}, {"valid_to", now() + 3600}});
  for (const std::string& cert : {fsc, pefc}) {
    seed("destination_certificates", {{"id", fresh()}, {"destination_client_id", link}, {"cert_id", cert}});
  }
  // The consumer has a printable entry for type T1 only. Of the two certificates on the link,
  // FSC-1 (T1) is therefore shown and PEFC-1 (T2) is left out.
  seed("client_certificates", {{"id", fresh()}, {"client_id", consumer}, {"cert_type_id", "T1"}, {"printable", 1}});
  Cargo out;
  out.warehouse = p.warehouse;
  out.warehouse_client = p.client;
  out.destination = "elsewhere";
  out.consumer = consumer;
  addCargo(out);

  Reply r = data(p);
  ASSERT_EQ(r.status, 200) << r.body;
  auto invoices = r.as<std::vector<IncomingInvoice>>();
  ASSERT_EQ(invoices.size(), 1u);
  // Certificates is optional and is left unset for the incoming cargo in the test above, so it is
  // checked before it is dereferenced.
  ASSERT_TRUE(invoices[0].Certificates) << r.body;
  ASSERT_EQ(invoices[0].Certificates->size(), 1u) << r.body;
  EXPECT_EQ(invoices[0].Certificates->front().CertNumber, "FSC-1");

  // A certificate the link names that exists nowhere ends the view.
  seed("destination_certificates", {{"id", fresh()}, {"destination_client_id", link}, {"cert_id", "no-such"}});
  Reply refused = data(p);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Bad request\n");
}

TEST(WarehouseAssortment, RouteCargoAssortmentsGetTheirAttributes) {
  const std::string a = addAttribute("A");
  const std::string b = addAttribute("B");
  const std::string spec_a = addSpecification(a);
  const std::string spec_b = addSpecification(b);
  Cargo c;
  c.logyard = "logyard-1";
  const std::string cargo = addCargo(c);
  // Two lines with different specifications, so that an attribute attached to the wrong line would
  // be noticed.
  addLine(cargo, spec_a, "", 1, -1);
  addLine(cargo, spec_b, "", 1, -1);

  Reply r = cargoAssortment(cargo);
  ASSERT_EQ(r.status, 200) << r.body;
  auto lines = r.as<std::vector<RouteCargoAssortment>>();
  ASSERT_EQ(lines.size(), 2u);
  // The expected attribute is chosen by the line's specification, so the check does not depend on
  // the order of the lines.
  for (const auto& l : lines) EXPECT_EQ(l.AttributeID, l.SpecificationID == spec_a ? a : b);

  // A cargo that exists but has no lines is answered with 404, not with an empty list.
  Reply none = cargoAssortment(addCargo(c));
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "Not found\n");
  const std::string orphan = addCargo(c);
  // The specification exists but its attribute does not. With no attribute to attach, the outcome
  // is again 404.
  addLine(orphan, addSpecification("no-such-attribute"), "", 1, -1);
  EXPECT_EQ(cargoAssortment(orphan).status, 404);
}

}  // namespace
}  // namespace warehouses_test

}  // namespace integration_warehouses
