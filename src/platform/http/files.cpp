#include "platform/http/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_map>
#include <unordered_set>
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

// The most ranges one request may ask for: a request for more is answered
// the whole file, as one for more bytes than the file holds is.
constexpr std::size_t kMaxRanges = 100;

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

// The satisfiable ranges of a Range header, in the order asked; none where
// it asks for none or for more than kMaxRanges (the whole file). A range
// that starts past the end, a suffix of no bytes and any range of an empty
// file cannot be satisfied: NoOverlap where no range can.
RangeError parseRange(std::string_view s, std::int64_t size, std::vector<Range>& out) {
  out.clear();
  if (s.empty()) return RangeError::None;
  constexpr std::string_view kBytes = "bytes=";
  if (s.substr(0, kBytes.size()) != kBytes) return RangeError::Invalid;
  s.remove_prefix(kBytes.size());
  bool no_overlap = false;
  std::size_t asked = 0;
  while (true) {
    auto comma = s.find(',');
    std::string_view ra = trimBlanks(s.substr(0, comma));
    if (!ra.empty()) {
      if (++asked > kMaxRanges) {
        out.clear();
        return RangeError::None;
      }
      auto dash = ra.find('-');
      if (dash == std::string_view::npos) return RangeError::Invalid;
      std::string_view start = trimBlanks(ra.substr(0, dash));
      std::string_view end = trimBlanks(ra.substr(dash + 1));
      Range r;
      if (start.empty()) {
        // "-N": the last N bytes.
        auto n = parseNonNegative(end);
        if (!n) return RangeError::Invalid;
        if (*n == 0 || size == 0) {
          no_overlap = true;
        } else {
          r.length = std::min(*n, size);
          r.start = size - r.length;
          out.push_back(r);
        }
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

// Ranges that overlap or adjoin made one, whatever the order they were
// asked in; each merged range takes the place of the first of its ranges
// asked.
std::vector<Range> merged(const std::vector<Range>& asked) {
  std::vector<std::size_t> by_start(asked.size());
  for (std::size_t i = 0; i < by_start.size(); ++i) by_start[i] = i;
  std::stable_sort(by_start.begin(), by_start.end(),
                   [&](std::size_t a, std::size_t b) { return asked[a].start < asked[b].start; });
  struct Merged {
    Range range;
    std::size_t first;  // the earliest asked of its ranges
  };
  std::vector<Merged> out;
  for (std::size_t i : by_start) {
    const Range& r = asked[i];
    if (!out.empty() && r.start <= out.back().range.start + out.back().range.length) {
      Range& m = out.back().range;
      m.length = std::max(m.start + m.length, r.start + r.length) - m.start;
      out.back().first = std::min(out.back().first, i);
    } else {
      out.push_back(Merged{r, i});
    }
  }
  std::sort(out.begin(), out.end(), [](const Merged& a, const Merged& b) { return a.first < b.first; });
  std::vector<Range> ranges;
  ranges.reserve(out.size());
  for (const Merged& m : out) ranges.push_back(m.range);
  return ranges;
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
// memory (shared with the file cache and every answer that sends them), or
// bytes the caller owns (read only while the handler runs).
struct Source {
  std::int64_t size = 0;
  Fd file;
  struct stat seen {};  // the open file as it was when the answer began
  std::shared_ptr<const std::string> kept;
  std::string_view memory;
  std::shared_ptr<void> hold;  // what the answer holds until it ends (a spooled file's room on disk)

  // Opens the file at `path`; false (errno set) when it cannot be opened.
  bool openFile(const std::string& path) {
    file = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.open() || ::fstat(file.get(), &seen) != 0) return false;
    size = static_cast<std::int64_t>(seen.st_size);
    return true;
  }

  // The bytes kept in memory from now on, in place of the file.
  void keep(std::shared_ptr<const std::string> bytes) {
    kept = std::move(bytes);
    memory = *kept;
    size = static_cast<std::int64_t>(kept->size());
    file = Fd();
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
// changes meanwhile fails the answer. Bytes kept in memory go as views of
// them, never copied.
class FileBody final : public BodyPieces {
 public:
  // `boundary` empty: the ranges' bytes one after the other (one range).
  FileBody(Source src, std::vector<Range> ranges, const std::string& boundary, const std::string& ctype)
      : src_(std::move(src)), ranges_(std::move(ranges)) {
    if (boundary.empty()) return;
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
      heads_.push_back((i == 0 ? "--" : "\r\n--") + boundary + "\r\nContent-Range: " +
                       ranges_[i].contentRange(src_.size) + "\r\nContent-Type: " + ctype + "\r\n\r\n");
    }
    closing_ = "\r\n--" + boundary + "--\r\n";
  }

  const Source& source() const { return src_; }

  std::uint64_t length() const {
    std::uint64_t n = closing_.size();
    for (const std::string& head : heads_) n += head.size();
    for (const Range& range : ranges_) n += static_cast<std::uint64_t>(range.length);
    return n;
  }

  Step next(std::string& out, std::size_t size) override {
    return walk(
        size, [&](std::string_view text) { out += text; },
        [&](std::int64_t offset, std::int64_t n) { return src_.read(offset, n, out); });
  }

  bool inMemory() const override { return src_.kept != nullptr; }

  Step nextViews(std::vector<std::string_view>& out, std::size_t size) override {
    const auto view = [&out](std::string_view bytes) {
      if (!bytes.empty()) out.push_back(bytes);
    };
    return walk(size, view, [&](std::int64_t offset, std::int64_t n) {
      view(src_.memory.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(n)));
      return true;
    });
  }

 private:
  // Goes on through the body by about `size` bytes: `text` takes the parts'
  // heads and the closing, `bytes` the source's bytes (false: the answer
  // fails).
  template <class Text, class Bytes>
  Step walk(std::size_t size, const Text& text, const Bytes& bytes) {
    std::size_t made = 0;
    while (made < size && part_ < ranges_.size()) {
      if (!heads_.empty() && !headed_) {
        text(heads_[part_]);
        made += heads_[part_].size();
        headed_ = true;
        continue;
      }
      const Range& range = ranges_[part_];
      const auto n = static_cast<std::int64_t>(
          std::min<std::uint64_t>(static_cast<std::uint64_t>(range.length - at_), size - made));
      if (!bytes(range.start + at_, n)) return Step::Failed;
      made += static_cast<std::size_t>(n);
      at_ += n;
      if (at_ == range.length) {
        ++part_;
        at_ = 0;
        headed_ = false;
      }
    }
    if (part_ < ranges_.size()) return Step::More;
    text(closing_);
    return Step::Last;
  }

  Source src_;
  std::vector<Range> ranges_;
  std::vector<std::string> heads_;  // of each range's part, with several
  std::string closing_;             // the end of the parts
  std::size_t part_ = 0;            // the range being sent
  std::int64_t at_ = 0;             // bytes of it sent
  bool headed_ = false;             // its part's head was sent
};

// Sends the status and the body of a file answer with its headers as set.
// Bytes kept in memory go as they are, views of them made on the
// connection's own thread. A body longer than a piece from a file goes in
// pieces after the handler returned: its first piece is read here, each
// further one once the connection has sent the one before. A HEAD answer
// has none.
void sendBody(ResponseWriter& w, const Request& r, int code, std::unique_ptr<FileBody> body) {
  if (r.method() == "HEAD") {
    w.writeHeader(code);
    return;
  }
  const std::uint64_t length = body->length();
  if (body->inMemory()) {
    w.writeHeader(code);
    w.sendInPieces(std::move(body), length);
    return;
  }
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

// Answers `src` as the file `name` (its extension names its type where the
// handler set none): with its modification time (Unix seconds, 0 for none),
// its conditions and ranges apply; without (`modtime` none: a document sent
// whole, as it is stored or relayed) neither does, and it goes whole, 200.
void serveSource(ResponseWriter& w, const Request& r, std::string_view name, std::optional<std::int64_t> modtime,
                 Source src) {
  std::string range_header;
  if (modtime) {
    setLastModified(w, *modtime);
    if (checkPreconditions(w, r, *modtime, range_header)) return;
  }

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
      w.headers().set("Content-Range", "bytes */" + std::to_string(src.size));
      error(w, "invalid range: failed to overlap", 416);
      return;
    case RangeError::Invalid: error(w, "invalid range", 416); return;
  }
  std::int64_t total = 0;
  for (const Range& ra : ranges) total += ra.length;
  // More bytes than the file: the whole file, once.
  ranges = total > src.size ? std::vector<Range>{} : merged(ranges);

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
  auto body = std::make_unique<FileBody>(std::move(src), std::move(ranges), boundary, ctype);
  if (modtime) w.headers().set("Accept-Ranges", "bytes");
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

// Files kept in memory between requests, each checked against the file
// before it is served again (a file whose size, modification or change time
// or inode differs is read anew), and shared by every answer that sends it:
// its readers cost one copy. A file every browser loads is kept up to
// kMaxShared, any other up to a piece. The bytes kept, and those answers
// still hold of files the cache let go, come to kMaxTotal at most: to make
// room the files used least lately that no answer holds go first, and a file
// that finds no room, or that another answer is reading in, is read from
// disk piece by piece as a longer one is.
class FileCache {
 public:
  static constexpr std::size_t kMaxFile = BodyPieces::kSmallest;
  static constexpr std::size_t kMaxShared = 8u << 20;
  static constexpr std::size_t kMaxTotal = 64u << 20;

  // The bytes kept of the file at `path` when `st` is how it stands now.
  std::shared_ptr<const std::string> find(const std::string& path, const struct stat& st) {
    std::lock_guard lk(mu_);
    auto it = entries_.find(path);
    if (it == entries_.end() || !same(it->second, st)) return nullptr;
    lru_.splice(lru_.begin(), lru_, it->second.used);
    return it->second.content;
  }

  // Room for the `size` bytes of the file at `path`, to be read and kept
  // (endRead); false where another answer is reading it in or no room can be made.
  bool beginRead(const std::string& path, std::size_t size) {
    std::lock_guard lk(mu_);
    if (reading_.contains(path)) return false;
    for (auto at = lru_.end(); held_ + size > kMaxTotal && at != lru_.begin();) {
      --at;
      auto entry = entries_.find(*at);
      if (entry->second.content.use_count() > 1) continue;  // an answer holds it: nothing to win
      entries_.erase(entry);
      at = lru_.erase(at);
    }
    if (held_ + size > kMaxTotal) return false;
    held_ += size;
    reading_.insert(path);
    return true;
  }

  // The bytes read for beginRead, kept under `st`, the file as they were
  // read; without them (the read failed) the room goes back.
  std::shared_ptr<const std::string> endRead(const std::string& path, std::size_t size, const struct stat& st,
                                             std::string* bytes) {
    std::shared_ptr<const std::string> content;
    // Made outside the lock: the room it holds goes back when the last of its holders lets go.
    if (bytes) content = std::shared_ptr<const std::string>(new std::string(std::move(*bytes)), GiveBack{this, size});
    std::lock_guard lk(mu_);
    reading_.erase(path);
    if (!content) {
      held_ -= size;
      return nullptr;
    }
    if (auto it = entries_.find(path); it != entries_.end()) {
      lru_.erase(it->second.used);
      entries_.erase(it);
    }
    lru_.push_front(path);
    entries_[path] = Entry{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, content, lru_.begin()};
    return content;
  }

 private:
  struct Entry {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
    timespec ctime;
    std::shared_ptr<const std::string> content;
    std::list<std::string>::iterator used;  // its place in lru_
  };

  // Deletes kept bytes and gives their room back (under the cache's lock
  // or not: the cache lets go of files under it).
  struct GiveBack {
    FileCache* cache;
    std::size_t size;
    void operator()(const std::string* bytes) const {
      delete bytes;
      cache->held_ -= size;
    }
  };

  static bool same(const Entry& e, const struct stat& st) {
    return e.dev == st.st_dev && e.ino == st.st_ino && e.size == st.st_size && e.mtime.tv_sec == st.st_mtim.tv_sec &&
           e.mtime.tv_nsec == st.st_mtim.tv_nsec && e.ctime.tv_sec == st.st_ctim.tv_sec &&
           e.ctime.tv_nsec == st.st_ctim.tv_nsec;
  }

  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> lru_;  // the paths kept, used latest first
  std::unordered_set<std::string> reading_;
  // Bytes kept or held by answers, and room taken for reads: taken under
  // the lock, so that it only falls between a look and a take.
  std::atomic<std::size_t> held_{0};
};

// Made once and never destroyed: answers that end as the process exits still give their room back.
FileCache& fileCache() {
  static FileCache* cache = new FileCache;
  return *cache;
}

// Serves a regular file whose status "seen" was just read: from the cache
// when it is unchanged, else from the file held open, read whole and kept
// for the next requests where it is short enough for `readers`.
void serveRegularFile(ResponseWriter& w, const Request& r, const std::string& path, const std::string& name,
                      const struct stat& seen, FileReaders readers) {
  Source src;
  if (auto kept = fileCache().find(path, seen)) {
    src.keep(std::move(kept));
    return serveSource(w, r, name, static_cast<std::int64_t>(seen.st_mtim.tv_sec), std::move(src));
  }
  // A file longer than a piece is read on a handler thread, whole or piece
  // by piece: an answer begun on an I/O thread moves there before it opens the file.
  const bool head = r.method() == "HEAD";
  const bool long_file = S_ISREG(seen.st_mode) && static_cast<std::size_t>(seen.st_size) > BodyPieces::kSmallest;
  if (long_file && !head && moveToWorker()) return;
  if (!src.openFile(path)) {
    errorFromErrno(w, errno);
    return;
  }
  const auto size = static_cast<std::size_t>(src.size);
  const std::size_t most = readers == FileReaders::Every ? FileCache::kMaxShared : FileCache::kMaxFile;
  if (S_ISREG(src.seen.st_mode) && size <= most && (size <= BodyPieces::kSmallest || !head) &&
      fileCache().beginRead(path, size)) {
    std::string whole;
    whole.reserve(size);
    const bool read = src.read(0, src.size, whole);
    if (auto kept = fileCache().endRead(path, size, src.seen, read ? &whole : nullptr)) src.keep(std::move(kept));
  }
  serveSource(w, r, name, static_cast<std::int64_t>(src.seen.st_mtim.tv_sec), std::move(src));
}

void serveFromDisk(ResponseWriter& w, const Request& r, const std::string& root, const std::string& name, bool redirect,
                   FileReaders readers) {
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
  if (!is_dir) return serveRegularFile(w, r, full, name, st, readers);
  if (url.empty() || url.back() != '/') {
    localRedirect(w, r, baseName(url) + "/");
    return;
  }
  std::string dir = full;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string index = dir + "/index.html";
  struct stat ist {};
  if (::stat(index.c_str(), &ist) == 0 && !S_ISDIR(ist.st_mode))
    return serveRegularFile(w, r, index, index, ist, readers);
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

// The room on disk that spooled answers hold until they end: `disk` bytes
// in all, of which a caller holds an eighth at most, but that a caller
// holding none takes one answer however long (within the whole).
class SpoolRoom {
 public:
  // A hold of `n` bytes for `caller`, given back when the last of its
  // holders lets go; none where they do not fit.
  std::shared_ptr<void> take(const std::string& caller, std::uint64_t n, std::uint64_t disk) {
    std::lock_guard lk(mu_);
    auto [at, added] = by_caller_.try_emplace(caller, 0);
    if (used_ + n > disk || (at->second > 0 && at->second + n > disk / 8)) {
      if (added) by_caller_.erase(at);
      return nullptr;
    }
    at->second += n;
    used_ += n;
    return std::shared_ptr<void>(static_cast<void*>(this), [this, caller, n](void*) { give(caller, n); });
  }

 private:
  void give(const std::string& caller, std::uint64_t n) {
    std::lock_guard lk(mu_);
    used_ -= n;
    if (auto at = by_caller_.find(caller); at != by_caller_.end() && (at->second -= n) == 0) by_caller_.erase(at);
  }

  std::mutex mu_;
  std::uint64_t used_ = 0;
  std::unordered_map<std::string, std::uint64_t> by_caller_;
};

// Made once and never destroyed, as the file cache.
SpoolRoom& spoolRoom() {
  static SpoolRoom* room = new SpoolRoom;
  return *room;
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
    detail_files::serveFromDisk(w, r, root, name, true, FileReaders::Every);
  };
}

void serveFile(ResponseWriter& w, const Request& r, const std::string& name, FileReaders readers) {
  if (detail_files::containsDotDot(r.path())) {
    error(w, "invalid URL path", 400);
    return;
  }
  detail_files::serveFromDisk(w, r, std::string(), name, false, readers);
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
  detail_files::serveSource(w, r, path, std::nullopt, std::move(src));
  return true;
}

void sendSpooled(ResponseWriter& w, const Request& r, std::string body, const Spool& spool) {
  detail_files::Source src;
  if (body.size() > BodyPieces::kSmallest && r.method() != "HEAD") {
    src.hold = detail_files::spoolRoom().take(spool.caller, body.size(), spool.disk);
    if (!src.hold) {
      error(w, "Server busy", 503);
      return;
    }
    src.file = detail_files::spool(body, spool.folder);
    if (src.file.open() && ::fstat(src.file.get(), &src.seen) == 0) {
      std::string().swap(body);
      src.size = static_cast<std::int64_t>(src.seen.st_size);
      detail_files::serveSource(w, r, std::string_view(), std::nullopt, std::move(src));
      return;
    }
    // The folder cannot take them: they go from memory.
    src.file = detail_files::Fd();
    src.hold.reset();
  }
  src.memory = body;
  src.size = static_cast<std::int64_t>(body.size());
  detail_files::serveSource(w, r, std::string_view(), std::nullopt, std::move(src));
}

}  // namespace vd::http
