/*
 * Collects the answer a handler writes and converts the dates and cookies that its headers carry.
 * The first final status, given outright or implied by a write, fixes the status and copies the
 * headers; from then on that status decides whether body bytes are kept or dropped. The rest of a
 * long body is either stored for the server to take or run to its end into the buffer at once.
 * Where the whole length is known, a counting wrapper goes around the rest first, so both ways
 * fail on a wrong number of bytes.
 */
#include "platform/http/response.hpp"

#include <array>
#include <cstdio>
#include <ctime>

#include "platform/http/cookie_bytes.hpp"

namespace vd::http {

namespace detail_response {

// The order follows tm_wday and tm_mon, which count from 0 at Sunday and January; httpDate indexes
// by them.
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

// Path attribute bytes: anything visible but ";".
bool validCookiePathByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != ';'; }

// The comparison is case-sensitive. An unknown name gives -1, which toUnix refuses, so
// parseHttpDate passes the result on without testing it.
int monthIndex(std::string_view m) {
  for (int i = 0; i < 12; ++i)
    if (m == kMonths[static_cast<std::size_t>(i)]) return i;
  return -1;
}

// Takes exactly `digits` characters off the front of `s`. On failure `s` stays as it was, though
// `out` may have changed. With allow_space_pad a blank in the first place counts as nothing, so "
// 6" reads as 6.
bool readInt(std::string_view& s, std::size_t digits, int& out, bool allow_space_pad = false) {
  if (s.size() < digits) return false;
  out = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    char c = s[i];
    if (allow_space_pad && i == 0 && c == ' ') continue;
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  s.remove_prefix(digits);
  return true;
}

bool expect(std::string_view& s, std::string_view lit) {
  if (s.substr(0, lit.size()) != lit) return false;
  s.remove_prefix(lit.size());
  return true;
}

bool readClock(std::string_view& s, int& h, int& m, int& sec) {
  // The ranges are tested last, once all three numbers are read. Second 60 passes as a leap
  // second, and timegm carries it into the next minute.
  return readInt(s, 2, h) && expect(s, ":") && readInt(s, 2, m) && expect(s, ":") && readInt(s, 2, sec) && h < 24 &&
         m < 60 && sec < 61;
}

std::optional<std::int64_t> toUnix(int year, int mon, int day, int h, int m, int s) {
  if (mon < 0 || day < 1 || day > 31) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // timegm takes the fields as UTC; mktime would shift the result by the local time zone.
  return static_cast<std::int64_t>(timegm(&tm));
}

// The rest of a body whose length the answer promised: a rest that makes
// more or fewer bytes fails it, as the client would otherwise read the
// next answer's bytes as this one's, or wait for bytes that never come.
class ExactPieces final : public BodyPieces {
 public:
  ExactPieces(std::unique_ptr<BodyPieces> rest, std::uint64_t length) : rest_(std::move(rest)), left_(length) {}

  Step next(std::string& out, std::size_t size) override {
    // `out` may already hold bytes, so what counts is its growth and not its size.
    const std::size_t before = out.size();
    const Step step = rest_->next(out, size);
    return counted(step, out.size() - before);
  }
  bool inMemory() const override { return rest_->inMemory(); }
  Step nextViews(std::vector<std::string_view>& out, std::size_t size) override {
    const std::size_t before = out.size();
    const Step step = rest_->nextViews(out, size);
    // A view's bytes count here, not the number of views, and those that were in `out` before the
    // call are left out.
    std::uint64_t made = 0;
    for (std::size_t i = before; i < out.size(); ++i) made += out[i].size();
    return counted(step, made);
  }
  void cut(std::uint64_t sent) override { rest_->cut(sent); }

 private:
  // With 10 bytes left, pieces of 4 and 6 complete the body; 4 and 7 fail on the second piece, and
  // 4 as the last piece fails with 6 missing. Testing made > left_ before the subtraction keeps
  // the unsigned counter from wrapping. More with nothing left is accepted, since an empty last
  // piece may follow.
  Step counted(Step step, std::uint64_t made) {
    if (step == Step::Failed || made > left_) return Step::Failed;
    left_ -= made;
    if (step == Step::Last && left_ != 0) return Step::Failed;
    return step;
  }

