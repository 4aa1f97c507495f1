/*
 * Builds the text of an HTML mail and judges addresses and host names, without any network access.
 * A message starts with the encoded subject, then the MIME lines, then the body, which goes out
 * unchanged unless one of its lines is too long for SMTP. Line ends are bare LF here, so the text
 * needs a pass to CR LF before it is sent. The checks look only at the text given and keep no
 * state.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "shared/vdmail/vdmail.hpp"

namespace vd::vdmail {

namespace detail_message {

constexpr std::size_t kMaxLine = 998;  // octets per line, without CR LF (RFC 5322)

// Three input bytes become four characters, and a shorter last group is padded: "Man" gives
// "TWFu", "Ma" gives "TWE=", "M" gives "TQ==".
std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                 static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (std::size_t rest = in.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// CR and LF both restart the count, so 998 octets in a row still pass and the 999th makes the
// result true.
bool hasLongLine(std::string_view text) {
  std::size_t run = 0;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      run = 0;
    } else if (++run > kMaxLine) {
      return true;
    }
  }
  return false;
}

// Quoted-printable (RFC 2045): lines of at most 76 characters, the input's
// line breaks kept as hard breaks.
std::string quotedPrintable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t column = 0;
  auto put = [&](std::string_view piece) {
    // The limit is 75 because a soft break adds "=" as the 76th character. Pieces are never split:
    // at column 73 a three-character escape would reach 76, so it moves to the next line.
    if (column + piece.size() > 75) {
      out += "=\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The CR of a CR LF pair is dropped and its LF makes the hard break; a CR on its own is
    // encoded as "=0D".
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n') {
      out += '\n';
      column = 0;
      continue;
    }
    auto u = static_cast<unsigned char>(c);
    // A blank at the end of a line must be encoded, as mail transport may strip it: "a " ends as
    // "a=20".
    bool at_line_end = i + 1 == text.size() || text[i + 1] == '\n' || text[i + 1] == '\r';
    bool plain = (u >= 33 && u <= 126 && c != '=') || ((c == ' ' || c == '\t') && !at_line_end);
    if (plain) {
      put(std::string_view(&c, 1));
    } else {
      char enc[3] = {'=', kHex[u >> 4], kHex[u & 15]};
      put(std::string_view(enc, 3));
    }
  }
  return out;
}

}  // namespace detail_message

std::string EncodeHeaderText(std::string_view text) {
  // Control characters count as not plain, so a line break in the text ends up inside an encoded
  // word and cannot start a header line of its own. Long ASCII text is encoded too, since only the
  // encoded form is folded.
  bool plain = text.size() <= 900 && std::all_of(text.begin(), text.end(), [](char c) {
                 return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7e;
               });
  if (plain) return std::string(text);
  // Words of at most 45 input bytes (75 characters encoded), cut only between
  // UTF-8 characters, one per folded line.
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = std::min(pos + 45, text.size());
    while (end > pos + 1 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // The blank after the line break marks the next line as a continuation of the same header.
    if (!out.empty()) out += "\n ";
    out += "=?UTF-8?B?" + detail_message::base64(text.substr(pos, end - pos)) + "?=";
    pos = end;
  }
  return out;
}

std::string BuildHtmlMessage(std::string_view subject, std::string_view html) {
  const bool long_lines = detail_message::hasLongLine(html);
  std::string out;
  out += "Subject: " + EncodeHeaderText(subject) + "\n";
  out += "MIME-version: 1.0;\n";
  out += "Content-Type: text/html; charset=\"UTF-8\";\n";
  // Lines longer than SMTP allows go out quoted-printable instead of broken.
  out += long_lines ? "Content-Transfer-Encoding: quoted-printable\n" : "Content-Transfer-Encoding: 8bit\n";
  // The first line break ends the header block; the other two are empty lines at the top of the
  // body.
  out += "\n\n\n";
  out += long_lines ? detail_message::quotedPrintable(html) : std::string(html);
  return out;
}

bool IsValidAddress(std::string_view address) {
  if (address.empty() || address.size() > 254) return false;
  for (char c : address) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
    if (std::string_view("<>()[],;:\\\"").find(c) != std::string_view::npos) return false;
  }
  std::size_t at = address.rfind('@');
  // The first and the last '@' must be the same one, with text on both sides: "a@b" passes,
  // "a@b@c" and "@b" do not.
  return at != std::string_view::npos && at > 0 && at + 1 < address.size() && address.find('@') == at;
}

bool IsLoopbackHost(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string h(host);
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (h == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace vd::vdmail
