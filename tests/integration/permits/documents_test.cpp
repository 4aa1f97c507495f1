// Source documents through the running server.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_permits {

namespace permits_test {
namespace {

namespace fs = std::filesystem;
using vd::domain::SourceDocument;

// Documents are created, listed, updated and deleted by form posts and plain requests, each made
// by a caller holding only the permission that step needs. After a change the tests compare the
// response with the database row and, where a file is involved, with the file on disk. Every test
// makes up its own source id, so its list holds no documents of another test.
std::string documentsPath(const std::string& source, const std::string& rest = "") {
  return "/api/fendo/sources/" + source + "/documents" + rest;
}

// The path names the source "ignored" while the form carries the real one, and the documents later
// turn up under the form's source, so the form decides. With the default empty filename the
// document is created without a file. A wrong status is recorded but does not stop the helper,
// which still decodes the body.
SourceDocument createdDocument(const std::string& source, const std::string& name, const std::string& filename = "",
                               const std::string& content = "") {
  auto r = postForm(documentsPath("ignored", "/create"),
                    {{{"source_id", source}, {"name", name}, {"type", "akts"}}, filename, content},
                    callerWith("create_source_documents"));
  EXPECT_EQ(r.status, 200) << r.body;
  return decoded<SourceDocument>(r);
}

TEST(Documents, AreListedWithTheirFilesNamesAndDeletedOutright) {
  const std::string source = "doc" + vd::utils::NewID().substr(0, 12);
  const Caller viewer = callerWith("view_source_documents");
  // A source without documents gives an empty JSON array, not null.
  EXPECT_EQ(get(documentsPath(source), viewer).body, "[]\n");

  const auto with_file = createdDocument(source, "Plāns", "plan.pdf", kPdf);
  EXPECT_EQ(with_file.FileDisplayName, "plan.pdf");
  EXPECT_EQ(storedFile(with_file.FileID).parent_path().filename(), "documents");
  const auto without = createdDocument(source, "Akts");
  EXPECT_EQ(without.FileID, "");
  EXPECT_EQ(without.FileDisplayName, "");

  auto listed = get(documentsPath(source), viewer);
  ASSERT_EQ(listed.status, 200);
  const auto documents = decoded<std::vector<SourceDocument>>(listed);
  ASSERT_EQ(documents.size(), 2u);
  // Matches by id, so the check does not depend on the order of the list.
  for (const auto& d : documents) EXPECT_EQ(d.FileDisplayName, d.ID == with_file.ID ? "plan.pdf" : "") << d.Name;
  // A document without a file keeps both fields in the JSON as empty strings; they are not left
  // out.
  EXPECT_NE(listed.body.find(R"("file_id":"","file_display_name":"",)"), std::string::npos) << listed.body;

  const Caller deleter = callerWith("delete_source_documents");
  // Resolved while the document still exists, because the delete removes the file and its record
  // and the path is needed afterwards to prove it.
  const fs::path file = storedFile(with_file.FileID);
  EXPECT_EQ(post(documentsPath(source, "/" + with_file.ID + "/delete"), deleter).status, 200);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM source_documents WHERE id = ?", with_file.ID), 0);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(fileRows(with_file.FileID), 0);
  // The row is gone for good, so a repeated delete finds nothing and gets a 400.
  auto again = post(documentsPath(source, "/" + with_file.ID + "/delete"), deleter);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, "source document not found: sql: no rows in result set\n");
}

TEST(Documents, AListedFileWithoutItsRecordFailsTheList) {
  const std::string source = "doc" + vd::utils::NewID().substr(0, 12);
  const auto document = createdDocument(source, "Līgums", "l.pdf", kPdf);
  // Leaves the document pointing at a file id that has no record. The list then fails as a whole;
  // the document is neither skipped nor shown with an empty file name.
  exec("DELETE FROM file_cache WHERE id = ?", document.FileID);
  auto r = get(documentsPath(source), callerWith("view_source_documents"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Bad request\n");
}

TEST(Documents, AnUpdateReplacesTheFileOfTheFormsDocument) {
  const std::string source = "doc" + vd::utils::NewID().substr(0, 12);
  const auto document = createdDocument(source, "Vecs", "old.pdf", kPdf);
  const fs::path old_file = storedFile(document.FileID);
  const Caller updater = callerWith("update_source_documents");
  // Shared by the refused and the accepted update, so only the file differs between them. The
  // created_at sent here ends up in the updated record as 5, and the non-numeric deleted_at does
  // not make the update fail.
  const std::map<std::string, std::string> fields{{"id", document.ID}, {"source_id", source}, {"name", "Jauns"},
                                                  {"type", "plāns"},   {"created_at", "5"},   {"deleted_at", "x"}};

  // The text file is turned down before anything is written: the name is still "Vecs" and the old
  // file is still on disk.
  auto refused = postForm(documentsPath(source, "/" + document.ID + "/update"), {fields, "a.txt", "text"}, updater);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, "Failed to process file\n");
  EXPECT_EQ(scalar<std::string>("SELECT name FROM source_documents WHERE id = ?", document.ID), "Vecs");
  EXPECT_TRUE(fs::exists(old_file));

  auto r = postForm(documentsPath(source, "/" + document.ID + "/update"), {fields, "new.pdf", kOtherPdf}, updater);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto updated = decoded<SourceDocument>(r);
  EXPECT_EQ(updated.Name, "Jauns");
  EXPECT_EQ(updated.CreatedAt, 5);
  EXPECT_EQ(updated.FileDisplayName, "new.pdf");
  // A successful replacement removes the previous file, and the row's file_id now matches the id
  // in the response.
  EXPECT_FALSE(fs::exists(old_file));
  EXPECT_EQ(scalar<std::string>("SELECT file_id FROM source_documents WHERE id = ?", document.ID), updated.FileID);

  // Another document's file id is refused.
  const auto other = createdDocument(source, "Cits", "c.pdf", kPdf);
  // No upload this time, only a file_id that belongs to the other document. The row must keep the
  // file it got from the update above.
  auto foreign = postForm(documentsPath(source, "/" + document.ID + "/update"),
                          {{{"id", document.ID}, {"source_id", source}, {"file_id", other.FileID}}, "", ""}, updater);
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(foreign.body, "File not found\n");
  EXPECT_EQ(scalar<std::string>("SELECT file_id FROM source_documents WHERE id = ?", document.ID), updated.FileID);

  // An unknown document without a file changes nothing and answers the record as sent.
  auto unknown = postForm(documentsPath(source, "/nope/update"),
                          {{{"id", "nope"}, {"source_id", source}, {"name", "N"}}, "", ""}, updater);
  ASSERT_EQ(unknown.status, 200) << unknown.body;
  // The name can only come from the form, since no row with this id exists before or after the
  // call.
  EXPECT_EQ(decoded<SourceDocument>(unknown).Name, "N");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM source_documents WHERE id = 'nope'"), 0);
}

}  // namespace
}  // namespace permits_test

}  // namespace integration_permits
