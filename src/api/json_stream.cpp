#include "api/json_stream.hpp"

#include <utility>

#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

bool JsonStream::sendAhead() {
  if (!sending_) {
    w_.sendAsWritten();
    sending_ = true;
  }
  w_.write(buf_);
  buf_.clear();
  if (w_.clientGone()) done_ = true;
  return !done_;
}

void JsonStream::finish() {
  if (done_) return;
  done_ = true;
  if (!any_) return writeJsonText(w_, std::string_view(empty_));
  buf_.append(tail_);
  buf_.push_back('\n');
  w_.write(buf_);
  buf_ = std::string();
}

void JsonStream::fail(std::string_view message, int status) {
  if (done_) return;
  done_ = true;
  buf_ = std::string();
  if (sending_) return w_.abort();
  writeError(w_, message, status);
}

void JsonStream::unencodable() {
  done_ = true;
  buf_ = std::string();
  // Before anything was sent the answer is what writeJSON gives a value
  // that cannot be encoded.
  if (!sending_) return writeUnencodable(w_);
  vdlog::plain::Println("Error encoding JSON: json: unsupported value");
  w_.abort();
}

}  // namespace vd::api
