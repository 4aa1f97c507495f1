/*
 * Measures how long Router::serve takes for a few request targets, and how long detectContentType
 * takes on a JSON-like body. The first call of tree() builds the router, and the dispatch
 * benchmarks then share it. dispatch makes the request once before the timed loop, then serves a
 * copy of it in each iteration.
 */
#include <benchmark/benchmark.h>

#include "platform/http/router.hpp"

// Dispatch cost through a tree shaped like the application's: a few groups,
// a few hundred templates, the last group holding the matching route.

namespace {

vd::http::Router& tree() {
  static vd::http::Router root;
  static bool built = [] {
    auto noop = [](vd::http::ResponseWriter&, vd::http::Request&) {};
    auto& api = root.group("/api");
    for (const char* name : {"/users", "/notifications", "/settings", "/auth", "/federation", "/fendo"}) {
      auto& g = api.group(name);
      // Six groups with 50 items and two templates each give 600 templates below "/api".
      for (int i = 0; i < 50; ++i) {
        g.handle("/item-" + std::to_string(i) + "/{id}", "GET", noop);
        g.handle("/item-" + std::to_string(i) + "/create", "POST", noop);
      }
      // The middleware returns next itself, so it adds no handler to the call chain.
      g.use([](vd::http::Handler next) { return next; });
    }
    root.handle("/", vd::http::kAnyMethod, noop);
    root.setNotFound(noop);
    return true;
  }();
  (void)built;
  return root;
}

void dispatch(benchmark::State& state, const char* method, const char* target) {
  auto& root = tree();
  auto req = vd::http::Request::make(method, target);
  for (auto _ : state) {
    // serve takes a non-const request, so each iteration starts from an unused copy; the copying
    // is timed too.
    vd::http::Request r = *req;
    vd::http::ResponseWriter w;
    root.serve(w, r);
    benchmark::DoNotOptimize(w.status());
  }
}

void BM_DispatchLastGroupVariable(benchmark::State& s) { dispatch(s, "GET", "/api/fendo/item-49/abc123"); }
void BM_DispatchMethodMismatch(benchmark::State& s) { dispatch(s, "GET", "/api/users/item-0/create"); }
void BM_DispatchNotFound(benchmark::State& s) { dispatch(s, "GET", "/favicon.ico"); }
void BM_DispatchUncleanPath(benchmark::State& s) { dispatch(s, "GET", "/api//fendo/item-1/x?q=1"); }
void BM_SniffJson(benchmark::State& s) {
  std::string body(400, 'x');
  // The prefix is 6 characters, so 406 bytes are examined.
  body.insert(0, "{\"a\":\"");
  for (auto _ : s) benchmark::DoNotOptimize(vd::http::detectContentType(body));
}

}  // namespace

BENCHMARK(BM_DispatchLastGroupVariable);
BENCHMARK(BM_DispatchMethodMismatch);
BENCHMARK(BM_DispatchNotFound);
BENCHMARK(BM_DispatchUncleanPath);
BENCHMARK(BM_SniffJson);
