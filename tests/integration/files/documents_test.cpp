/*
 * Exercises stored documents from end to end: the type and size checks of an upload, the deletion
 * of file and row, downloads over HTTP with a permission by folder, and the relaying of files from
 * partner servers. Upload and delete tests call the file operations inside this process, while
 * download tests go through the server process; both see the same database and data folder. The
 * relay takes its peers from the federation_servers table, so the tests that use it depend on what
 * that table holds when they start, and rows left there are seen by later tests.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/files.hpp"
#include "fixture.hpp"
#include "support/fake_peer.hpp"
#include "support/numbered_bytes.hpp"

namespace integration_files {

namespace files_test {
namespace {

namespace fs = std::filesystem;

// Takes the operations of the in-process App, so a call here passes no HTTP route and needs no
// session.
vd::app::Files& fileOperations() { return Env::get().operations<vd::app::Files>(); }

// A PDF as far as its first bytes tell: the 9-byte header, then x up to exactly `size` bytes. A
// size below 9 would cut the header itself, so callers must ask for at least 9.
std::string pdfOf(std::size_t size) {
  std::string data = "%PDF-1.4\n";
  data.resize(size, 'x');
  return data;
}

class Uploads : public ::testing::Test {
 protected:
  // Evaluated while gtest constructs the test object, so Env::get() may start the server here if
  // no earlier test has done so.
  fs::path folder = Env::get().dir() / "data" / "permits";
  // create_directories accepts a folder that is already there, so each test can run first, alone
  // or after the others.
  void SetUp() override { fs::create_directories(folder); }
};

TEST_F(Uploads, ChoosesTheTypeFromTheContentAndRefusesOthers) {
  struct Case {
    std::string name;
    std::string data;
    std::string type;  // "" when refused
  };
  // The explicit length of 11 keeps the zero bytes. Built from the literal alone, the string would
  // end before the first of them, after 8 bytes.
  const std::string ole2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00\x00\x01", 11);
  // The display names have no file extension, so the type has to come from the leading bytes. A
  // zip container is stored as edoc and an ole2 file as doc; text and gif are refused.
  const Case cases[] = {
      {"pdf", pdfOf(100), "pdf"},
      {"png", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(20, '\0'), "png"},
      {"jpeg", std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF", "jpg"},
      {"zip", std::string("PK\x03\x04", 4) + std::string(30, '\1'), "edoc"},
      {"ole2", ole2, "doc"},
      {"text", "plain words only\n", ""},
      {"gif", "GIF89a" + std::string(10, '\0'), ""},
  };
  for (const auto& c : cases) {
    auto id = fileOperations().uploadFile(c.data, "browser-" + c.name, "u1", folder.string());
    if (c.type.empty()) {
      ASSERT_FALSE(id.has_value()) << c.name;
      EXPECT_EQ(id.error(), "file type does not match the specified types (PDF, PNG, JPG, DOC, DOCX, EDOC)");
      continue;
    }
    ASSERT_TRUE(id.has_value()) << c.name << ": " << id.error();
    // The returned id leads to the row, and the row to the file: its folder is in `path` and its
    // generated name in `name`.
    auto row = Env::get().db().single<vd::domain::File>(
        "SELECT id, owner, path, name, displayname, size, type, created_at, updated_at, deleted_at FROM file_cache "
        "WHERE id = ?",
        *id);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->Type, c.type);
    EXPECT_EQ(row->DisplayName, "browser-" + c.name);
    EXPECT_EQ(row->Path, folder.string());
    // The stored name is made up of upload-, digits and the chosen type, so no part of the
    // uploader's own name reaches the disk. For the jpeg case upload-12.jpg would match,
    // upload-12.jpeg would not.
    EXPECT_TRUE(std::regex_match(row->Name, std::regex("^upload-[0-9]+\\." + c.type + "$"))) << row->Name;
    struct stat st {};
    ASSERT_EQ(::stat((folder / row->Name).c_str(), &st), 0);
    // The mask drops the bits for the kind of file and leaves the permissions: read and write for
    // the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), c.data.size());
  }
}

// 10485760 is 10 * 1024 * 1024. That size is still accepted, and a single byte more is refused.
TEST_F(Uploads, AcceptsExactlyTenMebibytes) {
  auto ok = fileOperations().uploadFile(pdfOf(10485760), "big.pdf", "u1", folder.string());
  ASSERT_TRUE(ok.has_value()) << ok.error();
  auto over = fileOperations().uploadFile(pdfOf(10485761), "bigger.pdf", "u1", folder.string());
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "file size exceeds the maximum allowed size");
  // The type test comes first.
  auto text = fileOperations().uploadFile(std::string(10485761, 'a'), "big.txt", "u1", folder.string());
  ASSERT_FALSE(text.has_value());
  // rfind with position 0 can match only at the very start, so this tests the beginning of the
  // message without repeating its list of types.
  EXPECT_EQ(text.error().rfind("file type does not match", 0), 0u);
}

TEST_F(Uploads, AMissingFolderFailsAndLeavesNoRow) {
  // Rows of other tests may already be in the table, so the count is compared with itself instead
  // of with zero.
  auto before = Env::get().db().scalar<std::int64_t>("SELECT COUNT(*) FROM file_cache");
  // The content would be accepted in an existing folder, so the missing folder is the one thing
  // wrong with this call.
  auto r = fileOperations().uploadFile(pdfOf(50), "x.pdf", "u1", (folder / "no-such-folder").string());
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(Env::get().db().scalar<std::int64_t>("SELECT COUNT(*) FROM file_cache").value(), before.value());
}

TEST_F(Uploads, ARefusedRowRemovesTheFileJustWritten) {
  // Other tests leave files in the parent folder. A folder used by this test alone lets the count
  // below be exact.
  fs::path own = folder / "refused-row";
  fs::create_directories(own);
  // The owner column holds 64 characters: the insert fails after the write.
  auto r = fileOperations().uploadFile(pdfOf(50), "x.pdf", std::string(65, 'u'), own.string());
  ASSERT_FALSE(r.has_value());
  // The default-constructed iterator is the end, so the distance is the number of entries. Zero
  // means that the written file was taken away again.
  EXPECT_EQ(std::distance(fs::directory_iterator(own), fs::directory_iterator()), 0);
}

TEST(DeleteFile, RemovesFileAndRowAndToleratesAFileAlreadyGone) {
  std::string id = Env::get().addFile("documents", "upload-1.pdf", "%PDF-1.4 doc");
  fs::path file = Env::get().dir() / "data" / "documents" / "upload-1.pdf";
  ASSERT_TRUE(fileOperations().deleteFile(id).has_value());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Env::get().db().scalar<std::int64_t>("SELECT COUNT(*) FROM file_cache WHERE id = ?", id).value(), 0);

  // Removed by hand before: the row still goes.
  std::string gone = Env::get().addFile("documents", "upload-2.pdf", "%PDF-1.4 doc");
  fs::remove(Env::get().dir() / "data" / "documents" / "upload-2.pdf");
  ASSERT_TRUE(fileOperations().deleteFile(gone).has_value());
  EXPECT_EQ(Env::get().db().scalar<std::int64_t>("SELECT COUNT(*) FROM file_cache WHERE id = ?", gone).value(), 0);

  // An id without a row is an error, unlike a row without its file.
  EXPECT_FALSE(fileOperations().deleteFile("no-such-id").has_value());
}

TEST(DownloadFile, ChecksThePermissionOfTheFolderAfterFindingTheRow) {
  auto admin = Env::get().signedIn("system_admin");
  auto plain = Env::get().signedIn("user");
  std::string permit = Env::get().addFile("permits", "upload-77.pdf", "%PDF-1.4 permit");
  std::string odd = Env::get().addFile("elsewhere", "upload-78.pdf", "%PDF-1.4 odd");

  auto got = admin.get("/api/fendo/download/" + permit);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "%PDF-1.4 permit");
  // The offered name is the stored one, not the display name shown.pdf that addFile() puts in the
  // row.
  EXPECT_EQ(got.header("Content-Disposition"), "attachment; filename=upload-77.pdf");
  EXPECT_EQ(got.header("Content-Type"), "application/octet-stream");
  // An empty document is an empty answer, asked with a range or without: a
  // document goes whole.
  const std::string empty = Env::get().addFile("permits", "upload-76.pdf", "");
  for (const vd::testing::HeaderList& headers :
       {vd::testing::HeaderList{}, vd::testing::HeaderList{{"Range", "bytes=-10"}}}) {
    auto nothing = admin.get("/api/fendo/download/" + empty, headers);
    EXPECT_EQ(nothing.status, 200);
    EXPECT_EQ(nothing.header("Content-Length"), "0");
    EXPECT_EQ(nothing.body, "");
  }

  struct Case {
    // Borrowed: both clients are locals of the test and outlive the table. Sharing them keeps one
    // session for each user over all cases.
    HttpClient* client;
    std::string id;
    int status;
    std::string body;
  };
  // The plain user gets 404 for an unknown id but 403 for the permit. The lookup therefore comes
  // first: without a row there is no folder whose permission could be checked.
  const Case cases[] = {
      {&plain, permit, 403, "jums nav piešķirta pieeja šim resursam\n"},
      {&plain, "unknown", 404, "File not found\n"},
      {&admin, "unknown", 404, "File not found\n"},
      // A folder of no known kind is not served, even to an administrator.
      {&admin, odd, 403, "jums nav piešķirta pieeja šim resursam\n"},
  };
  for (const auto& c : cases) {
    auto r = c.client->get("/api/fendo/download/" + c.id);
    EXPECT_EQ(r.status, c.status) << c.id;
    EXPECT_EQ(r.body, c.body) << c.id;
  }

  // The row stays and only the file goes, so lookup and permission still pass and the request
  // fails at the file itself. The answer is the same as for an unknown id.
  fs::remove(Env::get().dir() / "data" / "permits" / "upload-77.pdf");
  auto missing = admin.get("/api/fendo/download/" + permit);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "File not found\n");
}

using vd::testing::numberedBytes;

// `peer` becomes this server's one partner server.
bool onlyPeer(Env& env, const vd::testing::FakePeer& peer) {
  // The insert runs only when the delete succeeded, and a failure of either gives false. A row
  // left from before would be another server for the relay to ask, besides the fake one.
  return env.db().exec("DELETE FROM federation_servers") && seed(env.db(), "federation_servers",
                                                                 {{"id", vd::utils::NewID()},
                                                                  {"server_address", peer.address()},
                                                                  {"token", "tok"},
                                                                  {"created_at", now()},
                                                                  {"updated_at", now()}});
}

// The entries of a folder, by name.
std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order; sorting makes two lists of an unchanged folder compare
  // equal.
  std::sort(names.begin(), names.end());
  return names;
}

// A stored document and a peer's document longer than a piece come whole,
// with their length; the peer's waits for its reader in no file left behind.
TEST(Downloads, LongDocumentsComeWholeWithTheirLength) {
  auto& env = Env::get();
  auto admin = env.signedIn("system_admin");
  // 3u << 19 is 1572864 bytes, one and a half mebibytes, and the 9-byte header comes on top.
  const std::string content = "%PDF-1.4\n" + numberedBytes(3u << 19);
  const std::string permit = env.addFile("permits", "upload-79.pdf", content);
  auto stored = admin.get("/api/fendo/download/" + permit);
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(stored.header("Content-Length"), std::to_string(content.size()));
  EXPECT_EQ(stored.header("Content-Disposition"), "attachment; filename=upload-79.pdf");
  // Compared inside EXPECT_TRUE so that a mismatch prints the length and not two bodies of more
  // than a megabyte.
  EXPECT_TRUE(stored.body == content) << stored.body.size() << " bytes";

  vd::testing::FakePeer peer;
  ASSERT_TRUE(onlyPeer(env, peer));
  peer.on("GET", "/api/federation/f1/download/d2", {200, content, false, {}});
  // Lists the top level of the data folder, without its subfolders, just before the relay. A file
  // left there by the relay would show as an extra name in the second list.
  const auto before = entriesOf(env.dir() / "data");
  auto relayed = admin.get("/api/fendo/federation/f1/file-request/d2");
  EXPECT_EQ(relayed.status, 200);
  EXPECT_EQ(relayed.header("Content-Length"), std::to_string(content.size()));
  EXPECT_EQ(relayed.header("Content-Type"), "application/octet-stream");
  EXPECT_TRUE(relayed.body == content) << relayed.body.size() << " bytes";
  EXPECT_EQ(entriesOf(env.dir() / "data"), before);
  // The row would otherwise outlive the fake peer, which ends with this scope, and later relays
  // would still be directed to its address.
  ASSERT_TRUE(env.db().exec("DELETE FROM federation_servers"));
}

// This server plays both parts. First it is asked directly with a bearer token, as a partner would
// ask it; then a signed-in user's request makes it ask the servers in its own table, which are
// entries for itself.
TEST(FederationFiles, PeerDownloadChecksTokenAndIdAndTheRelayAsksEachPeer) {
  auto& env = Env::get();
  const std::string fed_id = vd::utils::NewID();
  const std::string token = "peer-token-" + vd::utils::NewID();
  ASSERT_TRUE(env.db().exec("DELETE FROM federation_access_tokens"));
  ASSERT_TRUE(seed(env.db(), "federation_access_tokens",
                   {{"id", fed_id}, {"token", token}, {"created_at", now()}, {"updated_at", now()}}));
  std::string doc = env.addFile("documents", "upload-90.pdf", "%PDF-1.4 shared");

  auto peer = env.client();
  const std::string path = "/api/federation/" + fed_id + "/download/" + doc;
  auto ok = peer.get(path, {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "%PDF-1.4 shared");
  EXPECT_EQ(ok.header("Content-Disposition"), "attachment; filename=upload-90.pdf");
  EXPECT_EQ(ok.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(ok.header("X-Content-Type-Options"), "nosniff");

  // The token is the right one, but the path names a federation it does not belong to, and that
  // alone makes the answer 401.
  auto wrong_fed = peer.get("/api/federation/other/download/" + doc, {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(wrong_fed.status, 401);
  EXPECT_EQ(wrong_fed.body, "Unauthorized: Invalid federation ID\n");
  auto unknown = peer.get("/api/federation/" + fed_id + "/download/nope", {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "File not found\n");

  auto admin = env.signedIn("system_admin");
  // This needs federation_servers to be empty. With no peer to ask the relay ends in 404, although
  // this server holds the document itself: the relay does not look in its own store.
  auto none = admin.get("/api/fendo/federation/" + fed_id + "/file-request/" + doc);
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "File not found on any server\n");

  // Two peers: one that refuses (a wrong token), then this server itself.
  const std::string self = "http://127.0.0.1:" + std::to_string(env.port()) + "/";
  ASSERT_TRUE(seed(env.db(), "federation_servers",
                   {{"id", vd::utils::NewID()},
                    {"server_address", self},
                    {"token", "wrong-token"},
                    {"created_at", now() - 10},
                    {"updated_at", now() - 10}}));
  ASSERT_TRUE(seed(env.db(), "federation_servers",
                   {{"id", vd::utils::NewID()},
                    {"server_address", self},
                    {"token", token},
                    {"created_at", now()},
                    {"updated_at", now()}}));
  // The refusal by the peer with the wrong token must not fail the whole request; the document
  // comes from the entry whose token is accepted.
  auto relayed = admin.get("/api/fendo/federation/" + fed_id + "/file-request/" + doc);
  EXPECT_EQ(relayed.status, 200);
  EXPECT_EQ(relayed.body, "%PDF-1.4 shared");
  EXPECT_EQ(relayed.header("Content-Disposition"), "attachment; filename=upload-90.pdf");

  auto plain = env.signedIn("user");
  // A session alone is not enough for the relay: the plain user is refused although a peer would
  // deliver the document.
  EXPECT_EQ(plain.get("/api/fendo/federation/" + fed_id + "/file-request/" + doc).status, 403);
}

// Whatever type and disposition a peer gives its file, the relay answers it
// as this server's own download: never as a page of this server's origin.
TEST(FederationFiles, TheRelayAnswersADownloadWhateverThePeerSays) {
  auto& env = Env::get();
  vd::testing::FakePeer peer;
  ASSERT_TRUE(onlyPeer(env, peer));
  // `headers` is what the peer sends and `disposition` what the client must receive. Inline turns
  // into attachment and a plain name is kept without its quotes, so inline; filename="a.svg"
  // becomes attachment; filename=a.svg. A name with a path, or with a quote and more parameters
  // behind it, is dropped whole and leaves a bare attachment.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string disposition;
  } cases[] = {
      {"a page shown inline", {{"Content-Type", "text/html"}, {"Content-Disposition", "inline"}}, "attachment"},
      {"no headers", {}, "attachment"},
      {"a stored name",
       {{"Content-Type", "application/pdf"}, {"Content-Disposition", "attachment; filename=upload-7.pdf"}},
       "attachment; filename=upload-7.pdf"},
      {"a quoted plain name",
       {{"Content-Type", "image/svg+xml"}, {"Content-Disposition", "inline; filename=\"a.svg\""}},
       "attachment; filename=a.svg"},
      {"a name with a path", {{"Content-Disposition", "attachment; filename=../x.html"}}, "attachment"},
      {"a name with more to it", {{"Content-Disposition", "attachment; filename=a.html\"; x=\"y"}}, "attachment"},
  };
  auto admin = env.signedIn("system_admin");
  for (const Case& c : cases) {
    // The route is set anew in each round so that the peer answers with that case's headers. The
    // body is markup throughout and must come through unchanged; it is the headers that the relay
    // replaces.
    peer.on("GET", "/api/federation/f1/download/d1", {200, "<script>alert(1)</script>", false, c.headers});
    auto relayed = admin.get("/api/fendo/federation/f1/file-request/d1");
    EXPECT_EQ(relayed.status, 200) << c.name;
    EXPECT_EQ(relayed.body, "<script>alert(1)</script>") << c.name;
    EXPECT_EQ(relayed.header("Content-Type"), "application/octet-stream") << c.name;
    EXPECT_EQ(relayed.header("Content-Disposition"), c.disposition) << c.name;
    EXPECT_EQ(relayed.header("X-Content-Type-Options"), "nosniff") << c.name;
  }
  ASSERT_TRUE(env.db().exec("DELETE FROM federation_servers"));
}

TEST(PluginRoutes, AnswerTheIndexPage) {
  auto c = Env::get().client();
  // The index page is fetched, not written out here, so the test holds for whatever page the
  // server delivers. Both plugin paths must give that same body with status 200.
  auto index = c.get("/");
  for (const std::string target : {"/plugins/x", "/api/plugins/x"}) {
    auto r = c.get(target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.body, index.body) << target;
  }
}

}  // namespace
}  // namespace files_test

}  // namespace integration_files
