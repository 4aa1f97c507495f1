#pragma once

// The calls into the server's handler pool that code outside the HTTP layer
// may make, without seeing the server itself.

#include <cstddef>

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

}  // namespace vd::http
