/*
 * Runs Redis commands over a pool of hiredis connections. The typed calls build an argument list,
 * pass it to command() and check the kind of the reply; command() borrows a connection from
 * acquire(), runs the arguments on it and gives it back through release(). mu_ guards idle_ and
 * open_, where open_ counts idle connections, borrowed ones and those still being opened. Polling,
 * dialing and commands happen without the lock, so a slow server does not hold up callers that can
 * be served from the pool.
 */
#include "platform/redis/client.hpp"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace vd::redis {

namespace detail_client {

timeval toTimeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  // Only the part below a second goes here: 1500 ms becomes 1 s and 500000 µs.
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// Copies the whole reply tree, calling itself for array elements, so the hiredis reply can be
// freed afterwards. Types without a case of their own become Nil.
Reply decode(const redisReply* r) {
  Reply out;
  switch (r->type) {
    case REDIS_REPLY_STATUS:
      out.kind = Reply::Kind::Status;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_STRING:
      out.kind = Reply::Kind::String;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_INTEGER:
      out.kind = Reply::Kind::Integer;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.kind = Reply::Kind::Array;
      out.elements.reserve(r->elements);
      for (std::size_t i = 0; i < r->elements; ++i) out.elements.push_back(decode(r->element[i]));
      break;
    default: out.kind = Reply::Kind::Nil; break;
  }
  return out;
}

Error unexpectedReply(std::string_view what) { return Error{"redis: unexpected reply to " + std::string(what)}; }

}  // namespace detail_client

