#pragma once

// The bytes a cookie's name and value may hold (a name is a token; a value
// is visible ASCII without DQUOTE, ";" and "\"), shared by the reader of
// request cookies and the writer of answer cookies.

namespace vd::http {

inline bool isCookieNameByte(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
    case '{':
    case '}': return false;
    default: return true;
  }
}

inline bool isCookieValueByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

}  // namespace vd::http
