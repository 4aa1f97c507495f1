/*
 * Checks the building blocks of HTTP messages without a server: content sniffing, cookies, request
 * targets, header lists, the response writer and dates. Values go straight into the functions or
 * into a Request or ResponseWriter, and the tests read back what was parsed or recorded. Several
 * tests fix how bad input is treated, and that differs by place: a broken path refuses the whole
 * request, while a broken query pair or cookie is only left out.
 */
#include <gtest/gtest.h>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace unit_platform_http {

using namespace vd;
using namespace vd::http;

namespace {

using namespace std::string_literals;

TEST(Sniff, DetectsTheStandardSignatures) {
  // Literals holding a nul need the s suffix, or the string would end at the first nul. The video
  // signature is split after \x18 because the "f" that follows is a hex digit and would be read as
  // part of the escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "text/plain; charset=utf-8"},
      {"{\"a\":1}\n", "text/plain; charset=utf-8"},
      {"[1,2]", "text/plain; charset=utf-8"},
      {"plain text, ünicode", "text/plain; charset=utf-8"},
      {"<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"  \n<HtMl><body>", "text/html; charset=utf-8"},
      {"<p>para", "text/html; charset=utf-8"},
      {"<pre>x", "text/plain; charset=utf-8"},  // "<P" must be followed by a blank or ">"
      {"<!-- comment -->", "text/html; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7\n", "application/pdf"},
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
      {"GIF89a\x01\0"s, "image/gif"},
      {"GIF87a", "image/gif"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"RIFF\0\0\0\0WEBPVP8 "s, "image/webp"},
      {"PK\x03\x04\x14\0"s, "application/zip"},
      {"\x1f\x8b\x08\0"s, "application/x-gzip"},
      {"wOF2\0\1"s, "font/woff2"},
      {"\0\0\0\x18"
       "ftypmp42\0\0\0\0mp42isom"s,
       "video/mp4"},
      {"\xef\xbb\xbfhello", "text/plain; charset=utf-8"},
      {"\xfe\xff\0h"s, "text/plain; charset=utf-16be"},
      {"\x01\x02\x03 binary", "application/octet-stream"},
      {"text\0with nul"s, "application/octet-stream"},
  };
  for (const auto& [data, want] : cases) EXPECT_EQ(detectContentType(data), want) << data;
}

// The control byte sits at index 512, the first one not looked at. One position earlier it would
// make the content binary.
TEST(Sniff, LooksOnlyAtTheFirst512Bytes) {
  std::string data(512, 'a');
  data += '\x01';
  EXPECT_EQ(detectContentType(data), "text/plain; charset=utf-8");
}

TEST(Cookies, SerialiseInAttributeOrder) {
  struct Case {
    Cookie cookie;
    std::string want;
  };
  // A zero age leaves Max-Age out, a negative one writes Max-Age=0 and 60 is written as it is. A
  // value with a blank is quoted, while semicolons and quotes are dropped, so b;c"d becomes bcd.
  // An invalid name yields an empty string. At the size limit, "a=" plus 4094 bytes is exactly
  // 4096 and passes; one more byte is refused.
  const std::vector<Case> cases = {
      {{"VDAUTH", "abc-123", "/", "", 1700000000, 0, true, true},
       "VDAUTH=abc-123; Path=/; Expires=Tue, 14 Nov 2023 22:13:20 GMT; HttpOnly; Secure"},
      {{"VDCSRF", "0f0f", "/", "", 1700000000, 0, false, true},
       "VDCSRF=0f0f; Path=/; Expires=Tue, 14 Nov 2023 22:13:20 GMT; Secure"},
      // Deleting: empty value at the epoch, HttpOnly, no Secure.
      {{"VDAUTH", "", "/", "", 0, 0, true, false}, "VDAUTH=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly"},
      {{"a", "x y", "", "", std::nullopt, 0, false, false}, "a=\"x y\""},
      {{"a", "b;c\"d", "", "", std::nullopt, -1, false, false}, "a=bcd; Max-Age=0"},
      {{"a", "1", "", "example.com", std::nullopt, 60, false, false}, "a=1; Domain=example.com; Max-Age=60"},
      {{"bad name", "1", "/", "", std::nullopt, 0, false, false}, ""},
      // Browsers drop a cookie over 4096 bytes; so does the server, rather than send a reflected giant.
      {{"a", std::string(4094, 'v'), "", "", std::nullopt, 0, false, false}, "a=" + std::string(4094, 'v')},
      {{"a", std::string(4095, 'v'), "", "", std::nullopt, 0, false, false}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(serializeCookie(c.cookie), c.want);
}

// Both calls append a header of their own. The cookie with the invalid name serialises to nothing
// and must not leave an empty Set-Cookie behind.
TEST(Cookies, ResponseAddsOneHeaderPerCookie) {
  ResponseWriter w;
  w.setCookie({"A", "1", "/"});
  w.addCookie({"B", "2", "/"});
  w.setCookie({"bad name", "3"});
  auto values = w.sentHeaders().values("set-cookie");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], "A=1; Path=/");
  EXPECT_EQ(values[1], "B=2; Path=/");
}

TEST(Request, CookieLookupFirstOfANameWins) {
  auto r = Request::make("GET", "/");
  ASSERT_TRUE(r);
  // Uses add, not set, so that both Cookie headers stay and the lookup has to search across them.
  r->headers().add("Cookie", "other=1; VDAUTH=first; VDAUTH=second");
  r->headers().add("Cookie", "VDCSRF=\"quoted\"; broken; bad=a\\b");
  EXPECT_EQ(r->cookie("VDAUTH"), "first");
  EXPECT_EQ(r->cookie("VDCSRF"), "quoted");
  EXPECT_EQ(r->cookie("other"), "1");
  // A backslash is not allowed in a cookie value, so this pair is skipped, as is "broken", which
  // has no "=". The pairs around them remain readable.
  EXPECT_EQ(r->cookie("bad"), std::nullopt);
  EXPECT_EQ(r->cookie("missing"), std::nullopt);
}

// A plus sign stays a plus in the path but means a blank in the query, so "a+b%21" reads as "a
// b!". Pairs with a bad escape or a semicolon are dropped from the lookups, yet the raw query
// keeps them unchanged.
TEST(Request, TargetSplitsIntoDecodedPathAndQuery) {
  auto r = Request::make("GET", "/a%20b/c+d?x=1&x=2&y=a+b%21&empty=&flag&bad=%zz&semi=1;2");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path(), "/a b/c+d");
  EXPECT_EQ(r->rawPath(), "/a%20b/c+d");
  EXPECT_EQ(r->rawQuery(), "x=1&x=2&y=a+b%21&empty=&flag&bad=%zz&semi=1;2");
  EXPECT_EQ(r->query("x"), "1");
  EXPECT_EQ(r->queryValues("x").size(), 2u);
  EXPECT_EQ(r->query("y"), "a b!");
  EXPECT_TRUE(r->hasQuery("empty"));
  EXPECT_TRUE(r->hasQuery("flag"));
  EXPECT_FALSE(r->hasQuery("bad"));
  EXPECT_FALSE(r->hasQuery("semi"));
  EXPECT_FALSE(r->hasQuery("missing"));

