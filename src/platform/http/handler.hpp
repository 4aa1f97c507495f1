#pragma once

#include <functional>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace vd::http {

using Handler = std::function<void(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

}  // namespace vd::http
