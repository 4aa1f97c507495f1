#pragma once

#include <string>
#include <string_view>

namespace vd::app {

// The error result of application operations: a message and the HTTP status
// the handler answers with.
struct AppError {
  std::string message;
  int status = 500;
};

inline constexpr std::string_view kBadRequestText = "Bad request";

// A failure answered 400: `cause` (the underlying error's text) is written
// as a diagnostic line, the answer carries `message`.
AppError Logged400(std::string_view cause, std::string_view message = kBadRequestText);

// The same for a failure answered 500 with `message`.
AppError Logged500(std::string_view cause, std::string_view message);

}  // namespace vd::app
