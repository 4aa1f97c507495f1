/*
 * Keeps files as objects in an S3-compatible store, reached over signed HTTP requests. The backend
 * turns an id into a key and hands it to the client, whose object operations all pass through one
 * method that signs, sends and turns a status outside 200 to 299 into an error string; only
 * presigned links are built without a request. Replies are read by searching their text for XML
 * tags, and file contents are held in memory as whole strings. Uploaded parts must lie under the
 * temporary area before they are composed, and they are removed only after the result has reached
 * its final key.
 */
#include "shared/filestore/s3.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/http/response.hpp"
#include "platform/httpclient/client.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "utils/id.hpp"

namespace vd::filestore {

namespace detail_s3 {

// 24 * 60 * 60 = 86400, one day. Signature V4 accepts at most seven days (604800) for a presigned
// address.
constexpr std::int64_t kPresignSeconds = 86400;

// A line on standard output, without prefix.
void printLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  // Text and newline go out in one call, so output of another thread cannot fall between them, and
  // a "%" in the text is not read as a format.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Works in one pass and never rereads its own output, so "&amp;lt;" becomes "&lt;" and not "<". An
// "&" without a later ";" and an entity of unknown name are copied unchanged.
std::string xmlUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out.push_back(s[i]);
      continue;
    }
    auto semi = s.find(';', i);
    if (semi == std::string_view::npos) {
      out.push_back(s[i]);
      continue;
    }
    std::string_view ent = s.substr(i + 1, semi - i - 1);
    if (ent == "amp") out.push_back('&');
    else if (ent == "lt") out.push_back('<');
    else if (ent == "gt") out.push_back('>');
    else if (ent == "quot") out.push_back('"');
    else if (ent == "apos") out.push_back('\'');
    else if (!ent.empty() && ent[0] == '#') {
      // "&#34;" is read in base 10 and "&#x22;" in base 16; both give 34, the double quote.
      long code = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X')
                      ? std::strtol(std::string(ent.substr(2)).c_str(), nullptr, 16)
                      : std::strtol(std::string(ent.substr(1)).c_str(), nullptr, 10);
      if (code > 0 && code < 128) out.push_back(static_cast<char>(code));
    } else {
      out.append(s.substr(i, semi - i + 1));
      i = semi;
      continue;
    }
    // Stops on the semicolon; the loop's own step then moves past it.
    i = semi;
  }
  return out;
}

// Part tags need this: an ETag usually includes double quotes, which xmlUnescape has decoded and
// which must be encoded again for the completion document.
std::string xmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The texts of every <tag>...</tag> element, in order.
std::vector<std::string> xmlValues(std::string_view xml, std::string_view tag) {
  std::vector<std::string> out;
  std::string open = "<" + std::string(tag) + ">";
  std::string close = "</" + std::string(tag) + ">";
  std::size_t pos = 0;
  // For the tag "Key", "<Key>a</Key><Key>b</Key>" gives "a" and "b". Only the bare opening form
  // matches, not one with attributes, and an opening tag without its closing tag ends the search
  // with the values found so far.
  for (;;) {
    auto a = xml.find(open, pos);
    if (a == std::string_view::npos) break;
    a += open.size();
    auto b = xml.find(close, a);
    if (b == std::string_view::npos) break;
    out.push_back(xmlUnescape(xml.substr(a, b - a)));
    pos = b + close.size();
  }
  return out;
}

// A missing element and an empty one both give an empty string, so callers cannot tell them apart.
std::string firstValue(std::string_view xml, std::string_view tag) {
  auto v = xmlValues(xml, tag);
  return v.empty() ? std::string() : v.front();
}

bool validEndpoint(std::string_view ep) {
  if (ep.empty()) return false;
  std::string_view host = ep;
  auto colon = ep.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view port = ep.substr(colon + 1);
    // Five digits at most keep std::stol below within range: the largest value it can meet is
    // 99999, which the next check refuses.
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (c < '0' || c > '9') return false;
    if (std::stol(std::string(port)) > 65535) return false;
    host = ep.substr(0, colon);
  }
  if (host.empty()) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return host.front() != '-' && host.front() != '.';
}

