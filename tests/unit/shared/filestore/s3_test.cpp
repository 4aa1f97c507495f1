#include "shared/filestore/s3.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "unit/platform/http/test_server.hpp"

namespace unit_shared_filestore {

using namespace vd;
using namespace vd::filestore;

namespace {

constexpr const char* kAccess = "test-access";
constexpr const char* kSecret = "test-secret/with+chars";
constexpr const char* kBucket = "docs";

// A tiny S3 stand-in: objects in memory, path-style addresses, and every
// request's Signature V4 recomputed from what arrived and checked.
class FakeS3 {
 public:
  FakeS3() : server_([this](http::ResponseWriter& w, http::Request& r) { serve(w, r); }) {}

  std::string endpoint() const { return "127.0.0.1:" + std::to_string(server_.client().port()); }

  std::map<std::string, std::string> objects() {
    std::lock_guard lk(mu_);
    return objects_;
  }
  void put(const std::string& key, const std::string& data) {
    std::lock_guard lk(mu_);
    objects_[key] = data;
  }
  int badSignatures() const { return bad_signatures_; }
  std::vector<std::string> log() {
    std::lock_guard lk(mu_);
    return log_;
  }
  // Sources of the last composition, in order.
  std::vector<std::string> lastCompose() {
    std::lock_guard lk(mu_);
    return last_compose_;
  }

  // Recomputes the signature of a request from its method, raw path, query and
  // the headers it names as signed.
  static bool signatureHolds(const http::Request& r) {
    std::string_view auth = r.header("Authorization");
    auto field = [&](std::string_view name) -> std::string {
      auto at = auth.find(name);
      if (at == std::string_view::npos) return "";
      at += name.size();
      auto end = auth.find(',', at);
      return std::string(auth.substr(at, end == std::string_view::npos ? auth.npos : end - at));
    };
    std::string credential = field("Credential=");
    std::string signed_headers = field("SignedHeaders=");
    std::string signature = field("Signature=");
    if (credential.rfind(std::string(kAccess) + "/", 0) != 0 || signed_headers.empty()) return false;
    std::string date(r.header("X-Amz-Date"));
    if (credential.find("/" + date.substr(0, 8) + "/us-east-1/s3/aws4_request") == std::string::npos) return false;
    std::string payload(r.header("X-Amz-Content-Sha256"));
    if (payload != sha256Hex(r.body())) return false;

    V4Request v;
    v.method = r.method();
    v.encoded_path = r.rawPath();
    for (auto& [k, val] : http::parseQuery(r.rawQuery())) v.query.emplace_back(k, val);
    std::size_t pos = 0;
    while (pos <= signed_headers.size()) {
      auto semi = signed_headers.find(';', pos);
      std::string name = signed_headers.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
      std::string value = name == "host" ? std::string(r.host()) : std::string(r.header(name));
      v.headers.emplace_back(name, value);
      if (semi == std::string::npos) break;
      pos = semi + 1;
    }
    v.payload_hash = payload;
    auto s = signV4(v, V4Credentials{kAccess, kSecret, "us-east-1", "s3"}, date);
    return s.signature == signature;
  }

 private:
  static void xmlError(http::ResponseWriter& w, int status, const std::string& code, const std::string& message) {
    w.headers().set("Content-Type", "application/xml");
    w.writeHeader(status);
    w.write("<?xml version=\"1.0\"?><Error><Code>" + code + "</Code><Message>" + message + "</Message></Error>");
  }

