/*
 * Serves a temporary folder through the static file handlers and checks status, headers and body
 * of each answer. Most tests share a fixture that writes the files, pins two modification times,
 * mounts the folder behind a router and starts a real server, so requests travel over HTTP. The
 * ServeFile and ServeContent tests skip the server and hand a request and a ResponseWriter
 * straight to the function. Expected dates, lengths and ranges follow from the bytes and times set
 * here, so changing a fixture file means changing the numbers in the tests that read it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <tuple>

#include "platform/http/files.hpp"
#include "platform/http/router.hpp"
#include "test_server.hpp"

namespace unit_platform_http {

using namespace vd;
using namespace vd::http;

namespace {

constexpr std::int64_t kMtime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT

// Sets access and modification time alike, in whole seconds, since an HTTP date carries nothing
// finer. The result of utimes is not checked, so a failure shows up only later, as a wrong
// Last-Modified.
void setMtime(const std::filesystem::path& p) {
  struct timeval tv[2] = {{kMtime, 0}, {kMtime, 0}};
  ::utimes(p.c_str(), tv);
}

// The static files of a folder under "/static", as the application serves its front end.
class StaticFiles : public ::testing::Test {
 protected:
  // Builds the tree first, then the times, then the routes, and starts the server last, so the
  // first request already finds everything in place.
  StaticFiles() {
    dir.write("root/app.js", "console.log(1);\n");
    dir.write("root/style.css", "body{}");
    dir.write("root/notes", "just some text");
    // The length is given explicitly, and the control bytes make the content sniff as binary
    // rather than text.
    dir.write("root/blob.bin", std::string("\x01\x02\x03\x04", 4));
    dir.write("root/empty.txt", "");
    dir.write("root/sub/index.html", "<html>sub</html>");
    dir.write("root/list/b c.txt", "b");
    dir.write("root/list/a.txt", "a");
    dir.write("root/list/q?.txt", "q");
    dir.write("root/list/<x>.txt", "x");
    std::filesystem::create_directories(dir.path() / "root/list/folder");
    // Lies beside root, not in it, so that the escape attempts in MissingFilesAndEscapesAre404 aim
    // at a file that really exists.
    dir.write("secret.txt", "outside the root");
    // Must come after all writes: creating an entry in root/list moves that folder's own
    // modification time, which the listing test expects to be kMtime.
    for (auto name : {"root/app.js", "root/list"}) setMtime(dir.path() / name);
    root.handlePrefix("/static", stripPrefix("/static", fileServer((dir.path() / "root").string())));
    server.emplace(root.handler());
  }

  vd::testing::HttpResponse get(const std::string& target, const vd::testing::HeaderList& headers = {}) {
    return server->client().get(target, headers);
  }

  // Members are destroyed in reverse order, so the server goes first, then the router, and the
  // folder being served last. Keep this order when adding members.
  TempDir dir;
  Router root;
  std::optional<RunningServer> server;
};

// The file "notes" has no extension, so its type can only come from its content. The target
// "/static/sub/" is typed by the index.html that answers for the folder.
TEST_F(StaticFiles, ContentTypeByExtensionOrSniffed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/static/app.js", "text/javascript; charset=utf-8"}, {"/static/style.css", "text/css; charset=utf-8"},
      {"/static/sub/", "text/html; charset=utf-8"},         {"/static/notes", "text/plain; charset=utf-8"},
      {"/static/blob.bin", "application/octet-stream"},
  };
  for (const auto& [target, type] : cases) {
    auto r = get(target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.header("Content-Type"), type) << target;
  }
  auto js = get("/static/app.js");
  EXPECT_EQ(js.body, "console.log(1);\n");
  EXPECT_EQ(js.header("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(js.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(js.header("Content-Length"), "16");
  EXPECT_EQ(get("/static/empty.txt").body, "");
}

// A HEAD answer must describe what GET would send: "notes" still gets its sniffed type and its
// length of 14, although no content is sent.
TEST_F(StaticFiles, HeadSendsTypeAndLengthWithoutBody) {
  for (auto [target, type, length] : {std::tuple{"/static/app.js", "text/javascript; charset=utf-8", "16"},
                                      std::tuple{"/static/notes", "text/plain; charset=utf-8", "14"}}) {
    auto r = server->client().request("HEAD", target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.header("Content-Type"), type) << target;
    EXPECT_EQ(r.header("Content-Length"), length) << target;
    EXPECT_EQ(r.body, "") << target;
  }
}

// A redirect built from the request path cannot smuggle a header line.
TEST_F(StaticFiles, RedirectLocationCannotBreakTheHeaderBlock) {
  // The folder has to exist under its decoded name, real line break included. Otherwise the
  // request would end in a 404 and never reach the redirect that adds the trailing slash.
  std::filesystem::create_directories(dir.path() / "root/a\r\nSet-Cookie: x=1");
  auto r = get("/static/a%0D%0ASet-Cookie:%20x=1");
  EXPECT_EQ(r.status, 301);
  EXPECT_FALSE(r.hasHeader("Set-Cookie"));
}

TEST_F(StaticFiles, ConditionalRequests) {
  struct Case {
    std::string header, value;
    int status;
  };
  // The file's time is 22:13:20. An equal or later If-Modified-Since gives 304, one second earlier
  // gives 200, and an unreadable date is ignored. If-Unmodified-Since with a date before the
  // file's time fails with 412, and "*" matches any file that exists.
  const std::vector<Case> cases = {
      {"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT", 304},
      {"If-Modified-Since", "Wed, 15 Nov 2023 00:00:00 GMT", 304},
      {"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT", 200},
      {"If-Modified-Since", "not a date", 200},
      {"If-Unmodified-Since", "Mon, 13 Nov 2023 00:00:00 GMT", 412},
      {"If-None-Match", "*", 304},
  };
  for (const auto& c : cases) {
    auto r = get("/static/app.js", {{c.header, c.value}});
    EXPECT_EQ(r.status, c.status) << c.header << ": " << c.value;
    // A 304 tells the client to use its own copy, so neither a body nor a type describing one may
    // be sent.
    if (c.status == 304) {
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.hasHeader("Content-Type"));
    }
  }
}

// Positions are inclusive and count from 0, so the last valid one is 15. An end past the file is
// clamped: 10-100 becomes 10-15, and the suffix -100 becomes the whole file, still as 206. A start
// at 16 lies outside and gets 416 with the size in Content-Range, while a malformed range gets 416
// without that header.
TEST_F(StaticFiles, Ranges) {
  struct Case {
    std::string range;
    int status;
    std::string content_range, body;
  };
  // app.js holds "console.log(1);\n" (16 bytes).
  const std::vector<Case> cases = {
      {"bytes=0-6", 206, "bytes 0-6/16", "console"},
      {"bytes=8-", 206, "bytes 8-15/16", "log(1);\n"},
      {"bytes=-3", 206, "bytes 13-15/16", ");\n"},
      {"bytes=-100", 206, "bytes 0-15/16", "console.log(1);\n"},
      {"bytes=10-100", 206, "bytes 10-15/16", "g(1);\n"},
      {"bytes=16-20", 416, "bytes */16", "invalid range: failed to overlap\n"},
      {"bytes=5-2", 416, "", "invalid range\n"},
      {"items=0-1", 416, "", "invalid range\n"},
  };
  for (const auto& c : cases) {
    auto r = get("/static/app.js", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.header("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
  }
  // A range of an empty file cannot be satisfied.
  EXPECT_EQ(get("/static/empty.txt", {{"Range", "bytes=0-5"}}).status, 416);
  // If-Range with another date sends the whole file.
  auto stale = get("/static/app.js", {{"Range", "bytes=0-1"}, {"If-Range", "Mon, 13 Nov 2023 00:00:00 GMT"}});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body.size(), 16u);
}

