#include "platform/http/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_map>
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

// Content that can be read in pieces: a file on disk or bytes in memory.
struct Source {
  std::int64_t size = 0;
  int fd = -1;
  std::string_view memory;

  bool read(std::int64_t offset, std::int64_t length, std::string& out) const {
    if (fd < 0) {
      out.append(memory.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
      return true;
    }
    std::size_t base = out.size();
    out.resize(base + static_cast<std::size_t>(length));
    std::int64_t done = 0;
    while (done < length) {
      ssize_t n = ::pread(fd, out.data() + base + done, static_cast<std::size_t>(length - done), offset + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        out.resize(base + static_cast<std::size_t>(done));
        return false;
      }
      done += n;
    }
    return true;
  }
};

void serveSource(ResponseWriter& w, const Request& r, std::string_view name, std::int64_t modtime, const Source& src) {
  setLastModified(w, modtime);
  std::string range_header;
  if (checkPreconditions(w, r, modtime, range_header)) return;

  // Bytes read for sniffing are kept, so the content is read once.
  std::string whole;
  bool have_whole = false;
  std::string ctype;
  if (!w.headers().has("Content-Type")) {
    ctype = std::string(typeByExtension(extensionOf(name)));
    if (ctype.empty()) {
      // A HEAD request needs only the bytes that decide the type.
      bool head_only = r.method() == "HEAD";
      if (!src.read(0, head_only ? std::min<std::int64_t>(src.size, 512) : src.size, whole)) {
        error(w, "500 Internal Server Error", 500);
        return;
      }
      have_whole = !head_only;
      ctype = std::string(detectContentType(whole));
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

  bool head = r.method() == "HEAD";
  std::string body;
  int code = 200;
  auto piece = [&](std::int64_t off, std::int64_t len) {
    if (have_whole) {
      body.append(whole, static_cast<std::size_t>(off), static_cast<std::size_t>(len));
      return true;
    }
    return src.read(off, len, body);
  };
  bool ok = true;
  std::int64_t send_size = src.size;
  if (ranges.size() == 1) {
    code = 206;
    send_size = ranges[0].length;
    w.headers().set("Content-Range", ranges[0].contentRange(src.size));
    if (!head) ok = piece(ranges[0].start, ranges[0].length);
  } else if (ranges.size() > 1) {
    code = 206;
    std::string boundary = randomBoundary();
    bool first = true;
    for (const Range& ra : ranges) {
      body += first ? "--" : "\r\n--";
      first = false;
      body += boundary + "\r\nContent-Range: " + ra.contentRange(src.size) + "\r\nContent-Type: " + ctype + "\r\n\r\n";
      ok = ok && piece(ra.start, ra.length);
    }
    body += "\r\n--" + boundary + "--\r\n";
    send_size = static_cast<std::int64_t>(body.size());
    w.headers().set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    if (head) body.clear();
  } else if (!head) {
    ok = piece(0, src.size);
  }
  if (!ok) {
    w.headers().del("Content-Range");
    error(w, "500 Internal Server Error", 500);
    return;
  }
  w.headers().set("Accept-Ranges", "bytes");
  if (w.headers().get("Content-Encoding").empty()) w.headers().set("Content-Length", std::to_string(send_size));
  w.writeHeader(code);
  if (!head) w.write(body);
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

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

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
// differs is read anew. Files above kMaxFile are not kept; when the kept
// bytes would pass kMaxTotal, the cache starts over.
class FileCache {
 public:
  static constexpr std::size_t kMaxFile = 4u << 20;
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

// Serves a regular file whose status "st" was just read: from the cache when
// it is unchanged, else read from disk (and kept for the next request).
void serveRegularFile(ResponseWriter& w, const Request& r, const std::string& path, const std::string& name,
                      const struct stat& seen) {
  std::int64_t modtime = static_cast<std::int64_t>(seen.st_mtim.tv_sec);
  Source src;
  std::shared_ptr<const std::string> content = fileCache().find(path, seen);
  // A file too large to keep is read whole for each request: not on an I/O thread.
  if (!content && S_ISREG(seen.st_mode) && static_cast<std::size_t>(seen.st_size) > FileCache::kMaxFile &&
      moveToWorker())
    return;
  Fd f;
  if (!content) {
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
      errorFromErrno(w, errno);
      return;
    }
    modtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    src.fd = f.fd;
    src.size = static_cast<std::int64_t>(st.st_size);
    if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= FileCache::kMaxFile) {
      auto whole = std::make_shared<std::string>();
      whole->reserve(static_cast<std::size_t>(st.st_size));
      if (src.read(0, src.size, *whole)) {
        fileCache().keep(path, st, whole);
        content = std::move(whole);
      }
    }
  }
  if (content) {
    src.fd = -1;
    src.memory = *content;
    src.size = static_cast<std::int64_t>(content->size());
  }
  serveSource(w, r, name, modtime, src);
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
  detail_files::serveSource(w, r, name, modtime, src);
}

}  // namespace vd::http
