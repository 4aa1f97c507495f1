// Felling permits and licences through the running server: forms, files on
// disk, EUDR numbers in the lists, the list permissions and the replacement
// of a file.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "domain/warehouses.hpp"
#include "fixture.hpp"

namespace integration_permits {

namespace permits_test {
namespace {

namespace fs = std::filesystem;
using vd::domain::SourceLicense;
using vd::domain::SourcePermit;

// The database is shared between tests, so a fresh source id keeps the exact list sizes and "[]"
// answers below independent of rows seeded elsewhere.
std::string newSource() { return "src" + vd::utils::NewID().substr(0, 12); }

// The last part is either a list type, such as "own", or a record and its action, such as an id
// followed by "/delete".
std::string permitsPath(const std::string& source, const std::string& rest) {
  return "/api/fendo/sources/" + source + "/permits/" + rest;
}

std::string licensesPath(const std::string& source, const std::string& rest) {
  return "/api/fendo/sources/" + source + "/licenses/" + rest;
}

// The path names a source that differs from the form's, so the lists read later find the permit
// only if the form's source_id was stored. With the default arguments the permit has no file. The
// status check is non-fatal because a fatal one cannot be used in a function that returns a value.
SourcePermit createdPermit(const std::string& source, const std::string& filename = "",
                           const std::string& content = "") {
  auto r = postForm(
      permitsPath("path-ignored", "create"),
      {{{"source_id", source}, {"permit_nr", "P-1"}, {"county", "A"}, {"parish", "B"}}, filename, content}, admin());
  EXPECT_EQ(r.status, 200) << r.body;
  return decoded<SourcePermit>(r);
}

// A live EUDR code of the source linked to the permit; returns the code id.
std::string linkEudr(const std::string& source, const std::string& permit_id, const std::string& number, double amount,
                     std::int64_t code_deleted_at = 0) {
  // The number reaches a permit through two rows: the code itself and a relation that joins it to
  // the permit. A non-zero code_deleted_at marks the code as deleted while the relation stays
  // live, which lets a test tell the two kinds of deletion apart.
  const std::string code = vd::utils::NewID();
  seed("source_eudr_codes", {{"id", code},
                             {"source_id", source},
                             {"eudr_nr", number},
                             {"eudr_amount", amount},
                             {"created_at", 1},
                             {"updated_at", 1},
                             {"deleted_at", code_deleted_at}});
  seed("eudr_code_relation", {{"id", vd::utils::NewID()},
                              {"eudr_code_id", code},
                              {"permit_id", permit_id},
                              {"created_at", 1},
                              {"updated_at", 1}});
  return code;
}

// The form tries several inputs at once. "letters" becomes 0 instead of an error, "+1700000000" is
// read with its sign as 1700000000, and a file_id sent without a file is dropped, so a new permit
// cannot be attached to an existing file record.
TEST(Permits, ACreateWithoutAFileTakesTheFormsSourceAndReadsUnreadableNumbersAsZero) {
  const std::string source = newSource();
  auto r = postForm(permitsPath("path-source", "create"),
                    {{{"source_id", source},
                      {"permit_nr", "P-7"},
                      {"cadastre_nr", "4401"},
                      {"property", "Ozoli"},
                      {"date_from", "letters"},
                      {"date_to", "+1700000000"},
                      {"file_id", "a-file-of-somebody-else"}},
                     "",
                     ""},
                    callerWith("create_source_felling_permits"));
  // Fatal, because the checks that follow decode the body as a permit.
  ASSERT_EQ(r.status, 200) << r.body;
  const auto permit = decoded<SourcePermit>(r);
  EXPECT_EQ(permit.SourceID, source);
  EXPECT_EQ(permit.FileID, "");
  EXPECT_EQ(permit.FileDisplayName, "");
  EXPECT_EQ(permit.DateFrom, 0);
  EXPECT_EQ(permit.DateTo, 1700000000);
  // A new permit has no EUDR number and no partner, and the answer leaves those keys out
  // altogether instead of sending them empty. Only the raw text can show this, as a decoded permit
  // looks the same either way.
  EXPECT_EQ(r.body.find("eudr_"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("federation_"), std::string::npos) << r.body;
  // The answer alone could hide a stored file_id, so the row is read as well; matching on the
  // source too proves which of the two sources was written.
  EXPECT_EQ(scalar<std::string>("SELECT file_id FROM source_permits WHERE id = ? AND source_id = ?", permit.ID, source),
            "");

  // A second caller reads the list, since the one above was given the create permission.
  const Caller viewer = callerWith("view_source_felling_permits");
  auto listed = decoded<std::vector<SourcePermit>>(get(permitsPath(source, "own"), viewer));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].PermitNr, "P-7");
  // The source named in the create path got no row. An empty list is the text "[]" with a newline,
  // not "null".
  EXPECT_EQ(get(permitsPath("path-source", "own"), viewer).body, "[]\n");
}

// Follows one file from upload to removal. The file and its file_cache row really go, while the
// permit row stays with deleted_at set and merely drops out of the list.
TEST(Permits, AFileGoesUnderPermitsAndLeavesWithThePermit) {
  const std::string source = newSource();
  const auto permit = createdPermit(source, "permit scan.pdf", kPdf);
  EXPECT_EQ(permit.FileDisplayName, "permit scan.pdf");
  ASSERT_FALSE(permit.FileID.empty());
  // Resolved now, because the delete below removes the file_cache row the path is read from.
  const fs::path file = storedFile(permit.FileID);
  // The folder is chosen by the kind of record: a permit's file lands in "permits", one of the
  // three folders made before the server starts.
  EXPECT_EQ(file.parent_path().filename(), "permits");
  EXPECT_TRUE(fs::exists(file));

  auto listed = decoded<std::vector<SourcePermit>>(get(permitsPath(source, "own"), admin()));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].FileDisplayName, "permit scan.pdf");

