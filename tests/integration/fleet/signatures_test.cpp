// Signatures through the running server: multipart forms, ownership, the
// image served by the owner's id, and the files that a replacement removes.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "domain/signatures.hpp"
#include "fixture.hpp"
#include "support/multipart.hpp"

namespace integration_fleet {

namespace fleet_test {

namespace {

// Exercises signatures over HTTP against the running server: create and update are multipart
// posts, delete takes a JSON body, and the image is fetched by the user id of its owner. A
// signature lives in three places, its row in signatures, a record in file_cache and a file on
// disk, and the tests check that a replacement or deletion keeps them in step. Paths on disk are
// looked up through file_cache, so they must be taken before the step that removes the record.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "signature-one";
// The explicit length is needed because the literal contains NUL bytes, at which a plain
// conversion from a C string would stop. It counts 4 + 2 + 4 + 1 = 11 bytes and leaves out the
// terminator.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + "signature-two";

using Form = vd::testing::FormBody;

// The same boundary must appear in the header and between the parts, or the server can't split the
// form. The fresh id makes it very unlikely to occur inside the image bytes.
vd::testing::HttpResponse post(const std::string& target, const Form& form, const Caller& who) {
  const std::string boundary = "b0undary" + vd::utils::NewID();
  auto headers = bearer(who);
  headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  return Server::get().client().post(target, vd::testing::multipartBody(form, boundary), headers);
}

// A body that fails to decode is recorded as a failure, but the caller still gets a struct, so
// tests that need a good answer assert the status first.
vd::domain::Signatures decoded(const vd::testing::HttpResponse& r) {
  vd::domain::Signatures s;
  EXPECT_TRUE(vd::json::decode(r.body, s)) << r.body;
  return s;
}

vd::testing::HttpResponse image(const std::string& user, const Caller& who, vd::testing::HeaderList extra = {}) {
  auto headers = bearer(who);
  headers.insert(headers.end(), extra.begin(), extra.end());
  return Server::get().client().get("/api/fendo/signatures/user/" + user, headers);
}

// Works only while the file_cache record exists, since the name on disk is taken from there.
std::filesystem::path storedFile(const std::string& file_id) {
  return Server::get().dir() / "data" / "signatures" /
         scalar<std::string>("SELECT name FROM file_cache WHERE id = ?", file_id);
}

}  // namespace

TEST(Signatures, AnImageIsServedByItsOwnersIdAndReplacingItRemovesTheOldFile) {
  const Caller owner = callerWith("create_signatures update_signatures view_signatures");
  const Caller viewer = callerWith("view_signatures");
  auto created = post("/api/fendo/signatures/create", {{{"owner_id", "somebody-else"}}, "mine.png", kPng}, owner);
  ASSERT_EQ(created.status, 200) << created.body;
  const auto signature = decoded(created);
  EXPECT_EQ(signature.OwnerID, owner.user_id);  // not an admin: always his own
  EXPECT_EQ(signature.FileDisplayName, "mine.png");
  // Taken now because the replacement deletes the record that holds the file's name.
  const std::filesystem::path first = storedFile(signature.FileID);
  ASSERT_TRUE(std::filesystem::exists(first));

  auto served = image(owner.user_id, viewer);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.header("Content-Type"), "image/png");
  EXPECT_EQ(served.body, kPng);
  // Both ends of a byte range are included, so 0-3 asks for 4 bytes, the same as substr(0, 4).
  auto part = image(owner.user_id, viewer, {{"Range", "bytes=0-3"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, kPng.substr(0, 4));

  // The form also carries timestamps: "17" comes back as the number 17, while "x" is not a number
  // and comes back as 0. The id field selects the signature, as the path holds just x.
  const std::map<std::string, std::string> fields{
      {"id", signature.ID}, {"owner_id", owner.user_id}, {"created_at", "17"}, {"deleted_at", "x"}};
  // A file the upload refuses changes nothing.
  auto refused = post("/api/fendo/signatures/x/update", {fields, "notes.txt", "plain text"}, owner);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, "Failed to process file\n");
  // The row and the file are both checked, because a row that still names a file already removed
  // would be just as broken as a changed row.
  EXPECT_EQ(scalar<std::string>("SELECT file_id FROM signatures WHERE id = ?", signature.ID), signature.FileID);
  EXPECT_TRUE(std::filesystem::exists(first));

  auto replaced = post("/api/fendo/signatures/x/update", {fields, "new.jpg", kJpeg}, owner);
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  const auto answer = decoded(replaced);
  EXPECT_NE(answer.FileID, signature.FileID);
  EXPECT_EQ(answer.FileDisplayName, "new.jpg");
  EXPECT_EQ(answer.CreatedAt, 17);
  EXPECT_EQ(answer.DeletedAt, 0);
  // The old file has to be gone from the disk and from file_cache, and the row has to name the new
  // one.
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_cache WHERE id = ?", signature.FileID), 0);
  EXPECT_EQ(scalar<std::string>("SELECT file_id FROM signatures WHERE id = ?", signature.ID), answer.FileID);
  // The address is unchanged, so the content type must follow the file now stored and not the one
  // first uploaded.
  served = image(owner.user_id, viewer);
  EXPECT_EQ(served.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(served.body, kJpeg);

  // Deleting the signature removes its row, its file and the file's record.
  const std::filesystem::path second = storedFile(answer.FileID);
  // This caller holds the delete permission but does not own the signature, which shows that
  // ownership is checked as well.
  auto headers = bearer(callerWith("delete_signatures"));
  auto not_his =
      Server::get().client().post("/api/fendo/signatures/x/delete", R"({"id":")" + signature.ID + "\"}", headers);
  EXPECT_EQ(not_his.status, 403);
  EXPECT_EQ(not_his.body, "User is not authorized to delete this signature\n");
  auto gone = Server::get().client().post("/api/fendo/signatures/x/delete", R"({"id":")" + signature.ID + "\"}",
                                          bearer(admin()));
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM signatures WHERE id = ?", signature.ID), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_cache WHERE id = ?", answer.FileID), 0);
  EXPECT_FALSE(std::filesystem::exists(second));
  // With the row gone the message is "No signatures found"; a signature that exists without a file
  // gives "File not found" instead, as the last test shows.
  EXPECT_EQ(image(owner.user_id, viewer).body, "No signatures found\n");
}

