#pragma once

// Long JSON answers made piece by piece as their reader takes them: a list,
// or a record whose last member is the list, whose elements come from rows
// read a batch at a time (utils::Batches). The first piece is made on the
// handler's thread; an answer that ends within it is written whole, byte for
// byte as writeJSON writes the value, and needs no place. A longer one hands
// its rest to the server (http::ResponseWriter::sendInPieces), which makes
// each further piece on the handler pool once the connection has sent the
// one before: a slow or stalled reader holds no thread and no database
// connection, only one piece and the rows' own place in their read. Pieces
// grow while the reader keeps up and stay small while it does not.
//
// Places: an answer that goes out in pieces takes a place of its owner (a
// user, or a peer server by its federation token), and the memory it holds between
// pieces, from the users' share or the peers' own share of the server's
// budget, until it ends or its reader is gone. The place is taken before any
// work that grows with the data: the rows first tell, from at most one
// piece's worth of their keys, whether they can end within the first piece;
// when they cannot, the place is taken (or the answer refused, 503 "Server
// busy") before the rest of the keys is read. The making of pieces waits its
// turn for the pool and the database; nothing else refuses it.
//
// A value that cannot be encoded (NaN, infinity) or a failed batch ends the
// answer as writeJSON and writeError would while nothing has been sent; once
// pieces went out, the answer is cut short (the connection closes before its
// end), so that the client never takes a partial answer for a whole one. An
// answer whose reader stops taking it is logged once, with its route, its
// owner and the bytes sent.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "api/reply.hpp"
#include "app/app_error.hpp"
#include "platform/json/record.hpp"
#include "utils/batches.hpp"

namespace vd::api {

// The first piece goes out once this many bytes are made (later ones aim at
// what the server asks, from this size up); the batches are sized to make
// about a piece each.
inline constexpr std::size_t kJsonPiece = http::BodyPieces::kSmallest;

inline constexpr std::string_view kServerBusy = "Server busy";

// Rows of a long answer, as operations hand them over.
template <class T>
using Rows = utils::Batches<T, app::AppError>;

// Whom an answer made in pieces is for: whose place it takes, and how its
// log line names it.
struct StreamOwner {
  bool peer = false;  // a peer server, with a share of its own; else a user
  std::string key;    // the user's id, or the peer's "token ID"
  std::string route;  // "GET /api/fendo/routes/get", for the log
};

// The request's user (as its permission check or the handler read it).
StreamOwner userOwner(const http::Request& r, std::string_view user_id);
// The request's user as the caller resolved it; a caller without one counts
// by its token, else by its address.
StreamOwner callerOwner(const http::Request& r);
// A peer server calling under a federation token, by the token (the
// middleware's read of it), whatever its address.
StreamOwner peerOwner(const http::Request& r);

class StreamPlaces;

// The place and memory of one answer in production, given back when it is
// destroyed; an empty one (false) was refused.
class StreamPlace {
 public:
  StreamPlace() = default;
  StreamPlace(StreamPlace&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)),
        peer_(other.peer_),
        key_(std::move(other.key_)),
        bytes_(other.bytes_) {}
  StreamPlace& operator=(StreamPlace&& other) noexcept;
  StreamPlace(const StreamPlace&) = delete;
  StreamPlace& operator=(const StreamPlace&) = delete;
  ~StreamPlace() { release(); }
  explicit operator bool() const { return owner_ != nullptr; }
  // Holds `bytes` instead: false (and unchanged) when more no longer fits
  // its share.
  bool resize(std::int64_t bytes);

 private:
  friend class StreamPlaces;
  StreamPlace(StreamPlaces* owner, bool peer, std::string key, std::int64_t bytes)
      : owner_(owner), peer_(peer), key_(std::move(key)), bytes_(bytes) {}
  void release();
  StreamPlaces* owner_ = nullptr;
  bool peer_ = false;
  std::string key_;
  std::int64_t bytes_ = 0;
};

