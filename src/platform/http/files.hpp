#pragma once

// Static files: content type from the extension (sniffed when unknown),
// Last-Modified, conditional requests (If-Modified-Since -> 304), single and
// multiple byte ranges (206, 416), a folder's index.html or a listing of it,
// canonical redirects ("/index.html" -> "./", folder without trailing slash).
//
// Byte ranges, on every file answer that takes them (all but the documents
// sent whole, sendFile and sendSpooled): ranges that overlap or adjoin are
// sent as one; a request for more than 100 ranges, or for more bytes than
// the file holds, is answered the whole file (200); a range of an empty
// file, or a suffix of no bytes, cannot be satisfied (416).
//
// A file answer keeps its length (Content-Length) however it goes. A file
// kept in memory goes out from there, its bytes shared by every answer that
// sends them and never copied; one not kept that is longer than a piece
// (BodyPieces::kSmallest) is read from the file held open piece by piece as
// its reader takes it, after the handler returned, so that a slow reader
// holds one piece rather than the file, and such an answer begun on an I/O
// thread moves to a handler thread first. A file that is written,
// shortened, replaced or removed before its answer read from it is complete
// cuts the answer short (the connection closes) rather than joining bytes of
// two versions; one kept goes whole as it was when its answer began.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/handler.hpp"

namespace vd::http {

// Content type by file extension ("" when unknown): ".js" ->
// "text/javascript; charset=utf-8", ".html" -> "text/html; charset=utf-8", ...
std::string_view typeByExtension(std::string_view ext);

// Who reads a file: a file that every browser loads (the front end's, the
// brand images) is kept in memory up to 8 MiB, read from disk once for all
// its readers; any other (a user's photo, a signature) only up to a piece.
// The files kept, and those answers still hold, take 64 MiB at most.
enum class FileReaders { Some, Every };

// A handler serving the files below "root" by the request path (files every
// browser loads); ".." never leaves the root.
Handler fileServer(std::string root);

// Serves one file (or folder) named by "name" on disk, without the canonical
// folder redirects; a request path ending in "/index.html" is still redirected to "./".
void serveFile(ResponseWriter& w, const Request& r, const std::string& name, FileReaders readers = FileReaders::Some);

// Answers the file at `path` with the headers set so far, whole, as a file
// answer above without a validator or ranges (no Last-Modified, no
// conditions, no Accept-Ranges; a Range is not read): 200 and its length and
// bytes. False, with nothing written, when it is no regular file that can be
// opened.
bool sendFile(ResponseWriter& w, const Request& r, const std::string& path);

// Where a spooled answer waits for its reader: an unnamed file in `folder`,
// taking room on disk that spooled answers share, `disk` bytes in all, of
// which one caller (`caller`, the key of its share) holds an eighth (but
// one answer however long where it holds none).
struct Spool {
  std::string folder;
  std::uint64_t disk = 0;
  std::string caller;
};

// Answers `body` with the headers set so far, as sendFile answers a file. A
// body longer than a piece goes from an unnamed file of `spool` that holds
// it while its reader takes it, piece by piece, so that its memory goes at
// once, and holds its room until the answer ends: where the room is taken,
// 503 "Server busy"; where the folder cannot take it, from memory as a whole.
void sendSpooled(ResponseWriter& w, const Request& r, std::string body, const Spool& spool);

// Serves in-memory content as a file named "name" (for its extension) with a
// modification time (Unix seconds, 0 for none): conditional and range requests apply.
void serveContent(ResponseWriter& w, const Request& r, std::string_view name, std::int64_t modtime,
                  std::string_view content);

}  // namespace vd::http
