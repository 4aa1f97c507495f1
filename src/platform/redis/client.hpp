#pragma once

// Redis client over hiredis with a small thread-safe connection pool: each
// call takes one connection from the pool (opening one when none is idle, up
// to Options::pool_size) and gives it back afterwards. Connections
// authenticate with the password and select the database when they open.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure/failure.hpp"

namespace vd::redis {

// Every failure is the server's or the connection's (failed), but a caller
// that waited for a pooled connection in vain (busy). A failure handed to a
// caller is noted in the thread's failure scope (platform/failure).
struct Error {
  std::string message;
  failure::Kind kind = failure::Kind::failed;
};

template <class T>
using Result = std::expected<T, Error>;

struct Options {
  std::string address = "localhost:6379";  // host:port
  std::string password;
  int db = 0;
  std::chrono::milliseconds dial_timeout{5'000};
  std::chrono::milliseconds read_timeout{3'000};  // also the write time-out
  std::size_t pool_size = 0;                      // 0: ten per CPU
  std::chrono::milliseconds pool_timeout{4'000};  // waiting for a free connection
};

// A decoded reply. Server error replies are returned as Error, never as Reply.
struct Reply {
  enum class Kind { Nil, Status, String, Integer, Array };
  Kind kind = Kind::Nil;
  std::string str;
  std::int64_t integer = 0;
  std::vector<Reply> elements;
};

struct ScanPage {
  std::uint64_t cursor = 0;  // 0 when the iteration is complete
  std::vector<std::string> keys;
};

class Connection;  // one hiredis context (client.cpp)

class Client {
 public:
  explicit Client(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Options& options() const { return options_; }

  // Any command, arguments passed binary-safe.
  Result<Reply> command(std::initializer_list<std::string_view> args);
  Result<Reply> command(std::span<const std::string_view> args);

  Result<std::string> ping();                                    // "PONG"
  Result<std::optional<std::string>> get(std::string_view key);  // nullopt when missing
  // SET with an expiry in whole seconds; 0 sets no expiry.
  Result<void> set(std::string_view key, std::string_view value, std::chrono::seconds expiry);
  // SET keeping the key's current time to live.
  Result<void> setKeepTTL(std::string_view key, std::string_view value);
  // Seconds left; -1 when the key has no expiry, -2 when it does not exist.
  Result<std::int64_t> ttl(std::string_view key);
  Result<std::int64_t> del(std::span<const std::string> keys);  // number removed
  Result<std::int64_t> del(std::string_view key);
  // One SCAN step with MATCH and COUNT.
  Result<ScanPage> scan(std::uint64_t cursor, std::string_view match, std::int64_t count);
  // Every key matching the pattern (SCAN until the cursor returns to 0; a key
  // may appear twice if the keyspace changes meanwhile, as with SCAN itself).
  Result<std::vector<std::string>> scanAll(std::string_view match, std::int64_t count = 100);

  std::size_t openConnections() const;

 private:
  Result<std::unique_ptr<Connection>> acquire(bool* reused);
  void release(std::unique_ptr<Connection> c);

  Options options_;
  std::string host_;
  int port_ = 6379;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;
};

}  // namespace vd::redis
