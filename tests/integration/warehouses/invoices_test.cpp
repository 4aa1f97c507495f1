// Incoming invoices of a warehouse client: creation with certificates and
// EUDR number, single lines, the number change and the delete.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_warehouses {

namespace warehouses_test {
namespace {

using vd::domain::Attribute;
using vd::domain::IncomingInvoice;

// The type is part of the path and tells the handler whose lines the id stands for; by default it
// is an invoice.
Reply listLines(const std::string& invoice, const std::string& type = "invoice") {
  return call(&Warehouses::getWarehouseAssortment, "GET", "/api/fendo/warehouse-assortment/" + invoice + "/" + type,
              boss(), "", {{"id", invoice}, {"type", type}});
}
Reply listInvoices(const Pair& p) {
  return call(&Warehouses::getWarehouseData, "GET", "/api/fendo/" + p.client + "/warehouse-data/" + p.warehouse, boss(),
              "", {{"id", p.warehouse}, {"cid", p.client}});
}
// The table name is joined into the statement because a placeholder can only stand for a value.
// Rows marked as deleted are counted as well.
std::int64_t count(const std::string& table, const std::string& invoice) {
  return scalar("SELECT COUNT(*) FROM " + table + " WHERE warehouse_invoice_id = ?", invoice);
}

TEST(WarehouseInvoices, AnUnknownCertificateStoresNothing) {
  Pair p;
  const std::string cert = fresh();
  seed("client_certificates", {{"id", cert}, {"client_id", p.client}, {"cert_number", "C-7"}});
  // One certificate exists and the other does not. The good one comes first, so a creation that
  // stored things as it went would leave rows behind in the tables counted below.
  Reply refused = createInvoice(
      invoiceBody(p, R"([{"attribute_id":"a","amount":"1"}])", R"(,"certificates":[")" + cert + R"(","no-such"])"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Bad request\n");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM warehouse_invoices WHERE client_id = ?", p.client), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM warehouse_forwards WHERE client_id = ?", p.client), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM warehouse_invoice_certificates WHERE cert_id = ?", cert), 0);

  // An empty certificate id is passed over rather than refused, and the known one is returned with
  // its number.
  Reply made = createInvoice(invoiceBody(p, "[]", R"(,"certificates":["",")" + cert + R"("])"));
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_NE(made.body.find(R"("certificates":[{"id":")" + cert + R"(","cert_type_id":"","cert_number":"C-7")"),
            std::string::npos)
      << made.body;
}

TEST(WarehouseInvoices, OnlyARealEudrNumberMakesACodeStoredAsSent) {
  struct Case {
    std::string sent;
    bool code;
  };
  // The word "undefined" and blank text count as no number. The last case keeps its surrounding
  // spaces in the table: blanks matter for the decision but are not trimmed from what is stored.
  const Case cases[] = {{"undefined", false}, {"", false}, {"   ", false}, {" E1 ", true}};
  for (const Case& c : cases) {
    Pair p;
    Reply r = createInvoice(invoiceBody(p, "[]", R"(,"eudr_nr":")" + c.sent + R"(","eudr_amount":4)"));
    ASSERT_EQ(r.status, 200) << r.body;
    const auto invoice = r.as<IncomingInvoice>();
    // The answer to a creation repeats the creation time as the update time, while the stored
    // value is 0, as the listing further down shows.
    EXPECT_EQ(invoice.UpdatedAt, invoice.CreatedAt);
    // Both sides are booleans: the field has to be present exactly when a code is expected, so its
    // absence is checked in the other three cases.
    EXPECT_EQ(r.body.find("\"is_active\":false") != std::string::npos, c.code) << r.body;
    EXPECT_EQ(r.body.find("\"eudr_nr\"") != std::string::npos, c.code) << r.body;
    EXPECT_EQ(count("warehouse_eudr_codes", invoice.ID), c.code ? 1 : 0) << c.sent;
    if (c.code) {
      EXPECT_EQ(
          scalar<std::string>("SELECT eudr_nr FROM warehouse_eudr_codes WHERE warehouse_invoice_id = ?", invoice.ID),
          c.sent);
    }
    // Listed: stored updated_at 0 and no certificates.
    Reply listed = listInvoices(p);
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_NE(listed.body.find(R"("certificates":null,)"), std::string::npos) << listed.body;
    EXPECT_NE(listed.body.find(R"("updated_at":0,)"), std::string::npos) << listed.body;
  }
}

TEST(WarehouseInvoices, AnAddedLineStoresTheNumbersItRead) {
  Pair p;
  const std::string invoice = addInvoice(p, {});
  // The text stops after a comma, and each call adds the numbers and the closing brace.
  const std::string base = R"({"warehouse_id":")" + p.warehouse + R"(","client_id":")" + p.client +
                           R"(","warehouse_invoice_id":")" + invoice + R"(","attribute_id":"A",)";
  // This permission is enough for adding a line, though not for deleting an invoice.
  const auto add = [&](const std::string& numbers) {
    return call(&Warehouses::addWarehouseAssortmentData, "POST", "/api/fendo/warehouse/x/assortment/add",
                callerWith("view_sources"), base + numbers + "}", {{"id", "x"}});
  };
  Reply added = add(R"("amount":" 12,5 ","price":"3")");
  ASSERT_EQ(added.status, 200) << added.body;
  // The answer echoes the amount as it was sent, blanks and comma included; only the stored line,
  // read back below, has the normal form 12.5.
  EXPECT_NE(added.body.find(R"("amount":" 12,5 ","price":"")"), std::string::npos) << added.body;

  // A dot and a comma together are refused rather than guessed at, and the price has to read as a
  // number just like the amount.
  for (const std::string bad : {R"("amount":"1.234,5","price":"1")", R"("amount":"1","price":"abc")"}) {
    Reply refused = add(bad);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(refused.body, "Bad request\n");
  }
  auto lines = listLines(invoice).as<std::vector<Attribute>>();
  // One line in total also proves that the two refused calls stored nothing.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Amount, "12.5");
  EXPECT_EQ(lines[0].Price, "3");
  // Any type but exactly "route" reads an invoice.
  EXPECT_EQ(listLines(invoice, "Route").as<std::vector<Attribute>>().size(), 1u);
}

