/*
 * Carries many byte streams over one socket. Stream::write cuts data into frames and
 * Connection::send puts them on the socket; on the other side a reader thread takes each frame and
 * handleFrame appends it to the queue of its stream, where read waits. dial registers a stream and
 * announces it, and the peer's accept collects it from pending_. The stream maps are guarded by
 * the connection's mu_, each queue by its stream's own mu_, and socket writes by write_mu_. When
 * reading ends, breakStreams wakes everyone who waits.
 */
#include "plugin/mux.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vd::plugin {

namespace detail_mux {

constexpr std::uint8_t kOpen = 1;
constexpr std::uint8_t kData = 2;
constexpr std::uint8_t kClose = 3;
// 1,048,576 bytes: write splits at this size and readLoop refuses anything longer, so both sides
// must use the same limit.
constexpr std::size_t kMaxFrame = 1 << 20;

// Loops because a socket read may return part of the data or be interrupted by a signal. False
// means an error or the end of the connection, possibly after some bytes were taken.
bool readExact(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeExact(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would by
    // default end the process.
    ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

void putU32(char* p, std::uint32_t v) {
  // Highest byte first: 258 is stored as 00 00 01 02.
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

std::uint32_t getU32(const char* p) {
  // Goes through unsigned char, since a plain char of 0x80 or more could be sign-extended and
  // spoil the higher bytes.
  auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

}  // namespace detail_mux

// ---- Stream ---------------------------------------------------------------

Stream::~Stream() {
  close();
  if (auto c = conn_.lock()) c->forget(id_);
}

void Stream::deliver(std::string_view data) {
  {
    std::lock_guard lk(mu_);
    // The queue has no upper bound, so a slow reader does not hold up the reader thread that
    // serves the other streams.
    in_.insert(in_.end(), data.begin(), data.end());
  }
  cv_.notify_all();
}

void Stream::remoteClosed() {
  {
    std::lock_guard lk(mu_);
    remote_closed_ = true;
  }
  cv_.notify_all();
}

void Stream::broken() {
  {
    std::lock_guard lk(mu_);
    broken_ = true;
  }
  cv_.notify_all();
}

Result<std::size_t> Stream::read(std::span<char> buf) {
  std::unique_lock lk(mu_);
  if (buf.empty()) return 0;
  cv_.wait(lk, [&] { return !in_.empty() || remote_closed_ || broken_; });
  // Queued bytes are handed out before a close or a break is reported, so data sent ahead of a
  // close is not lost.
  if (in_.empty()) {
    if (remote_closed_) return 0;
    return std::unexpected("connection closed");
  }
  // With 5 bytes queued and room for 3, this returns 3 and the next read returns 2.
  std::size_t n = std::min(buf.size(), in_.size());
  std::copy_n(in_.begin(), n, buf.begin());
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

Result<void> Stream::readFull(std::span<char> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    auto n = read(buf.subspan(done));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected("unexpected end of stream");
    done += *n;
  }
  return {};
}

Result<void> Stream::write(std::string_view data) {
  if (null_) return {};
  if (local_closed_) return std::unexpected("write on a closed stream");
  auto conn = conn_.lock();
  if (!conn) return std::unexpected("connection closed");
  while (!data.empty()) {
    // 2.5 MiB leaves as frames of 1, 1 and 0.5 MiB. The socket lock is held per frame, so another
    // writer's frame may come between them.
    std::size_t n = std::min(data.size(), detail_mux::kMaxFrame);
    if (auto r = conn->send(id_, detail_mux::kData, data.substr(0, n)); !r) return r;
    data.remove_prefix(n);
  }
  return {};
}

void Stream::close() {
  // The exchange lets one caller through, so an explicit close followed by the destructor sends a
  // single close frame.
  if (local_closed_.exchange(true)) return;
  if (auto c = conn_.lock()) (void)c->send(id_, detail_mux::kClose, {});
}

// ---- Connection -------------------------------------------------------------

std::shared_ptr<Connection> Connection::make(int fd) {
  std::shared_ptr<Connection> c(new Connection());
  // Runs after the shared_ptr exists, because weak_from_this would still be empty inside the
  // constructor.
  c->start(fd);
  return c;
}

void Connection::start(int fd) {
  fd_ = fd;
  main_ = std::make_shared<Stream>(weak_from_this(), 0);
  streams_[0] = main_;
  // The thread gets a weak pointer; a strong one would keep the connection alive for as long as
  // the thread runs.
  reader_ = std::thread([this, self = weak_from_this()] { readLoop(self); });
}

Connection::~Connection() {
  // Wakes a reader blocked on the socket so that the join can finish. The descriptor is closed
  // last, so its number cannot be reused while a joined reader still needs it.
  shutdown();
  if (reader_.joinable()) {
    // A thread cannot join itself, so the reader is detached when the last reference went away on
    // it.
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();
    } else {
      reader_.join();
    }
  }
  breakStreams();
  if (fd_ >= 0) ::close(fd_);
}

void Connection::breakStreams() {
  dead_ = true;
  // Strong references are gathered under mu_ and released after it. Dropping the last one under
  // the lock would run ~Stream, whose forget locks mu_ again and would deadlock.
  std::vector<std::shared_ptr<Stream>> live;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, w] : streams_)
      if (auto s = w.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live) s->broken();
  cv_.notify_all();
}

void Connection::shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

Result<void> Connection::send(std::uint32_t id, std::uint8_t kind, std::string_view payload) {
  if (dead_) return std::unexpected("connection closed");
  char head[9];
  detail_mux::putU32(head, id);
  head[4] = static_cast<char>(kind);
  detail_mux::putU32(head + 5, static_cast<std::uint32_t>(payload.size()));
  // Header and payload go out under one lock, so frames of different threads cannot mix. Three
  // data bytes on stream 7 make 12 bytes: 00 00 00 07, 02, 00 00 00 03 and the payload.
  std::lock_guard lk(write_mu_);
  if (!detail_mux::writeExact(fd_, head, sizeof head) || !detail_mux::writeExact(fd_, payload.data(), payload.size())) {
    return std::unexpected(std::string("write to plug-in connection: ") + std::strerror(errno));
  }
  return {};
}

void Connection::forget(std::uint32_t id) {
  std::lock_guard lk(mu_);
  auto it = streams_.find(id);
  // Called from ~Stream, when the weak pointer of that stream has already expired. An entry that
  // is still live belongs to another stream with the same id and stays.
  if (it != streams_.end() && it->second.expired()) streams_.erase(it);
}

Result<std::shared_ptr<Stream>> Connection::dial(std::uint32_t id) {
  auto s = std::make_shared<Stream>(weak_from_this(), id);
  if (id == 0) {
    // Stream 0 is the main connection: a dial of it opens nothing.
    s->null_ = true;
    s->local_closed_ = true;
    s->remoteClosed();
    return s;
  }
  {
    // Registered before the open frame leaves, because the other side may answer at once and
    // frames for an unknown id are dropped.
    std::lock_guard lk(mu_);
    streams_[id] = s;
  }
  if (auto r = send(id, detail_mux::kOpen, {}); !r) return std::unexpected(r.error());
  return s;
}

Result<std::shared_ptr<Stream>> Connection::accept(std::uint32_t id, std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  bool ready = cv_.wait_for(lk, limit, [&] { return pending_.count(id) > 0 || dead_; });
  // A stream already in pending_ is returned even if the connection has died, so its queued bytes
  // can still be read.
  auto it = pending_.find(id);
  if (it == pending_.end()) {
    if (!ready) abandoned_.insert(id);
    return std::unexpected(ready ? "connection closed" : "timeout waiting for accept");
  }
  auto s = std::move(it->second);
  pending_.erase(it);
  return s;
}

// The loop holds its connection only while it handles a frame: a stream it
// lets go of there may be the last one that held the connection, whose end
// then runs on this thread (and detaches it), so nothing of the connection
// is touched once it is gone. A connection ended by another thread joins
// this one first and breaks its streams itself.
void Connection::readLoop(const std::weak_ptr<Connection>& weak) {
  std::string payload;
  for (;;) {
    char head[9];
    if (!detail_mux::readExact(fd_, head, sizeof head)) break;
    std::uint32_t id = detail_mux::getU32(head);
    std::uint8_t kind = static_cast<std::uint8_t>(head[4]);
    std::uint32_t len = detail_mux::getU32(head + 5);
    // Breaking out here leads to breakStreams, so a frame over the limit ends all streams, not
    // just its own.
    if (len > detail_mux::kMaxFrame) break;
    payload.resize(len);
    if (len > 0 && !detail_mux::readExact(fd_, payload.data(), len)) break;
    {
      auto self = weak.lock();
      if (!self) return;
      handleFrame(id, kind, payload);
    }
    if (weak.expired()) return;
  }
  if (auto self = weak.lock()) breakStreams();
}

void Connection::handleFrame(std::uint32_t id, std::uint8_t kind, std::string_view payload) {
  std::shared_ptr<Stream> s;
  if (kind == detail_mux::kOpen) {
    s = std::make_shared<Stream>(weak_from_this(), id);
    std::lock_guard lk(mu_);
    // An id is refused if it is 0, still waiting for its accept or given up by accept; erase
    // clears the given-up mark as it tests it.
    bool taken = id == 0 || pending_.count(id) > 0 || abandoned_.erase(id) > 0;
    if (auto it = streams_.find(id); it != streams_.end() && !it->second.expired()) taken = true;
    if (!taken) {
      streams_[id] = s;
      // streams_ holds a weak pointer, so this strong one keeps the stream, and data arriving
      // early, until accept takes it.
      pending_[id] = s;
      s.reset();
    }
    cv_.notify_all();
    if (s) (void)send(id, detail_mux::kClose, {});  // a stream id can be opened once
    return;
  }
  {
    std::lock_guard lk(mu_);
    // The stream is locked into s and used after mu_ is released, since letting go of the last
    // reference runs forget, which takes mu_.
    if (auto it = streams_.find(id); it != streams_.end()) s = it->second.lock();
  }
  // Frames for a stream that is unknown or already destroyed are dropped.
  if (!s) return;
  if (kind == detail_mux::kData) s->deliver(payload);
  if (kind == detail_mux::kClose) s->remoteClosed();
}

}  // namespace vd::plugin