TEST(Signatures, OnlyAnAdminChangesAnotherUsersSignature) {
  const Caller owner = callerWith("create_signatures view_signatures");
  const Caller other = callerWith("update_signatures view_signatures");
  const auto signature = decoded(post("/api/fendo/signatures/create", {{}, "a.png", kPng}, owner));
  // The form names first the real owner and then the caller himself. Both are refused, so the
  // owner is taken from the stored row and a claim in the form gains nothing.
  for (const std::string& claimed : {owner.user_id, other.user_id}) {
    auto refused =
        post("/api/fendo/signatures/x/update", {{{"id", signature.ID}, {"owner_id", claimed}}, "", ""}, other);
    EXPECT_EQ(refused.status, 403) << claimed;
    EXPECT_EQ(refused.body, "User is not authorized to update this signature\n");
  }
  EXPECT_EQ(scalar<std::string>("SELECT owner FROM signatures WHERE id = ?", signature.ID), owner.user_id);

  // An administrator gives it away and sees every signature.
  const Caller boss = admin();
  auto moved =
      post("/api/fendo/signatures/x/update", {{{"id", signature.ID}, {"owner_id", other.user_id}}, "", ""}, boss);
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(decoded(moved).FileID, signature.FileID);  // no file part: the file stays
  auto all = Server::get().client().get("/api/fendo/signatures", bearer(boss));
  // One unbroken piece of text ties the signature to its new owner and to the file it had before.
  EXPECT_NE(all.body.find(R"("id":")" + signature.ID + R"(","owner_id":")" + other.user_id + R"(","file_id":")" +
                          signature.FileID + R"(","file_display_name":"a.png")"),
            std::string::npos)
      << all.body;
  // Having given away his signature the former owner has none left, and his list is empty although
  // the signature still exists.
  EXPECT_EQ(Server::get().client().get("/api/fendo/signatures", bearer(owner)).body, "[]\n");
}

TEST(Signatures, ASignatureWithoutAFileIsNotFoundByItsOwnersId) {
  const Caller owner = callerWith("create_signatures view_signatures");
  auto created = post("/api/fendo/signatures/create", {}, owner);
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(decoded(created).FileID, "");
  // The signature row is there but its file id is empty, so the lookup gets past the owner and
  // fails at the file.
  auto served = image(owner.user_id, owner);
  EXPECT_EQ(served.status, 404);
  EXPECT_EQ(served.body, "File not found\n");

  const Caller blank_admin = admin();
  auto unowned = post("/api/fendo/signatures/create", {}, blank_admin);
  EXPECT_EQ(decoded(unowned).OwnerID, "");  // an admin without owner_id names nobody
}

}  // namespace fleet_test

}  // namespace integration_fleet