// Owns its hiredis context, and cannot be copied because two owners would free it twice. It has no
// lock: the pool keeps it to one caller at a time by handing over the unique_ptr.
class Connection {
 public:
  explicit Connection(redisContext* c) : ctx_(c) {}
  ~Connection() { redisFree(ctx_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The network failed: the context must not be used again.
  bool broken() const { return ctx_->err != 0; }

  bool alive() const {
    if (broken()) return false;
    // A poll with time-out 0 returns at once. Readable means that the server closed the connection
    // or that stray bytes wait, which would be taken for the answer to the next command.
    pollfd p{ctx_->fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;  // an idle connection has nothing to read
  }

  Result<Reply> run(std::span<const std::string_view> args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    argv.reserve(args.size());
    lens.reserve(args.size());
    for (auto a : args) {
      // An empty view may hold a null pointer, so hiredis is given a real one with length 0.
      argv.push_back(a.data() ? a.data() : "");
      lens.push_back(a.size());
    }
    auto* r = static_cast<redisReply*>(redisCommandArgv(ctx_, static_cast<int>(argv.size()), argv.data(), lens.data()));
    // A null reply means that the exchange itself failed; hiredis has then set err, so broken() is
    // true and release() discards the connection.
    if (!r) return std::unexpected(Error{ctx_->errstr[0] ? ctx_->errstr : "redis: connection failed"});
    Result<Reply> out;
    // An error sent by the server leaves the context intact, so the connection goes back to the
    // pool.
    if (r->type == REDIS_REPLY_ERROR) out = std::unexpected(Error{std::string(r->str, r->len)});
    else out = detail_client::decode(r);
    freeReplyObject(r);
    return out;
  }

 private:
  redisContext* ctx_;
};

Client::Client(Options options) : options_(std::move(options)) {
  // hardware_concurrency() may return 0 when the number is unknown; max keeps the pool at ten or
  // more.
  if (options_.pool_size == 0) options_.pool_size = 10 * std::max(1u, std::thread::hardware_concurrency());
  std::string_view a = options_.address;
  // The last colon separates the port, so "[::1]:6380" gives "[::1]" and 6380, and the brackets
  // come off below. Without a colon the default port stays.
  std::size_t colon = a.rfind(':');
  if (colon == std::string_view::npos) {
    host_ = std::string(a);
  } else {
    host_ = std::string(a.substr(0, colon));
    port_ = std::atoi(std::string(a.substr(colon + 1)).c_str());
  }
  if (host_.size() > 2 && host_.front() == '[' && host_.back() == ']') host_ = host_.substr(1, host_.size() - 2);
  if (host_.empty()) host_ = "localhost";
}

// Defined here because destroying idle_ needs the complete Connection type, which the header only
// declares.
Client::~Client() = default;

std::size_t Client::openConnections() const {
  std::lock_guard lk(mu_);
  return open_;
}

// On success the caller holds one of the slots counted in open_ and must hand the connection to
// release(), or the slot is lost to the pool. The deadline is fixed once, so repeated wake-ups do
// not extend the wait; dialing has its own time-out.
Result<std::unique_ptr<Connection>> Client::acquire(bool* reused) {
  auto deadline = std::chrono::steady_clock::now() + options_.pool_timeout;
  std::unique_lock lk(mu_);
  for (;;) {
    while (!idle_.empty()) {
      // Takes the connection returned last. It leaves idle_ before the lock is dropped, so no
      // other caller can pick it meanwhile.
      auto c = std::move(idle_.back());
      idle_.pop_back();
      // The look at the socket is a system call: other callers need not wait for it.
      lk.unlock();
      bool alive = c->alive();
      if (alive) {
        *reused = true;
        return c;
      }
      c.reset();
      lk.lock();
      --open_;
    }
    if (open_ < options_.pool_size) {
      // The slot is claimed before unlocking; otherwise several callers could dial at once and
      // exceed pool_size.
      ++open_;
      lk.unlock();
      // Gives the claimed slot back and wakes a waiter, which may then open a connection itself.
      auto fail = [&](Error e) -> Result<std::unique_ptr<Connection>> {
        std::lock_guard relock(mu_);
        --open_;
        cv_.notify_one();
        return std::unexpected(std::move(e));
      };
      redisContext* ctx =
          redisConnectWithTimeout(host_.c_str(), port_, detail_client::toTimeval(options_.dial_timeout));
      if (!ctx) return fail(Error{"redis: cannot allocate a connection"});
      // Wrapped before err is looked at, so that the context is freed on the failure path too.
      auto c = std::make_unique<Connection>(ctx);
      if (ctx->err) return fail(Error{"dial tcp " + options_.address + ": " + ctx->errstr});
      // Set before AUTH and SELECT so that these two cannot wait longer than other commands.
      redisSetTimeout(ctx, detail_client::toTimeval(options_.read_timeout));
      if (!options_.password.empty()) {
        std::string_view auth[] = {"AUTH", options_.password};
        if (auto r = c->run(auth); !r) return fail(r.error());
      }
      if (options_.db != 0) {
        std::string db = std::to_string(options_.db);
        std::string_view select[] = {"SELECT", db};
        if (auto r = c->run(select); !r) return fail(r.error());
      }
      *reused = false;
      return c;
    }
    // After a time-out the pool is looked at once more: a connection or slot freed at the last
    // moment is still used. Spurious wake-ups just go round the loop.
    if (cv_.wait_until(lk, deadline) == std::cv_status::timeout && idle_.empty() && open_ >= options_.pool_size)
      return std::unexpected(Error{"redis: connection pool timeout", failure::Kind::busy});
  }
}

void Client::release(std::unique_ptr<Connection> c) {
  // Declared outside the locked block, so a broken connection is closed only after the lock is
  // released.
  std::unique_ptr<Connection> drop;
  {
    std::lock_guard lk(mu_);
    if (c->broken()) {
      drop = std::move(c);
      --open_;
    } else {
      idle_.push_back(std::move(c));
    }
  }
  cv_.notify_one();
}

Result<Reply> Client::command(std::span<const std::string_view> args) {
  for (int attempt = 0;; ++attempt) {
    bool reused = false;
    auto c = acquire(&reused);
    if (!c) {
      failure::record(c.error().kind);
      return std::unexpected(c.error());
    }
    auto r = (*c)->run(args);
    // The server may close an idle connection after alive() has looked at it, so a network failure
    // on a reused connection gets one second attempt. Failures on a fresh connection and error
    // replies go straight to the caller.
    bool retry = !r && (*c)->broken() && reused && attempt == 0;
    release(std::move(*c));
    if (!retry) {
      // Recorded only when the error is returned, so a failure followed by a successful retry
      // leaves no trace.
      if (!r) failure::record(r.error().kind);
      return r;
    }
  }
}

Result<Reply> Client::command(std::initializer_list<std::string_view> args) {
  return command(std::span<const std::string_view>(args.begin(), args.size()));
}

Result<std::string> Client::ping() {
  auto r = command({"PING"});
  if (!r) return std::unexpected(r.error());
  return r->str;
}

Result<std::optional<std::string>> Client::get(std::string_view key) {
  auto r = command({"GET", key});
  if (!r) return std::unexpected(r.error());
  if (r->kind == Reply::Kind::Nil) return std::optional<std::string>{};
  if (r->kind != Reply::Kind::String) return std::unexpected(detail_client::unexpectedReply("GET"));
  return std::optional<std::string>(std::move(r->str));
}

Result<void> Client::set(std::string_view key, std::string_view value, std::chrono::seconds expiry) {
  Result<Reply> r;
  if (expiry.count() > 0) {
    // Named so that the text outlives the view of it in the argument list.
    std::string ex = std::to_string(expiry.count());
    r = command({"SET", key, value, "EX", ex});
  } else {
    r = command({"SET", key, value});
  }
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> Client::setKeepTTL(std::string_view key, std::string_view value) {
  auto r = command({"SET", key, value, "KEEPTTL"});
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<std::int64_t> Client::ttl(std::string_view key) {
  auto r = command({"TTL", key});
  if (!r) return std::unexpected(r.error());
  if (r->kind != Reply::Kind::Integer) return std::unexpected(detail_client::unexpectedReply("TTL"));
  return r->integer;
}

Result<std::int64_t> Client::del(std::span<const std::string> keys) {
  // Redis refuses DEL without keys, so an empty list is answered without a round trip.
  if (keys.empty()) return 0;
  std::vector<std::string_view> args;
  args.reserve(keys.size() + 1);
  args.push_back("DEL");
  for (const auto& k : keys) args.push_back(k);
  auto r = command(std::span<const std::string_view>(args));
  if (!r) return std::unexpected(r.error());
  if (r->kind != Reply::Kind::Integer) return std::unexpected(detail_client::unexpectedReply("DEL"));
  return r->integer;
}

Result<std::int64_t> Client::del(std::string_view key) {
  std::string k(key);
  return del(std::span<const std::string>(&k, 1));
}

Result<ScanPage> Client::scan(std::uint64_t cursor, std::string_view match, std::int64_t count) {
  std::string cur = std::to_string(cursor);
  std::string cnt = std::to_string(count > 0 ? count : 10);
  Result<Reply> r =
      match.empty() ? command({"SCAN", cur, "COUNT", cnt}) : command({"SCAN", cur, "MATCH", match, "COUNT", cnt});
  if (!r) return std::unexpected(r.error());
  // A SCAN reply is a pair of the next cursor, as text, and an array of keys. The size is tested
  // before elements[1] is touched.
  if (r->kind != Reply::Kind::Array || r->elements.size() != 2 || r->elements[1].kind != Reply::Kind::Array)
    return std::unexpected(detail_client::unexpectedReply("SCAN"));
  ScanPage page;
  page.cursor = std::strtoull(r->elements[0].str.c_str(), nullptr, 10);
  page.keys.reserve(r->elements[1].elements.size());
  for (auto& e : r->elements[1].elements) page.keys.push_back(std::move(e.str));
  return page;
}

Result<std::vector<std::string>> Client::scanAll(std::string_view match, std::int64_t count) {
  std::vector<std::string> keys;
  std::uint64_t cursor = 0;
  do {
    auto page = scan(cursor, match, count);
    if (!page) return std::unexpected(page.error());
    for (auto& k : page->keys) keys.push_back(std::move(k));
    // Only the cursor ends the loop, since SCAN may return an empty page before the iteration is
    // complete. A failing page drops the keys gathered so far.
    cursor = page->cursor;
  } while (cursor != 0);
  return keys;
}

}  // namespace vd::redis
