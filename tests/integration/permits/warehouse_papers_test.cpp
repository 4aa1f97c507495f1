// Felling permits and licences filed with a warehouse invoice, over the
// running server with its file folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "domain/warehouses.hpp"
#include "fixture.hpp"

namespace integration_permits {

namespace permits_test {
namespace warehouse_papers {

namespace fs = std::filesystem;
using vd::domain::WarehouseLicense;
using vd::domain::WarehousePermit;

// Warehouse and client are fixed; the invoice alone keeps the tests apart, which is why each test
// makes a new one.
std::string invoicePath(const std::string& invoice, const std::string& kind, const std::string& action) {
  return "/api/fendo/warehouse/w1/client/c1/invoice/" + invoice + "/" + kind + "/" + action;
}

// The last two values are the filename and content, empty for a form without a file.
FormBody permitForm(const std::string& invoice) {
  return {
      {{"warehouse_id", "w1"}, {"client_id", "c1"}, {"warehouse_invoice_id", invoice}, {"permit_nr", "WP-1"}}, "", ""};
}

WarehousePermit createdPermit(const std::string& invoice, const std::string& filename = "",
                              const std::string& content = "") {
  FormBody form = permitForm(invoice);
  form.filename = filename;
  form.content = content;
  auto r = postForm(invoicePath(invoice, "permits", "create"), form, admin());
  EXPECT_EQ(r.status, 200) << r.body;
  return decoded<WarehousePermit>(r);
}

// Builds up one invoice step by step: a permit without a file, one sent as a plain form and then
// marked deleted, and one with a scan. The list is read when two live permits are left.
TEST(WarehousePapers, PermitsKeepTheirFileNameAndAnUnreadableDateIsZero) {
  const std::string invoice = vd::utils::NewID();
  FormBody form = permitForm(invoice);
  // An unreadable date becomes 0 and does not refuse the form, while the readable "77" beside it
  // is kept.
  form.fields["date_from"] = "soon";
  form.fields["date_to"] = "77";
  auto bare = postForm(invoicePath(invoice, "permits", "create"), form, callerWith("create_destination_clients"));
  ASSERT_EQ(bare.status, 200) << bare.body;
  const auto first = decoded<WarehousePermit>(bare);
  EXPECT_EQ(first.FileID, "");
  EXPECT_EQ(first.FileDisplayName, "");
  EXPECT_EQ(first.DateFrom, 0);
  EXPECT_EQ(first.DateTo, 77);

  // Without a file the fields may come as a plain form.
  auto headers = bearer(admin());
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  // In this encoding a plus sign stands for a space, so "WP+9" must arrive as "WP 9".
  auto plain = Server::get().client().post(invoicePath(invoice, "permits", "create"),
                                           "warehouse_invoice_id=" + invoice + "&permit_nr=WP+9&date_to=5", headers);
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(decoded<WarehousePermit>(plain).PermitNr, "WP 9");
  EXPECT_EQ(decoded<WarehousePermit>(plain).DateTo, 5);
  // Marked deleted directly in the table, so the list below must hold two permits, not three.
  exec("UPDATE warehouse_permits SET deleted_at = 1 WHERE id = ?", decoded<WarehousePermit>(plain).ID);

  const auto scanned = createdPermit(invoice, "scan.pdf", kPdf);
  EXPECT_EQ(scanned.FileDisplayName, "scan.pdf");
  EXPECT_EQ(storedFile(scanned.FileID).parent_path().filename(), "permits");

  auto listed = decoded<std::vector<WarehousePermit>>(get(invoicePath(invoice, "permits", "get"), admin()));
  ASSERT_EQ(listed.size(), 2u);
  // The permit without a file has an empty name and does not spoil the list.
  for (const auto& p : listed) EXPECT_EQ(p.FileDisplayName, p.ID == scanned.ID ? "scan.pdf" : "") << p.ID;
  EXPECT_EQ(get(invoicePath(invoice, "permits", "get"), callerWith("view_sources")).status, 403);

  // A file record removed by other means spoils the list.
  exec("DELETE FROM file_cache WHERE id = ?", scanned.FileID);
  // One missing file record turns the whole answer into a 400. The source's permit list differs
  // here: GetSourceFellingPermits still returns such a row.
  auto spoiled = get(invoicePath(invoice, "permits", "get"), admin());
  EXPECT_EQ(spoiled.status, 400);
  EXPECT_EQ(spoiled.body, "Bad request\n");
}

// One form is sent three times with changes in between: with another permit's file id, with a
// refused file type, and with a valid replacement. Each refusal is followed by a look at the row,
// so the next step starts from a known state.
TEST(WarehousePapers, AnUpdateNeverPointsARowAtAnotherFile) {
  const std::string invoice = vd::utils::NewID();
  const auto mine = createdPermit(invoice, "mine.pdf", kPdf);
  const auto other = createdPermit(invoice, "other.pdf", kOtherPdf);
  const Caller updater = callerWith("update_destination_clients");
  const std::string path = "/api/fendo/warehouse/permits/" + mine.ID + "/update";

  FormBody change = permitForm("moved-invoice");
  change.fields["id"] = mine.ID;
  change.fields["permit_nr"] = "WP-2";
  // This file exists but belongs to the other permit, so the 404 is about ownership and not about
  // a missing record.
  change.fields["file_id"] = other.FileID;
  auto refused = postForm(path, change, updater);
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(refused.body, "File not found\n");
  // "WP-2" was in the same form, so "WP-1" proves that no field was written.
  EXPECT_EQ(scalar<std::string>("SELECT permit_nr FROM warehouse_permits WHERE id = ?", mine.ID), "WP-1");

  // A replacement of a refused type changes nothing.
  change.fields["file_id"] = mine.FileID;
  change.filename = "notes.txt";
  change.content = "plain words";
  auto bad_file = postForm(path, change, updater);
  EXPECT_EQ(bad_file.status, 500);
  EXPECT_EQ(bad_file.body, "Failed to process file\n");
  EXPECT_EQ(scalar<std::string>("SELECT file_id FROM warehouse_permits WHERE id = ?", mine.ID), mine.FileID);
  EXPECT_TRUE(fs::exists(storedFile(mine.FileID)));

  // A replacement read by the form's id: the old file goes, the other row's stays.
  const fs::path old_file = storedFile(mine.FileID);
  change.filename = "new.pdf";
  change.content = kOtherPdf;
  // The path names the other permit while the form still carries mine's id; the form decides which
  // row and which old file are affected.
  auto other_path = "/api/fendo/warehouse/permits/" + other.ID + "/update";
  const std::int64_t before = now();
  auto replaced = postForm(other_path, change, updater);
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  const auto answer = decoded<WarehousePermit>(replaced);
  EXPECT_EQ(answer.FileDisplayName, "new.pdf");
  EXPECT_GE(answer.UpdatedAt, before);
  EXPECT_EQ(answer.WarehouseInvoiceID, "moved-invoice");
  EXPECT_FALSE(fs::exists(old_file));
  EXPECT_TRUE(fs::exists(storedFile(other.FileID)));
  // The answer repeats the form's "moved-invoice", but the row keeps its invoice: an update does
  // not move a permit to another one.
  EXPECT_EQ(scalar<std::string>("SELECT warehouse_invoice_id FROM warehouse_permits WHERE id = ?", mine.ID), invoice);

  auto deleted = post("/api/fendo/warehouse/permits/" + mine.ID + "/delete", callerWith("delete_destination_clients"));
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  // The file in use at that moment, the replacement, loses its record together with the permit.
  EXPECT_EQ(fileRows(answer.FileID), 0);
  auto unknown = post("/api/fendo/warehouse/permits/no-such/delete", admin());
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "sql: no rows in result set\n");
}

// Checks the cadastres rule for warehouse licences, then the times an update answers with.
TEST(WarehousePapers, LicenceCadastresAndTheUpdateAnswersTimes) {
  const std::string invoice = vd::utils::NewID();
  const std::string create = invoicePath(invoice, "licenses", "create");
  // The form is reused below with other values, so the empty cadastres are the one difference
  // between refusal and success.
  FormBody form{{{"warehouse_invoice_id", invoice}, {"cadastres", ""}}, "", ""};
  auto refused = postForm(create, form, admin());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Failed to decode 'cadastres'\n");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM warehouse_licenses WHERE warehouse_invoice_id = ?", invoice), 0);