std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace detail_s3

// Filled only from a reply with a 2xx status, so a caller that holds one need not check the status
// again.
struct S3Client::Answer {
  long status = 0;
  std::string body;
  std::vector<httpclient::Header> headers;
};

// The default constructor is private, so outside code gets a new client only here, after its
// endpoint has been checked. Region and service keep the defaults of V4Credentials.
Result<S3Client> S3Client::make(std::string endpoint, std::string access_key, std::string secret_key, bool secure) {
  if (!detail_s3::validEndpoint(endpoint))
    return std::unexpected("Endpoint: " + endpoint + " does not follow ip address or domain name standards.");
  S3Client c;
  c.endpoint_ = std::move(endpoint);
  c.secure_ = secure;
  c.credentials_.access_key = std::move(access_key);
  c.credentials_.secret_key = std::move(secret_key);
  return c;
}

// Signs and sends one request. An empty key addresses the bucket itself, as listObjects needs, and
// a null body sends none. The caller's headers are signed together with the three added here, so
// whatever a caller passes is covered by the signature.
Result<S3Client::Answer> S3Client::call(const std::string& method, const std::string& bucket, const std::string& key,
                                        std::vector<std::pair<std::string, std::string>> query,
                                        std::vector<std::pair<std::string, std::string>> headers,
                                        const std::string* body) const {
  // A slash in the bucket name is encoded, while slashes in the key stay as path separators. The
  // same encoded path is signed and sent; encoding it differently in the two places would break
  // the signature.
  std::string path = "/" + uriEncode(bucket, false);
  if (!key.empty()) path += "/" + uriEncode(key, true);
  std::string date = amzDate(detail_s3::nowSeconds());
  std::string payload_hash = sha256Hex(body ? std::string_view(*body) : std::string_view());
  headers.emplace_back("Host", endpoint_);
  headers.emplace_back("X-Amz-Date", date);
  headers.emplace_back("X-Amz-Content-Sha256", payload_hash);

  V4Request sr;
  sr.method = method;
  sr.encoded_path = path;
  sr.query = query;
  sr.headers = headers;
  sr.payload_hash = payload_hash;
  auto sig = signV4(sr, credentials_, date);

  httpclient::Request req;
  req.method = method;
  req.url = std::string(secure_ ? "https://" : "http://") + endpoint_ + path;
  // Built by the function signV4 also uses, from the same pairs, so the sent query equals the
  // signed one byte for byte.
  std::string q = canonicalQuery(query);
  if (!q.empty()) req.url += "?" + q;
  for (auto& [n, v] : headers) req.headers.push_back({n, v});
  req.headers.push_back({"Authorization", sig.authorization});
  if (body) {
    req.body = *body;
    // Added after signing and therefore not listed among the signed headers, which Signature V4
    // allows for this header.
    req.headers.push_back({"Content-Type", "application/octet-stream"});
  }
  // The signature covers the host and the path, so it would not hold for a redirect's new address.
  // A 3xx reply is reported as an error instead.
  req.follow_redirects = false;
  req.limits.total = std::chrono::minutes(10);
  auto res = httpclient::Send(req);
  if (!res) return std::unexpected(res.error().message);
  if (res->status < 200 || res->status > 299) {
    // The store's own message comes first. A reply to HEAD has no body, so statObject's errors
    // take the fallback: 404 becomes one of the two fixed sentences, and 503 becomes "503"
    // followed by its status text.
    std::string message = detail_s3::firstValue(res->body, "Message");
    if (message.empty()) {
      if (res->status == 404) {
        message = key.empty() ? "The specified bucket does not exist." : "The specified key does not exist.";
      } else {
        std::string_view text = http::statusText(static_cast<int>(res->status));
        message = std::to_string(res->status) + " " + std::string(text);
      }
    }
    return std::unexpected(message);
  }
  Answer a;
  a.status = res->status;
  a.body = std::move(res->body);
  a.headers = std::move(res->headers);
  return a;
}

