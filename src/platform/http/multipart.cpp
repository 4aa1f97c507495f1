/*
 * Turns a form body held in memory into named values and files. The boundary comes from the
 * request's Content-Type, and the body is then walked from delimiter to delimiter, reading a
 * part's header lines, cutting out its content and filing it by its Content-Disposition. One
 * parser reads both of those headers, since they share the shape of a type followed by parameters.
 * Parsing works on views into the body, and what the form keeps is copied, so the form does not
 * depend on the request afterwards.
 */
#include "platform/http/multipart.hpp"

#include <cctype>

#include "platform/http/headers.hpp"

namespace vd::http {

namespace detail_multipart {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  // Rules out control characters, the blank, DEL and bytes above ASCII; through the unsigned cast,
  // bytes from 0x80 up compare as large numbers rather than negative ones.
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// A media type with its parameters: "form-data; name=\"a\"; filename=b".
// Parameter names are lower-cased; values are unquoted.
struct MediaType {
  std::string type;
  std::vector<std::pair<std::string, std::string>> params;

  // The name must be given in lower case, as the comparison is exact and parsing lower-cased the
  // stored names. The view points into params and lives no longer than this object.
  std::optional<std::string_view> param(std::string_view name) const {
    for (const auto& [k, v] : params) {
      if (k == name) return std::string_view(v);
    }
    return std::nullopt;
  }
};

// Takes the type up to the first ';', then one parameter per round of the loop. A malformed
// parameter fails the whole text instead of being dropped, but a trailing ';' is accepted because
// the loop ends on an empty rest.
std::optional<MediaType> parseMediaType(std::string_view text) {
  MediaType out;
  std::size_t semi = text.find(';');
  std::string_view type = trim(text.substr(0, semi));
  if (type.empty()) return std::nullopt;
  for (char c : type) out.type += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
  while (true) {
    rest = trim(rest);
    if (rest.empty()) break;
    std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view raw_name = trim(rest.substr(0, eq));
    if (raw_name.empty()) return std::nullopt;
    std::string name;
    for (char c : raw_name) {
      if (!isTokenChar(c)) return std::nullopt;
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    rest = trim(rest.substr(eq + 1));
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      bool closed = false;
      // Walks the quoted value byte by byte, so a ';' or '=' inside quotes is plain text and a
      // backslash takes the next byte literally: "a\"b;c" gives a"b;c. On closing, i stands just
      // past the quote, ready for remove_prefix.
      for (; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '\\' && i + 1 < rest.size()) {
          value += rest[++i];
        } else if (c == '"') {
          closed = true;
          ++i;
          break;
        } else {
          value += c;
        }
      }
      if (!closed) return std::nullopt;
      rest.remove_prefix(i);
    } else {
      // An unquoted value ends at the first byte that is no token character. In filename=a b the
      // value is "a", and the "b" left over is refused below because it is not a ';'.
      std::size_t i = 0;
      while (i < rest.size() && isTokenChar(rest[i])) value += rest[i++];
      rest.remove_prefix(i);
    }
    rest = trim(rest);
    if (!rest.empty()) {
      if (rest.front() != ';') return std::nullopt;
      rest.remove_prefix(1);
    }
    for (const auto& p : out.params) {
      if (p.first == name) return std::nullopt;  // a parameter given twice
    }
    out.params.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

}  // namespace detail_multipart

std::optional<std::string_view> MultipartForm::value(std::string_view name) const {
  for (const auto& [k, v] : values) {
    if (k == name) return std::string_view(v);
  }
  return std::nullopt;
}

// The pointer goes into files, so it holds until that vector changes or the form is destroyed.
// Field names are compared with case.
const FormFile* MultipartForm::file(std::string_view name) const {
  for (const auto& [k, f] : files) {
    if (k == name) return &f;
  }
  return nullptr;
}

std::optional<std::string> multipartBoundary(std::string_view content_type) {
  auto mt = detail_multipart::parseMediaType(content_type);
  if (!mt || mt->type != "multipart/form-data") return std::nullopt;
  auto b = mt->param("boundary");
  // RFC 2046: 1 to 70 characters, not ending in a blank.
  if (!b || b->empty() || b->size() > 70 || b->back() == ' ') return std::nullopt;
  // Copied because the view points into mt, which ends with this function.
  return std::string(*b);
}

std::expected<MultipartForm, std::string> parseMultipartForm(const Request& r, const MultipartLimits& limits) {
  using detail_multipart::trim;
  auto boundary = multipartBoundary(r.header("Content-Type"));
  if (!boundary) return std::unexpected("request Content-Type isn't multipart/form-data");

  const std::string_view body = r.body();
  const std::string delimiter = "--" + *boundary;
  // The line break before a delimiter belongs to the delimiter, not to the content: with boundary
  // X, "hi\r\n--X" yields the content "hi".
  const std::string next_delimiter = "\r\n" + delimiter;

  // The first delimiter opens the body or follows a preamble line.
  std::size_t pos;
  if (body.substr(0, delimiter.size()) == delimiter) {
    pos = delimiter.size();
  } else {
    std::size_t at = body.find(next_delimiter);
    if (at == std::string_view::npos) return std::unexpected("multipart: no boundary found");
    pos = at + next_delimiter.size();
  }

  MultipartForm form;
  std::size_t value_bytes = 0;
  std::size_t parts = 0;
  while (true) {
    // After a delimiter: "--" closes the body, else padding and CR LF.
    if (body.substr(pos, 2) == "--") return form;
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    // pos is at most the body's size here, so substr gives an empty view at the end of the body,
    // and a body cut off after a delimiter ends in this error.
    if (body.substr(pos, 2) != "\r\n") return std::unexpected("multipart: malformed boundary line");
    pos += 2;
    // Counted before the part is looked at, so parts skipped below use up the limit too.
    if (++parts > limits.max_parts) return std::unexpected("multipart: too many parts");

    // Header lines up to an empty line.
    Headers headers;
    while (true) {
      std::size_t eol = body.find("\r\n", pos);
      if (eol == std::string_view::npos) return std::unexpected("multipart: unterminated part header");
      std::string_view line = body.substr(pos, eol - pos);
      pos = eol + 2;
      if (line.empty()) break;
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) return std::unexpected("multipart: malformed part header");
      headers.add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }

    std::size_t end = body.find(next_delimiter, pos);
    if (end == std::string_view::npos) return std::unexpected("multipart: unexpected end of body");
    std::string_view content = body.substr(pos, end - pos);
    // Moved past the delimiter before the part is judged, so that the continue statements below go
    // on with the next part.
    pos = end + next_delimiter.size();

    auto disposition = detail_multipart::parseMediaType(headers.get("Content-Disposition"));
    if (!disposition || disposition->type != "form-data") continue;
    auto name = disposition->param("name");
    if (!name || name->empty()) continue;
    auto filename = disposition->param("filename");
    // An empty filename makes the part a value, so it then counts towards the values' shared limit
    // instead of the limit for one file.
    if (filename && !filename->empty()) {
      if (content.size() > limits.max_file_bytes) return std::unexpected("multipart: file too large");
      form.files.emplace_back(
          std::string(*name),
          FormFile{std::string(*filename), std::string(headers.get("Content-Type")), std::string(content)});
    } else {
      value_bytes += content.size();
      if (value_bytes > limits.max_value_bytes) return std::unexpected("multipart: message too large");
      form.values.emplace_back(std::string(*name), std::string(content));
    }
  }
}

}  // namespace vd::http
