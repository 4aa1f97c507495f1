#pragma once

// A JSON answer written element by element as the elements are made: a
// list, or a record whose last member is the list. The text goes to the
// client in pieces of about kJsonPiece bytes (http::ResponseWriter::
// sendAsWritten), so that a long answer is never held whole. An answer that
// stays shorter is written once at the end, byte for byte as writeJSON
// writes the whole value.
//
// A value that cannot be encoded (NaN, infinity) or a failure while the
// elements are made ends the answer as writeJSON and writeError would while
// nothing has been sent; once pieces went out, the answer is cut short (the
// connection closes before its end), so that the client never takes a
// partial answer for a whole one.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "api/reply.hpp"
#include "platform/json/record.hpp"

namespace vd::api {

inline constexpr std::size_t kJsonPiece = 64 << 10;

class JsonStream {
 public:
  // A bare list; with `null_when_empty` a list without elements is `null`, else `[]`.
  explicit JsonStream(http::ResponseWriter& w, bool null_when_empty = false)
      : w_(w), open_("["), tail_("]"), empty_(null_when_empty ? "null" : "[]") {}

  // A record whose last member is the list, given here with that list empty.
  template <class Record>
  JsonStream(http::ResponseWriter& w, const Record& head) : w_(w), tail_("]}") {
    if (!json::encodeInto(empty_, head)) {
      done_ = true;
      writeUnencodable(w_);
      return;
    }
    if (!empty_.ends_with("[]}")) throw std::logic_error("JsonStream: the record does not end with its list");
    open_ = empty_.substr(0, empty_.size() - 2);
  }

  JsonStream(const JsonStream&) = delete;
  JsonStream& operator=(const JsonStream&) = delete;

  // Appends one element. False: make no more (the client is gone, or the
  // answer has failed).
  template <class T>
  bool add(const T& element) {
    if (done_) return false;
    const std::size_t mark = buf_.size();
    buf_.append(any_ ? std::string_view(",") : std::string_view(open_));
    if (!json::encodeInto(buf_, element)) {
      buf_.resize(mark);
      unencodable();
      return false;
    }
    any_ = true;
    return buf_.size() < kJsonPiece || sendAhead();
  }

  // Ends the answer.
  void finish();
  // The elements could not all be made: the error answer while nothing was
  // sent, else the answer is cut short.
  void fail(std::string_view message, int status);
  void fail(const app::AppError& e) { fail(e.message, e.status); }

 private:
  bool sendAhead();
  void unencodable();

  http::ResponseWriter& w_;
  std::string buf_;
  std::string open_;   // before the first element
  std::string tail_;   // after the last element
  std::string empty_;  // the whole text without elements
  bool any_ = false;
  bool sending_ = false;
  bool done_ = false;
};

}  // namespace vd::api
