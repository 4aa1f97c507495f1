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
//
// Each answer that goes out in pieces holds its handler's thread until its
// reader has taken all but the last piece, so only so many run at once
// (StreamPlaces): a heavy answer (a report, a full list) takes its place
// once its user is known (takeStreamPlace: per user and in the server);
// any other answer takes one of the server's when its first piece would go
// out. Without a place the answer is 503 "Server busy".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "api/reply.hpp"
#include "platform/json/record.hpp"

namespace vd::api {

inline constexpr std::size_t kJsonPiece = 64 << 10;

inline constexpr std::string_view kServerBusy = "Server busy";

class StreamPlaces;

// The place of one answer in flight, given back when it is destroyed; an
// empty one (false) was refused.
class StreamPlace {
 public:
  StreamPlace() = default;
  StreamPlace(StreamPlace&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), user_(std::move(other.user_)) {}
  StreamPlace& operator=(StreamPlace&& other) noexcept;
  StreamPlace(const StreamPlace&) = delete;
  StreamPlace& operator=(const StreamPlace&) = delete;
  ~StreamPlace() { release(); }
  explicit operator bool() const { return owner_ != nullptr; }

 private:
  friend class StreamPlaces;
  StreamPlace(StreamPlaces* owner, std::string user) : owner_(owner), user_(std::move(user)) {}
  void release();
  StreamPlaces* owner_ = nullptr;
  std::string user_;  // empty: counted in the server's total only
};

// The answers in flight of this process, per user and in all.
class StreamPlaces {
 public:
  struct Caps {
    std::int64_t per_user = 0;    // below 1: 1
    std::int64_t per_server = 0;  // below 1: 1
  };
  explicit StreamPlaces(std::function<Caps()> caps) : caps_(std::move(caps)) {}
  StreamPlaces(const StreamPlaces&) = delete;
  StreamPlaces& operator=(const StreamPlaces&) = delete;

  // The process's own, whose caps come from the function given here (the
  // server's settings, read at each take); the defaults until then.
  static StreamPlaces& process();
  void readCapsFrom(std::function<Caps()> caps);

  // A place while the user holds fewer than per_user and the server fewer
  // than per_server.
  StreamPlace take(std::string_view user_id);
  // A place while the server holds fewer than per_server.
  StreamPlace takeAny() { return take({}); }

 private:
  friend class StreamPlace;
  void giveBack(const std::string& user);

  std::mutex mu_;
  std::function<Caps()> caps_;
  std::int64_t running_ = 0;
  std::map<std::string, std::int64_t, std::less<>> by_user_;
};

// The place of one heavy answer of `user_id` in the process's places; when
// refused, the answer 503 "Server busy" is written and the place is empty.
StreamPlace takeStreamPlace(http::ResponseWriter& w, std::string_view user_id);
// The same for the request's caller as its permission check read it (a
// caller not read there counts in the server's places only).
StreamPlace takeCallerStreamPlace(http::ResponseWriter& w, const http::Request& r);

class JsonStream {
 public:
  // A bare list; with `null_when_empty` a list without elements is `null`,
  // else `[]`. `place`: the answer's place taken by its handler
  // (takeStreamPlace); without one, the answer takes one of the server's
  // when its first piece would go out.
  explicit JsonStream(http::ResponseWriter& w, bool null_when_empty = false, StreamPlace place = {})
      : w_(w), open_("["), tail_("]"), empty_(null_when_empty ? "null" : "[]"), place_(std::move(place)) {}

  // A record whose last member is the list, given here with that list empty.
  template <class Record>
  JsonStream(http::ResponseWriter& w, const Record& head, StreamPlace place = {})
      : w_(w), tail_("]}"), place_(std::move(place)) {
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
  // Whether the answer ended before all its elements were taken: its client
  // stopped taking it, or it went no further than 503 "Server busy".
  bool cut() const { return cut_; }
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
  StreamPlace place_;
  bool any_ = false;
  bool cut_ = false;
  bool sending_ = false;
  bool done_ = false;
};

}  // namespace vd::api