Result<void> S3Client::putObject(const std::string& bucket, const std::string& key, std::string body) const {
  auto r = call("PUT", bucket, key, {}, {}, &body);
  if (!r) return std::unexpected(r.error());
  return {};
}

// HEAD brings the headers without the content, so the size is taken from Content-Length. A missing
// header, or a value that std::stoll cannot read or hold, is reported as an error and not as size
// zero.
Result<std::int64_t> S3Client::statObject(const std::string& bucket, const std::string& key) const {
  auto r = call("HEAD", bucket, key, {}, {}, nullptr);
  if (!r) return std::unexpected(r.error());
  for (const auto& h : r->headers) {
    if (http::equalFold(h.name, "Content-Length")) {
      try {
        return static_cast<std::int64_t>(std::stoll(h.value));
      } catch (const std::exception&) {
        break;
      }
    }
  }
  return std::unexpected("the object store sent no object size");
}

Result<std::string> S3Client::getObject(const std::string& bucket, const std::string& key) const {
  auto r = call("GET", bucket, key, {}, {}, nullptr);
  if (!r) return std::unexpected(r.error());
  return std::move(r->body);
}

// Each flag adds one header and is otherwise left out. The first header is a MinIO extension; the
// second asks the store to delete despite governance retention, which needs a matching permission.
Result<void> S3Client::removeObject(const std::string& bucket, const std::string& key, bool force_delete,
                                    bool governance_bypass) const {
  std::vector<std::pair<std::string, std::string>> hs;
  if (force_delete) hs.emplace_back("X-Minio-Force-Delete", "true");
  if (governance_bypass) hs.emplace_back("X-Amz-Bypass-Governance-Retention", "true");
  auto r = call("DELETE", bucket, key, {}, std::move(hs), nullptr);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> S3Client::copyObject(const std::string& bucket, const std::string& source,
                                  const std::string& target) const {
  std::vector<std::pair<std::string, std::string>> hs;
  // The source travels in a header, so it is encoded here and not by call(): the key "a b/c" in
  // bucket "x" becomes "/x/a%20b/c".
  hs.emplace_back("X-Amz-Copy-Source", uriEncode("/" + bucket + "/" + source, true));
  auto r = call("PUT", bucket, target, {}, std::move(hs), nullptr);
  if (!r) return std::unexpected(r.error());
  // A copy can fail after the store has already answered 200.
  if (r->body.find("<Error>") != std::string::npos) return std::unexpected(detail_s3::firstValue(r->body, "Message"));
  return {};
}

// Runs a multipart upload whose parts are copied inside the store, so no content passes through
// this process. The target changes only when the upload is completed, which is why it may also be
// one of the sources; AppendFile and ComposeFile both rely on that.
Result<void> S3Client::composeObject(const std::string& bucket, const std::vector<std::string>& sources,
                                     const std::string& target) const {
  if (sources.empty()) return std::unexpected("no source objects to compose");
  auto started = call("POST", bucket, target, {{"uploads", ""}}, {}, nullptr);
  if (!started) return std::unexpected(started.error());
  std::string upload_id = detail_s3::firstValue(started->body, "UploadId");
  if (upload_id.empty()) return std::unexpected("the object store sent no upload id");
  // Drops the parts already stored for this upload. Its own result is ignored so that the caller
  // sees the error that led here.
  auto abort = [&] { (void)call("DELETE", bucket, target, {{"uploadId", upload_id}}, {}, nullptr); };

  std::string complete = "<CompleteMultipartUpload>";
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // Part numbers start at 1, as the store requires, and fix the order of the joined content:
    // sources[0] is part 1.
    std::string number = std::to_string(i + 1);
    std::vector<std::pair<std::string, std::string>> hs;
    hs.emplace_back("X-Amz-Copy-Source", uriEncode("/" + bucket + "/" + sources[i], true));
    auto part = call("PUT", bucket, target, {{"partNumber", number}, {"uploadId", upload_id}}, std::move(hs), nullptr);
    if (!part) {
      abort();
      return std::unexpected(part.error());
    }
    std::string etag = detail_s3::firstValue(part->body, "ETag");
    // A part copy can answer 200 and still carry an error in its body, so a missing tag counts as
    // failure. The store's message is used when the body holds an error element.
    if (etag.empty()) {
      abort();
      return std::unexpected(part->body.find("<Error>") != std::string::npos
                                 ? detail_s3::firstValue(part->body, "Message")
                                 : std::string("the object store sent no part tag"));
    }
    complete += "<Part><PartNumber>" + number + "</PartNumber><ETag>" + detail_s3::xmlEscape(etag) + "</ETag></Part>";
  }
  complete += "</CompleteMultipartUpload>";
  // The store joins the parts from this list of numbers and tags, so every part must have
  // succeeded before this request is sent.
  auto done = call("POST", bucket, target, {{"uploadId", upload_id}}, {}, &complete);
  if (!done) {
    abort();
    return std::unexpected(done.error());
  }
  // Completion too can report an error in the body of a 200 reply.
  if (done->body.find("<Error>") != std::string::npos)
    return std::unexpected(detail_s3::firstValue(done->body, "Message"));
  return {};
}

