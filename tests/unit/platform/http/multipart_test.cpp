/*
 * Checks how upload forms are read: finding the boundary in the Content-Type, splitting the body
 * into values and files, and refusing forms that are malformed or too large. A small helper builds
 * each request in memory, and the parser's result is examined directly. The bodies are spelled out
 * byte for byte, since line breaks, delimiters and sizes are what is being tested.
 */
#include "platform/http/multipart.hpp"

#include <gtest/gtest.h>

#include <string>

namespace unit_platform_http {

namespace multipart_test {

// The target is fixed and valid, so the result of make is used unchecked. The explicit move takes
// the request out of its local holder instead of copying it.
vd::http::Request formRequest(std::string content_type, std::string body) {
  auto r = vd::http::Request::make("POST", "/upload");
  r->headers().set("Content-Type", content_type);
  r->body() = std::move(body);
  return std::move(*r);
}

// The bodies below use "--XyZ" as their delimiter and must change together with this.
const std::string kType = "multipart/form-data; boundary=XyZ";

}  // namespace multipart_test

using multipart_test::formRequest;
using multipart_test::kType;

// Names are matched without regard to case, but the boundary keeps its own. Quotes allow blanks
// and semicolons inside it. An empty one, an unclosed quote or 71 characters, one over the
// standard's limit of 70, is refused.
TEST(Multipart, BoundaryFromContentType) {
  struct Case {
    std::string content_type;
    std::string boundary;  // "" when refused
  } cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data; BOUNDARY=\"a b;c\"", "a b;c"},
      {"multipart/form-data;boundary=----WebKitFormBoundary7MA4YWxk", "----WebKitFormBoundary7MA4YWxk"},
      {"multipart/mixed; boundary=abc", ""},
      {"application/x-www-form-urlencoded", ""},
      {"multipart/form-data", ""},
      {"multipart/form-data; boundary=", ""},
      {"multipart/form-data; boundary=\"abc", ""},
      {"multipart/form-data; boundary=" + std::string(71, 'a'), ""},
  };
  for (const auto& c : cases) {
    auto b = vd::http::multipartBoundary(c.content_type);
    EXPECT_EQ(b.value_or(""), c.boundary) << c.content_type;
  }
}

TEST(Multipart, ValuesAndFilesKeepTheirBytes) {
  // The explicit length of 15 keeps the nul and what follows. The data ends in a line break and
  // "--Xy", one letter short of the delimiter, so a parser that stops at a partial match would cut
  // the file.
  const std::string binary("\x89PNG\r\n\x1a\n\0\r\n--Xy", 15);
  std::string body =
      "preamble\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"id\"\r\n"
      "\r\n"
      "abc123\r\n"
      "--XyZ  \r\n"
      "content-disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".png\"\r\n"
      "Content-Type: image/png\r\n"
      "\r\n" +
      binary +
      "\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; filename=\"nameless.txt\"\r\n"
      "\r\n"
      "skipped\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"empty\"; filename=\"\"\r\n"
      "\r\n"
      "\r\n"
      "--XyZ--\r\n"
      "epilogue";
  // The form also holds text before the first and after the last delimiter, blanks behind a
  // delimiter and a lower-case header name, none of which may disturb the parts.
  auto form = vd::http::parseMultipartForm(formRequest(kType, body));
  ASSERT_TRUE(form) << form.error();
  // The fallback "?" tells a missing value from one that is present but empty, as "empty" is.
  EXPECT_EQ(form->value("id").value_or("?"), "abc123");
  EXPECT_EQ(form->value("empty").value_or("?"), "");
  EXPECT_FALSE(form->value("file"));
  const vd::http::FormFile* f = form->file("file");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->filename, "a \"b\".png");
  EXPECT_EQ(f->content_type, "image/png");
  EXPECT_EQ(f->data, binary);
  EXPECT_EQ(form->files.size(), 1u);
  // The part without a name is dropped, and the one with an empty filename counts as a value, not
  // a file.
  EXPECT_EQ(form->values.size(), 2u);
}

TEST(Multipart, MalformedOrOversizedFormsAreRefused) {
  // The opening of a file part; each case appends its own content and ending.
  const std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f\"\r\n\r\n";
  vd::http::MultipartLimits small;
  // Small enough for short bodies to exceed: a file of 5 bytes is refused. The value limit applies
  // to the sum, since "123" and "45" each fit but make 5 together. The case without a closing
  // delimiter holds just 4 bytes, so the size is not what refuses it.
  small.max_file_bytes = 4;
  small.max_value_bytes = 4;
  struct Case {
    std::string name, content_type, body;
  } cases[] = {
      {"not multipart", "application/json", "{}"},
      {"no boundary line", kType, "hello"},
      {"no closing delimiter", kType, part + "data"},
      {"header without colon", kType, "--XyZ\r\nbroken\r\n\r\nx\r\n--XyZ--"},
      {"text after the delimiter", kType, "--XyZ junk\r\n\r\nx\r\n--XyZ--"},
      {"file over the limit", kType, part + "12345\r\n--XyZ--"},
      {"values over the limit", kType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n123\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n45\r\n--XyZ--"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(vd::http::parseMultipartForm(formRequest(c.content_type, c.body), small)) << c.name;
  }
  // The same limits admit a file and values of exactly the limit.
  EXPECT_TRUE(vd::http::parseMultipartForm(formRequest(kType, part + "1234\r\n--XyZ--"), small));
}

}  // namespace unit_platform_http
