#pragma once

// The plug-in transport: numbered byte streams multiplexed over one socket
// between the server and a plug-in process, and the broker that hands out
// stream ids and pairs a dial on one side with an accept on the other.
//
// Frames on the socket: stream id (4 bytes), kind (1 byte: open, data,
// close), payload length (4 bytes), payload. Stream 0 is the main connection
// and is open on both sides from the start.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace vd::plugin {

template <class T>
using Result = std::expected<T, std::string>;

class Connection;

// One direction-less byte stream. One reader and any number of writers.
class Stream {
 public:
  Stream(std::weak_ptr<Connection> conn, std::uint32_t id) : conn_(std::move(conn)), id_(id) {}
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  std::uint32_t id() const { return id_; }
  // Waits for bytes; 0 once the other side closed the stream and everything
  // sent before was read. An error when the connection broke.
  Result<std::size_t> read(std::span<char> buf);
  // Reads exactly buf.size() bytes (an error at the end of the stream).
  Result<void> readFull(std::span<char> buf);
  Result<void> write(std::string_view data);
  // Tells the other side that nothing more comes; reading stays possible.
  void close();
  // Ends local reading at once: waiting and later reads fail.
  void cancel() { broken(); }

 private:
  friend class Connection;
  void deliver(std::string_view data);
  void remoteClosed();
  void broken();

  std::weak_ptr<Connection> conn_;
  std::uint32_t id_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<char> in_;
  bool remote_closed_ = false;
  bool broken_ = false;
  std::atomic<bool> local_closed_{false};
  bool null_ = false;  // the stream of a dial of id 0: empty, and writes go nowhere
};

// The socket with its reader thread.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Takes ownership of the connected socket.
  static std::shared_ptr<Connection> make(int fd);
  ~Connection();

  // The pre-opened main stream (id 0).
  std::shared_ptr<Stream> mainStream() { return main_; }
  // Opens stream `id` towards the other side (id 0 gives a stream that is already at its end).
  Result<std::shared_ptr<Stream>> dial(std::uint32_t id);
  // Waits for the other side to open stream `id`.
  Result<std::shared_ptr<Stream>> accept(std::uint32_t id, std::chrono::milliseconds limit);
  // Shuts the socket down; every stream sees a broken connection.
  void shutdown();
  bool alive() const { return !dead_; }

 private:
  friend class Stream;
  Connection() = default;
  void start(int fd);
  void readLoop(const std::weak_ptr<Connection>& weak);
  void handleFrame(std::uint32_t id, std::uint8_t kind, std::string_view payload);
  // Marks the connection dead and every live stream broken.
  void breakStreams();
  Result<void> send(std::uint32_t id, std::uint8_t kind, std::string_view payload);
  void forget(std::uint32_t id);

  int fd_ = -1;
  std::mutex write_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uint32_t, std::weak_ptr<Stream>> streams_;
  std::map<std::uint32_t, std::shared_ptr<Stream>> pending_;  // opened by the other side, not accepted yet
  // Ids whose accept gave up waiting: opened later, they are closed at once,
  // so the other side's calls on them fail instead of waiting forever.
  std::set<std::uint32_t> abandoned_;
  std::shared_ptr<Stream> main_;
  std::atomic<bool> dead_{false};
  std::thread reader_;
};

// Hands out stream ids (a counter increased atomically; the new value is the
// id) and pairs dials with accepts.
class MuxBroker {
 public:
  explicit MuxBroker(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}

  std::uint32_t NextId() { return ++next_; }
  Result<std::shared_ptr<Stream>> Accept(std::uint32_t id) { return conn_->accept(id, std::chrono::seconds(5)); }
  Result<std::shared_ptr<Stream>> Dial(std::uint32_t id) { return conn_->dial(id); }
  const std::shared_ptr<Connection>& connection() const { return conn_; }

 private:
  std::shared_ptr<Connection> conn_;
  std::atomic<std::uint32_t> next_{0};
};

}  // namespace vd::plugin
