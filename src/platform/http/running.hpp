#pragma once

// The calls into the server's handler pool that code outside the HTTP layer
// may make, without seeing the server itself.

#include <cstddef>
#include <functional>
#include <string>

namespace vd::http {

// Called by a handler about to wait long (password hashing, another server):
// a waiting request takes its place among the handlers that run at once. Does
// nothing outside the handler threads.
void leaveRunningHandlers();

// The pool of the calling handler thread: its threads busy with a request
// (or with one waiting in it) and the requests queued for one, and the most
// threads it may have. Both 0 outside the handler threads.
struct HandlerThreads {
  std::size_t busy = 0;
  std::size_t most = 0;
};
HandlerThreads handlerThreads();

// Called by a handler once its request's caller is signed in (its session or
// token checked), `caller` naming it ("user 42", "peer <token>"; empty: not
// named). The connection counts under that caller from then on, no longer
// under its address, and at the connection limit the request's handler never
// gives its place up to a newcomer. At the limit a caller holds at most its
// share of the connections (ServerOptions::max_connections): past it, false,
// and the request is answered 503 whatever the handler writes (it may stop
// at once).
bool callerSignedIn(const std::string& caller = {});

// While it lives on a handler thread, `stop` is called (once, on another
// thread, or at once when it already did) if the connection of the handler's
// request gives its place up at the connection limit, or its client goes
// away, so that a wait that serves nobody any more ends. Does nothing
// outside the handler threads.
class StopWhenGivenUp {
 public:
  explicit StopWhenGivenUp(std::function<void()> stop);
  ~StopWhenGivenUp();
  StopWhenGivenUp(const StopWhenGivenUp&) = delete;
  StopWhenGivenUp& operator=(const StopWhenGivenUp&) = delete;

 private:
  void* connection_ = nullptr;
};

}  // namespace vd::http
