#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/failure/failure.hpp"
#include "store/result.hpp"

namespace vd::app {

// The error result of application operations: a message and the HTTP status
// the handler answers with.
struct AppError {
  std::string message;
  int status = 500;
};

inline constexpr std::string_view kBadRequestText = "Bad request";
inline constexpr std::string_view kServerBusyText = "Server busy";
inline constexpr std::string_view kInternalServerErrorText = "Internal Server Error";

// The answer in place of `ordinary` when the database (or the session store)
// itself was busy or failed: busy is 503 "Server busy"; failed is 500 with
// `ordinary`'s text when that is a 500 already, else "Internal Server Error";
// none leaves `ordinary` as it is. A read that could not be made is never
// answered as a row not found, a permission not held or a bad request.
AppError AnswerFor(failure::Kind kind, AppError ordinary);

// The one way a failed store call becomes an operation's error: the failure
// as it is when the database was busy or failed (AnswerFor), else `ordinary`,
// the operation's answer to what the error says (a missing row, a refused
// value).
inline AppError FromStore(const store::Error& e, AppError ordinary) {
  return AnswerFor(e.failure(), std::move(ordinary));
}

// A failure answered 400: `cause` (the underlying error's text) is written
// as a diagnostic line, the answer carries `message`.
AppError Logged400(std::string_view cause, std::string_view message = kBadRequestText);

// The same for a failed store call: its text is written, and the answer is
// FromStore(cause, {message, 400}).
AppError Logged400(const store::Error& cause, std::string_view message = kBadRequestText);

// The same for a failure answered 500 with `message`.
AppError Logged500(std::string_view cause, std::string_view message);

}  // namespace vd::app