TEST(WarehouseInvoices, ANumberChangeBooksTheLineSumOnANewInactiveCode) {
  Pair p;
  const std::string invoice = addInvoice(p, {{"A", "10"}, {"A", "5"}, {"B", "2,5"}});
  // The invoice is chosen by the id in the body. The path carries a different one, so a handler
  // that used it would not find the invoice.
  const auto update = [&](const std::string& eudr) {
    return call(&Warehouses::updateWarehouseInvoice, "POST", "/api/fendo/warehouse/invoice/path-ignored/update", boss(),
                R"({"id":")" + invoice + R"(","invoice_nr":"INV-2","eudr_nr":")" + eudr + R"("})",
                {{"id", "path-ignored"}});
  };
  Reply none = update("");
  ASSERT_EQ(none.status, 200) << none.body;
  // An empty number still lets the update through, but books no code.
  EXPECT_EQ(count("warehouse_eudr_codes", invoice), 0);

  Reply booked = update("E9");
  ASSERT_EQ(booked.status, 200) << booked.body;
  EXPECT_NE(booked.body.find(R"("invoice_nr":"INV-2")"), std::string::npos) << booked.body;
  // The amount is not sent by the caller: it is the sum over the lines of the invoice, whatever
  // their attribute, 10 + 5 + 2.5 = 17.5. The comma in "2,5" has to be read as a decimal mark for
  // that.
  EXPECT_NE(booked.body.find(R"("eudr_nr":"E9","eudr_amount":17.5,"is_active":false)"), std::string::npos)
      << booked.body;
  EXPECT_EQ(scalar("SELECT is_active FROM warehouse_eudr_codes WHERE warehouse_invoice_id = ?", invoice), 0);

  // An id without an invoice is refused here, whereas the delete accepts one.
  Reply unknown =
      call(&Warehouses::updateWarehouseInvoice, "POST", "/x", boss(), R"({"id":"no-such","invoice_nr":"1"})");
  EXPECT_EQ(unknown.status, 400);
  Reply garbled = call(&Warehouses::updateWarehouseInvoice, "POST", "/x", boss(), "{");
  // The body is compared exactly: a request that does not parse answers with a capital R, unlike
  // the "Bad request" of refused values.
  EXPECT_EQ(garbled.body, "Bad Request\n");
}

TEST(WarehouseInvoices, ADeleteMarksEverythingButTheLicences) {
  Pair p;
  const std::string invoice = addInvoice(p, {{"A", "1"}});
  const std::string cert = fresh();
  seed("client_certificates", {{"id", cert}, {"client_id", p.client}});
  // Each dependent table needs a live row before the delete, or a count of 0 afterwards would
  // prove nothing. The line comes from the invoice itself, the code from the store call below.
  seed("warehouse_invoice_certificates",
       {{"id", fresh()}, {"warehouse_invoice_id", invoice}, {"cert_id", cert}, {"created_at", 1}});
  seed("warehouse_permits", {{"id", fresh()}, {"warehouse_invoice_id", invoice}});
  seed("warehouse_licenses", {{"id", fresh()}, {"warehouse_invoice_id", invoice}, {"cadastres", "null"}});
  ASSERT_TRUE(Env::get().store().Destinations->CreateWarehouseEudr(p.warehouse, p.client, invoice, "E1", 1));

  const auto remove = [&](const std::string& id) {
    return call(&Warehouses::deleteWarehouseInvoice, "POST", "/api/fendo/warehouse/invoice/" + id + "/delete", boss(),
                "", {{"id", id}});
  };
  Reply done = remove(invoice);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.body, "");
  // The row stays in the table and is only marked: deleted_at turns from 0 into a time.
  EXPECT_GT(scalar("SELECT deleted_at FROM warehouse_invoices WHERE id = ?", invoice), 0);
  for (const std::string table : {"warehouse_forwards", "warehouse_permits", "warehouse_invoice_certificates",
                                  "warehouse_eudr_codes", "warehouse_licenses"}) {
    // Licences are the exception: their row must still have deleted_at 0, so the count is 1 there
    // and 0 in the other four tables.
    const bool stays = table == "warehouse_licenses";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + table + " WHERE warehouse_invoice_id = ? AND deleted_at = 0", invoice),
              stays ? 1 : 0)
        << table;
  }
  // Deleting an id that matches nothing is answered as a success.
  EXPECT_EQ(remove("no-such-invoice").status, 200);
  // Since an id that matches nothing gets 200, the 403 comes from the caller's permission and not
  // from the invoice being deleted already.
  EXPECT_EQ(
      call(&Warehouses::deleteWarehouseInvoice, "POST", "/x", callerWith("view_sources"), "", {{"id", invoice}}).status,
      403);
}

}  // namespace
}  // namespace warehouses_test

}  // namespace integration_warehouses
