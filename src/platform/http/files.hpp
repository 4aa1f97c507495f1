#pragma once

// Static files: content type from the extension (sniffed when unknown),
// Last-Modified, conditional requests (If-Modified-Since -> 304), single and
// multiple byte ranges (206, 416), a folder's index.html or a listing of it,
// canonical redirects ("/index.html" -> "./", folder without trailing slash).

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

// Serves in-memory content as a file named "name" (for its extension) with a
// modification time (Unix seconds, 0 for none): conditional and range requests apply.
void serveContent(ResponseWriter& w, const Request& r, std::string_view name, std::int64_t modtime,
                  std::string_view content);

}  // namespace vd::http
