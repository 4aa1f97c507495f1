#pragma once

// Request router: nested path-prefix groups, path templates with one-segment
// "{name}" variables, per-route methods, per-group middleware.
//
// Dispatch: an unclean path (doubled slashes, "." or ".." segments) is answered
// 301 with the cleaned path (trailing slash kept) and the query, or 414 when
// that location would pass kMaxRedirect bytes. Otherwise groups
// and routes are tried depth first in the order they were made; the first route
// whose template matches the whole decoded path and whose methods hold the
// request's method wins, and the middleware of its groups runs before it. A
// route that matches the path but not the method is remembered: when no later
// route matches fully the answer is 405 with an empty body. Without any match
// the not-found handler runs.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/handler.hpp"

namespace vd::http {

// Method value that a route accepts for every method.
inline constexpr std::string_view kAnyMethod = "";

// Longest "Location" of a redirect; a longer one is answered 414 "URI Too Long".
inline constexpr std::size_t kMaxRedirect = 8192;

// Answers a redirect to "location" with the status, or 414 when the location is too long.
void redirect(ResponseWriter& w, std::string_view location, int status);

// Lexical path cleaning with a trailing slash kept ("" -> "/", "a//b/" -> "/a/b/").
std::string cleanPath(std::string_view path);

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // A group under this one; "prefix" is relative to this group's prefix and may
  // hold "{name}" segments. A trailing slash of the prefix is dropped when
  // templates are joined to it. The reference stays valid for the router's life.
  Router& group(std::string_view prefix);

  // A route for "tpl" (relative to the group's prefix) and one method, or
  // kAnyMethod for every method. A body_limit other than 0 is the largest
  // request body the route takes (see bodyLimit).
  void handle(std::string_view tpl, std::string_view method, Handler handler, std::size_t body_limit = 0);
  // A route for several methods.
  void handle(std::string_view tpl, std::vector<std::string> methods, Handler handler, std::size_t body_limit = 0);
  // Every path that begins with the text "prefix" (joined to the group's prefix), any method.
  void handlePrefix(std::string_view prefix, Handler handler);
  // Routes whose handler never blocks (no database, no outside service, no
  // long lock): with no middleware above them the server may run them on its
  // I/O thread (see nonBlocking).
  void handleNonBlocking(std::string_view tpl, std::string_view method, Handler handler);
  void handlePrefixNonBlocking(std::string_view prefix, Handler handler);
  // Middleware of this group: wraps the handler of a route of this group or of
  // a group below it, only after that route matched fully. The first one added runs first.
  void use(Middleware middleware);
  // The check of the caller of a request to a route of this group (or of a
  // group below it) that announces a body, made before the body is read (see
  // BodyCheck); the innermost group's check counts.
  void checkBodies(BodyCheck check);
  // Handler for requests that match no route (root router only).
  void setNotFound(Handler handler, bool non_blocking = false);

  // The group's full prefix, as made.
  const std::string& prefix() const;

  // The body limit of a route that sets none and of a request that no route
  // serves (root router; 0 until set).
  void setDefaultBodyLimit(std::size_t limit);
  // The body limit of the route that would serve the request (root router):
  // the default limit when that route sets none, or when no route would serve it.
  std::size_t bodyLimit(const Request& r) const;
  // The body check of the route that would serve the request (root router):
  // nullptr when that route's groups set none, or when no route would serve it.
  const BodyCheck* bodyCheck(const Request& r) const;

  // Whether serving the request (root router) needs no blocking work: a 301
  // or 405 answer, a non-blocking route without middleware above it, or a
  // non-blocking not-found handler.
  bool nonBlocking(const Request& r) const;

  // Dispatches one request (root router).
  void serve(ResponseWriter& w, Request& r) const;
  // A handler that dispatches through this router; the router must outlive it.
  Handler handler() const;

  struct Impl;

 private:
  explicit Router(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Serves the request to "handler" with "prefix" removed from its path and
// escaped path; 404 when the path does not begin with it.
Handler stripPrefix(std::string prefix, Handler handler);

}  // namespace vd::http
