/*
 * Tests the file store that keeps its files in a local folder, along with the choice of driver and
 * the path joining it relies on. The fixture gives each test its own temporary directory with a
 * "node" folder as the store's root. Tests place or read files directly on disk on one side and go
 * through the backend on the other, so a mistake in the backend can't hide behind its own reading
 * code.
 */
#include "shared/filestore/local.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "unit/platform/http/test_server.hpp"

namespace unit_shared_filestore {

using namespace vd;
using namespace vd::filestore;

namespace {

namespace fs = std::filesystem;
using unit_platform_http::TempDir;

// Reads the raw bytes without the backend. A file that can't be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(NewFileBackend, AcceptsOnlyTheTwoDriverNamesAsWritten) {
  struct Case {
    std::string driver;
    bool ok;
  };
  for (const auto& c :
       {Case{"local", true}, Case{"LOCAL", false}, Case{"S3", false}, Case{"ftp", false}, Case{"", false}}) {
    FileBackendSettings s;
    s.DriverName = c.driver;
    // The local driver is expected to be accepted without the test making this folder first.
    s.Directory = "/nowhere";
    auto b = NewFileBackend(s);
    EXPECT_EQ(b.has_value(), c.ok) << c.driver;
    // The second condition keeps error() from being called on a success that was not expected.
    if (!c.ok && !b) {
      EXPECT_EQ(b.error(), "no valid filestorage driver found");
    }
  }
}

// ".." is resolved in the text alone, so "data/a" with "../b" gives "data/b". A later part with a
// leading slash is still appended and doesn't restart the path, as "/id" shows.
TEST(JoinPath, CleansLikeFilePaths) {
  EXPECT_EQ(joinPath("data/", "permits"), "data/permits");
  EXPECT_EQ(joinPath("data", "tmp", "x"), "data/tmp/x");
  EXPECT_EQ(joinPath("data/a", "../b"), "data/b");
  EXPECT_EQ(joinPath("", "x"), "x");
  EXPECT_EQ(joinPath("/srv//files/", "/id"), "/srv/files/id");
}

class LocalNode : public ::testing::Test {
 protected:
  // Must stay declared before node, whose initializer uses its path; members are built in
  // declaration order.
  TempDir dir;
  LocalFileBackend node{(dir.path() / "node").string()};
  void SetUp() override { fs::create_directories(dir.path() / "node"); }
};

TEST_F(LocalNode, ComposesPartsInTextOrderAndCleansTheTemporaryFolder) {
  // Numbers of different length: text order puts -part-10 before -part-2.
  dir.write("node/tmp/f1/f1-part-00", "A");
  dir.write("node/tmp/f1/f1-part-10", "C");
  // The letters show the order: by number the result would be "ABC", but "1" sorts before "2", so
  // part 10 comes ahead of part 2 and the file reads "ACB".
  dir.write("node/tmp/f1/f1-part-2", "B");
  ASSERT_TRUE(node.ComposeFile("f1").has_value());
  EXPECT_EQ(slurp(dir.path() / "node/f1"), "ACB");
  EXPECT_FALSE(fs::exists(dir.path() / "node/tmp/f1"));
}

TEST_F(LocalNode, ComposeOfAMissingUploadFails) { EXPECT_FALSE(node.ComposeFile("nothing").has_value()); }

TEST_F(LocalNode, CopiesFromAReaderThroughTheTemporaryArea) {
  std::string data(5000, 'x');
  data += "end";
  auto r = stringReader(data);
  // Passes -1 as the size, where the WriteFile test passes the real length, so the copy has to run
  // until the reader ends: 5003 bytes here.
  ASSERT_TRUE(node.CopyFileFromReader("copy1", *r, -1).has_value());
  EXPECT_EQ(slurp(dir.path() / "node/copy1"), data);
  // The temporary folder made for the copy is gone again.
  EXPECT_TRUE(fs::is_empty(dir.path() / "node/tmp"));
}

// Other calls take an ID below the node's folder, but AppendFile uses the path as given. The first
// call creates the file and the second adds to it.
TEST_F(LocalNode, AppendsAtTheGivenPathEvenOutsideTheNode) {
  fs::path outside = dir.path() / "elsewhere.bin";
  auto a = stringReader("one,");
  auto b = stringReader("two");
  ASSERT_TRUE(node.AppendFile(*a, outside.string()).has_value());
  ASSERT_TRUE(node.AppendFile(*b, outside.string()).has_value());
  EXPECT_EQ(slurp(outside), "one,two");
  EXPECT_FALSE(fs::exists(dir.path() / "node" / "elsewhere.bin"));
}

TEST_F(LocalNode, WritesReadsSizesAndRemovesByID) {
  auto in = stringReader("hello");
  ASSERT_TRUE(node.WriteFile("w1", *in, 5).has_value());
  EXPECT_TRUE(node.FileExists("w1"));
  // The fallback of -1 can't equal the expected size, so a failed call doesn't pass.
  EXPECT_EQ(node.FileSize("w1").value_or(-1), 5);
  auto reader = node.ReadFile("w1");
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(readAll(**reader).value_or(""), "hello");

  ASSERT_TRUE(node.RemoveFile("w1").has_value());
  EXPECT_FALSE(node.FileExists("w1"));
  // Removing a file that is already gone is an error, not a silent success.
  auto again = node.RemoveFile("w1");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().rfind("failed to remove file: ", 0), 0u) << again.error();
  EXPECT_FALSE(node.FileSize("w1").has_value());
  EXPECT_FALSE(node.ReadFile("w1").has_value());
}

TEST_F(LocalNode, CreateFileEmptiesAndCreateDirectoryMakesParents) {
  dir.write("node/c1", "old content");
  ASSERT_TRUE(node.CreateFile("c1").has_value());
  EXPECT_EQ(slurp(dir.path() / "node/c1"), "");
  ASSERT_TRUE(node.CreateDirectory("a/b/c").has_value());
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "node/a/b/c").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: access for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Unlike CreateDirectory, CreateFile doesn't make missing parent folders.
  auto bad = node.CreateFile("no/such/folder/file");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().rfind("failed to create file: ", 0), 0u);
}

TEST_F(LocalNode, ServesTheStoredFile) {
  dir.write("node/doc.txt", "served bytes");
  http::ResponseWriter w;
  auto req = http::Request::make("GET", "/whatever?x=1");
  ASSERT_TRUE(req.has_value());
  // The first argument picks the file; neither the second one nor the request's path matches a
  // stored name.
  ASSERT_TRUE(node.ServeFile("doc.txt", "ignored", w, *req).has_value());
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "served bytes");
}

}  // namespace

}  // namespace unit_shared_filestore
