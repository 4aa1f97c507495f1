#pragma once

// The one call into the server's handler pool that code outside the HTTP
// layer may make, without seeing the server itself.

namespace vd::http {

// Called by a handler about to wait long (password hashing, another server):
// a waiting request takes its place among the handlers that run at once. Does
// nothing outside the handler threads.
void leaveRunningHandlers();

}  // namespace vd::http