// The boundary is taken from the answer itself, since the test cannot know it beforehand, and the
// expected body is then built around it.
TEST_F(StaticFiles, SeveralRangesMakeAMultipartAnswer) {
  auto r = get("/static/app.js", {{"Range", "bytes=0-1,8-10"}});
  EXPECT_EQ(r.status, 206);
  std::string type = r.header("Content-Type");
  // An assertion rather than an expectation, because the next line cuts the boundary out after the
  // first "=" and would yield nonsense for another type.
  ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u) << type;
  std::string boundary = type.substr(type.find('=') + 1);
  // The first delimiter has no line break before it, the later ones do, and the last ends in "--".
  // Bytes 0-1 are "co" and bytes 8-10 are "log". Each part repeats the type of the file.
  std::string want = "--" + boundary +
                     "\r\nContent-Range: bytes 0-1/16\r\nContent-Type: text/javascript; charset=utf-8\r\n\r\nco"
                     "\r\n--" +
                     boundary +
                     "\r\nContent-Range: bytes 8-10/16\r\nContent-Type: text/javascript; charset=utf-8\r\n\r\nlog"
                     "\r\n--" +
                     boundary + "--\r\n";
  EXPECT_EQ(r.body, want);
  // The length covers delimiters and part headers too, not just the five bytes of content.
  EXPECT_EQ(r.header("Content-Length"), std::to_string(want.size()));
}