  const Caller deleter = callerWith("delete_source_felling_permits");
  // An unknown id is answered with 400 and the text of the database error. It is tried before the
  // real delete, and the permit is still there to be deleted afterwards.
  auto unknown = post(permitsPath(source, "no-such-permit/delete"), deleter);
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "sql: no rows in result set\n");

  auto deleted = post(permitsPath(source, permit.ID + "/delete"), deleter);
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  // A successful delete has an empty body, so there is nothing to decode.
  EXPECT_EQ(deleted.body, "");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(fileRows(permit.FileID), 0);
  // The row is kept and marked: 0 stands for live, a value above 0 for deleted.
  EXPECT_GT(scalar("SELECT deleted_at FROM source_permits WHERE id = ?", permit.ID), 0);
  EXPECT_EQ(get(permitsPath(source, "own"), admin()).body, "[]\n");

  // A file already gone from disk counts as removed.
  const auto second = createdPermit(source, "b.pdf", kPdf);
  // With the file taken away by hand, the delete must still answer 200 and clear the file_cache
  // row; otherwise such a permit could not be deleted through the server.
  fs::remove(storedFile(second.FileID));
  EXPECT_EQ(post(permitsPath(source, second.ID + "/delete"), deleter).status, 200);
  EXPECT_EQ(fileRows(second.FileID), 0);
}

// Three permits cover the combinations: live link to a live code, live link to a deleted code, and
// dead link to a live code. Only the first may show a number, so the list has to check deleted_at
// on both the code and the relation.
TEST(Permits, TheListShowsTheNumberOfALiveLinkToALiveCodeOnly) {
  const std::string source = newSource();
  const auto linked = createdPermit(source);
  const auto to_deleted_code = createdPermit(source);
  const auto without = createdPermit(source);
  linkEudr(source, linked.ID, "EUDR-1", 12.5);
  // The code is deleted (99) but its relation is live, so a list that checked the relation alone
  // would show EUDR-OLD.
  linkEudr(source, to_deleted_code.ID, "EUDR-OLD", 3, 99);
  // A dead link to a live code shows nothing either.
  const std::string code = vd::utils::NewID();
  seed("source_eudr_codes", {{"id", code},
                             {"source_id", source},
                             {"eudr_nr", "EUDR-2"},
                             {"eudr_amount", 1},
                             {"created_at", 1},
                             {"updated_at", 1}});
  seed("eudr_code_relation", {{"id", vd::utils::NewID()},
                              {"eudr_code_id", code},
                              {"permit_id", without.ID},
                              {"created_at", 1},
                              {"updated_at", 1},
                              {"deleted_at", 5}});

  auto r = get(permitsPath(source, "own"), admin());
  ASSERT_EQ(r.status, 200);
  // Permits are matched by id because the test does not depend on the order of the list.
  for (const auto& p : decoded<std::vector<SourcePermit>>(r)) {
    if (p.ID == linked.ID) {
      EXPECT_EQ(p.EudrNr, "EUDR-1");
      EXPECT_EQ(p.EudrAmount, 12.5);
    } else {
      EXPECT_EQ(p.EudrNr, "") << p.ID;
    }
  }
  // The raw text is searched as well: the number and the amount 3 of the deleted code must not
  // appear anywhere in the answer, whatever permit they might be attached to.
  EXPECT_EQ(r.body.find("EUDR-OLD"), std::string::npos);
  EXPECT_EQ(r.body.find("\"eudr_amount\":3"), std::string::npos);
  // Pins the written form too: the amount follows the number directly and is a plain JSON number,
  // 12.5, not a string.
  EXPECT_NE(r.body.find(R"("eudr_nr":"EUDR-1","eudr_amount":12.5,)"), std::string::npos) << r.body;

  // A licence's number comes only from a link naming a licence.
  auto license = postForm(licensesPath("x", "create"), {{{"source_id", source}, {"cadastres", "[]"}}, "", ""}, admin());
  const auto lic = decoded<SourceLicense>(license);
  // linkEudr writes the id to permit_id, so here a licence's id sits in the permit column. The
  // licence list must not match it, which is why the number stays empty below.
  linkEudr(source, lic.ID, "EUDR-PERMIT-SIDE", 4);
  auto licenses = decoded<std::vector<SourceLicense>>(get(licensesPath(source, "own"), admin()));
  ASSERT_EQ(licenses.size(), 1u);
  EXPECT_EQ(licenses[0].EudrNr, "");
}

