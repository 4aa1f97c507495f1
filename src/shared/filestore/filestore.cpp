/*
 * Supplies the pieces that storage backends have in common: an in-memory reader, a loop that
 * drains a reader, lexical path handling and the choice of backend by driver name. joinPath rests
 * on cleanPath, which works on the text alone and never looks at the disk.
 */
#include "shared/filestore/filestore.hpp"

#include <vector>

#include "shared/filestore/local.hpp"
#include "shared/filestore/s3.hpp"

namespace vd::filestore {

namespace detail_filestore {

class StringReader final : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> read(std::span<char> buf) override {
    // pos_ never passes the end, so the subtraction cannot wrap; at the end n is 0, which is how a
    // Reader signals it.
    std::size_t n = std::min(buf.size(), data_.size() - pos_);
    data_.copy(buf.data(), n, pos_);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

}  // namespace detail_filestore

std::unique_ptr<Reader> stringReader(std::string data) {
  return std::make_unique<detail_filestore::StringReader>(std::move(data));
}

// Stops at the first read of 0 bytes. On an error the bytes gathered so far are dropped.
Result<std::string> readAll(Reader& r) {
  std::string out;
  char buf[32768];
  for (;;) {
    auto n = r.read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

// Splits at '/' and keeps the remaining elements as a stack, where ".." removes the one before it:
// "data//a/../b/" becomes "data/b".
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A ".." with nothing to remove is kept in a relative path ("../x" stays) but dropped at the
      // root ("/../x" becomes "/x").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // Reached when a relative path cancels itself out, as "a/.." does.
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  // Cleaned as a whole, so a ".." in b works on a: "a/b" and "../c" give "a/c".
  return cleanPath(std::string(a) + "/" + std::string(b));
}

std::string joinPath(std::string_view a, std::string_view b, std::string_view c) { return joinPath(joinPath(a, b), c); }

Result<std::unique_ptr<FileBackend>> NewFileBackend(const FileBackendSettings& settings) {
  if (settings.DriverName == "s3") {
    auto s3 = NewS3FileBackend(settings);
    if (!s3) return std::unexpected(s3.error());
    return std::unique_ptr<FileBackend>(std::move(*s3));
  }
  if (settings.DriverName == "local") return std::make_unique<LocalFileBackend>(settings.Directory);
  return std::unexpected("no valid filestorage driver found");
}

}  // namespace vd::filestore
