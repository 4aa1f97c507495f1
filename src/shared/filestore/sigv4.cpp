/*
 * Builds AWS Signature Version 4 values, either as an Authorization header or as a presigned query
 * string. Both ways reduce the request to one canonical text, hash it, and sign the hash with a
 * key derived from the secret, the day, the region and the service. The store repeats the same
 * steps, so encoding, sorting and spacing must match exactly. The caller passes the timestamp and
 * must send the same path, query and headers that it had signed.
 */
#include "shared/filestore/sigv4.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <ctime>

namespace vd::filestore {

namespace detail_sigv4 {

std::string toHex(const unsigned char* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

// Returns the raw digest of 32 bytes, not hex, because signature() uses each result as the key of
// the next step.
std::string hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Trims the value and folds runs of blanks into one, as the canonical form asks.
std::string canonicalValue(std::string_view v) {
  // A blank is only remembered, and written once a later character follows. Leading and trailing
  // blanks thus vanish: "  a   b " becomes "a b".
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

struct Canonical {
  std::string request;
  std::string signed_headers;
};

// The query comes in already canonical, so r.query is not read here. Header names are lowered
// before sorting, as the order must be that of the lowered names.
Canonical canonicalRequest(const V4Request& r, const std::string& query) {
  std::vector<std::pair<std::string, std::string>> hs;
  for (const auto& [n, v] : r.headers) hs.emplace_back(lower(n), canonicalValue(v));
  // A stable sort keeps repeated names in the order given, which sets the order of their joined
  // values.
  std::stable_sort(hs.begin(), hs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string headers;
  std::string signed_headers;
  for (std::size_t i = 0; i < hs.size(); ++i) {
    if (i > 0 && hs[i].first == hs[i - 1].first) {
      // Repeated names are joined with commas on one line.
      headers.insert(headers.size() - 1, "," + hs[i].second);
      continue;
    }
    headers += hs[i].first + ":" + hs[i].second + "\n";
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += hs[i].first;
  }
  Canonical c;
  // Each header line already ends in a newline, so the one added after them makes the blank line
  // the format requires.
  c.request = r.method + "\n" + (r.encoded_path.empty() ? "/" : r.encoded_path) + "\n" + query + "\n" + headers + "\n" +
              signed_headers + "\n" + r.payload_hash;
  c.signed_headers = std::move(signed_headers);
  return c;
}

// Expects amz_date in the form amzDate() gives, whose first eight characters are the day. The
// derived key is bound to that day, region and service.
std::string signature(const std::string& canonical, const V4Credentials& cr, std::string_view amz_date) {
  std::string day(amz_date.substr(0, 8));
  std::string scope = day + "/" + cr.region + "/" + cr.service + "/aws4_request";
  std::string to_sign = "AWS4-HMAC-SHA256\n" + std::string(amz_date) + "\n" + scope + "\n" + sha256Hex(canonical);
  std::string key = hmac("AWS4" + cr.secret_key, day);
  key = hmac(key, cr.region);
  key = hmac(key, cr.service);
  key = hmac(key, "aws4_request");
  std::string sig = hmac(key, to_sign);
  return toHex(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
}

std::string scopeOf(const V4Credentials& cr, std::string_view amz_date) {
  return std::string(amz_date.substr(0, 8)) + "/" + cr.region + "/" + cr.service + "/aws4_request";
}

}  // namespace detail_sigv4

// Slashes stay only when keep_slash is set, as for object keys: "a b/c" gives "a%20b/c", otherwise
// "a%20b%2Fc".
std::string uriEncode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that a byte above 127 gives a valid index in the shift below.
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~' || (keep_slash && c == '/');
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return detail_sigv4::toHex(out, sizeof out);
}

// Always UTC: 86400 gives "19700102T000000Z".
std::string amzDate(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string canonicalQuery(const std::vector<std::pair<std::string, std::string>>& query) {
  std::vector<std::pair<std::string, std::string>> enc;
  enc.reserve(query.size());
  for (const auto& [k, v] : query) enc.emplace_back(uriEncode(k, false), uriEncode(v, false));
  // Sorting follows encoding because the order is defined on the encoded names, with equal names
  // ordered by value.
  std::sort(enc.begin(), enc.end());
  std::string out;
  for (const auto& [k, v] : enc) {
    if (!out.empty()) out += '&';
    out += k + "=" + v;
  }
  return out;
}

V4Signature signV4(const V4Request& request, const V4Credentials& credentials, std::string_view amz_date) {
  auto c = detail_sigv4::canonicalRequest(request, canonicalQuery(request.query));
  V4Signature s;
  s.signature = detail_sigv4::signature(c.request, credentials, amz_date);
  s.signed_headers = c.signed_headers;
  s.authorization = "AWS4-HMAC-SHA256 Credential=" + credentials.access_key + "/" +
                    detail_sigv4::scopeOf(credentials, amz_date) + ",SignedHeaders=" + s.signed_headers +
                    ",Signature=" + s.signature;
  return s;
}

// Here the signing parameters travel in the query and are themselves signed, so they are added
// before the canonical text is built. The list of header names is worked out first because it is
// one of them.
std::string presignV4(const V4Request& request, const V4Credentials& credentials, std::string_view amz_date,
                      std::int64_t expires_seconds) {
  V4Request r = request;
  std::string signed_headers;
  {
    std::vector<std::string> names;
    for (const auto& [n, v] : r.headers) names.push_back(detail_sigv4::lower(n));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const auto& n : names) {
      if (!signed_headers.empty()) signed_headers += ';';
      signed_headers += n;
    }
  }
  r.query.emplace_back("X-Amz-Algorithm", "AWS4-HMAC-SHA256");
  r.query.emplace_back("X-Amz-Credential", credentials.access_key + "/" + detail_sigv4::scopeOf(credentials, amz_date));
  r.query.emplace_back("X-Amz-Date", std::string(amz_date));
  r.query.emplace_back("X-Amz-Expires", std::to_string(expires_seconds));
  r.query.emplace_back("X-Amz-SignedHeaders", signed_headers);
  // The fixed marker replaces a body hash, since the body is not known when the address is made.
  r.payload_hash = "UNSIGNED-PAYLOAD";
  std::string query = canonicalQuery(r.query);
  auto c = detail_sigv4::canonicalRequest(r, query);
  // The signature cannot cover itself, so it is appended last, outside the sorted query.
  return query + "&X-Amz-Signature=" + detail_sigv4::signature(c.request, credentials, amz_date);
}

}  // namespace vd::filestore