// The page a list is opened from, sent as the "source" query value, decides which permission is
// asked for. Seven cases times four permissions give 28 requests; in each case one permission must
// answer 200 and the other three 403.
TEST(Permits, TheListsCheckThePermissionOfTheirPage) {
  const std::string source = newSource();
  struct Case {
    // The licence rows differ from the permit rows: "warehouse-data" asks for
    // view_destination_clients on permits but still for view_source_licenses on licences. An empty
    // page asks for the permission of the list's own kind.
    std::string path;
    std::string page;
    std::string permission;  // the one that admits
  };
  const Case cases[] = {
      {permitsPath(source, "own"), "", "view_source_felling_permits"},
      {permitsPath(source, "own"), "sources-data", "view_source_felling_permits"},
      {permitsPath(source, "own"), "warehouse-data", "view_destination_clients"},
      {permitsPath(source, "own"), "new-route", "view_routes"},
      {licensesPath(source, "own"), "", "view_source_licenses"},
      {licensesPath(source, "own"), "warehouse-data", "view_source_licenses"},
      {licensesPath(source, "federation"), "routes", "view_routes"},
  };
  const std::string all[] = {"view_source_felling_permits", "view_destination_clients", "view_routes",
                             "view_source_licenses"};
  for (const Case& c : cases) {
    // The parameter is sent even when the page is empty, as "?source=" with nothing after it.
    const std::string target = c.path + "?source=" + c.page;
    for (const std::string& held : all) {
      // Each permission is tried by itself, so a 200 can be put down to that one. The message
      // names the target and the permission, as the loop would otherwise hide which pair failed.
      auto r = get(target, callerWith(held));
      EXPECT_EQ(r.status, held == c.permission ? 200 : 403) << target << " with " << held << ": " << r.body;
    }
  }
}