// Collects page by page, sending each reply's continuation token with the next request. With pages
// of 1000 keys, 2500 keys take three requests. An error on any page discards the keys gathered so
// far.
Result<std::vector<std::string>> S3Client::listObjects(const std::string& bucket, const std::string& prefix) const {
  std::vector<std::string> keys;
  std::string token;
  for (;;) {
    std::vector<std::pair<std::string, std::string>> q{{"list-type", "2"}, {"prefix", prefix}};
    if (!token.empty()) q.emplace_back("continuation-token", token);
    auto r = call("GET", bucket, "", std::move(q), {}, nullptr);
    if (!r) return std::unexpected(r.error());
    for (auto& k : detail_s3::xmlValues(r->body, "Key")) keys.push_back(std::move(k));
    if (detail_s3::firstValue(r->body, "IsTruncated") != "true") break;
    token = detail_s3::firstValue(r->body, "NextContinuationToken");
    // Without a token the next request would fetch the first page again, and the loop might not
    // end.
    if (token.empty()) break;
  }
  return keys;
}

// Computed locally without contacting the store, so it succeeds even for a key that does not
// exist. Host is the only signed header, as a browser following the link can supply no others.
std::string S3Client::presignedGet(const std::string& bucket, const std::string& key, std::int64_t expires_seconds,
                                   std::vector<std::pair<std::string, std::string>> params) const {
  std::string path = "/" + uriEncode(bucket, false) + "/" + uriEncode(key, true);
  V4Request sr;
  sr.method = "GET";
  sr.encoded_path = path;
  sr.query = std::move(params);
  sr.headers.emplace_back("Host", endpoint_);
  std::string query = presignV4(sr, credentials_, amzDate(detail_s3::nowSeconds()), expires_seconds);
  return std::string(secure_ ? "https://" : "http://") + endpoint_ + path + "?" + query;
}

S3FileBackend::S3FileBackend(const FileBackendSettings& settings, S3Client client)
    : Directory(settings.Directory),
      endpoint_(settings.S3Endpoint),
      access_key_(settings.S3AccessKeyId),
      secret_key_(settings.S3SecretAccessKey),
      secure_(settings.S3SSL),
      bucket_(settings.S3Bucket),
      client_(std::move(client)) {}