TEST_F(StaticFiles, FoldersAndCanonicalRedirects) {
  struct Case {
    std::string target;
    int status;
    std::string location;
  };
  // Locations are relative because the prefix is stripped before the file server sees the path.
  // From "/static/sub/index.html", "./" leads to "/static/sub/", and from "/static/app.js/",
  // "../app.js" leads to "/static/app.js". The query is carried along, but one of 70,000 bytes
  // gets 414 and no Location.
  const std::vector<Case> cases = {
      {"/static/sub/index.html", 301, "./"},
      {"/static/sub/index.html?v=2", 301, "./?v=2"},
      {"/static/sub", 301, "sub/"},
      {"/static/app.js/", 301, "../app.js"},
      {"/static/sub/", 200, ""},
      {"/static/sub/index.html?" + std::string(70000, 'q'), 414, ""},
  };
  for (const auto& c : cases) {
    auto r = get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.header("Location"), c.location) << c.target;
  }
  EXPECT_EQ(get("/static/sub/").body, "<html>sub</html>");
}

// Entries come sorted by byte value, so "<" precedes the letters, and folders end in a slash. The
// link is percent-encoded while its text is HTML-escaped: a bare "?" in the link would start a
// query and lose the rest of the name.
TEST_F(StaticFiles, FolderWithoutIndexIsListed) {
  auto r = get("/static/list/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.header("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(r.body,
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"%3Cx%3E.txt\">&lt;x&gt;.txt</a>\n"
            "<a href=\"a.txt\">a.txt</a>\n"
            "<a href=\"b%20c.txt\">b c.txt</a>\n"
            "<a href=\"folder/\">folder/</a>\n"
            "<a href=\"q%3F.txt\">q?.txt</a>\n"
            "</pre>\n");
  // The folder's own modification time answers conditional requests for the listing.
  EXPECT_EQ(get("/static/list/", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}}).status, 304);
}

TEST_F(StaticFiles, MissingFilesAndEscapesAre404) {
  // The file server alone, without the router's path cleaning in front of it.
  RunningServer bare(stripPrefix("/static", fileServer((dir.path() / "root").string())));
  // Covers plain and percent-encoded dots, an encoded slash and a nul byte. All get the same 404
  // as a missing file, so the answer does not reveal that something exists outside the root.
  for (std::string target : {"/static/missing.js", "/static/list/nothing/", "/static/../secret.txt",
                             "/static/%2e%2e/secret.txt", "/static/..%2fsecret.txt", "/static/a%00b"}) {
    // The request is written out by hand so that the dots and escapes reach the server exactly as
    // spelled.
    auto r = bare.client().raw("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").at(0);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "404 page not found\n") << target;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << target;
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << target;
  }
}