// The last part of the path picks the table: "federation" reads the shared copies and "warehouse"
// the permits of an invoice. Each type is checked first or last against rows that must not show up
// in it.
TEST(Permits, PartnersCopiesAndWarehouseInvoicePermitsAreListedByType) {
  const std::string source = newSource();
  // The source has a permit of its own, so the empty federation list proves that own rows are not
  // mixed in with partners' copies.
  createdPermit(source);
  EXPECT_EQ(get(permitsPath(source, "federation"), admin()).body, "[]\n");
  EXPECT_EQ(get(licensesPath(source, "federation"), admin()).body, "[]\n");

  seed("shared_source_permits", {{"id", "copy1"},
                                 {"source_id", source},
                                 {"permit_nr", "P-9"},
                                 {"county", "C"},
                                 {"parish", "D"},
                                 {"cadastre_nr", "77"},
                                 {"property", "Prop"},
                                 {"date_from", 1},
                                 {"date_to", 2},
                                 {"federation_id", "fed1"},
                                 {"federation_name", "Partner SIA"},
                                 {"created_at", 1},
                                 {"updated_at", 1}});
  // Same source and partner as copy1, but deleted. The list must have exactly one entry, copy1.
  seed("shared_source_permits", {{"id", "copy2"},
                                 {"source_id", source},
                                 {"permit_nr", "P-10"},
                                 {"county", "C"},
                                 {"parish", "D"},
                                 {"cadastre_nr", "77"},
                                 {"property", "Prop"},
                                 {"date_from", 1},
                                 {"date_to", 2},
                                 {"federation_id", "fed1"},
                                 {"federation_name", "Partner SIA"},
                                 {"created_at", 1},
                                 {"updated_at", 1},
                                 {"deleted_at", 9}});
  // Cadastres are stored as JSON text in one column, so the seed writes the text itself. "blocks"
  // is null here, and the entry must still be read with its cadastre number.
  seed("shared_source_licenses", {{"id", "lcopy"},
                                  {"source_id", source},
                                  {"license_nr", "L-9"},
                                  {"forestry", "F"},
                                  {"forestry_department", "FD"},
                                  {"cadastres", "[{\"cadastre_nr\":\"77\",\"blocks\":null}]"},
                                  {"date_from", 1},
                                  {"date_to", 2},
                                  {"federation_id", "fed1"},
                                  {"federation_name", "Partner SIA"},
                                  {"created_at", 1},
                                  {"updated_at", 1}});
  auto permits = decoded<std::vector<SourcePermit>>(get(permitsPath(source, "federation"), admin()));
  ASSERT_EQ(permits.size(), 1u);
  EXPECT_EQ(permits[0].ID, "copy1");
  EXPECT_EQ(permits[0].FederationID, "fed1");
  EXPECT_EQ(permits[0].FederationName, "Partner SIA");
  auto licenses = decoded<std::vector<SourceLicense>>(get(licensesPath(source, "federation"), admin()));
  ASSERT_EQ(licenses.size(), 1u);
  EXPECT_EQ(licenses[0].FederationName, "Partner SIA");
  // Cadastres is optional, as null is a valid value for it; both the value and its size are
  // checked before the first element is touched.
  ASSERT_TRUE(licenses[0].Cadastres && licenses[0].Cadastres->size() == 1);
  EXPECT_EQ((*licenses[0].Cadastres)[0].CadastreNr, "77");

  // Linked to the invoice and not to any source, since the warehouse type looks permits up by
  // invoice.
  seed("warehouse_permits", {{"id", "wp1"},
                             {"warehouse_id", "w"},
                             {"client_id", "c"},
                             {"warehouse_invoice_id", "an-invoice"},
                             {"permit_nr", "P-W"},
                             {"date_from", 1},
                             {"date_to", 2},
                             {"created_at", 1},
                             {"updated_at", 1}});
  // For this type the id in the path's source position is the invoice id, "an-invoice", not a
  // source.
  auto warehouse =
      decoded<std::vector<vd::domain::WarehousePermit>>(get(permitsPath("an-invoice", "warehouse"), admin()));
  ASSERT_EQ(warehouse.size(), 1u);
  EXPECT_EQ(warehouse[0].PermitNr, "P-W");
  // The licences know no warehouse type: the source's own rows.
  EXPECT_EQ(get(licensesPath(source, "warehouse"), admin()).body, "[]\n");
}