  // Two licences on one invoice, one with an empty list and one with null; the list has to show
  // both forms, so neither may be turned into the other.
  for (const std::string given : {"[]", "null"}) {
    form.fields["cadastres"] = given;
    auto r = postForm(create, form, admin());
    ASSERT_EQ(r.status, 200) << r.body;
  }
  auto listed = get(invoicePath(invoice, "licenses", "get"), admin());
  ASSERT_EQ(listed.status, 200);
  EXPECT_NE(listed.body.find(R"("cadastres":[],)"), std::string::npos) << listed.body;
  EXPECT_NE(listed.body.find(R"("cadastres":null,)"), std::string::npos) << listed.body;

  const auto licenses = decoded<std::vector<WarehouseLicense>>(listed);
  // Either licence will do, as the update gives it new cadastres; the two checks above show that
  // the list is not empty.
  auto r = postForm("/api/fendo/warehouse/licenses/" + licenses[0].ID + "/update",
                    {{{"id", licenses[0].ID},
                      {"license_nr", "L-2"},
                      {"cadastres", R"([{"cadastre_nr":"5","blocks":null}])"},
                      {"created_at", "42"},
                      {"updated_at", "43"}},
                     "",
                     ""},
                    callerWith("update_destination_clients"));
  ASSERT_EQ(r.status, 200) << r.body;
  const auto updated = decoded<WarehouseLicense>(r);
  EXPECT_EQ(updated.CreatedAt, 42);
  // Unlike a source licence, which answers the time of the update, a warehouse licence repeats the
  // form's value, 43.
  EXPECT_EQ(updated.UpdatedAt, 43);
  // The row does not take the form's 43; it has a later time of its own, so the answer and the
  // table differ here.
  EXPECT_GT(scalar("SELECT updated_at FROM warehouse_licenses WHERE id = ?", licenses[0].ID), 43);
}

}  // namespace warehouse_papers
}  // namespace permits_test

}  // namespace integration_permits
