#pragma once

#include <string>

namespace vd::app {

// The error result of application operations: a message and the HTTP status
// the handler answers with.
struct AppError {
  std::string message;
  int status = 500;
};

}  // namespace vd::app