// The answers in production of this process: per owner, and the memory they
// hold, the users' and the peers' apart.
class StreamPlaces {
 public:
  struct Caps {
    std::int64_t per_user = 0;     // answers of one user at once (below 1: 1)
    std::int64_t per_peer = 0;     // answers of one peer (its token) at once (below 1: 1)
    std::int64_t users_bytes = 0;  // memory of the users' answers (below 1: 1 MB)
    std::int64_t peers_bytes = 0;  // memory of the peers' answers (below 1: 1 MB)
  };
  static Caps defaults();
  explicit StreamPlaces(std::function<Caps()> caps) : caps_(std::move(caps)) {}
  StreamPlaces(const StreamPlaces&) = delete;
  StreamPlaces& operator=(const StreamPlaces&) = delete;

  // The process's own, whose caps come from the function given here (the
  // server's settings, read at each take); the defaults until then.
  static StreamPlaces& process();
  void readCapsFrom(std::function<Caps()> caps);

  // A place for an answer of `owner` that holds `bytes` between pieces,
  // while the owner holds fewer than its cap and its share has the memory.
  StreamPlace take(const StreamOwner& owner, std::int64_t bytes);

  // Answers in production now, of the owner's key in its share (tests).
  std::int64_t held(bool peer, std::string_view key);
  // Whether the owner holds all its places now.
  bool full(const StreamOwner& owner);

 private:
  friend class StreamPlace;
  void giveBack(bool peer, const std::string& key, std::int64_t bytes);
  bool regrow(bool peer, std::int64_t from, std::int64_t to);
  std::int64_t memoryOf(bool peer);

  struct Share {
    std::int64_t bytes = 0;
    std::map<std::string, std::int64_t, std::less<>> by_key;
  };

  std::mutex mu_;
  std::function<Caps()> caps_;
  Share users_;
  Share peers_;
};

// The rest of an answer of `owner`, made piece by piece: it holds the owner's
// place while it lives and logs a reader that stopped taking it.
class OwnedPieces : public http::BodyPieces {
 public:
  explicit OwnedPieces(StreamOwner owner) : owner_(std::move(owner)) {}
  // An answer that made much hands the heap memory freed meanwhile back to
  // the system: its pieces were made on many handler threads, each of whose
  // heap arenas would keep it.
  ~OwnedPieces() override;
  OwnedPieces(const OwnedPieces&) = delete;
  OwnedPieces& operator=(const OwnedPieces&) = delete;
  void cut(std::uint64_t sent) override;
  const StreamOwner& owner() const { return owner_; }

  // Sends `first` (the body the handler made; the status and headers are
  // those set on `w`) and hands `rest` over, once it has its owner's place for
  // `held` bytes between pieces (`place`, taken before its work, or one taken
  // now); without one, 503 "Server busy" and false.
  static bool send(http::ResponseWriter& w, std::string first, std::unique_ptr<OwnedPieces> rest, std::size_t held,
                   StreamPlace place = {});
  // The place of an answer of `owner` taken before its work (held bytes
  // counted once it is sent).
  static StreamPlace takeBefore(const StreamOwner& owner);

 protected:
  // Bytes of body made so far (kept by the subclass).
  std::uint64_t made_ = 0;

 private:
  StreamOwner owner_;
  StreamPlace place_;
};

// The number of keys a batch reads so as to make about a piece, learnt from
// the batches before.
class BatchSize {
 public:
  explicit BatchSize(std::size_t first = 32, std::size_t most = 4096) : first_(first), most_(most) {}
  // Keys for a piece of `piece` bytes.
  std::size_t keys(std::size_t piece = kJsonPiece) const;
  void made(std::size_t keys, std::size_t bytes);

 private:
  std::size_t first_;
  std::size_t most_;
  double bytes_per_key_ = 0;
};