  std::unique_ptr<BodyPieces> rest_;
  std::uint64_t left_;
};

}  // namespace detail_response

std::string httpDate(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // gmtime_r gives UTC and fills the caller's own struct, so threads formatting dates at once
  // share no buffer.
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                detail_response::kDays[static_cast<std::size_t>(tm.tm_wday)], tm.tm_mday,
                detail_response::kMonths[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

// The length and the fourth character pick the form, and the length test comes first so that the
// fixed offsets below lie inside the text. The weekday is not compared with the date: the first
// two forms skip it, and the third only wants a known name.
std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  using namespace detail_response;  // NOLINT: function scope only
  int day = 0, year = 0, h = 0, m = 0, s = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (text.size() == 29 && text[3] == ',') {
    std::string_view t = text.substr(5);
    int mon = monthIndex(text.substr(8, 3));
    // The month was already taken at its fixed offset, so the comma expression just steps over its
    // three letters. Comparing what is left with " GMT" also refuses trailing text.
    if (readInt(t, 2, day) && expect(t, " ") && (t.remove_prefix(3), expect(t, " ")) && readInt(t, 4, year) &&
        expect(t, " ") && readClock(t, h, m, s) && t == " GMT")
      return toUnix(year, mon, day, h, m, s);
    return std::nullopt;
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (text.size() == 24 && text[3] == ' ') {
    std::string_view t = text.substr(8);
    int mon = monthIndex(text.substr(4, 3));
    // asctime pads a one-digit day with a blank, hence the space padding for the day alone.
    if (readInt(t, 2, day, true) && expect(t, " ") && readClock(t, h, m, s) && expect(t, " ") && readInt(t, 4, year) &&
        t.empty())
      return toUnix(year, mon, day, h, m, s);
    return std::nullopt;
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  auto comma = text.find(", ");
  if (comma != std::string_view::npos) {
    bool known_day = false;
    for (const char* d : kLongDays) known_day = known_day || text.substr(0, comma) == d;
    std::string_view t = text.substr(comma + 2);
    // 22 is the length of "06-Nov-94 08:49:37 GMT"; with it settled, the month's offset and the
    // skip over its letters stay in range.
    if (!known_day || t.size() != 22) return std::nullopt;
    int mon = monthIndex(t.substr(3, 3));
    // Two-digit years turn at 70: 94 becomes 1994 and 25 becomes 2025.
    if (readInt(t, 2, day) && expect(t, "-") && (t.remove_prefix(3), expect(t, "-")) && readInt(t, 2, year) &&
        expect(t, " ") && readClock(t, h, m, s) && t == " GMT")
      return toUnix(year < 70 ? 2000 + year : 1900 + year, mon, day, h, m, s);
  }
  return std::nullopt;
}

std::string serializeCookie(const Cookie& c) {
  using namespace detail_response;  // NOLINT: function scope only
  if (c.name.empty()) return {};
  for (char ch : c.name)
    if (!isCookieNameByte(static_cast<unsigned char>(ch))) return {};
  std::string value;
  for (char ch : c.value)
    if (isCookieValueByte(static_cast<unsigned char>(ch))) value.push_back(ch);
  if (value.find_first_of(" ,") != std::string::npos) value = '"' + value + '"';

  std::string out = c.name + "=" + value;
  if (!c.path.empty()) {
    out += "; Path=";
    for (char ch : c.path)
      if (validCookiePathByte(static_cast<unsigned char>(ch))) out.push_back(ch);
  }
  if (!c.domain.empty()) out += "; Domain=" + c.domain;
  // Dates before 1601 are not valid cookie dates.
  if (c.expires && *c.expires >= -11644473600LL) out += "; Expires=" + httpDate(*c.expires);
  if (c.max_age > 0) {
    out += "; Max-Age=" + std::to_string(c.max_age);
  } else if (c.max_age < 0) {
    out += "; Max-Age=0";
  }
  if (c.http_only) out += "; HttpOnly";
  if (c.secure) out += "; Secure";
  // The limit covers the whole text with its attributes, so a long path can cost the cookie as
  // much as a long value.
  if (out.size() > kMaxCookie) return {};
  return out;
}

std::string_view statusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "URI Too Long";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

bool bodyAllowedForStatus(int status) {
  if (status >= 100 && status <= 199) return false;
  return status != 204 && status != 304;
}

void ResponseWriter::writeHeader(int status) {
  if (wrote_header_) return;
  // Informational answers other than 101 are not final; the server sends none from handlers.
  if (status >= 100 && status <= 199 && status != 101) return;
  // A status line carries three digits, so a status outside 100 to 999, such as 0, goes out as
  // 500.
  if (status < 100 || status > 999) status = 500;
  status_ = status;
  wrote_header_ = true;
  // The copy is what sentHeaders() returns from now on, which is why later changes to headers_ do
  // not show.
  sent_headers_ = headers_;
}

void ResponseWriter::write(std::string_view bytes) {
  if (!wrote_header_) writeHeader(200);
  // A body written under 204 or 304 is dropped silently, so handlers need no test of their own.
  if (!bodyAllowedForStatus(status_)) return;
  body_.append(bytes);
}

void ResponseWriter::sendInPieces(std::unique_ptr<BodyPieces> rest) {
  if (!wrote_header_) writeHeader(200);
  if (pieces_allowed_ && bodyAllowedForStatus(status_)) {
    pieces_ = std::move(rest);
    return;
  }
  // Nobody is waiting for single pieces here, so the largest size is asked for. The rest runs to
  // its end even under a status without a body: its bytes are dropped, but aborted_ still tells
  // whether it failed. After a failure the bytes made so far stay in the body.
  for (;;) {
    std::string piece;
    const BodyPieces::Step step = rest->next(piece, BodyPieces::kLargest);
    if (bodyAllowedForStatus(status_)) body_.append(piece);
    if (step == BodyPieces::Step::More) continue;
    aborted_ = step == BodyPieces::Step::Failed;
    return;
  }
}

void ResponseWriter::sendInPieces(std::unique_ptr<BodyPieces> rest, std::uint64_t length) {
  if (!wrote_header_) writeHeader(200);
  // Bytes already written count towards the length: with 1000 promised and 200 written, the rest
  // must make 800. The test below comes before the subtraction, which would wrap if more was
  // written than promised.
  const std::uint64_t written = bodyAllowedForStatus(status_) ? body_.size() : 0;
  if (written > length) {
    aborted_ = true;
    return;
  }
  sendInPieces(std::make_unique<detail_response::ExactPieces>(std::move(rest), length - written));
  // The length is kept only with a stored rest; a rest made at once is already in body_.
  if (pieces_) pieces_length_ = length;
}

void ResponseWriter::setCookie(const Cookie& c) {
  std::string v = serializeCookie(c);
  if (!v.empty()) headers_.add("Set-Cookie", v);
}

// Clearing wrote_header_ lets the next answer set its own status and headers. pieces_allowed_
// stays, as it belongs to the writer and not to the answer being dropped.
void ResponseWriter::reset() {
  headers_.clear();
  sent_headers_.clear();
  status_ = 200;
  wrote_header_ = false;
  body_.clear();
  pieces_.reset();
  pieces_length_.reset();
  aborted_ = false;
}

void error(ResponseWriter& w, std::string_view message, int status) {
  // A length set for the intended body would not fit the message. The header changes must precede
  // writeHeader, which takes the copy; if a status was already written, it and its headers stand,
  // so replacing an answer needs reset() first.
  w.headers().del("Content-Length");
  w.headers().set("Content-Type", "text/plain; charset=utf-8");
  w.headers().set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body(message);
  body.push_back('\n');
  w.write(body);
}

void notFound(ResponseWriter& w) { error(w, "404 page not found", 404); }

}  // namespace vd::http
