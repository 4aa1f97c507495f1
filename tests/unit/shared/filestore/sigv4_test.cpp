#include "shared/filestore/sigv4.hpp"

#include <gtest/gtest.h>

namespace unit_shared_filestore {

using namespace vd;
using namespace vd::filestore;

namespace {

// The worked examples of the published Signature V4 documentation for S3.
const V4Credentials kExampleCredentials{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1",
                                        "s3"};

TEST(SigV4, SignsTheDocumentedGetObjectExample) {
  V4Request r;
  r.method = "GET";
  r.encoded_path = "/test.txt";
  r.payload_hash = sha256Hex("");
  r.headers = {{"Host", "examplebucket.s3.amazonaws.com"},
               {"Range", "bytes=0-9"},
               {"x-amz-content-sha256", r.payload_hash},
               {"x-amz-date", "20130524T000000Z"}};
  auto s = signV4(r, kExampleCredentials, "20130524T000000Z");
  EXPECT_EQ(s.signed_headers, "host;range;x-amz-content-sha256;x-amz-date");
  EXPECT_EQ(s.signature, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(s.authorization,
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(SigV4, PresignsTheDocumentedExampleForADay) {
  V4Request r;
  r.method = "GET";
  r.encoded_path = "/test.txt";
  r.headers = {{"Host", "examplebucket.s3.amazonaws.com"}};
  std::string q = presignV4(r, kExampleCredentials, "20130524T000000Z", 86400);
  EXPECT_EQ(q,
            "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2F"
            "aws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
            "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(SigV4, EncodesAndSortsTheQuery) {
  EXPECT_EQ(canonicalQuery({{"prefix", "a b/c"}, {"list-type", "2"}, {"uploads", ""}}),
            "list-type=2&prefix=a%20b%2Fc&uploads=");
  EXPECT_EQ(uriEncode("dir/a b+~.pdf", true), "dir/a%20b%2B~.pdf");
  EXPECT_EQ(uriEncode("../a b?c=d#e/ā", false), "..%2Fa%20b%3Fc%3Dd%23e%2F%C4%81");  // one path segment
  EXPECT_EQ(amzDate(1369353600), "20130524T000000Z");
}

}  // namespace

}  // namespace unit_shared_filestore
