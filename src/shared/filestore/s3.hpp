#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "shared/filestore/filestore.hpp"
#include "shared/filestore/sigv4.hpp"

namespace vd::filestore {

// A small client of an S3-compatible object store: path-style addresses
// (scheme://endpoint/bucket/key), every request signed with Signature V4.
class S3Client {
 public:
  // The endpoint is a host with an optional port, without scheme or path.
  static Result<S3Client> make(std::string endpoint, std::string access_key, std::string secret_key, bool secure);

  Result<void> putObject(const std::string& bucket, const std::string& key, std::string body) const;
  // The object's size.
  Result<std::int64_t> statObject(const std::string& bucket, const std::string& key) const;
  Result<std::string> getObject(const std::string& bucket, const std::string& key) const;
  Result<void> removeObject(const std::string& bucket, const std::string& key, bool force_delete,
                            bool governance_bypass) const;
  // Copies inside the store.
  Result<void> copyObject(const std::string& bucket, const std::string& source, const std::string& target) const;
  // Concatenates the sources, in order, into the target inside the store.
  Result<void> composeObject(const std::string& bucket, const std::vector<std::string>& sources,
                             const std::string& target) const;
  // Every key under the prefix, at any depth, in the store's order.
  Result<std::vector<std::string>> listObjects(const std::string& bucket, const std::string& prefix) const;
  // A GET address signed for `expires_seconds`, with extra query parameters
  // (response header overrides) included in the signature.
  std::string presignedGet(const std::string& bucket, const std::string& key, std::int64_t expires_seconds,
                           std::vector<std::pair<std::string, std::string>> params) const;

  const std::string& endpoint() const { return endpoint_; }

 private:
  S3Client() = default;
  struct Answer;
  Result<Answer> call(const std::string& method, const std::string& bucket, const std::string& key,
                      std::vector<std::pair<std::string, std::string>> query,
                      std::vector<std::pair<std::string, std::string>> headers, const std::string* body) const;

  std::string endpoint_;
  bool secure_ = false;
  V4Credentials credentials_;
};

// A node on a bucket: an id names the object whose key is `Directory`
// joined with the id.
class S3FileBackend final : public FileBackend {
 public:
  S3FileBackend(const FileBackendSettings& settings, S3Client client);

  // `path` is used as the key, with no prefix.
  Result<void> AppendFile(Reader& fr, const std::string& path) override;
  Result<void> ComposeFile(const std::string& id) override;
  Result<void> CopyFileFromReader(const std::string& id, Reader& reader, std::int64_t size) override;
  Result<void> CreateDirectory(const std::string& id) override;
  Result<void> CreateFile(const std::string& id) override;
  bool FileExists(const std::string& id) override;
  Result<std::int64_t> FileSize(const std::string& id) override;
  Result<std::unique_ptr<Reader>> ReadFile(const std::string& id) override;
  Result<void> RemoveFile(const std::string& id) override;
  // Answers 307 with a presigned GET address valid for 24 hours that asks the
  // store for the "Content-Disposition" given in `urlParams`.
  Result<void> ServeFile(const std::string& id, const std::string& urlParams, http::ResponseWriter& w,
                         const http::Request& r) override;
  Result<void> WriteFile(const std::string& id, Reader& fr, std::int64_t size) override;
  // Does nothing.
  Result<void> GetFile(const std::string& id);

  std::string Directory;

 private:
  std::string key(const std::string& id) const;

  std::string endpoint_;
  std::string access_key_;
  std::string secret_key_;
  bool secure_ = false;
  std::string bucket_;
  S3Client client_;
};

// Copies the settings and makes the client. An unusable endpoint is logged at
// error level ("S3 new client error: %s") and ends the process with status 1.
Result<std::unique_ptr<S3FileBackend>> NewS3FileBackend(const FileBackendSettings& settings);

}  // namespace vd::filestore
