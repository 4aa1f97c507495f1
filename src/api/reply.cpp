#include "api/reply.hpp"

#include <string>

#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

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
  w.headers().set("Content-Type", "text/plain; charset=utf-8");
  w.headers().set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body;
  body.reserve(message.size() + 1);
  body.append(message);
  body.push_back('\n');
  w.write(body);
}

void writeEmpty(http::ResponseWriter& w) { w.writeHeader(200); }

}  // namespace vd::api
