#include "platform/http/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/http/router.hpp"

namespace vd::http {

namespace detail_files {

struct Range {
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::string contentRange(std::int64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
  }
};

enum class RangeError { None, Invalid, NoOverlap };

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::int64_t> parseNonNegative(std::string_view s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

RangeError parseRange(std::string_view s, std::int64_t size, std::vector<Range>& out) {
  out.clear();
  if (s.empty()) return RangeError::None;
  constexpr std::string_view kBytes = "bytes=";
  if (s.substr(0, kBytes.size()) != kBytes) return RangeError::Invalid;
  s.remove_prefix(kBytes.size());
  bool no_overlap = false;
  while (true) {
    auto comma = s.find(',');
    std::string_view ra = trimBlanks(s.substr(0, comma));
    if (!ra.empty()) {
      auto dash = ra.find('-');
      if (dash == std::string_view::npos) return RangeError::Invalid;
      std::string_view start = trimBlanks(ra.substr(0, dash));
      std::string_view end = trimBlanks(ra.substr(dash + 1));
      Range r;
      if (start.empty()) {
        // "-N": the last N bytes.
        auto n = parseNonNegative(end);
        if (!n) return RangeError::Invalid;
        std::int64_t i = std::min(*n, size);
        r.start = size - i;
        r.length = size - r.start;
        out.push_back(r);
      } else {
        auto i = parseNonNegative(start);
        if (!i) return RangeError::Invalid;
        if (*i >= size) {
          no_overlap = true;
        } else {
          r.start = *i;
          if (end.empty()) {
            r.length = size - r.start;
          } else {
            auto e = parseNonNegative(end);
            if (!e || r.start > *e) return RangeError::Invalid;
            std::int64_t last = std::min(*e, size - 1);
            r.length = last - r.start + 1;
          }
          out.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (no_overlap && out.empty()) return RangeError::NoOverlap;
  return RangeError::None;
}

bool isZeroTime(std::int64_t modtime) { return modtime == 0; }

enum class Cond { None, True, False };

Cond checkIfModifiedSince(const Request& r, std::int64_t modtime) {
  if (r.method() != "GET" && r.method() != "HEAD") return Cond::None;
  auto ims = r.header("If-Modified-Since");
  if (ims.empty() || isZeroTime(modtime)) return Cond::None;
  auto t = parseHttpDate(ims);
  if (!t) return Cond::None;
  return modtime <= *t ? Cond::False : Cond::True;
}

Cond checkIfUnmodifiedSince(const Request& r, std::int64_t modtime) {
  auto ius = r.header("If-Unmodified-Since");
  if (ius.empty() || isZeroTime(modtime)) return Cond::None;
  auto t = parseHttpDate(ius);
  if (!t) return Cond::None;
  return modtime <= *t ? Cond::True : Cond::False;
}

// Entity tags are not produced here, so only "*" can match.
Cond checkIfMatch(const Request& r) {
  auto im = trimBlanks(r.header("If-Match"));
  if (im.empty()) return Cond::None;
  return im == "*" ? Cond::True : Cond::False;
}

Cond checkIfNoneMatch(const Request& r) {
  auto inm = trimBlanks(r.header("If-None-Match"));
  if (inm.empty()) return Cond::None;
  return inm == "*" ? Cond::False : Cond::True;
}

Cond checkIfRange(const Request& r, std::int64_t modtime) {
  if (r.method() != "GET" && r.method() != "HEAD") return Cond::None;
  auto ir = trimBlanks(r.header("If-Range"));
  if (ir.empty()) return Cond::None;
  if (ir.front() == '"' || ir.substr(0, 2) == "W/") return Cond::False;  // no entity tags here
  if (isZeroTime(modtime)) return Cond::False;
  auto t = parseHttpDate(ir);
  return t && *t == modtime ? Cond::True : Cond::False;
}

void writeNotModified(ResponseWriter& w) {
  w.headers().del("Content-Type");
  w.headers().del("Content-Length");
  w.headers().del("Content-Encoding");
  if (!w.headers().get("Etag").empty()) w.headers().del("Last-Modified");
  w.writeHeader(304);
}

void setLastModified(ResponseWriter& w, std::int64_t modtime) {
  if (!isZeroTime(modtime)) w.headers().set("Last-Modified", httpDate(modtime));
}

// Returns true when the answer is complete; otherwise "range" is the Range header to honour.
bool checkPreconditions(ResponseWriter& w, const Request& r, std::int64_t modtime, std::string& range) {
  Cond ch = checkIfMatch(r);
  if (ch == Cond::None) ch = checkIfUnmodifiedSince(r, modtime);
  if (ch == Cond::False) {
    w.writeHeader(412);
    return true;
  }
  switch (checkIfNoneMatch(r)) {
    case Cond::False:
      if (r.method() == "GET" || r.method() == "HEAD") {
        writeNotModified(w);
      } else {
        w.writeHeader(412);
      }
      return true;
    case Cond::None:
      if (checkIfModifiedSince(r, modtime) == Cond::False) {
        writeNotModified(w);
        return true;
      }
      break;
    case Cond::True: break;
  }
  range = std::string(r.header("Range"));
  if (!range.empty() && checkIfRange(r, modtime) == Cond::False) range.clear();
  return false;
}

std::string extensionOf(std::string_view name) {
  auto slash = name.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  return std::string(base.substr(dot));
}

std::string randomBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 60; ++i) out.push_back(kHex[rd() % 16]);
  return out;
}

// An open file, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// Whether an open file is still as `seen` when it was opened: not written,
// shortened, replaced or removed since (a file without a name from the
// start, such as a spooled one, stays so).
bool unchanged(const struct stat& seen, const struct stat& now) {
  return now.st_size == seen.st_size && now.st_mtim.tv_sec == seen.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == seen.st_mtim.tv_nsec && now.st_ctim.tv_sec == seen.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == seen.st_ctim.tv_nsec && (now.st_nlink > 0 || seen.st_nlink == 0);
}

// Content that can be read in pieces: a file held open, bytes kept in
// memory (shared with the file cache), or bytes the caller owns (read only
// while the handler runs).
struct Source {
  std::int64_t size = 0;
  Fd file;
  struct stat seen {};  // the open file as it was when the answer began
  std::shared_ptr<const std::string> kept;
  std::string_view memory;

  // Opens the file at `path`; false (errno set) when it cannot be opened.
  bool openFile(const std::string& path) {
    file = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.open() || ::fstat(file.get(), &seen) != 0) return false;
    size = static_cast<std::int64_t>(seen.st_size);
    return true;
  }

  // Whether it may be read after the handler returned.
  bool lasting() const { return file.open() || kept != nullptr; }

  // Appends `length` bytes from `offset`; false when the file is no longer
  // as it was when the answer began, so that an answer never joins bytes of
  // two versions of a file.
  bool read(std::int64_t offset, std::int64_t length, std::string& out) const {
    if (!file.open()) {
      out.append(memory.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
      return true;
    }
    std::size_t base = out.size();
    out.resize(base + static_cast<std::size_t>(length));
    std::int64_t done = 0;
    while (done < length) {
      ssize_t n = ::pread(file.get(), out.data() + base + done, static_cast<std::size_t>(length - done), offset + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    struct stat now {};
    if (done < length || ::fstat(file.get(), &now) != 0 || !unchanged(seen, now)) {
      out.resize(base);
      return false;
    }
    return true;
  }
};

// The body of a file answer: the bytes of each of its ranges of the source,
// for several ranges each in its part of a multipart/byteranges body. Made
// whole in the handler or piece by piece after it (each piece read when it
// is made, so that an answer holds no more than its piece); a file that
// changes meanwhile fails the answer.
class FileBody final : public BodyPieces {
 public:
  // `boundary` empty: the ranges' bytes one after the other (one range).
  FileBody(Source src, std::vector<Range> ranges, std::string boundary, std::string ctype)
      : src_(std::move(src)), ranges_(std::move(ranges)), boundary_(std::move(boundary)), ctype_(std::move(ctype)) {}

  const Source& source() const { return src_; }

  std::uint64_t length() const {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
      if (!boundary_.empty()) n += partHead(i).size();
      n += static_cast<std::uint64_t>(ranges_[i].length);
    }
    return n + closing().size();
  }

  Step next(std::string& out, std::size_t size) override {
    std::size_t made = 0;
    while (made < size && part_ < ranges_.size()) {
      if (!boundary_.empty() && !headed_) {
        const std::string head = partHead(part_);
        out += head;
        made += head.size();
        headed_ = true;
        continue;
      }
      const Range& range = ranges_[part_];
      const auto n = static_cast<std::int64_t>(
          std::min<std::uint64_t>(static_cast<std::uint64_t>(range.length - at_), size - made));
      if (!src_.read(range.start + at_, n, out)) return Step::Failed;
      made += static_cast<std::size_t>(n);
      at_ += n;
      if (at_ == range.length) {
        ++part_;
        at_ = 0;
        headed_ = false;
      }
    }
    if (part_ < ranges_.size()) return Step::More;
    out += closing();
    return Step::Last;
  }

 private:
  std::string partHead(std::size_t i) const {
    return (i == 0 ? "--" : "\r\n--") + boundary_ + "\r\nContent-Range: " + ranges_[i].contentRange(src_.size) +
           "\r\nContent-Type: " + ctype_ + "\r\n\r\n";
  }
  std::string closing() const { return boundary_.empty() ? std::string() : "\r\n--" + boundary_ + "--\r\n"; }

  Source src_;
  std::vector<Range> ranges_;
  std::string boundary_;
  std::string ctype_;
  std::size_t part_ = 0;  // the range being sent
  std::int64_t at_ = 0;   // bytes of it sent
  bool headed_ = false;   // its part's head was sent
};

// Sends the status and the body of a file answer with its headers as set.
// A body longer than a piece from a file, or from memory the file cache
// shares, goes in pieces after the handler returned: its first piece is
// read here, each further one once the connection has sent the one before.
// A HEAD answer has none.
void sendBody(ResponseWriter& w, const Request& r, int code, std::unique_ptr<FileBody> body) {
  if (r.method() == "HEAD") {
    w.writeHeader(code);
    return;
  }
  const std::uint64_t length = body->length();
  const bool in_pieces = length > BodyPieces::kSmallest && body->source().lasting();
  // Pieces are made on the handler threads: an answer begun on an I/O thread moves there.
  if (in_pieces && moveToWorker()) return;
  std::string first;
  const BodyPieces::Step step = body->next(first, in_pieces ? BodyPieces::kSmallest : SIZE_MAX);
  if (step == BodyPieces::Step::Failed) {
    w.headers().del("Content-Range");
    w.headers().del("Accept-Ranges");
    error(w, "500 Internal Server Error", 500);
    return;
  }
  w.writeHeader(code);
  w.write(first);
  if (step == BodyPieces::Step::More) w.sendInPieces(std::move(body), length);
}

// Sends the whole of `src`, a file held open, under its length.
void sendWhole(ResponseWriter& w, const Request& r, Source src) {
  const std::int64_t size = src.size;
  w.headers().set("Content-Length", std::to_string(size));
  sendBody(w, r, 200,
           std::make_unique<FileBody>(std::move(src), std::vector<Range>{{0, size}}, std::string(), std::string()));
}

void serveSource(ResponseWriter& w, const Request& r, std::string_view name, std::int64_t modtime, Source src) {
  setLastModified(w, modtime);
  std::string range_header;
  if (checkPreconditions(w, r, modtime, range_header)) return;

  std::string ctype;
  if (!w.headers().has("Content-Type")) {
    ctype = std::string(typeByExtension(extensionOf(name)));
    if (ctype.empty()) {
      // Only the first bytes decide the type.
      std::string first;
      if (!src.read(0, std::min<std::int64_t>(src.size, 512), first)) {
        error(w, "500 Internal Server Error", 500);
        return;
      }
      ctype = std::string(detectContentType(first));
    }
    w.headers().set("Content-Type", ctype);
  } else {
    ctype = std::string(w.headers().get("Content-Type"));
  }

  std::vector<Range> ranges;
  switch (parseRange(range_header, src.size, ranges)) {
    case RangeError::None: break;
    case RangeError::NoOverlap:
      if (src.size == 0) {
        // An empty file ignores the range and answers 200.
        ranges.clear();
        break;
      }
      w.headers().set("Content-Range", "bytes */" + std::to_string(src.size));
      error(w, "invalid range: failed to overlap", 416);
      return;
    case RangeError::Invalid: error(w, "invalid range", 416); return;
  }
  std::int64_t total = 0;
  for (const Range& ra : ranges) total += ra.length;
  if (total > src.size) ranges.clear();  // more bytes than the file: ignore the ranges

  int code = 200;
  std::string boundary;
  if (ranges.size() == 1) {
    code = 206;
    w.headers().set("Content-Range", ranges[0].contentRange(src.size));
  } else if (ranges.size() > 1) {
    code = 206;
    boundary = randomBoundary();
    w.headers().set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  } else {
    ranges.push_back(Range{0, src.size});
  }
  auto body = std::make_unique<FileBody>(std::move(src), std::move(ranges), std::move(boundary), std::move(ctype));
  w.headers().set("Accept-Ranges", "bytes");
  if (w.headers().get("Content-Encoding").empty()) w.headers().set("Content-Length", std::to_string(body->length()));
  sendBody(w, r, code, std::move(body));
}

void errorFromErrno(ResponseWriter& w, int err) {
  if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG) {
    error(w, "404 page not found", 404);
  } else if (err == EACCES || err == EPERM) {
    error(w, "403 Forbidden", 403);
  } else {
    error(w, "500 Internal Server Error", 500);
  }
}

void localRedirect(ResponseWriter& w, const Request& r, std::string location) {
  if (!r.rawQuery().empty()) location += "?" + r.rawQuery();
  redirect(w, location, 301);
}

std::string baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return ".";
  if (p == "/") return "/";
  auto slash = p.find_last_of('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void dirList(ResponseWriter& w, const std::string& dir_path) {
  DIR* d = ::opendir(dir_path.c_str());
  if (!d) {
    error(w, "Error reading directory", 500);
    return;
  }
  std::vector<std::pair<std::string, bool>> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::lstat((dir_path + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    names.emplace_back(std::move(n), is_dir);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (auto& [n, is_dir] : names) {
    std::string name = is_dir ? n + "/" : n;
    std::string href = escapePath(name);
    // A colon in the first segment would read as a scheme.
    auto colon = name.find(':');
    if (colon != std::string::npos && name.substr(0, colon).find('/') == std::string::npos) href = "./" + href;
    body += "<a href=\"" + href + "\">" + htmlEscape(name) + "</a>\n";
  }
  body += "</pre>\n";
  w.headers().set("Content-Type", "text/html; charset=utf-8");
  w.write(body);
}

// Contents of files read lately, each checked against the file before it is
// served again: a file whose size, modification or change time or inode
// differs is read anew. Only files answered whole are kept, up to a piece's
// size: a longer one is read piece by piece from the file as its reader
// takes it, and an answer that holds kept bytes holds no more than a piece.
// When the kept bytes would pass kMaxTotal, the cache starts over.
class FileCache {
 public:
  static constexpr std::size_t kMaxFile = BodyPieces::kSmallest;
  static constexpr std::size_t kMaxTotal = 64u << 20;

  std::shared_ptr<const std::string> find(const std::string& path, const struct stat& st) {
    std::lock_guard lk(mu_);
    auto it = entries_.find(path);
    if (it == entries_.end() || !same(it->second, st)) return nullptr;
    return it->second.content;
  }

  void keep(const std::string& path, const struct stat& st, std::shared_ptr<const std::string> content) {
    if (content->size() > kMaxFile) return;
    std::lock_guard lk(mu_);
    if (auto it = entries_.find(path); it != entries_.end()) {
      total_ -= it->second.content->size();
      entries_.erase(it);
    }
    if (total_ + content->size() > kMaxTotal) {
      entries_.clear();
      total_ = 0;
    }
    total_ += content->size();
    entries_[path] = Entry{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, std::move(content)};
  }

 private:
  struct Entry {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
    timespec ctime;
    std::shared_ptr<const std::string> content;
  };

  static bool same(const Entry& e, const struct stat& st) {
    return e.dev == st.st_dev && e.ino == st.st_ino && e.size == st.st_size && e.mtime.tv_sec == st.st_mtim.tv_sec &&
           e.mtime.tv_nsec == st.st_mtim.tv_nsec && e.ctime.tv_sec == st.st_ctim.tv_sec &&
           e.ctime.tv_nsec == st.st_ctim.tv_nsec;
  }

  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t total_ = 0;
};

FileCache& fileCache() {
  static FileCache cache;
  return cache;
}

// Serves a regular file whose status "seen" was just read: from the cache
// when it is unchanged, else from the file held open (a small one is read
// whole and kept for the next request).
void serveRegularFile(ResponseWriter& w, const Request& r, const std::string& path, const std::string& name,
                      const struct stat& seen) {
  std::int64_t modtime = static_cast<std::int64_t>(seen.st_mtim.tv_sec);
  Source src;
  src.kept = fileCache().find(path, seen);
  // A file too long to keep goes in pieces from the handler threads: an
  // answer begun on an I/O thread moves there before it opens the file.
  if (!src.kept && S_ISREG(seen.st_mode) && static_cast<std::size_t>(seen.st_size) > FileCache::kMaxFile &&
      r.method() != "HEAD" && moveToWorker())
    return;
  if (!src.kept) {
    if (!src.openFile(path)) {
      errorFromErrno(w, errno);
      return;
    }
    modtime = static_cast<std::int64_t>(src.seen.st_mtim.tv_sec);
    if (S_ISREG(src.seen.st_mode) && static_cast<std::size_t>(src.size) <= FileCache::kMaxFile) {
      auto whole = std::make_shared<std::string>();
      whole->reserve(static_cast<std::size_t>(src.size));
      if (src.read(0, src.size, *whole)) {
        fileCache().keep(path, src.seen, whole);
        src.kept = std::move(whole);
        src.file = Fd();
      }
    }
  }
  if (src.kept) {
    src.memory = *src.kept;
    src.size = static_cast<std::int64_t>(src.kept->size());
  }
  serveSource(w, r, name, modtime, std::move(src));
}

void serveFromDisk(ResponseWriter& w, const Request& r, const std::string& root, const std::string& name,
                   bool redirect) {
  const std::string& url = r.path();
  if (url.size() >= 11 && url.compare(url.size() - 11, 11, "/index.html") == 0) {
    localRedirect(w, r, "./");
    return;
  }
  if (name.find('\0') != std::string::npos) {
    error(w, "404 page not found", 404);
    return;
  }
  std::string full = root.empty() ? (name.empty() ? "." : name) : root + name;
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0) {
    errorFromErrno(w, errno);
    return;
  }
  bool is_dir = S_ISDIR(st.st_mode);
  if (redirect) {
    if (is_dir) {
      if (url.empty() || url.back() != '/') {
        localRedirect(w, r, baseName(url) + "/");
        return;
      }
    } else if (!url.empty() && url.back() == '/') {
      std::string base = baseName(url);
      if (base == "/" || base == ".") base.clear();
      localRedirect(w, r, "../" + base);
      return;
    }
  }
  if (!is_dir) return serveRegularFile(w, r, full, name, st);
  if (url.empty() || url.back() != '/') {
    localRedirect(w, r, baseName(url) + "/");
    return;
  }
  std::string dir = full;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string index = dir + "/index.html";
  struct stat ist {};
  if (::stat(index.c_str(), &ist) == 0 && !S_ISDIR(ist.st_mode)) return serveRegularFile(w, r, index, index, ist);
  // A folder that cannot be opened is answered as the operating system refuses it.
  if (::access(full.c_str(), R_OK) != 0) {
    errorFromErrno(w, errno);
    return;
  }
  std::int64_t mt = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  if (checkIfModifiedSince(r, mt) == Cond::False) {
    writeNotModified(w);
    return;
  }
  setLastModified(w, mt);
  dirList(w, dir);
}

// An unnamed file in `folder` that holds `bytes` (so nothing is left in the
// folder, whatever happens to the process); not open when the folder cannot
// take them.
Fd spool(std::string_view bytes, const std::string& folder) {
  const std::string dir = folder.empty() ? "." : folder;
  Fd f(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!f.open()) {
    // A file system without unnamed files: one named, and its name removed at once.
    std::string name = dir + "/.spool-XXXXXX";
    f = Fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!f.open()) return f;
    ::unlink(name.c_str());
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(f.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fd();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return f;
}

bool containsDotDot(std::string_view v) {
  if (v.find("..") == std::string_view::npos) return false;
  std::size_t i = 0;
  while (i <= v.size()) {
    auto slash = v.find('/', i);
    if (slash == std::string_view::npos) slash = v.size();
    if (v.substr(i, slash - i) == "..") return true;
    i = slash + 1;
  }
  return false;
}

}  // namespace detail_files

std::string_view typeByExtension(std::string_view ext) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".avif", "image/avif"},
      {".bmp", "image/bmp"},
      {".css", "text/css; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".eot", "application/vnd.ms-fontobject"},
      {".gif", "image/gif"},
      {".gz", "application/gzip"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".mp4", "video/mp4"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webm", "video/webm"},
      {".webmanifest", "application/manifest+json"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
      {".zip", "application/zip"},
  };
  for (const auto& e : kTypes)
    if (equalFold(e.ext, ext)) return e.type;
  return {};
}

Handler fileServer(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return [root = std::move(root)](ResponseWriter& w, Request& r) {
    std::string upath = r.path();
    if (upath.empty() || upath.front() != '/') {
      upath.insert(upath.begin(), '/');
      r.setPath(upath, "/" + r.rawPath());
    }
    std::string name = cleanPath(upath);
    if (name.size() > 1 && name.back() == '/') name.pop_back();
    detail_files::serveFromDisk(w, r, root, name, true);
  };
}

void serveFile(ResponseWriter& w, const Request& r, const std::string& name) {
  if (detail_files::containsDotDot(r.path())) {
    error(w, "invalid URL path", 400);
    return;
  }
  detail_files::serveFromDisk(w, r, std::string(), name, false);
}

void serveContent(ResponseWriter& w, const Request& r, std::string_view name, std::int64_t modtime,
                  std::string_view content) {
  detail_files::Source src;
  src.memory = content;
  src.size = static_cast<std::int64_t>(content.size());
  detail_files::serveSource(w, r, name, modtime, std::move(src));
}

bool sendFile(ResponseWriter& w, const Request& r, const std::string& path) {
  detail_files::Source src;
  if (!src.openFile(path) || !S_ISREG(src.seen.st_mode)) return false;
  detail_files::sendWhole(w, r, std::move(src));
  return true;
}

void sendSpooled(ResponseWriter& w, const Request& r, std::string body, const std::string& folder) {
  if (body.size() > BodyPieces::kSmallest && r.method() != "HEAD") {
    detail_files::Source src;
    src.file = detail_files::spool(body, folder);
    if (src.file.open() && ::fstat(src.file.get(), &src.seen) == 0) {
      std::string().swap(body);
      src.size = static_cast<std::int64_t>(src.seen.st_size);
      detail_files::sendWhole(w, r, std::move(src));
      return;
    }
  }
  w.writeHeader(200);
  w.write(body);
}

}  // namespace vd::http
