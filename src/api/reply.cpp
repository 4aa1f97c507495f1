#include "api/reply.hpp"

#include <string>

#include "platform/failure/failure.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_reply {

void writePlain(http::ResponseWriter& w, std::string_view message, int status) {
  w.headers().set("Content-Type", "text/plain; charset=utf-8");
  w.headers().set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body;
  body.reserve(message.size() + 1);
  body.append(message);
  body.push_back('\n');
  w.write(body);
}

}  // namespace detail_reply

void writeJsonText(http::ResponseWriter& w, std::string_view json) {
  w.write(json);
  w.write("\n");
}

void writeJsonText(http::ResponseWriter& w, std::string&& json) {
  if (!w.body().empty()) return writeJsonText(w, std::string_view(json));
  json.push_back('\n');
  w.write({});  // the status, as a first write sends it
  if (http::bodyAllowedForStatus(w.status())) w.mutableBody() = std::move(json);
}

void writeUnencodable(http::ResponseWriter& w) {
  vdlog::plain::Println("Error encoding JSON: json: unsupported value");
  writeError(w, kInternalServerError, 500);
}

void writeError(http::ResponseWriter& w, std::string_view message, int status) {
  // A refusal or failure written after a read that the database could not
  // serve in this request is answered as that failure (app::AnswerFor).
  const failure::Kind met = failure::current();
  if (met != failure::Kind::none && (status == 400 || status == 403 || status == 404 || status == 500)) {
    const app::AppError answer = app::AnswerFor(met, app::AppError{std::string(message), status});
    return detail_reply::writePlain(w, answer.message, answer.status);
  }
  detail_reply::writePlain(w, message, status);
}

void writeEmpty(http::ResponseWriter& w) { w.writeHeader(200); }

}  // namespace vd::api
