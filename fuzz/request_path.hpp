#pragma once

// The request path as one function for the fuzzer and for the corpus replay:
// raw bytes, as one client sends them on one connection, go through the
// server's parser and limits into the whole route table, with stubs in place
// of the middleware and the handlers. The stubs read what the real ones read
// (cookies, the query, path values, bearer tokens, multipart forms, JSON
// bodies into records) and answer the way the real ones answer (JSON, static
// files with ranges and conditional requests, redirects, copied headers,
// cookies). No database, no Redis, no network.
//
// Anything the server's barrier has to catch is a finding: the stubs never
// throw, so a "panic" line aborts the run.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/route_table.hpp"
#include "domain/config.hpp"
#include "domain/departments.hpp"
#include "domain/preferences.hpp"
#include "domain/user.hpp"
#include "platform/http/files.hpp"
#include "platform/http/multipart.hpp"
#include "platform/http/router.hpp"
#include "platform/http/server.hpp"
#include "platform/json/record.hpp"

namespace vd::fuzz {

namespace detail_request_path {

// A JSON body read into the record its route would read, and answered back.
template <class T>
void echoRecord(http::ResponseWriter& w, std::string_view body) {
  T record{};
  if (!json::decode(body, record)) {
    http::error(w, "Bad request", 400);
    return;
  }
  if (auto text = json::encode(record)) w.write(*text + "\n");
}

void stubHandler(http::ResponseWriter& w, http::Request& r, std::size_t row) {
  auto session = r.cookie("VDAUTH");
  for (const auto& [name, value] : r.pathValues()) w.headers().add("X-Path-" + name, value.substr(0, 64));
  if (r.hasQuery("download")) {
    // The peer relay copies a peer's header into the answer.
    w.headers().set("Content-Disposition", "attachment; filename=" + std::string(r.query("download")));
  }
  if (session && r.hasQuery("extend")) w.setCookie({"VDAUTH", *session, "/", "", 1893456000, 0, true, false});
  if (http::multipartBoundary(r.header("Content-Type"))) {
    auto form = http::parseMultipartForm(r);
    if (!form) return http::error(w, "File too big", 413);
    std::string names;
    for (const auto& [name, value] : form->values) names += name + "=" + std::to_string(value.size()) + ";";
    for (const auto& [name, file] : form->files) names += name + ":" + file.filename.substr(0, 32) + ";";
    if (auto file = form->file("file")) return http::serveContent(w, r, file->filename, 0, file->data);
    w.write(names);
    return;
  }
  if (!r.body().empty()) {
    switch (row % 5) {
      case 0: return echoRecord<domain::Department>(w, r.body());
      case 1: return echoRecord<domain::NewUser>(w, r.body());
      case 2: return echoRecord<domain::PreferencesRequest>(w, r.body());
      case 3: return echoRecord<std::vector<domain::UserDepartment>>(w, r.body());
      default: return echoRecord<domain::ServerConfig>(w, r.body());
    }
  }
  // Files served by id: ranges and conditional requests over in-memory content.
  static const std::string kContent = "%PDF-1.4 0123456789abcdefghijklmnopqrstuvwxyz\n";
  http::serveContent(w, r, "upload-1.pdf", 1700000000, kContent);
}

// The session gate: a bearer token, or a session cookie with the CSRF header
// on every method but GET.
http::Handler requireSession(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    std::string_view auth = r.header("Authorization");
    if (auth.starts_with("Bearer ")) return auth.size() > 7 ? next(w, r) : http::error(w, "Not authorized", 401);
    auto cookie = r.cookie("VDAUTH");
    if (!cookie) return http::error(w, "Not authorized", 401);
    if (r.method() != "GET" && r.header("X-CSRF-TOKEN") != r.cookie("VDCSRF").value_or("-"))
      return http::error(w, "CSRF token mismatch", 403);
    next(w, r);
  };
}

// The federation gate: the text between the first "Bearer " and the next one.
http::Handler requireFederationToken(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    std::string_view auth = r.header("Authorization");
    auto first = auth.find("Bearer ");
    if (first == std::string_view::npos) return http::error(w, "Not authorized", 401);
    auth.remove_prefix(first + 7);
    if (auth.substr(0, auth.find("Bearer ")) != "peer-token") return http::error(w, "Not authorized", 401);
    next(w, r);
  };
}