  // An absolute target supplies the host, port included, without any Host header.
  auto absolute = Request::make("GET", "http://example.com:8080/p?q=1");
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->path(), "/p");
  EXPECT_EQ(absolute->host(), "example.com:8080");

  // One escape is cut off and the other is not hexadecimal; in the path either one makes the
  // request fail.
  EXPECT_FALSE(Request::make("GET", "/bad%2"));
  EXPECT_FALSE(Request::make("GET", "/bad%g0"));
}

TEST(Headers, CaseInsensitiveOrderedAndRepeated) {
  Headers h;
  h.add("X-A", "1");
  h.add("Set-Cookie", "a=1");
  h.add("set-cookie", "b=2");
  // Replaces the value but keeps the entry's place and first spelling, which is why the first name
  // below is still "X-A".
  h.set("x-a", "2");
  EXPECT_EQ(h.get("X-a"), "2");
  ASSERT_EQ(h.values("SET-COOKIE").size(), 2u);
  EXPECT_EQ(h.begin()->first, "X-A");
  // Setting a repeated header collapses both entries into one.
  h.set("Set-Cookie", "c=3");
  EXPECT_EQ(h.values("Set-Cookie").size(), 1u);
  h.del("SET-COOKIE");
  EXPECT_FALSE(h.has("set-cookie"));
  EXPECT_EQ(h.size(), 1u);
}

// The first write sends status 200 and fixes the headers as they stand. A header set afterwards is
// not sent, and the later 500 is ignored.
TEST(ResponseWriter, HeadersFreezeAtTheStatusAndBodyImpliesOk) {
  ResponseWriter w;
  w.headers().set("X-Before", "1");
  w.write("hello");
  w.headers().set("X-After", "1");
  w.writeHeader(500);
  EXPECT_EQ(w.status(), 200);
  EXPECT_TRUE(w.sentHeaders().has("X-Before"));
  EXPECT_FALSE(w.sentHeaders().has("X-After"));

  // A 304 has no body, so what the handler writes is discarded.
  ResponseWriter not_modified;
  not_modified.writeHeader(304);
  not_modified.write("dropped");
  EXPECT_EQ(not_modified.body(), "");
}

// All three forms give the same second. The two-digit year 94 is read as 1994, and the third form
// pads a one-digit day with a blank. A zone other than GMT is refused.
TEST(HttpDate, FormatsAndParsesTheThreeForms) {
  EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 UTC"), std::nullopt);
  EXPECT_EQ(parseHttpDate("yesterday"), std::nullopt);
}

}  // namespace

}  // namespace unit_platform_http
