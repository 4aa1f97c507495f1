#pragma once

// Storage nodes: places where the server keeps files by id, a folder on local
// disk or a key prefix in a bucket of an S3-compatible object store. Both
// kinds offer `FileBackend`, shaped for large uploads: parts gathered under
// the node's temporary area "tmp/<id>" are composed into one file, a reader
// can be copied in through the temporary area, pieces can be appended, and a
// stored file can be served to a browser.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vd::http {
class Request;
class ResponseWriter;
}  // namespace vd::http

namespace vd::filestore {

template <class T>
using Result = std::expected<T, std::string>;

// A source of bytes read in pieces.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads at most buf.size() bytes; 0 means the end of the input.
  virtual Result<std::size_t> read(std::span<char> buf) = 0;
};

// A reader over bytes held in memory.
std::unique_ptr<Reader> stringReader(std::string data);
// Reads the rest of the reader.
Result<std::string> readAll(Reader& r);

struct FileBackendSettings {
  std::string DriverName;  // "local" or "s3"
  std::string Directory;   // the node's folder, or the key prefix of an S3 node
  std::string S3AccessKeyId;
  std::string S3SecretAccessKey;
  std::string S3Bucket;
  std::string S3Endpoint;  // host and port of the object store
  bool S3SSL = false;
};

class FileBackend {
 public:
  virtual ~FileBackend() = default;

  virtual Result<void> AppendFile(Reader& fr, const std::string& path) = 0;
  virtual Result<void> ComposeFile(const std::string& id) = 0;
  virtual Result<void> CopyFileFromReader(const std::string& id, Reader& reader, std::int64_t size) = 0;
  virtual Result<void> CreateDirectory(const std::string& id) = 0;
  virtual Result<void> CreateFile(const std::string& id) = 0;
  virtual bool FileExists(const std::string& id) = 0;
  virtual Result<std::int64_t> FileSize(const std::string& id) = 0;
  virtual Result<std::unique_ptr<Reader>> ReadFile(const std::string& id) = 0;
  virtual Result<void> RemoveFile(const std::string& id) = 0;
  virtual Result<void> ServeFile(const std::string& id, const std::string& urlParams, http::ResponseWriter& w,
                                 const http::Request& r) = 0;
  virtual Result<void> WriteFile(const std::string& id, Reader& fr, std::int64_t size) = 0;
};

// "local": a node on the folder (nothing is checked on disk); "s3": an S3
// node with its client; anything else (letter case counts):
// "no valid filestorage driver found".
Result<std::unique_ptr<FileBackend>> NewFileBackend(const FileBackendSettings& settings);

// Joins path elements and cleans the result the way file paths are joined
// throughout the server ("data/" + "permits" -> "data/permits"; empty
// elements are skipped; "" when all are empty).
std::string joinPath(std::string_view a, std::string_view b);
std::string joinPath(std::string_view a, std::string_view b, std::string_view c);
// Lexical cleaning: repeated and trailing slashes, "." and ".." resolved
// ("" becomes ".").
std::string cleanPath(std::string_view path);

}  // namespace vd::filestore
