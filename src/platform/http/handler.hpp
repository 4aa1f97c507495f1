#pragma once

#include <functional>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace vd::http {

using Handler = std::function<void(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

// Called by a handler that runs on an I/O thread (a route marked non-blocking)
// and finds that it would block after all, such as a file too large to keep
// in memory: true means "return now and write nothing"; the request is then
// run again from the start on a handler thread, where this returns false.
bool moveToWorker();

}  // namespace vd::http
