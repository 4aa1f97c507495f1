/*
 * Guesses a body's media type from its leading bytes. detectContentType cuts the body to a prefix,
 * finds its first non-whitespace byte, then walks kSigs from top to bottom, and each entry's kind
 * picks the matcher to run. The first match decides, so table order is part of the behaviour.
 * Nothing here is mutable, and the returned view refers to a string literal, so it outlives the
 * body.
 */
#include <array>
#include <string_view>

#include "platform/http/response.hpp"

// Content sniffing after the WHATWG MIME Sniffing Standard: the signatures are
// tried in order over at most the first 512 bytes of the body.

namespace vd::http {

namespace detail_sniff {

constexpr std::size_t kSniffLen = 512;

bool isWhitespace(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }

// Bytes that mark data as binary (not text).
bool isBinaryDataByte(unsigned char b) {
  // The gaps are deliberate: 0x09, 0x0a, 0x0c and 0x0d are whitespace, and 0x1b (escape) passes as
  // text. Bytes from 0x7f up pass too, so UTF-8 text is not taken for binary.
  return b <= 0x08 || b == 0x0b || (b >= 0x0e && b <= 0x1a) || (b >= 0x1c && b <= 0x1f);
}

bool isTagTerminating(unsigned char b) { return b == ' ' || b == '>'; }

// One table row. An Html pattern must have its letters in upper case, because only those positions
// ignore case.
struct Sig {
  enum Kind { Exact, Masked, Html, Mp4, Text } kind;
  std::string_view pattern;
  // Read for Masked only, and must be at least as long as pattern. Where a mask bit is 0 the
  // pattern bit must be 0 too, or the row can never match.
  std::string_view mask;
  // Consulted for Masked rows only; Html and Text rows always look at the trimmed body.
  bool skip_ws;
  std::string_view content_type;
};

using namespace std::string_view_literals;

constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kHtml = "text/html; charset=utf-8";

// The Text row must stay last, since it would claim a body such as "%PDF-1.7" before its own row
// was tried. Patterns holding a zero byte need the sv suffix: without it the view ends at the
// first zero, and the font/ttf pattern would become empty and match every body. Some literals are
// split because a hex escape would otherwise swallow a following A.
constexpr Sig kSigs[] = {
    {Sig::Html, "<!DOCTYPE HTML", {}, true, kHtml},
    {Sig::Html, "<HTML", {}, true, kHtml},
    {Sig::Html, "<HEAD", {}, true, kHtml},
    {Sig::Html, "<SCRIPT", {}, true, kHtml},
    {Sig::Html, "<IFRAME", {}, true, kHtml},
    {Sig::Html, "<H1", {}, true, kHtml},
    {Sig::Html, "<DIV", {}, true, kHtml},
    {Sig::Html, "<FONT", {}, true, kHtml},
    {Sig::Html, "<TABLE", {}, true, kHtml},
    {Sig::Html, "<A", {}, true, kHtml},
    {Sig::Html, "<STYLE", {}, true, kHtml},
    {Sig::Html, "<TITLE", {}, true, kHtml},
    {Sig::Html, "<B", {}, true, kHtml},
    {Sig::Html, "<BODY", {}, true, kHtml},
    {Sig::Html, "<BR", {}, true, kHtml},
    {Sig::Html, "<P", {}, true, kHtml},
    {Sig::Html, "<!--", {}, true, kHtml},
    {Sig::Masked, "<?xml", "\xFF\xFF\xFF\xFF\xFF", true, "text/xml; charset=utf-8"},
    {Sig::Exact, "%PDF-", {}, false, "application/pdf"},
    {Sig::Exact, "%!PS-Adobe-", {}, false, "application/postscript"},
    // UTF byte order marks.
    {Sig::Masked, "\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
    {Sig::Masked, "\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"},
    {Sig::Masked, "\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, kText},
    // Images.
    {Sig::Exact, "\x00\x00\x01\x00"sv, {}, false, "image/x-icon"},
    {Sig::Exact, "\x00\x00\x02\x00"sv, {}, false, "image/x-icon"},
    {Sig::Exact, "BM", {}, false, "image/bmp"},
    {Sig::Exact, "GIF87a", {}, false, "image/gif"},
    {Sig::Exact, "GIF89a", {}, false, "image/gif"},
    {Sig::Masked, "RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false,
     "image/webp"},
    {Sig::Exact, "\x89PNG\x0D\x0A\x1A\x0A", {}, false, "image/png"},
    {Sig::Exact, "\xFF\xD8\xFF", {}, false, "image/jpeg"},
    // Audio and video.
    {Sig::Masked,
     "FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/aiff"},
    {Sig::Masked, "ID3", "\xFF\xFF\xFF", false, "audio/mpeg"},
    {Sig::Masked, "OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, false, "application/ogg"},
    {Sig::Masked, "MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "audio/midi"},
    {Sig::Masked,
     "RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "video/avi"},
    {Sig::Masked, "RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/wave"},
    {Sig::Mp4, {}, {}, false, "video/mp4"},
    {Sig::Exact, "\x1A\x45\xDF\xA3", {}, false, "video/webm"},
    // Fonts.
    {Sig::Masked,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     false, "application/vnd.ms-fontobject"},
    {Sig::Exact, "\x00\x01\x00\x00"sv, {}, false, "font/ttf"},
    {Sig::Exact, "OTTO", {}, false, "font/otf"},
    {Sig::Exact, "ttcf", {}, false, "font/collection"},
    {Sig::Exact, "wOFF", {}, false, "font/woff"},
    {Sig::Exact, "wOF2", {}, false, "font/woff2"},
    // Archives.
    {Sig::Exact, "\x1F\x8B\x08", {}, false, "application/x-gzip"},
    {Sig::Exact, "PK\x03\x04", {}, false, "application/zip"},
    {Sig::Exact, "Rar!\x1A\x07\x00"sv, {}, false, "application/x-rar-compressed"},
    {Sig::Exact, "Rar!\x1A\x07\x01\x00"sv, {}, false, "application/x-rar-compressed"},
    {Sig::Exact, "\x00\x61\x73\x6D"sv, {}, false, "application/wasm"},
    {Sig::Text, {}, {}, false, kText},
};

bool matchHtml(std::string_view data, std::string_view pat) {
  // The extra byte is the terminator read after the loop.
  if (data.size() < pat.size() + 1) return false;
  for (std::size_t i = 0; i < pat.size(); ++i) {
    auto b = static_cast<unsigned char>(pat[i]);
    auto d = static_cast<unsigned char>(data[i]);
    // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). It is done for letters only, as it would
    // also change '<' (0x3c) into 0x1c.
    if (b >= 'A' && b <= 'Z') d &= 0xDF;
    if (b != d) return false;
  }
  // Stops a short tag from claiming a longer name: "<BR>" fails the "<B" row at 'R' and matches
  // the "<BR" row later.
  return isTagTerminating(static_cast<unsigned char>(data[pat.size()]));
}

bool matchMasked(std::string_view data, std::string_view pat, std::string_view mask) {
  // Positions with a zero mask still count towards the length, so a two-byte UTF-16 mark needs two
  // more bytes after it.
  if (data.size() < pat.size()) return false;
  for (std::size_t i = 0; i < pat.size(); ++i) {
    auto d = static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i]);
    if (d != static_cast<unsigned char>(pat[i])) return false;
  }
  return true;
}

bool matchMp4(std::string_view data) {
  // Room for the box size, the "ftyp" tag and one four-byte brand.
  if (data.size() < 12) return false;
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])); };
  // Big-endian size: 00 00 00 18 gives 24.
  std::uint32_t box = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
  // The whole box must lie within the prefix, so a size of 516 is refused. With both checks
  // passed, every four-byte step below stays inside data.
  if (data.size() < box || box % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // A box of 24 tests the brands at 8, 16 and 20; a size of 8 or less tests none.
  for (std::size_t st = 8; st < box; st += 4) {
    if (st == 12) continue;  // minor version
    // Three bytes are compared, so "mp41" and "mp42" both match.
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace detail_sniff

std::string_view detectContentType(std::string_view data) {
  using namespace detail_sniff;  // NOLINT: function scope only
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  std::size_t first_non_ws = 0;
  while (first_non_ws < data.size() && isWhitespace(static_cast<unsigned char>(data[first_non_ws]))) ++first_non_ws;
  std::string_view trimmed = data.substr(first_non_ws);
  for (const Sig& sig : kSigs) {
    switch (sig.kind) {
      case Sig::Exact:
        // substr shortens itself on a small body, so the comparison just fails.
        if (data.substr(0, sig.pattern.size()) == sig.pattern) return sig.content_type;
        break;
      case Sig::Masked:
        if (matchMasked(sig.skip_ws ? trimmed : data, sig.pattern, sig.mask)) return sig.content_type;
        break;
      case Sig::Html:
        if (matchHtml(trimmed, sig.pattern)) return sig.content_type;
        break;
      case Sig::Mp4:
        if (matchMp4(data)) return sig.content_type;
        break;
      case Sig::Text: {
        bool binary = false;
        // Skipped whitespace is never binary, so trimmed is enough. An empty or all-whitespace
        // body has nothing to test and counts as text.
        for (char c : trimmed) binary = binary || isBinaryDataByte(static_cast<unsigned char>(c));
        if (!binary) return sig.content_type;
        break;
      }
    }
  }
  // Reached when no signature matched and the prefix holds a binary byte.
  return "application/octet-stream";
}

}  // namespace vd::http