// An empty or absent list of cadastres refuses the create, whereas "[]" and "null" are both
// accepted and stay distinct from each other in the answer and in the list.
TEST(Licenses, CadastresAreRefusedWhenEmptyAndKeptAsGiven) {
  const std::string source = newSource();
  const Caller creator = callerWith("create_source_licenses");
  // The first round sends the field with an empty value, the second leaves it out. Both must get
  // the same 400, so the server makes no difference between the two.
  for (bool given : {true, false}) {
    FormBody form{{{"source_id", source}, {"license_nr", "L-0"}}, "", ""};
    if (given) form.fields["cadastres"] = "";
    auto r = postForm(licensesPath(source, "create"), form, creator);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Failed to decode 'cadastres'\n");
  }
  // Counted in the table, to show that the refusal came before any row was written.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM source_licenses WHERE source_id = ?", source), 0);

  // Written without spaces and in the key order the server uses, because the answer is compared as
  // text. It covers a block with two counties, a second block, and a cadastre whose block list is
  // empty.
  const std::string two =
      R"([{"cadastre_nr":"100","blocks":[{"block_nr":"12","counties":[{"county_name":"3"},{"county_name":"4"}]},)"
      R"({"block_nr":"13","counties":[{"county_name":"1"}]}]},{"cadastre_nr":"200","blocks":[]}])";
  struct Case {
    std::string given;
    std::string answered;
  };
  const Case cases[] = {{"[]", "[]"}, {"null", "null"}, {two, two}};
  // The rows of earlier rounds stay in the list, so each round looks for its own entry by id.
  for (const Case& c : cases) {
    auto r =
        postForm(licensesPath(source, "create"), {{{"source_id", source}, {"cadastres", c.given}}, "", ""}, creator);
    ASSERT_EQ(r.status, 200) << r.body;
    // The comma after the value makes the match cover the whole of it: "[]," cannot be matched by
    // the start of a longer list.
    EXPECT_NE(r.body.find("\"cadastres\":" + c.answered + ","), std::string::npos) << r.body;
    const std::string id = decoded<SourceLicense>(r).ID;
    auto listed = get(licensesPath(source, "own"), admin());
    // Pins the keys from id to cadastres in their order, and shows that the text fields left out
    // of the form come back as empty strings, not null or missing.
    const std::string entry = "\"id\":\"" + id + "\",\"source_id\":\"" + source +
                              "\",\"license_nr\":\"\","
                              "\"forestry\":\"\",\"forestry_department\":\"\",\"cadastres\":" +
                              c.answered + ",";
    EXPECT_NE(listed.body.find(entry), std::string::npos) << listed.body;
  }
}

// Answer and row are compared separately, because they differ: the answer repeats the form's
// created_at, 42, while the row keeps the time of its creation. The form's updated_at, 43, is
// ignored in favour of the current time.
TEST(Licenses, AnUpdateAnswersTheTimeOfTheUpdate) {
  const std::string source = newSource();
  auto created = decoded<SourceLicense>(
      postForm(licensesPath(source, "create"), {{{"source_id", source}, {"cadastres", "[]"}}, "", ""}, admin()));
  // Taken before the request; the check uses "greater or equal" because both may fall on the same
  // clock value.
  const std::int64_t before = now();
  auto r = postForm(licensesPath(source, created.ID + "/update"),
                    {{{"id", created.ID},
                      {"source_id", source},
                      {"license_nr", "L-2"},
                      {"cadastres", R"([{"cadastre_nr":"5","blocks":null}])"},
                      {"created_at", "42"},
                      {"updated_at", "43"}},
                     "",
                     ""},
                    callerWith("update_source_licenses"));
  ASSERT_EQ(r.status, 200) << r.body;
  const auto updated = decoded<SourceLicense>(r);
  EXPECT_EQ(updated.CreatedAt, 42);
  EXPECT_GE(updated.UpdatedAt, before);
  EXPECT_EQ(scalar<std::string>("SELECT license_nr FROM source_licenses WHERE id = ?", created.ID), "L-2");
  // The stored text equals the text of the form, including the null blocks.
  EXPECT_EQ(scalar<std::string>("SELECT cadastres FROM source_licenses WHERE id = ?", created.ID),
            R"([{"cadastre_nr":"5","blocks":null}])");
  EXPECT_EQ(scalar("SELECT created_at FROM source_licenses WHERE id = ?", created.ID), created.CreatedAt);

  // The update has the same rule for cadastres as the create. Without the field it is refused as a
  // whole, so the valid new number L-3 is not stored and L-2 remains.
  auto bad = postForm(licensesPath(source, created.ID + "/update"),
                      {{{"id", created.ID}, {"source_id", source}, {"license_nr", "L-3"}}, "", ""}, admin());
  EXPECT_EQ(bad.body, "Failed to decode 'cadastres'\n");
  EXPECT_EQ(scalar<std::string>("SELECT license_nr FROM source_licenses WHERE id = ?", created.ID), "L-2");
}

// Gives each test two permits of one source, each with its own file, and a caller who may update.
// With the second permit a test can see whether an update touches the wrong record or file.
class Replacement : public ::testing::Test {
 protected:
  // Must stay first: members are initialised in the order of declaration, and both permits below
  // are created with this source.
  std::string source = newSource();
  SourcePermit mine = createdPermit(source, "mine.pdf", kPdf);
  SourcePermit other = createdPermit(source, "other.pdf", kOtherPdf);
  Caller updater = callerWith("update_source_felling_permits");

