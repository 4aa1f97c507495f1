#pragma once

// Static files: content type from the extension (sniffed when unknown),
// Last-Modified, conditional requests (If-Modified-Since -> 304), single and
// multiple byte ranges (206, 416), a folder's index.html or a listing of it,
// canonical redirects ("/index.html" -> "./", folder without trailing slash).
//
// A file answer keeps its length (Content-Length) however it goes. One longer
// than a piece (BodyPieces::kSmallest) is read from the file held open piece
// by piece as its reader takes it, after the handler returned, so that a slow
// reader holds one piece rather than the file; such an answer begun on an I/O
// thread moves to a handler thread first. A file that is written, shortened,
// replaced or removed before its answer is complete cuts the answer short
// (the connection closes) rather than joining bytes of two versions.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/handler.hpp"

namespace vd::http {

// Content type by file extension ("" when unknown): ".js" ->
// "text/javascript; charset=utf-8", ".html" -> "text/html; charset=utf-8", ...
std::string_view typeByExtension(std::string_view ext);

// A handler serving the files below "root" by the request path; ".." never leaves the root.
Handler fileServer(std::string root);

// Serves one file (or folder) named by "name" on disk, without the canonical
// folder redirects; a request path ending in "/index.html" is still redirected to "./".
void serveFile(ResponseWriter& w, const Request& r, const std::string& name);

// Answers the whole file at `path`: status 200 with the headers set so far,
// the file's length and bytes, as a file answer above (no conditions or
// ranges). False, with nothing written, when it is no regular file that can
// be opened.
bool sendFile(ResponseWriter& w, const Request& r, const std::string& path);

// Answers `body` with status 200 and the headers set so far. A body longer
// than a piece goes from an unnamed file in `folder` that holds it while its
// reader takes it, piece by piece, so that its memory goes at once; where the
// folder cannot take it, from memory as a whole.
void sendSpooled(ResponseWriter& w, const Request& r, std::string body, const std::string& folder);

// Serves in-memory content as a file named "name" (for its extension) with a
// modification time (Unix seconds, 0 for none): conditional and range requests apply.
void serveContent(ResponseWriter& w, const Request& r, std::string_view name, std::int64_t modtime,
                  std::string_view content);

}  // namespace vd::http