// Keys whose rows surely make more than the first piece: no row of T is
// shorter than a default one. An answer of fewer may end within that piece.
template <class T>
std::size_t keysBeyondOnePiece() {
  static const std::size_t keys = [] {
    const std::size_t least = json::encode(T{}).value_or(std::string()).size() + 1;  // with its comma
    return std::clamp<std::size_t>(kJsonPiece / least + 1, 1, 4096);
  }();
  return keys;
}

// What making a piece came to: the piece is full (More), the elements ended
// (End), or a batch or an element failed (Failed).
enum class PieceMade { More, End, Failed };

// Reads batches of `rows`, of as many keys as `size` says make about a
// piece, and hands each row to `element` (false: it cannot be encoded) until
// `buf` holds most of `piece` bytes (seven eighths: a batch that made a
// little less than its piece is not followed by a tiny one) or the rows
// end. A failed batch leaves its error in `error`.
template <class T, class Element>
PieceMade fillPiece(std::string& buf, Rows<T>& rows, BatchSize& size, app::AppError& error, Element&& element,
                    std::size_t piece = kJsonPiece) {
  while (buf.size() < piece - piece / 8 && !rows.done()) {
    const std::size_t before = buf.size();
    const std::size_t keys = size.keys(piece - before);
    auto batch = rows.next(keys);
    if (!batch) {
      error = std::move(batch.error());
      return PieceMade::Failed;
    }
    for (const T& row : *batch) {
      if (!element(row)) return PieceMade::Failed;
    }
    if (!batch->empty()) size.made(keys, buf.size() - before);
  }
  return rows.done() ? PieceMade::End : PieceMade::More;
}

// The JSON text of a list or a record ending in a list, made piece by piece.
class JsonPieces : public OwnedPieces {
 public:
  // Makes the first piece here and sends the answer: whole when it ends
  // within that piece, else in pieces (OwnedPieces::send), with the place
  // taken before the rows past one piece's keys are read.
  static void send(http::ResponseWriter& w, std::unique_ptr<JsonPieces> pieces);

  Step next(std::string& out, std::size_t size) final;

  // A member after the list: `key` (as JSON text) and the number of
  // elements written.
  void countAfterList(std::string key) { count_key_ = std::move(key); }

 protected:
  // `open` comes before the first element, `tail` after the last, `empty` is
  // the whole text without elements.
  JsonPieces(StreamOwner owner, std::string open, std::string tail, std::string empty)
      : OwnedPieces(std::move(owner)), open_(std::move(open)), tail_(std::move(tail)), empty_(std::move(empty)) {}

  using Made = PieceMade;
  // Whether the elements may end within the first piece, told from at most
  // one piece's worth of keys.
  virtual std::expected<bool, app::AppError> mayEndWithinFirstPiece() = 0;
  // Appends elements (through `element`) until `buf` holds `piece` bytes or
  // the elements end (End); Failed sets `error_` or comes from `element`.
  virtual Made make(std::string& buf, std::size_t piece) = 0;
  // Bytes held between pieces.
  virtual std::size_t heldBytes() const = 0;

  // Appends one element, after "," or, for the first, `open`; false when it
  // cannot be encoded (the answer then fails).
  template <class T>
  bool element(std::string& buf, const T& value) {
    const std::size_t mark = buf.size();
    buf.append(any_ ? std::string_view(",") : std::string_view(open_));
    if (!json::encodeInto(buf, value)) {
      buf.resize(mark);
      unencodable_ = true;
      return false;
    }
    any_ = true;
    ++elements_;
    return true;
  }

  app::AppError error_;

 private:
  std::string open_;
  // The end of the text after the elements (or all of it without any).
  std::string closing() const;

  std::string tail_;
  std::string empty_;
  std::string count_key_;
  std::size_t elements_ = 0;
  bool any_ = false;
  bool unencodable_ = false;
  bool ended_ = false;
};

// A list of the rows' elements.
template <class T>
class JsonListPieces final : public JsonPieces {
 public:
  JsonListPieces(StreamOwner owner, std::unique_ptr<Rows<T>> rows, std::string open, std::string tail,
                 std::string empty)
      : JsonPieces(std::move(owner), std::move(open), std::move(tail), std::move(empty)), rows_(std::move(rows)) {}