Result<std::unique_ptr<S3FileBackend>> NewS3FileBackend(const FileBackendSettings& settings) {
  auto client = S3Client::make(settings.S3Endpoint, settings.S3AccessKeyId, settings.S3SecretAccessKey, settings.S3SSL);
  if (!client) {
    vdlog::Error("S3 new client error: %s", client.error());
    // std::_Exit does not flush the C streams, so without this call the message just logged could
    // be lost.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return std::make_unique<S3FileBackend>(settings, std::move(*client));
}

// AppendFile does not use this: its path is already a full key.
std::string S3FileBackend::key(const std::string& id) const { return joinPath(Directory, id); }

// Sends nothing to the store; an object first appears when content is put under its key.
Result<void> S3FileBackend::CreateFile(const std::string&) {
  vdlog::plain::Printf("s3 create");
  return {};
}

// Keys are flat and a folder is only a shared prefix, so there is nothing to create.
Result<void> S3FileBackend::CreateDirectory(const std::string&) { return {}; }

Result<void> S3FileBackend::GetFile(const std::string&) { return {}; }

// Any failed lookup gives false, a network or permission error as well as a missing object; the
// log holds the reason.
bool S3FileBackend::FileExists(const std::string& id) {
  auto st = client_.statObject(bucket_, key(id));
  if (!st) {
    vdlog::Error("%s", st.error());
    return false;
  }
  return true;
}

Result<std::int64_t> S3FileBackend::FileSize(const std::string& id) {
  std::string k = key(id);
  vdlog::plain::Printf("filesize: %s", k);
  auto st = client_.statObject(bucket_, k);
  if (!st) detail_s3::printLine(st.error());
  return st;
}

// The whole object is fetched before the reader is returned, so a download error shows up here and
// not while reading.
Result<std::unique_ptr<Reader>> S3FileBackend::ReadFile(const std::string& id) {
  auto body = client_.getObject(bucket_, key(id));
  if (!body) {
    detail_s3::printLine(body.error());
    return std::unexpected(body.error());
  }
  return stringReader(std::move(*body));
}

Result<void> S3FileBackend::WriteFile(const std::string& id, Reader& fr, std::int64_t size) {
  auto bytes = readAll(fr);
  // A negative size switches this check off. With 10 bytes declared and 8 read, the value turns
  // into an error and nothing is uploaded.
  if (bytes && size >= 0 && static_cast<std::int64_t>(bytes->size()) != size)
    bytes = std::unexpected("the reader gave " + std::to_string(bytes->size()) + " bytes, " + std::to_string(size) +
                            " were declared");
  Result<void> put =
      bytes ? client_.putObject(bucket_, key(id), std::move(*bytes)) : Result<void>(std::unexpected(bytes.error()));
  if (!put) detail_s3::printLine(put.error());
  return put;
}

// The new bytes are stored as "<path>.part", then the existing object and that part are composed
// back into the path. The object must already exist, since it is the first source.
Result<void> S3FileBackend::AppendFile(Reader& fr, const std::string& path) {
  auto bytes = readAll(fr);
  Result<void> put = bytes ? client_.putObject(bucket_, path + ".part", std::move(*bytes))
                           : Result<void>(std::unexpected(bytes.error()));
  if (!put) return std::unexpected("unable append the data in the file: " + put.error());
  auto composed = client_.composeObject(bucket_, {path, path + ".part"}, path);
  if (!composed) detail_s3::printLine(composed.error());
  return composed;
}

Result<void> S3FileBackend::RemoveFile(const std::string& id) {
  vdlog::plain::Printf("S3: removing file: %s", id);
  auto rm = client_.removeObject(bucket_, key(id), true, true);
  if (!rm) detail_s3::printLine(rm.error());
  return rm;
}

// Redirects the client to the store, so the content does not pass through this server. Whether the
// object exists is not checked here.
Result<void> S3FileBackend::ServeFile(const std::string& id, const std::string& urlParams, http::ResponseWriter& w,
                                      const http::Request&) {
  std::string url =
      client_.presignedGet(bucket_, key(id), detail_s3::kPresignSeconds, {{"response-content-disposition", urlParams}});
  // The signed address is a bearer credential for a day: it goes to the
  // browser only, never to the output.
  detail_s3::printLine("Successfully generated presigned URL");
  w.headers().set("Location", url);
  w.writeHeader(307);
  return {};
}

// Uploads under a temporary key with a fresh id, then copies to the final key inside the store. A
// failed read or upload, or a size mismatch, therefore leaves the object at the final key
// untouched.
Result<void> S3FileBackend::CopyFileFromReader(const std::string& id, Reader& reader, std::int64_t size) {
  std::string tmp = joinPath(Directory, "tmp", joinPath(utils::NewID(), id));
  auto bytes = readAll(reader);
  if (!bytes) return std::unexpected(bytes.error());
  if (size >= 0 && static_cast<std::int64_t>(bytes->size()) != size)
    return std::unexpected("the reader gave " + std::to_string(bytes->size()) + " bytes, " + std::to_string(size) +
                           " were declared");
  if (auto put = client_.putObject(bucket_, tmp, std::move(*bytes)); !put) return put;
  if (auto cp = client_.copyObject(bucket_, tmp, key(id)); !cp) return cp;
  // The final object is in place by now, so an error returned from here concerns only the
  // temporary one.
  auto rm = client_.removeObject(bucket_, tmp, true, true);
  if (!rm) detail_s3::printLine(rm.error());
  return rm;
}

// Joins the parts under "tmp/<id>/" in three steps: compose into the first part's key, copy that
// to the final key, remove the parts. With parts "1", "2" and "3", "1" ends up holding all the
// content before it is copied.
Result<void> S3FileBackend::ComposeFile(const std::string& id) {
  using Clock = std::chrono::steady_clock;
  std::string prefix = joinPath(Directory, "tmp", id);
  // A prefix without its slash would also match "tmp/<id>x/...".
  auto listed = client_.listObjects(bucket_, prefix + "/");
  if (!listed) {
    detail_s3::printLine(listed.error());
    return std::unexpected(listed.error());
  }
  std::vector<std::string> keys = std::move(*listed);
  for (const auto& k : keys) detail_s3::printLine(k);
  // Compares the keys byte by byte, so part names order as text: "002" comes before "010".
  std::sort(keys.begin(), keys.end());
  std::string final_key = key(id);

  if (keys.empty()) {
    // Nothing was uploaded: the result is an empty file, as on a local node.
    auto put = client_.putObject(bucket_, final_key, std::string());
    if (!put) detail_s3::printLine(put.error());
    return put;
  }

  // Every part goes into the composition exactly once, in name order.
  auto start = Clock::now();
  // The first key is both a source and the target, which adds no extra object to the temporary
  // area.
  if (auto c = client_.composeObject(bucket_, keys, keys.front()); !c) {
    vdlog::plain::Printf("errors pie compose");
    detail_s3::printLine(c.error());
    return c;
  }
  vdlog::plain::Printf("Compose took: %s seconds on file %s", Clock::now() - start, id);

  vdlog::plain::Printf("copying to %s", final_key);
  start = Clock::now();
  // Must succeed before the removal below, because the composed content exists only in the
  // temporary area until then.
  if (auto cp = client_.copyObject(bucket_, keys.front(), final_key); !cp) {
    detail_s3::printLine(cp.error());
    return cp;
  }
  vdlog::plain::Printf("Copy took: %s seconds on file %s", Clock::now() - start, id);

  // Each object of the temporary area is removed by name, so the area is
  // cleaned also on stores that do not remove a whole prefix at once.
  start = Clock::now();
  for (const auto& k : keys) {
    // The first failure ends the loop and leaves the remaining parts, though the final file is
    // already complete.
    if (auto rm = client_.removeObject(bucket_, k, true, true); !rm) {
      detail_s3::printLine(rm.error());
      return rm;
    }
  }
  vdlog::plain::Printf("Remove took: %s seconds on file %s", Clock::now() - start, id);
  return {};
}

}  // namespace vd::filestore