  void serve(http::ResponseWriter& w, http::Request& r) {
    if (!signatureHolds(r)) {
      ++bad_signatures_;
      return xmlError(w, 403, "SignatureDoesNotMatch", "The request signature we calculated does not match.");
    }
    std::lock_guard lk(mu_);
    std::string path = r.path();
    std::string prefix = std::string("/") + kBucket;
    if (path.rfind(prefix, 0) != 0) return xmlError(w, 404, "NoSuchBucket", "The specified bucket does not exist");
    std::string key = path.size() > prefix.size() + 1 ? path.substr(prefix.size() + 1) : "";
    log_.push_back(r.method() + " " + key + (r.rawQuery().empty() ? "" : "?" + r.rawQuery()) +
                   (r.header("X-Minio-Force-Delete") == "true" ? " force" : "") +
                   (r.header("X-Amz-Bypass-Governance-Retention") == "true" ? " bypass" : ""));

    if (key.empty() && r.method() == "GET") {
      std::string body = "<ListBucketResult>";
      std::string want(r.query("prefix"));
      for (const auto& [k, v] : objects_)
        if (k.rfind(want, 0) == 0) body += "<Contents><Key>" + k + "</Key></Contents>";
      body += "<IsTruncated>false</IsTruncated></ListBucketResult>";
      return w.write(body);
    }
    std::string_view copy_source = r.header("X-Amz-Copy-Source");
    std::string source;
    if (!copy_source.empty()) {
      auto decoded = http::unescapePath(copy_source);
      source = decoded ? decoded->substr(std::string("/").size() + std::string(kBucket).size() + 1) : "";
      if (!objects_.count(source)) return xmlError(w, 404, "NoSuchKey", "The specified key does not exist.");
    }
    if (r.method() == "POST" && r.hasQuery("uploads")) {
      uploads_[key] = {};
      return w.write("<InitiateMultipartUploadResult><UploadId>up-1</UploadId></InitiateMultipartUploadResult>");
    }
    if (r.method() == "PUT" && r.hasQuery("partNumber")) {
      auto& parts = uploads_[key];
      parts.push_back(source);
      return w.write("<CopyPartResult><ETag>&quot;etag-" + std::to_string(parts.size()) +
                     "&quot;</ETag></CopyPartResult>");
    }
    if (r.method() == "POST" && r.hasQuery("uploadId")) {
      std::string joined;
      for (const auto& s : uploads_[key]) joined += objects_[s];
      last_compose_ = uploads_[key];
      objects_[key] = joined;
      uploads_.erase(key);
      return w.write("<CompleteMultipartUploadResult><Key>" + key + "</Key></CompleteMultipartUploadResult>");
    }
    if (r.method() == "PUT") {
      objects_[key] = copy_source.empty() ? r.body() : objects_[source];
      return w.write(copy_source.empty() ? "" : "<CopyObjectResult><ETag>x</ETag></CopyObjectResult>");
    }
    if (r.method() == "DELETE") {
      objects_.erase(key);
      w.writeHeader(204);
      return;
    }
    auto it = objects_.find(key);
    if (it == objects_.end()) {
      if (r.method() == "HEAD") return w.writeHeader(404);
      return xmlError(w, 404, "NoSuchKey", "The specified key does not exist.");
    }
    if (r.method() == "HEAD") {
      w.headers().set("Content-Length", std::to_string(it->second.size()));
      return w.writeHeader(200);
    }
    w.write(it->second);
  }

  std::mutex mu_;
  std::map<std::string, std::string> objects_;
  std::map<std::string, std::vector<std::string>> uploads_;
  std::vector<std::string> last_compose_;
  std::vector<std::string> log_;
  std::atomic<int> bad_signatures_{0};
  unit_platform_http::RunningServer server_;
};

class S3Node : public ::testing::Test {
 protected:
  FakeS3 fake;
  std::unique_ptr<FileBackend> node;