  // The record id in the path varies while the form's id is always that of mine, so a test can
  // make them disagree. Each update also sends "P-new", which makes storedNumber() tell whether
  // the update was written: "P-1" means it was not.
  HttpResponse update(const std::string& path_id, const std::string& file_id, const std::string& filename = "",
                      const std::string& content = "") {
    return postForm(
        permitsPath(source, path_id + "/update"),
        {{{"id", mine.ID}, {"source_id", source}, {"permit_nr", "P-new"}, {"file_id", file_id}}, filename, content},
        updater);
  }
  std::string storedFileID(const std::string& id) {
    return scalar<std::string>("SELECT file_id FROM source_permits WHERE id = ?", id);
  }
  std::string storedNumber() {
    return scalar<std::string>("SELECT permit_nr FROM source_permits WHERE id = ?", mine.ID);
  }
};

// The file_id in the form may be the permit's own or empty, but not another record's. Accepting
// another would let one permit show, and later delete, a file that belongs to a different one.
TEST_F(Replacement, AFileIdOfAnotherRecordIsRefusedAndNothingChanges) {
  auto r = update(mine.ID, other.FileID);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "File not found\n");
  EXPECT_EQ(storedFileID(mine.ID), mine.FileID);
  // The number is checked too, because a refusal that still wrote the other fields would leave the
  // row half changed.
  EXPECT_EQ(storedNumber(), "P-1");

  // Its own file id keeps the link; an empty one clears it and keeps the file.
  auto kept = update(mine.ID, mine.FileID);
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(decoded<SourcePermit>(kept).FileDisplayName, "mine.pdf");
  EXPECT_EQ(storedNumber(), "P-new");
  auto cleared = update(mine.ID, "");
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  EXPECT_EQ(storedFileID(mine.ID), "");
  // The lookup goes by the old file id, so it also proves that the file_cache row survived, though
  // the permit no longer points to it.
  EXPECT_TRUE(fs::exists(storedFile(mine.FileID)));
}

// The form sends the permit's own file_id, so the link is valid and the refusal can only come from
// the uploaded file. Nothing may be lost: the old file, its row, the link and the number must all
// be as before.
TEST_F(Replacement, ARefusedTypeLeavesRecordAndFileAsTheyWere) {
  const fs::path file = storedFile(mine.FileID);
  // Neither the name nor the content is that of a PDF, unlike the two samples in the fixture.
  auto r = update(mine.ID, mine.FileID, "notes.txt", "plain words, no document");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Failed to process file\n");
  EXPECT_EQ(storedFileID(mine.ID), mine.FileID);
  EXPECT_EQ(storedNumber(), "P-1");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fileRows(mine.FileID), 1);
}

// When path and form disagree, the form's id decides. The old file removed must be that of the
// same record, so the other permit, named only in the path, keeps both its file and its link.
TEST_F(Replacement, TheFormsRecordIsChangedAndOnlyItsOldFileRemoved) {
  // Both paths are read up front, because the update removes mine's file_cache row and with it the
  // way to find the old path.
  const fs::path mine_file = storedFile(mine.FileID);
  const fs::path other_file = storedFile(other.FileID);
  // The path names the other permit; the form names mine.
  auto r = update(other.ID, "", "new.pdf", kOtherPdf);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto answer = decoded<SourcePermit>(r);
  EXPECT_EQ(answer.ID, mine.ID);
  EXPECT_EQ(answer.FileDisplayName, "new.pdf");
  // The form's file_id was empty, so the link now stored is that of the new upload.
  EXPECT_EQ(storedFileID(mine.ID), answer.FileID);
  EXPECT_TRUE(fs::exists(storedFile(answer.FileID)));
  EXPECT_FALSE(fs::exists(mine_file));
  EXPECT_EQ(fileRows(mine.FileID), 0);
  EXPECT_TRUE(fs::exists(other_file));
  EXPECT_EQ(storedFileID(other.ID), other.FileID);

  // A replacement for a permit that does not exist stores no file.
  const auto files_before = scalar("SELECT COUNT(*) FROM file_cache");
  // The path id "x" and the form id "nope" are both unknown, so neither can lead to a record. The
  // file itself is a valid PDF, which leaves the missing permit as the reason for the 400.
  auto unknown =
      postForm(permitsPath(source, "x/update"), {{{"id", "nope"}, {"source_id", source}}, "n.pdf", kPdf}, updater);
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "sql: no rows in result set\n");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_cache"), files_before);
}

}  // namespace
}  // namespace permits_test

}  // namespace integration_permits
