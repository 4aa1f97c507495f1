#pragma once

// What a failed call to a backing service (MariaDB, Redis) says about that
// service, and the failures of that kind that the calls made for one request
// met. The clients classify their own errors and note each failure they
// return in the current scope; the code that answers the request looks at the
// scope, so that a refusal written after a failed read ("not found", "no
// permission", "bad request") is answered as the failure it came from.
//
//   failure::Scope scope;                  // one per request, on its thread
//   ... calls: failure::record(kind) ...   // by the clients, on failure
//   if (scope.worst() == failure::Kind::busy) ...

#include <atomic>
#include <cstdint>

namespace vd::failure {

enum class Kind : std::uint8_t {
  none,    // no failure of the service: it answered (no row, a value or
           // constraint the input broke), or the caller's own check failed
  busy,    // the service is overloaded: no connection came free in time
  failed,  // the service failed: it could not be reached, the connection
           // broke, or the server failed the statement
};

// The graver of two kinds: failed, then busy, then none.
constexpr Kind graver(Kind a, Kind b) { return a > b ? a : b; }

// Collects the failures noted on its thread while it lives (and on the
// threads that join it). Scopes nest: an inner one hands what it collected
// to the outer one when it ends.
class Scope {
 public:
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  Kind worst() const { return worst_.load(std::memory_order_relaxed); }
  void note(Kind kind);

 private:
  std::atomic<Kind> worst_{Kind::none};
  Scope* outer_;
};

// Notes a failure in the current scope of this thread; nothing outside one.
void record(Kind kind);

// The worst failure noted in the current scope of this thread (none outside one).
Kind current();

// The current scope of this thread, or null: to hand to a thread that works
// for the same request.
Scope* currentScope();

// Makes `scope` (which must outlive it) the current scope of this thread
// while it lives: for work that a request hands to another thread, so that
// the failures met there reach the request's answer.
//
//   auto* scope = failure::currentScope();
//   auto later = std::async(std::launch::async, [&, scope] { failure::Join join(scope); return read(); });
class Join {
 public:
  explicit Join(Scope* scope);
  ~Join();
  Join(const Join&) = delete;
  Join& operator=(const Join&) = delete;

 private:
  Scope* previous_;
};

}  // namespace vd::failure