  void SetUp() override {
    FileBackendSettings s;
    s.DriverName = "s3";
    s.Directory = "pre";
    s.S3AccessKeyId = kAccess;
    s.S3SecretAccessKey = kSecret;
    s.S3Bucket = kBucket;
    s.S3Endpoint = fake.endpoint();
    auto made = NewFileBackend(s);
    ASSERT_TRUE(made.has_value());
    node = std::move(*made);
  }
  void TearDown() override { EXPECT_EQ(fake.badSignatures(), 0); }
};

TEST_F(S3Node, WritesStatsReadsAndRemovesUnderThePrefix) {
  auto in = stringReader("payload bytes");
  ASSERT_TRUE(node->WriteFile("a b.pdf", *in, 13).has_value());
  EXPECT_EQ(fake.objects().count("pre/a b.pdf"), 1u);
  EXPECT_TRUE(node->FileExists("a b.pdf"));
  EXPECT_EQ(node->FileSize("a b.pdf").value_or(-1), 13);
  auto r = node->ReadFile("a b.pdf");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(readAll(**r).value_or(""), "payload bytes");

  ASSERT_TRUE(node->RemoveFile("a b.pdf").has_value());
  EXPECT_EQ(fake.log().back(), "DELETE pre/a b.pdf force bypass");
  EXPECT_TRUE(fake.objects().empty());
}

TEST_F(S3Node, MissingObjectIsAbsentAndHasNoSize) {
  EXPECT_FALSE(node->FileExists("gone"));
  auto size = node->FileSize("gone");
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error(), "The specified key does not exist.");
  EXPECT_FALSE(node->ReadFile("gone").has_value());
}

TEST_F(S3Node, ComposesEveryPartOnceInNameOrderAndCleansTheTemporaryArea) {
  struct Case {
    std::vector<std::string> parts;  // suffixes after "pre/tmp/<id>/<id>"
    std::string expected;
  };
  // Without a "-part-00" the first part must still be used only once.
  for (const auto& c : {Case{{"-part-00", "-part-01", "-part-02"}, "012"}, Case{{"-part-01", "-part-02"}, "12"}}) {
    std::string id = "up" + std::to_string(c.parts.size());
    for (const auto& p : c.parts) fake.put("pre/tmp/" + id + "/" + id + p, p.substr(p.size() - 1));
    fake.put("pre/tmp/" + id + "x/other", "not mine");
    ASSERT_TRUE(node->ComposeFile(id).has_value());
    auto objects = fake.objects();
    EXPECT_EQ(objects["pre/" + id], c.expected);
    EXPECT_EQ(fake.lastCompose().size(), c.parts.size());
    for (const auto& [k, v] : objects) EXPECT_NE(k.rfind("pre/tmp/" + id + "/", 0), 0u) << k;
    EXPECT_EQ(objects.count("pre/tmp/" + id + "x/other"), 1u);
  }
}

TEST_F(S3Node, CopiesFromAReaderAndRemovesTheTemporaryObject) {
  auto in = stringReader("copied");
  ASSERT_TRUE(node->CopyFileFromReader("c1", *in, 6).has_value());
  auto objects = fake.objects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects["pre/c1"], "copied");
}

TEST_F(S3Node, AppendComposesAndLeavesThePartObject) {
  fake.put("logs/a.txt", "first,");
  auto in = stringReader("second");
  ASSERT_TRUE(node->AppendFile(*in, "logs/a.txt").has_value());
  auto objects = fake.objects();
  EXPECT_EQ(objects["logs/a.txt"], "first,second");
  EXPECT_EQ(objects["logs/a.txt.part"], "second");
}

TEST_F(S3Node, ServesARedirectToAnAddressSignedForADayWithoutPrintingIt) {
  http::ResponseWriter w;
  auto req = http::Request::make("GET", "/x");
  ASSERT_TRUE(req.has_value());
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(node->ServeFile("f.pdf", "attachment; filename=f.pdf", w, *req).has_value());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Successfully generated presigned URL\n");
  EXPECT_EQ(w.status(), 307);
  std::string location(w.sentHeaders().get("Location"));
  EXPECT_EQ(location.rfind("http://" + fake.endpoint() + "/docs/pre/f.pdf?", 0), 0u) << location;
  EXPECT_NE(location.find("X-Amz-Expires=86400"), std::string::npos);
  EXPECT_NE(location.find("response-content-disposition=attachment%3B%20filename%3Df.pdf"), std::string::npos);
}

TEST(S3Client, RefusesAnEndpointWithSchemeOrPath) {
  for (std::string ep : {"http://host:9000", "host/path", "", "host:99999", "host:"})
    EXPECT_FALSE(S3Client::make(ep, "a", "b", false).has_value()) << ep;
  EXPECT_TRUE(S3Client::make("minio.local:9000", "a", "b", true).has_value());
}

}  // namespace

}  // namespace unit_shared_filestore
