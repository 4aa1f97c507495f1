#pragma once

// Reply helpers: the only places that write answer bodies.

#include <string>
#include <string_view>
#include <utility>

#include "app/app_error.hpp"
#include "platform/http/handler.hpp"
#include "platform/json/record.hpp"

namespace vd::api {

// Writes the encoded JSON and one newline with status 200 and no content type
// of its own (the server labels it by sniffing).
void writeJsonText(http::ResponseWriter& w, std::string_view json);
// As above; the text becomes the body itself when nothing was written yet.
void writeJsonText(http::ResponseWriter& w, std::string&& json);

// The answer to a value that cannot be written as JSON (a NaN or an infinity
// in it): logged, then 500 "Internal Server Error", never an empty 200.
void writeUnencodable(http::ResponseWriter& w);

template <class T>
void writeJSON(http::ResponseWriter& w, const T& value) {
  std::string text;
  if (!json::encodeInto(text, value)) return writeUnencodable(w);
  writeJsonText(w, std::move(text));
}

// The message and one newline as plain text with the given status. After a
// read in this request that the database (or the session store) could not
// serve, a 400, 403, 404 or 500 is answered as that failure instead
// (app::AnswerFor; the handler's failure scope, api/bindings.hpp).
void writeError(http::ResponseWriter& w, std::string_view message, int status);
inline void writeError(http::ResponseWriter& w, const app::AppError& e) { writeError(w, e.message, e.status); }

// 200 with an empty body.
void writeEmpty(http::ResponseWriter& w);

inline constexpr std::string_view kBadRequest = "Bad request";
inline constexpr std::string_view kNotAuthorized = "Not authorized";
inline constexpr std::string_view kForbidden = "Forbidden";
inline constexpr std::string_view kNotFound = "Not found";
inline constexpr std::string_view kCsrfMismatch = "CSRF token mismatch";
inline constexpr std::string_view kInternalServerError = "Internal Server Error";

}  // namespace vd::api