// The index page: served as a file, with canonical redirects only for deeper
// paths ending in "/index.html".
// Files are kept in memory between requests; a file changed on disk is
// served changed on the next request, whatever the change.
TEST_F(StaticFiles, ChangedFileIsServedChanged) {
  auto path = dir.path() / "root/app.js";
  // This first request loads the old content into memory; without it the steps below would not
  // test replacement of a kept file.
  ASSERT_EQ(get("/static/app.js").body, "console.log(1);\n");
  // Each step leaves one property unchanged. The first keeps 16 bytes, the second goes to 18 bytes
  // under the same time, and the third keeps 18 bytes but moves the time back, so comparing only
  // size, or only for a newer time, would miss one.
  struct Step {
    std::string name, content;
    std::int64_t mtime;
  } steps[] = {
      {"same size, later time", "console.log(2);\n", kMtime + 60},
      {"other size, same time", "console.log(300);\n", kMtime + 60},
      {"same size, earlier time", "console.log(400);\n", kMtime - 3600},
  };
  for (const auto& st : steps) {
    dir.write("root/app.js", st.content);
    // Set after the write, which itself moves the modification time.
    struct timeval tv[2] = {{st.mtime, 0}, {st.mtime, 0}};
    ::utimes(path.c_str(), tv);
    auto r = get("/static/app.js");
    EXPECT_EQ(r.body, st.content) << st.name;
    EXPECT_EQ(r.header("Last-Modified"), httpDate(st.mtime)) << st.name;
    // The second request checks that the new content, not the old, is what was kept.
    EXPECT_EQ(get("/static/app.js").body, st.content) << st.name << " (again)";
  }
  // Replaced by another file under the same name, same size and time.
  auto other = dir.path() / "root/app.js.new";
  // The replacement has the same 18 bytes and the same time as the file it displaces, so neither
  // size nor modification time can reveal the change.
  std::filesystem::copy_file(path, other);
  dir.write("root/app.js.new", "console.log(500);\n");
  struct timeval tv[2] = {{kMtime - 3600, 0}, {kMtime - 3600, 0}};
  ::utimes(other.c_str(), tv);
  std::filesystem::rename(other, path);
  EXPECT_EQ(get("/static/app.js").body, "console.log(500);\n");
  // Content held in memory must not outlive the file on disk.
  std::filesystem::remove(path);
  EXPECT_EQ(get("/static/app.js").status, 404);
}

TEST(ServeFile, IndexPageByNameWithItsHeaders) {
  TempDir dir;
  dir.write("index.html", "<!doctype html><title>x</title>");
  std::string index = (dir.path() / "index.html").string();
  // Request path and file are passed separately, since serveFile decides on redirects by the path
  // and reads the file by its own name. The writer is returned so each case can inspect what was
  // recorded.
  auto serve = [&](const std::string& path, const std::string& file) {
    auto r = Request::make("GET", "/");
    r->setPath(path, path);
    ResponseWriter w;
    // Set before the call, because headers added once the status is written no longer count.
    w.headers().set("Cache-Control", "no-cache");
    serveFile(w, *r, file);
    return w;
  };
  auto page = serve("index.html", index);
  EXPECT_EQ(page.status(), 200);
  EXPECT_EQ(page.body(), "<!doctype html><title>x</title>");
  EXPECT_EQ(page.sentHeaders().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.sentHeaders().get("Cache-Control"), "no-cache");

  // This path ends in "/index.html" and so redirects, whereas the bare "index.html" above has no
  // slash before it and is served.
  auto deeper = serve("a/index.html", index);
  EXPECT_EQ(deeper.status(), 301);
  EXPECT_EQ(deeper.sentHeaders().get("Location"), "./");

  auto missing = serve("favicon.ico", (dir.path() / "gone.html").string());
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.body(), "404 page not found\n");
  // The caller's header survives on the 404 as well.
  EXPECT_EQ(missing.sentHeaders().get("Cache-Control"), "no-cache");
}

// Bytes 1-3 of "%PDF-1.4" are "PDF". The type cannot come from that slice, which lacks the leading
// "%" of the signature; it has to come from the name or the whole content.
TEST(ServeContent, InMemoryContentHonoursRanges) {
  auto r = Request::make("GET", "/doc.pdf");
  r->headers().add("Range", "bytes=1-3");
  ResponseWriter w;
  serveContent(w, *r, "doc.pdf", kMtime, "%PDF-1.4");
  EXPECT_EQ(w.status(), 206);
  EXPECT_EQ(w.body(), "PDF");
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/pdf");
}

}  // namespace

}  // namespace unit_platform_http