 protected:
  std::expected<bool, app::AppError> mayEndWithinFirstPiece() override {
    return rows_->endsWithin(keysBeyondOnePiece<T>() - 1);
  }
  Made make(std::string& buf, std::size_t piece) override {
    return fillPiece(
        buf, *rows_, size_, error_, [&](const T& e) { return element(buf, e); }, piece);
  }
  std::size_t heldBytes() const override { return rows_->heldBytes(); }

 private:
  std::unique_ptr<Rows<T>> rows_;
  // The first batch reads as many keys as the probe did (up to 128): a short
  // list that ends within them is read in one batch.
  BatchSize size_{std::min<std::size_t>(keysBeyondOnePiece<T>(), 128)};
};

// Sends the rows as a JSON list; a list without elements is `null` with
// `null_when_empty`, else `[]`.
template <class T>
void streamList(http::ResponseWriter& w, StreamOwner owner, std::unique_ptr<Rows<T>> rows,
                bool null_when_empty = false) {
  JsonPieces::send(w, std::make_unique<JsonListPieces<T>>(std::move(owner), std::move(rows), "[", "]",
                                                          null_when_empty ? "null" : "[]"));
}

// Sends `head`, a record whose last member is a list (given empty), with
// the rows as that list.
template <class Head, class T>
void streamRecord(http::ResponseWriter& w, StreamOwner owner, const Head& head, std::unique_ptr<Rows<T>> rows) {
  std::string empty;
  if (!json::encodeInto(empty, head)) return writeUnencodable(w);
  if (!empty.ends_with("[]}")) throw std::logic_error("streamRecord: the record does not end with its list");
  std::string open = empty.substr(0, empty.size() - 2);
  JsonPieces::send(w, std::make_unique<JsonListPieces<T>>(std::move(owner), std::move(rows), std::move(open), "]}",
                                                          std::move(empty)));
}

// For an answer whose making begins with work of its own (a pull from the
// peers, an import from an outside service): refuses it (503, true) before
// that work when its owner holds all its places and the rows `first_look`
// makes (a look at its list as it stands) cannot end within one piece. Makes
// them and reads at most one piece's worth of keys only while the owner's
// places are all held.
template <class FirstLook>
bool refusedBeforeWork(http::ResponseWriter& w, const StreamOwner& owner, FirstLook&& first_look) {
  if (!StreamPlaces::process().full(owner)) return false;
  auto rows = first_look();
  if (!rows) {
    writeError(w, rows.error());
    return true;
  }
  using T = typename std::remove_cvref_t<decltype(**rows)>::Row;
  auto may_end = (*rows)->endsWithin(keysBeyondOnePiece<T>() - 1);
  if (!may_end) {
    writeError(w, may_end.error());
    return true;
  }
  if (*may_end) return false;
  writeError(w, kServerBusy, 503);
  return true;
}

// Sends `head`, a record whose last member is a list (given empty), with
// the rows as that list, followed by one member more, `count_key`: the
// number of elements the list holds (known only once they are made).
template <class Head, class T>
void streamRecordThenCount(http::ResponseWriter& w, StreamOwner owner, const Head& head, std::string_view count_key,
                           std::unique_ptr<Rows<T>> rows) {
  std::string empty;
  if (!json::encodeInto(empty, head)) return writeUnencodable(w);
  if (!empty.ends_with("[]}")) throw std::logic_error("streamRecordThenCount: the record does not end with its list");
  empty.pop_back();
  std::string open = empty.substr(0, empty.size() - 1);
  auto pieces =
      std::make_unique<JsonListPieces<T>>(std::move(owner), std::move(rows), std::move(open), "]", std::move(empty));
  std::string key;
  json::encodeInto(key, std::string(count_key));
  pieces->countAfterList(std::move(key));
  JsonPieces::send(w, std::move(pieces));
}

}  // namespace vd::api
