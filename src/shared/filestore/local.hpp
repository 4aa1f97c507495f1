#pragma once

#include <string>

#include "shared/filestore/filestore.hpp"

namespace vd::filestore {

// A node on a local folder: an id names the file at the folder joined with the id.
class LocalFileBackend final : public FileBackend {
 public:
  explicit LocalFileBackend(std::string directory) : directory_(std::move(directory)) {}

  // `path` is used as given, not joined under the node's folder.
  Result<void> AppendFile(Reader& fr, const std::string& path) override;
  Result<void> ComposeFile(const std::string& id) override;
  Result<void> CopyFileFromReader(const std::string& id, Reader& reader, std::int64_t size) override;
  Result<void> CreateDirectory(const std::string& id) override;
  Result<void> CreateFile(const std::string& id) override;
  bool FileExists(const std::string& id) override;
  Result<std::int64_t> FileSize(const std::string& id) override;
  Result<std::unique_ptr<Reader>> ReadFile(const std::string& id) override;
  Result<void> RemoveFile(const std::string& id) override;
  Result<void> ServeFile(const std::string& id, const std::string& urlParams, http::ResponseWriter& w,
                         const http::Request& r) override;
  Result<void> WriteFile(const std::string& id, Reader& fr, std::int64_t size) override;

  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
};

}  // namespace vd::filestore
