#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace vd::http {

using Handler = std::function<void(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

// The check a route makes of its caller before it takes a body: it reads
// the request's headers only (no byte of the body has been read) and runs on
// a handler thread, so it may block. Admitted: the key of the caller's share
// of the bodies' memory ("user 42"). Refused: nullopt, with the refusal
// written to the writer; the connection closes after it.
using BodyCheck = std::function<std::optional<std::string>(ResponseWriter&, Request&)>;

// Called by a handler that runs on an I/O thread (a route marked non-blocking)
// and finds that it would block after all, such as a file too large to keep
// in memory: true means "return now and write nothing"; the request is then
// run again from the start on a handler thread, where this returns false.
bool moveToWorker();

}  // namespace vd::http