std::string_view methodOf(api::RouteMethod m) {
  return m == api::RouteMethod::Any ? http::kAnyMethod : api::routeMethodName(m);
}

// The front end's folder: an index page, a script, a folder without an index.
// One fixed folder, so that the fuzzer's many processes leave nothing behind.
std::string makeFrontEnd() {
  auto dir = std::filesystem::temp_directory_path() / "vd-fuzz-front-end";
  if (!std::filesystem::exists(dir / "assets" / "blob")) {
    std::filesystem::create_directories(dir / "assets" / "empty");
    std::ofstream(dir / "index.html") << "<!doctype html><title>index</title>\n";
    std::ofstream(dir / "assets" / "app.js") << "console.log('0123456789');\n";
    std::ofstream(dir / "assets" / "blob") << std::string(600, '\x01');
  }
  return dir.string();
}

// Where requestPath reports a panic instead of aborting.
inline thread_local std::string* t_panic = nullptr;

struct Site {
  std::string front_end = makeFrontEnd();
  http::Router root;
  http::ServerOptions options;

  Site() {
    // The tree as the server builds it: groups under "/api" in their creation
    // order, one gate per group, the static files, the index page.
    http::Router& api_root = root.group("/api");
    root.group("/plugins/{plugin_id}");
    std::map<api::RouteGroup, http::Router*> groups;
    for (api::RouteGroup g : api::groupCreationOrder()) {
      const auto& info = api::routeGroup(g);
      http::Router& group = api_root.group(info.prefix.substr(4));
      if (info.middleware == api::GroupMiddleware::Session) group.use(requireSession);
      if (info.middleware == api::GroupMiddleware::FederationToken) group.use(requireFederationToken);
      groups[g] = &group;
    }
    for (const auto& row : api::routeTable()) {
      std::size_t number = static_cast<std::size_t>(row.number);
      groups[row.group]->handle(
          row.path, methodOf(row.method),
          [number](http::ResponseWriter& w, http::Request& r) { stubHandler(w, r, number); }, api::bodyLimit(row));
    }
    root.handlePrefix("/static", http::stripPrefix("/static", http::fileServer(front_end)));
    std::string index = front_end + "/index.html";
    auto serve_index = [index](http::ResponseWriter& w, http::Request& r) {
      w.headers().set("Cache-Control", "no-cache");
      http::serveFile(w, r, index);
    };
    root.handle("/", http::kAnyMethod, serve_index);
    root.setNotFound([serve_index](http::ResponseWriter& w, http::Request& r) {
      std::string path = r.path();
      std::string raw = r.rawPath();
      if (path.starts_with('/')) path.erase(0, 1);
      if (raw.starts_with('/')) raw.erase(0, 1);
      r.setPath(std::move(path), std::move(raw));
      serve_index(w, r);
    });

    // Limits small enough for inputs of a few kilobytes to reach them, and a
    // header limit above the longest header value.
    options.header_limit = 96 << 10;
    options.body_budget = 64 << 10;
    options.body_limit_for = [this](const http::Request& r) {
      std::size_t limit = root.bodyLimit(r);
      return limit == api::kUploadBodyLimit ? std::size_t{32 << 10} : std::size_t{8 << 10};
    };
    options.log = [](const std::string& line) {
      if (!line.starts_with("http: panic")) return;
      if (t_panic) {
        *t_panic = line;
        return;
      }
      std::fprintf(stderr, "%s\n", line.c_str());
      std::abort();
    };
  }
};

}  // namespace detail_request_path

// Serves the bytes; returns what the server would write back. A panic of the
// barrier aborts the process, or is written to "panic" when one is given.
inline std::string requestPath(std::string_view input, std::string* panic = nullptr) {
  static detail_request_path::Site site;
  detail_request_path::t_panic = panic;
  std::string out = http::serveBytes(input, site.root.handler(), site.options);
  detail_request_path::t_panic = nullptr;
  return out;
}

}  // namespace vd::fuzz
