#pragma once

// AWS Signature Version 4 for requests to S3-compatible object stores: the
// "Authorization" header of a request and the query of a presigned address.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd::filestore {

struct V4Credentials {
  std::string access_key;
  std::string secret_key;
  std::string region = "us-east-1";
  std::string service = "s3";
};

struct V4Request {
  std::string method;
  // The path exactly as it goes on the wire (already percent-encoded).
  std::string encoded_path;
  // Query parameters, not encoded; the signer encodes and sorts them.
  std::vector<std::pair<std::string, std::string>> query;
  // Headers to sign (names in any letter case); "host" must be among them.
  std::vector<std::pair<std::string, std::string>> headers;
  // Hex SHA-256 of the body, or "UNSIGNED-PAYLOAD".
  std::string payload_hash;
};

// Percent-encoding as the signature needs it: everything but A-Z a-z 0-9 - . _ ~
// (and "/" when keep_slash) as %XX with upper-case hex digits.
std::string uriEncode(std::string_view text, bool keep_slash);

// Hex SHA-256 of the data.
std::string sha256Hex(std::string_view data);

// "20130524T000000Z" for a Unix time.
std::string amzDate(std::int64_t unix_seconds);

// The canonical query ("a=1&b=2", encoded, sorted by name then value).
std::string canonicalQuery(const std::vector<std::pair<std::string, std::string>>& query);

struct V4Signature {
  std::string signed_headers;  // "host;range;x-amz-date"
  std::string signature;       // 64 hex digits
  std::string authorization;   // the whole "Authorization" header value
};

// Signs the request at the time `amz_date` ("20130524T000000Z").
V4Signature signV4(const V4Request& request, const V4Credentials& credentials, std::string_view amz_date);

// The query of a presigned GET: the request's own parameters plus the X-Amz-*
// parameters and the signature, encoded, ready to follow "?".
std::string presignV4(const V4Request& request, const V4Credentials& credentials, std::string_view amz_date,
                      std::int64_t expires_seconds);

}  // namespace vd::filestore
