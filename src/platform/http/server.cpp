// Boost 1.74 Asio needs <utility> first under GCC 12 in C++23 mode.
#include <utility>

#include "platform/http/server.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <malloc.h>

#include <linux/futex.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "platform/http/address.hpp"
#include "platform/http/websocket_beast.hpp"

namespace vd::http {

namespace detail_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using BeastResponse = bhttp::response<bhttp::string_body>;

// Nanoseconds of the coarse monotonic clock (a few milliseconds' grain, and
// cheap enough to read at every step of every request): the times connections
// are weighed by at the connection limit.
std::int64_t ticksNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// What a connection does, in the order in which connections give their
// places up at the connection limit: the last first.
enum class Stage : std::uint8_t { answer, handler, body, header, closing };

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // Starts serving the connection on its loop (the server counted it).
  virtual void start() = 0;
  // Answers the connection 503 and closes it, unserved (on its loop).
  virtual void refuse() = 0;
  // Closes the connection when it waits for a request's headers (server
  // shutdown, or out of descriptors).
  virtual void closeIfIdle() = 0;
  // The connection gives its place up at the connection limit: a wait of
  // its handler ends, and what it does is answered where it still can be.
  virtual void giveWay() = 0;

  // The accept loop reads these as they happen to be; no order is needed.
  // Only the waits for a request and for a body are timed: of the others,
  // any gives way as well as another.
  void enter(Stage s) {
    stage.store(s, std::memory_order_relaxed);
    if (s == Stage::header || s == Stage::body) stage_since.store(ticksNow(), std::memory_order_relaxed);
  }

  // Ends the wait of a handler of the connection's request (StopWhenGivenUp),
  // now and for any that comes later.
  void stopWait() {
    std::lock_guard lk(wait_mu);
    given_up = true;
    if (auto stop = std::exchange(stop_wait, nullptr)) stop();
  }

  // Since when (steady clock ticks) the connection waits for a request's
  // headers; 0 while it does not.
  std::atomic<std::int64_t> header_wait_since{0};
  // What the connection does, and since when it waits for a request or a
  // body (ticksNow); whether its request is a signed-in caller's; how quiet
  // its address had been when its request began (see
  // ServerOptions::max_connections). Read by the accept loop to choose the
  // connection that gives its place up.
  std::atomic<Stage> stage{Stage::header};
  std::atomic<std::int64_t> stage_since{ticksNow()};
  std::atomic<bool> signed_in{false};
  std::atomic<unsigned> standing{0};
  // The wait a handler of the connection's request registered, and whether
  // the connection gave its place up (under wait_mu).
  std::mutex wait_mu;
  std::function<void()> stop_wait;
  bool given_up = false;
  // The last activity of the connection's address (see AddressConnections).
  std::shared_ptr<std::atomic<std::int64_t>> activity;
};

// The connection whose request the calling handler thread serves, if any.
thread_local SessionBase* serving = nullptr;

// Names the connection a handler thread serves while it lives.
class Serving {
 public:
  explicit Serving(SessionBase& s) : was_(serving) { serving = &s; }
  ~Serving() { serving = was_; }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

 private:
  SessionBase* was_;
};

// How quiet an address whose last activity was at `last` (ticksNow, 0: never
// seen) is at `now`: the bit width of the milliseconds between.
constexpr unsigned kNeverSeen = 255;
unsigned quietness(std::int64_t last, std::int64_t now) {
  if (last == 0) return kNeverSeen;
  const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(now - last, 0) / 1'000'000);
  return static_cast<unsigned>(std::bit_width(ms));
}

// The connections of one connection address, under the server's lock.
struct AddressConnections {
  std::vector<SessionBase*> open;  // served, and not giving their places up
  std::size_t all = 0;             // with those closing, waiting for room or refused
  // The address's last activity (ticksNow, 0: never seen); its connections
  // note their requests' starts without the lock.
  std::shared_ptr<std::atomic<std::int64_t>> activity = std::make_shared<std::atomic<std::int64_t>>(0);
};

// Addresses without a connection, remembered with their last activity, up to
// `most`: past that the one put away longest ago is forgotten, and an address
// not remembered counts as active when the latest of those forgotten was, so
// that being forgotten never makes an address quieter.
class QuietAddresses {
 public:
  explicit QuietAddresses(std::size_t most) : most_(most) {}
  // The last activity of `address` (0: never seen); it is no longer kept.
  std::int64_t take(const std::string& address) {
    auto it = kept_.find(std::hash<std::string>{}(address));
    if (it == kept_.end()) return forgotten_;
    const std::int64_t last = it->second.last;
    order_.erase(it->second.where);
    kept_.erase(it);
    return last;
  }
  void keep(const std::string& address, std::int64_t last) {
    const std::uint64_t key = std::hash<std::string>{}(address);
    auto [it, added] = kept_.try_emplace(key);
    if (!added) order_.erase(it->second.where);
    it->second = {last, order_.insert(order_.end(), key)};
    while (kept_.size() > most_) {
      auto gone = kept_.find(order_.front());
      forgotten_ = std::max(forgotten_, gone->second.last);
      kept_.erase(gone);
      order_.pop_front();
    }
  }

 private:
  struct Kept {
    std::int64_t last = 0;
    std::list<std::uint64_t>::iterator where;
  };
  const std::size_t most_;
  std::unordered_map<std::uint64_t, Kept> kept_;
  std::list<std::uint64_t> order_;  // put away longest ago first
  std::int64_t forgotten_ = 0;
};

void stderrLine(const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = std::string(stamp) + " " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void logLine(const ServerOptions& opt, const std::string& text) {
  try {
    if (opt.log) return opt.log(text);
    stderrLine(text);
  } catch (...) {
    // Nothing is left to report a failed report to.
  }
}

std::string what(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

// "GET /path HTTP/1.1" for the log: the query is left out (it may carry
// secrets) and a long path is cut.
std::string requestLine(std::string_view method, std::string_view target, int version) {
  constexpr std::size_t kMaxShown = 256;
  target = target.substr(0, target.find('?'));
  std::string out = std::string(method.substr(0, 32)) + " " + std::string(target.substr(0, kMaxShown));
  if (target.size() > kMaxShown) out += "...";
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out + (version == 10 ? " HTTP/1.0" : " HTTP/1.1");
}

// The client's address; an IPv4 address mapped into IPv6 as IPv4.
asio::ip::address clientAddress(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  return addr;
}

std::string endpointText(const tcp::endpoint& ep) {
  auto addr = clientAddress(ep);
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

// Line breaks inside a header name or value would start a new header line;
// they are sent as blanks.
std::string headerSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// The longest header name or value the wire format here can carry.
constexpr std::size_t kMaxResponseField = 65533;

// Turns what a handler wrote into the message on the wire; fails on a header
// the message cannot carry.
std::expected<BeastResponse, std::string> toBeast(ResponseWriter& w, bool head, unsigned version, bool keep_alive) {
  int status = w.status();
  Headers hs = w.sentHeaders();
  std::string body = std::move(w.mutableBody());
  bool allowed = bodyAllowedForStatus(status);
  if (allowed && !body.empty() && !hs.has("Content-Type")) hs.set("Content-Type", detectContentType(body));
  if (!hs.has("Date")) hs.set("Date", httpDate(static_cast<std::int64_t>(std::time(nullptr))));

  BeastResponse res;
  res.version(version);
  res.result(static_cast<unsigned>(status));
  std::string_view reason = statusText(status);
  res.reason(reason.empty() ? "status code " + std::to_string(status) : std::string(reason));
  std::string declared_length;
  for (const auto& [name, value] : hs) {
    if (name.empty() || name.size() > kMaxResponseField || value.size() > kMaxResponseField)
      return std::unexpected("header " + name.substr(0, 64) + " of " + std::to_string(value.size()) + " bytes");
    if (equalFold(name, "Content-Length")) {
      if (declared_length.empty()) declared_length = value;
      continue;
    }
    if (equalFold(name, "Transfer-Encoding")) continue;
    if (equalFold(name, "Connection")) {
      if (equalFold(value, "close")) keep_alive = false;
      continue;
    }
    res.insert(headerSafe(name), headerSafe(value));
  }
  if (allowed) {
    std::uint64_t length = body.size();
    if (head) {
      if (!declared_length.empty()) {
        try {
          length = std::stoull(declared_length);
        } catch (const std::exception&) {
          length = 0;
        }
      }
      body.clear();
    }
    res.body() = std::move(body);
    res.content_length(length);
  }
  res.keep_alive(keep_alive);
  return res;
}

// The plain 500 answer of the barrier.
BeastResponse internalError(unsigned version, bool keep_alive = false) {
  ResponseWriter w;
  error(w, "Internal Server Error", 500);
  auto res = toBeast(w, false, version, keep_alive);
  return std::move(*res);
}

// A short answer of the server itself ("413 Request Entity Too Large"), after
// which the connection closes.
BeastResponse refusal(int status) {
  BeastResponse res;
  res.version(11);
  res.result(static_cast<unsigned>(status));
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set(bhttp::field::date, httpDate(static_cast<std::int64_t>(std::time(nullptr))));
  res.body() = std::to_string(status) + " " + std::string(statusText(status));
  res.prepare_payload();
  res.keep_alive(false);
  return res;
}

// The handler threads. At most `running` jobs run at once: past that, the
// threads mostly wait for a core and each other (and MariaDB's and Redis's
// threads with them), so each job ends later. A job goes straight to an idle
// thread (the one that went idle last, its caches still warm) and wakes only
// that thread; when `running` jobs already run, or no thread is free, it waits
// in a queue that a thread takes from when it finishes. A job that waits long
// (password hashing, another server, a long query) gives its place up: at
// once through leaveRunning(), otherwise once it has run for `long_job`, and
// goes on beside the running ones. Threads start as they are needed, up to
// `max_threads`; past the `resting` ones started first, a thread that has
// had no job for `idle_limit` ends, and the heap memory freed meanwhile goes
// back to the system, so that the pool and the heap shrink again after a burst.
class WorkerPool {
 public:
  using Job = std::move_only_function<void()>;
  using Clock = std::chrono::steady_clock;

  WorkerPool(std::size_t max_threads, std::size_t running, Clock::duration long_job, std::size_t resting,
             Clock::duration idle_limit)
      : max_(std::max<std::size_t>(max_threads, 1)),
        long_job_(std::max<Clock::duration>(long_job, std::chrono::milliseconds(1))),
        resting_(std::min(resting, max_)),
        idle_limit_(std::max<Clock::duration>(idle_limit, std::chrono::milliseconds(1))),
        running_(std::clamp<std::size_t>(running, 1, max_)) {
    std::lock_guard lk(mu_);
    for (std::size_t i = 0; i < resting_; ++i) startThread(nullptr);
    watcher_ = std::thread([this] { watch(); });
  }
  ~WorkerPool() { join(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(Job job) {
    std::unique_lock lk(mu_);
    queue_.push_back(std::move(job));
    Worker* woken = dispatch();
    const bool first_queued = queue_.size() == 1;
    lk.unlock();
    if (woken) woken->wake.release();
    if (first_queued) watch_cv_.notify_one();
  }

  // Runs what is queued, then ends every thread.
  void join() {
    std::vector<std::thread> threads;
    std::thread watcher;
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
      running_ = max_;  // what is queued runs on every thread there is
      for (Worker* w : idle_) w->wake.release();
      idle_.clear();
      threads.swap(threads_);
      for (auto& t : ended_) threads.push_back(std::move(t));
      ended_.clear();
      watcher.swap(watcher_);
    }
    watch_cv_.notify_one();
    for (auto& t : threads) t.join();
    if (watcher.joinable()) watcher.join();
  }

  // Called on a handler thread about to wait long: its place goes to a queued job.
  static void leaveRunning() {
    if (current_ == nullptr) return;
    std::unique_lock lk(current_->mu_);
    Worker* woken = current_->uncount(*current_worker_);
    lk.unlock();
    if (woken) woken->wake.release();
  }

  // The calling handler thread's pool: its threads busy and jobs queued, and its most threads.
  static HandlerThreads load() {
    if (current_ == nullptr) return {};
    std::lock_guard lk(current_->mu_);
    return {current_->threads_.size() - current_->idle_.size() + current_->queue_.size(), current_->max_};
  }

  // Threads there are now (for tests).
  std::size_t threads() {
    std::lock_guard lk(mu_);
    return threads_.size();
  }

 private:
  // A sleeping thread's wake-up. The standard semaphore spins and yields
  // the processor before it sleeps, which on a loaded machine costs more
  // than the wake-up it hopes to catch; this one sleeps at once.
  class Wake {
   public:
    void release() {
      state_.store(1, std::memory_order_release);
      ::syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    // False when `limit` passed without a wake-up.
    bool acquireFor(Clock::duration limit) {
      const auto until = Clock::now() + limit;
      while (state_.exchange(0, std::memory_order_acquire) == 0) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        ::syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, 0, &ts, nullptr, 0);
      }
      return true;
    }

   private:
    std::atomic<int> state_{0};
  };

  struct Worker {
    Wake wake;
    Job job;
    bool counted = false;  // among the running jobs (under the lock)
    Clock::time_point started;
    std::thread::id id;
  };

  // Under the lock, as are the rest.
  void count(Worker& w) {
    w.counted = true;
    w.started = Clock::now();
    ++active_;
  }

  // When a place is free, hands the oldest queued job to the idle thread that
  // went idle last, returned to be woken once the lock is released, or else to
  // a new thread.
  Worker* dispatch() {
    if (queue_.empty() || active_ >= running_) return nullptr;
    if (!idle_.empty()) {
      Worker* w = idle_.back();
      idle_.pop_back();
      w->job = std::move(queue_.front());
      queue_.pop_front();
      count(*w);
      return w;
    }
    if (threads_.size() < max_ && !stopping_) {
      try {
        startThread(&queue_.front());
        queue_.pop_front();
      } catch (...) {
        // No thread could start: the threads there are take the job.
      }
    }
    return nullptr;
  }

  // The worker's job no longer counts as running; a queued job takes its place.
  Worker* uncount(Worker& w) {
    if (!w.counted) return nullptr;
    w.counted = false;
    --active_;
    return dispatch();
  }

  // Starts a thread, with `job` (moved from) when there is one.
  void startThread(Job* job) {
    if (spare_.empty()) {
      workers_.push_back(std::make_unique<Worker>());
    } else {
      workers_.push_back(std::move(spare_.back()));
      spare_.pop_back();
    }
    Worker* w = workers_.back().get();
    if (job) {
      w->job = std::move(*job);
      count(*w);
    }
    try {
      threads_.emplace_back([this, w] { run(*w); });
      w->id = threads_.back().get_id();
    } catch (...) {
      if (job) {
        *job = std::move(w->job);
        --active_;
      }
      spare_.push_back(std::move(workers_.back()));
      workers_.pop_back();
      throw;
    }
  }

  // Under the lock: the worker's thread ends (an idle one past the resting
  // number). Its thread is joined later, by the next to end or by join().
  // The worker itself is kept for a later thread: a wake-up released just
  // after its last job was handed over may still reach it.
  void retire(Worker& w) {
    std::erase(idle_, &w);
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (it->get_id() != w.id) continue;
      ended_.push_back(std::move(*it));
      threads_.erase(it);
      break;
    }
    auto it =
        std::find_if(workers_.begin(), workers_.end(), [&](const std::unique_ptr<Worker>& p) { return p.get() == &w; });
    spare_.push_back(std::move(*it));
    workers_.erase(it);
  }

  void run(Worker& w) {
    current_ = this;
    current_worker_ = &w;
    for (;;) {
      if (w.job) {
        try {
          w.job();
        } catch (...) {
          // Jobs report their own failures.
        }
        w.job = nullptr;
      }
      std::unique_lock lk(mu_);
      if (w.counted) {
        w.counted = false;
        --active_;
      }
      if (!queue_.empty() && active_ < running_) {
        w.job = std::move(queue_.front());
        queue_.pop_front();
        count(w);
        continue;
      }
      if (stopping_ && queue_.empty()) return;
      idle_.push_back(&w);
      // Waits for a job; past the resting threads, one that gets none in
      // time ends. A wake-up may come late, for a job already taken.
      for (;;) {
        lk.unlock();
        const bool woken = w.wake.acquireFor(idle_limit_);
        lk.lock();
        if (w.job || stopping_) break;
        if (woken || threads_.size() <= resting_) continue;
        std::vector<std::thread> earlier;
        earlier.swap(ended_);
        retire(w);  // `w` belongs to the next thread from here on
        lk.unlock();
        for (auto& t : earlier) t.join();
        malloc_trim(0);
        return;
      }
      if (!w.job) {
        std::erase(idle_, &w);
        if (queue_.empty()) return;
      }
    }
  }

  // While jobs are queued, looks every half `long_job` for running jobs that
  // have run that long and lets queued jobs take their places.
  void watch() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (stopping_) return;
      if (queue_.empty()) {
        watch_cv_.wait(lk);
        continue;
      }
      watch_cv_.wait_for(lk, long_job_ / 2);
      const auto since = Clock::now() - long_job_;
      // By index: a place given up can start a thread, which adds a worker.
      for (std::size_t i = 0; i < workers_.size(); ++i) {
        Worker& w = *workers_[i];
        if (!w.counted || w.started > since) continue;
        if (Worker* woken = uncount(w)) woken->wake.release();
      }
    }
  }

  static inline thread_local WorkerPool* current_ = nullptr;
  static inline thread_local Worker* current_worker_ = nullptr;

  const std::size_t max_;
  const Clock::duration long_job_;
  const std::size_t resting_;
  const Clock::duration idle_limit_;
  std::size_t running_;
  std::size_t active_ = 0;  // jobs that count as running
  std::mutex mu_;
  std::condition_variable watch_cv_;
  std::deque<Job> queue_;
  std::vector<Worker*> idle_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::unique_ptr<Worker>> spare_;  // of ended threads, for the next ones
  std::vector<std::thread> threads_;
  std::vector<std::thread> ended_;  // threads that ended, not joined yet
  std::thread watcher_;
  bool stopping_ = false;
};

// Bytes of request bodies held over all connections, and per client address.
class BodyBudget {
 public:
  // `per_address` 0: an address may take the whole budget.
  BodyBudget(std::uint64_t cap, std::uint64_t per_address)
      : cap_(cap), per_address_(per_address == 0 ? cap : std::min(per_address, cap)) {}
  // Takes `n` bytes for `address`; false when they fit neither the budget
  // nor that address's share.
  bool take(const std::string& address, std::uint64_t n) {
    std::lock_guard lk(mu_);
    if (n > cap_ - used_) return false;
    auto [it, added] = by_address_.try_emplace(address, 0);
    if (n > per_address_ - it->second) {
      if (added) by_address_.erase(it);
      return false;
    }
    it->second += n;
    used_ += n;
    return true;
  }
  void give(const std::string& address, std::uint64_t n) {
    if (n == 0) return;
    std::lock_guard lk(mu_);
    used_ -= n;
    auto it = by_address_.find(address);
    if (it != by_address_.end() && (it->second -= n) == 0) by_address_.erase(it);
  }

 private:
  const std::uint64_t cap_;
  const std::uint64_t per_address_;
  std::mutex mu_;
  std::uint64_t used_ = 0;
  std::unordered_map<std::string, std::uint64_t> by_address_;
};

// The bytes of a budget one connection's request holds, under the key of
// its share, given back when the request ends (or its body is dropped).
class BodyHold {
 public:
  BodyHold() = default;
  ~BodyHold() { release(); }
  BodyHold(const BodyHold&) = delete;
  BodyHold& operator=(const BodyHold&) = delete;
  // The budget and share the request's body counts under from now on.
  void assign(BodyBudget& budget, std::string key) {
    release();
    budget_ = &budget;
    key_ = std::move(key);
  }
  bool take(std::uint64_t n) {
    if (budget_ == nullptr || !budget_->take(key_, n)) return false;
    held_ += n;
    return true;
  }
  void release() {
    if (budget_ != nullptr) budget_->give(key_, held_);
    held_ = 0;
  }

 private:
  BodyBudget* budget_ = nullptr;
  std::string key_;
  std::uint64_t held_ = 0;
};

// Reads one request into the parts of a `Request`, with no limit on a header
// value but kMaxHeaderValue and the body budget asked for every chunk.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  std::string method;
  std::string target;
  int version = 11;
  Headers headers;
  std::string body;
  // Asked for every chunk of a chunked body; false refuses the chunk.
  std::function<bool(std::uint64_t)> reserve_chunk;
  bool over_budget = false;

 private:
  void on_request_impl(bhttp::verb, beast::string_view method_text, beast::string_view target_text, int v,
                       beast::error_code&) override {
    method.assign(method_text.data(), method_text.size());
    target.assign(target_text.data(), target_text.size());
    version = v;
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override { ec = bhttp::error::bad_method; }
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value, beast::error_code& ec) override {
    if (value.size() > kMaxHeaderValue) {
      ec = bhttp::error::header_limit;
      return;
    }
    headers.add(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
  }
  void on_header_impl(beast::error_code&) override {}
  // The body grows as it arrives: nothing is set aside for an announced
  // length before its bytes came, and a body's memory never passes its
  // announced length.
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) override {
    announced_ = length ? *length : 0;
  }
  std::size_t on_body_impl(beast::string_view data, beast::error_code&) override {
    const std::size_t need = body.size() + data.size();
    if (need > body.capacity())
      body.reserve(std::max<std::uint64_t>(need, std::min<std::uint64_t>(2 * body.capacity(), announced_)));
    body.append(data.data(), data.size());
    return data.size();
  }
  void on_chunk_header_impl(std::uint64_t size, beast::string_view, beast::error_code& ec) override {
    if (size > 0 && reserve_chunk && !reserve_chunk(size)) {
      over_budget = true;
      ec = bhttp::error::body_limit;
    }
  }
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view data, beast::error_code&) override {
    body.append(data.data(), data.size());
    return data.size();
  }
  void on_finish_impl(beast::error_code&) override {}

  std::uint64_t announced_ = 0;
};

void prepareParser(RequestParser& p, const ServerOptions& opt) {
  p.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(opt.header_limit, UINT32_MAX)));
  // The route's limit is set once the headers are read; until then no body is read.
  p.body_limit(std::numeric_limits<std::uint64_t>::max());
}

// The answer to a read that failed before the body; 0 closes the connection without one.
int headerFailureStatus(const beast::error_code& ec) {
  if (ec == bhttp::error::header_limit) return 431;
  // Long headers that found no room (Session::roomForLongHeaders).
  if (ec == bhttp::error::buffer_overflow) return 503;
  if (ec == bhttp::error::body_limit) return 413;
  return 400;
}

// The answer to a body read that failed; 0 closes the connection without one.
int bodyFailureStatus(const beast::error_code& ec, const RequestParser& p) {
  if (p.over_budget) return 503;
  if (ec == bhttp::error::body_limit) return 413;
  return 0;
}

// After the headers: builds the request (from the connection `remote`, its
// client address read from a trusted proxy's word when `from_proxy`) and
// sets its body limit. Answers 0 and fills "out", or the status of the refusal.
int admit(RequestParser& p, const ServerOptions& opt, const std::string& remote, bool from_proxy, Request& out) {
  auto made = Request::make(p.method, p.target);
  if (!made) return 400;
  out = std::move(*made);
  out.setVersion(p.version);
  out.headers() = std::move(p.headers);
  out.setRemoteAddr(remote);
  if (from_proxy) out.setClientAddr(opt.trusted_proxies.clientOf(remote, out.headers()));
  std::size_t limit = opt.body_limit_for ? opt.body_limit_for(out) : 0;
  if (limit == 0) limit = opt.body_limit;
  auto length = p.content_length();
  if (length && *length > limit) return 413;
  p.body_limit(std::uint64_t{limit});
  return 0;
}

// Whether the request announced a body: a length above 0, or chunks.
bool announcesBody(const RequestParser& p) {
  const auto length = p.content_length();
  return (length && *length > 0) || p.chunked();
}

// The check the body of a request that announced one must pass first, if any.
const BodyCheck* bodyCheckOf(const ServerOptions& opt, const Request& r) {
  return opt.body_check_for ? opt.body_check_for(r) : nullptr;
}

// The request's body counts under `hold` from now on: its announced length
// at once, a chunked body chunk by chunk. Answers 0, or 503 when it does not fit.
int holdBody(RequestParser& p, BodyHold& hold) {
  auto length = p.content_length();
  if (length && *length > 0 && !hold.take(*length)) return 503;
  p.reserve_chunk = [&hold](std::uint64_t n) { return hold.take(n); };
  return 0;
}

// What a body check decided: the key of the caller's share, or the answer
// that refuses the request (after which the connection closes).
struct CheckVerdict {
  std::optional<std::string> key;
  BeastResponse refusal;
};

// Runs a body check behind the barrier: an exception refuses the request 500.
CheckVerdict runCheck(const BodyCheck& check, Request& r, const ServerOptions& opt) {
  CheckVerdict verdict;
  const unsigned version = static_cast<unsigned>(r.version());
  try {
    ResponseWriter w;
    verdict.key = check(w, r);
    if (verdict.key) return verdict;
    auto res = toBeast(w, r.method() == "HEAD", version, false);
    if (res) {
      verdict.refusal = std::move(*res);
      return verdict;
    }
    logLine(opt,
            "http: cannot send the answer to " + requestLine(r.method(), r.target(), r.version()) + ": " + res.error());
  } catch (...) {
    verdict.key.reset();
    logLine(opt, "http: panic serving " + requestLine(r.method(), r.target(), r.version()) + ": " +
                     what(std::current_exception()));
  }
  verdict.refusal = internalError(version);
  return verdict;
}

// Set while a handler runs on an I/O thread; `moved` once it asked for a handler thread.
struct IoHandlerState {
  bool active = false;
  bool moved = false;
};
thread_local IoHandlerState io_handler;

// An answer whose rest is made piece by piece (ResponseWriter::sendInPieces):
// what goes out first (the status line, the headers and the body the handler
// wrote, framed), and what makes the rest.
struct Pieces {
  std::string first;
  std::uint64_t first_body = 0;  // bytes of body `first` carries
  std::unique_ptr<BodyPieces> rest;
  bool chunked = true;
  bool keep_alive = false;
};

// The size line that begins an HTTP/1.1 chunk of `size` bytes.
std::string chunkSizeLine(std::size_t size) {
  char line[24];
  const int n = std::snprintf(line, sizeof line, "%zx\r\n", size);
  return std::string(line, static_cast<std::size_t>(n));
}

// Frames one piece of a body: an HTTP/1.1 chunk, or the bytes as they are
// for HTTP/1.0. An empty piece is no chunk (that would end the body).
void framePiece(std::string& out, std::string_view piece, bool chunked) {
  if (!chunked) {
    out.append(piece);
    return;
  }
  if (piece.empty()) return;
  out.append(chunkSizeLine(piece.size()));
  out.append(piece);
  out.append("\r\n");
}

// The status line and headers of an answer sent in pieces: those of the
// whole answer, with the transfer coding (or, for HTTP/1.0, the closing
// connection) in place of the length. `keep_alive` is set to what the head says.
std::optional<std::string> piecesHead(int status, const Headers& headers, std::string_view first, unsigned version,
                                      bool& keep_alive, std::string& failure) {
  ResponseWriter w;
  w.headers() = headers;
  w.writeHeader(status);
  w.write(first);
  auto res = toBeast(w, false, version, keep_alive && version >= 11);
  if (!res) {
    failure = res.error();
    return std::nullopt;
  }
  res->content_length(boost::none);
  if (version >= 11) res->chunked(true);
  keep_alive = res->keep_alive();
  std::ostringstream os;
  os << res->base();
  return std::move(os).str();
}

// Runs the handler behind the barrier and turns its answer into the message
// to send. Never throws. With `moved`, the handler runs on an I/O thread and
// may ask for a handler thread instead (*moved is then true and the answer
// is to be dropped). With `pieces`, the handler may hand the rest of its
// answer over to be made piece by piece; when it did, `pieces` holds the
// answer's start and its rest, and the message returned is to be dropped.
BeastResponse respond(const Handler& handler, const ServerOptions& opt, Request& r, bool keep_alive,
                      std::shared_ptr<detail_websocket::PendingUpgrade>* upgrade, bool* moved = nullptr,
                      Pieces* pieces = nullptr) {
  unsigned version = static_cast<unsigned>(r.version());
  try {
    ResponseWriter w;
    if (pieces && r.method() != "HEAD") w.allowPieces();
    try {
      io_handler = IoHandlerState{moved != nullptr, false};
      handler(w, r);
      io_handler.active = false;
      if (moved && io_handler.moved && !w.wroteHeader()) {
        *moved = true;
        return {};
      }
    } catch (...) {
      io_handler.active = false;
      detail_websocket::takePendingUpgrade();
      logLine(opt, "http: panic serving " + requestLine(r.method(), r.target(), r.version()) + ": " +
                       what(std::current_exception()));
      return internalError(version, keep_alive);
    }
    if (w.inPieces()) {
      std::string failure;
      bool kept = keep_alive;
      auto head = piecesHead(w.status(), w.sentHeaders(), w.body(), version, kept, failure);
      if (!head) {
        logLine(opt,
                "http: cannot send the answer to " + requestLine(r.method(), r.target(), r.version()) + ": " + failure);
        return internalError(version, keep_alive);
      }
      pieces->chunked = version >= 11;
      pieces->keep_alive = kept && version >= 11;
      pieces->first = std::move(*head);
      framePiece(pieces->first, w.body(), pieces->chunked);
      pieces->first_body = w.body().size();
      pieces->rest = w.takePieces();
      return {};
    }
    auto pending = detail_websocket::takePendingUpgrade();
    // A handler that accepted a websocket handshake hands the connection over.
    if (pending && !w.wroteHeader() && upgrade) {
      *upgrade = std::move(pending);
      return {};
    }
    auto res = toBeast(w, r.method() == "HEAD", version, keep_alive);
    if (res) return std::move(*res);
    logLine(opt,
            "http: cannot send the answer to " + requestLine(r.method(), r.target(), r.version()) + ": " + res.error());
    return internalError(version, keep_alive);
  } catch (...) {
    logLine(opt, "http: panic serving " + requestLine(r.method(), r.target(), r.version()) + ": " +
                     what(std::current_exception()));
  }
  return internalError(version);
}

// The next piece of an answer made piece by piece, behind the barrier: an
// exception fails the answer.
BodyPieces::Step nextPiece(BodyPieces& rest, std::string& out, std::size_t size, const ServerOptions& opt,
                           const std::string& line) {
  try {
    return rest.next(out, size);
  } catch (...) {
    logLine(opt, "http: panic serving " + line + ": " + what(std::current_exception()));
    return BodyPieces::Step::Failed;
  }
}

}  // namespace detail_server

bool moveToWorker() {
  if (!detail_server::io_handler.active) return false;
  detail_server::io_handler.moved = true;
  return true;
}

struct Server::Impl {
  // Declared first so that they outlive the sessions destroyed with the I/O context.
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<int> in_flight{0};
  // Where a connection stands among the server's (under the lock).
  enum class Place : std::uint8_t { open, leaving, held, refused };
  struct SessionEntry {
    std::weak_ptr<detail_server::SessionBase> session;
    std::string address;  // the connection's address as shares count it (addressShare)
    detail_server::AddressConnections* connections = nullptr;
    Place place = Place::open;
  };
  std::unordered_map<detail_server::SessionBase*, SessionEntry> sessions;
  std::atomic<std::size_t> open_sessions{0};  // the open ones, read without the lock
  std::unordered_map<std::string, detail_server::AddressConnections> by_address;
  // The addresses with open connections by how many they hold.
  std::set<std::pair<std::size_t, detail_server::AddressConnections*>> by_open;
  detail_server::QuietAddresses idle_addresses{65536};
  std::size_t refusing = 0;  // refused connections that still read what their clients send

  Handler handler;
  ServerOptions opt;
  std::atomic<bool> closing{false};
  std::unique_ptr<detail_server::BodyBudget> budget;         // bodies without a check, by client address
  std::unique_ptr<detail_server::BodyBudget> caller_budget;  // bodies a check admitted, by its caller
  std::unique_ptr<detail_server::BodyBudget> header_budget;  // long headers, by connection address

  std::optional<boost::asio::ssl::context> ssl;
  // One event loop per I/O thread, each run by its thread alone: a
  // connection stays on the loop it was given, so its steps need no strand
  // and no loop's queue is shared between threads that contend for it. The
  // first loop also accepts. The other loops are declared before it so that
  // they outlive it: a pending accept on the first loop holds a socket made
  // for another loop, and destroying the first loop destroys that socket.
  std::vector<std::unique_ptr<boost::asio::io_context>> more_io;
  boost::asio::io_context io{1};
  std::size_t next_io = 0;  // the loop of the next connection (accept loop only)
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  // Connections waiting for room, the oldest first, and until when (accept loop only).
  struct Held {
    std::shared_ptr<detail_server::SessionBase> session;
    std::chrono::steady_clock::time_point until;
  };
  std::deque<Held> held;
  std::atomic<std::size_t> held_now{0};  // held.size(), read without the accept loop
  std::optional<boost::asio::steady_timer> held_timer;
  std::optional<boost::asio::steady_timer> accept_timer;
  std::chrono::milliseconds accept_pause{0};
  std::unique_ptr<detail_server::WorkerPool> workers;

  void requestBegin() { in_flight.fetch_add(1); }
  void requestDone() {
    // The lock orders the wake-up after a waiter's look at the count.
    if (in_flight.fetch_sub(1) == 1 && closing) {
      std::lock_guard lk(mu);
      cv.notify_all();
    }
  }

  // Connections that may wait for room at once.
  std::size_t heldMost() const { return std::clamp<std::size_t>(opt.max_connections / 16, 8, 256); }

  // Under the lock: the connections of `address`, made when it has none.
  detail_server::AddressConnections& connectionsOf(const std::string& address) {
    auto [it, added] = by_address.try_emplace(address);
    if (added) it->second.activity->store(idle_addresses.take(address));
    return it->second;
  }
  // Under the lock: `s` among the open connections of `c`, or no more.
  void countOpen(detail_server::AddressConnections& c, detail_server::SessionBase* s, bool open) {
    if (!c.open.empty()) by_open.erase({c.open.size(), &c});
    if (open) {
      c.open.push_back(s);
    } else {
      std::erase(c.open, s);
    }
    if (!c.open.empty()) by_open.insert({c.open.size(), &c});
    if (open) {
      open_sessions.fetch_add(1);
    } else {
      open_sessions.fetch_sub(1);
    }
  }
  // Under the lock: a connection of `address` counted in place `place`.
  void addSession(const std::shared_ptr<detail_server::SessionBase>& s, const std::string& address, Place place) {
    auto& c = connectionsOf(address);
    ++c.all;
    sessions.emplace(s.get(), SessionEntry{s, address, &c, place});
    if (place == Place::open) countOpen(c, s.get(), true);
    if (place == Place::refused) ++refusing;
  }
  // Under the lock: a held connection (or an open one giving its place up)
  // moves to another place.
  void moveSession(detail_server::SessionBase* s, Place place) {
    auto it = sessions.find(s);
    if (it == sessions.end() || it->second.place == place) return;
    if (it->second.place == Place::open) countOpen(*it->second.connections, s, false);
    if (place == Place::open) countOpen(*it->second.connections, s, true);
    if (place == Place::refused) ++refusing;
    it->second.place = place;
  }
  void removeSession(detail_server::SessionBase* key);

  // The session that has waited longest for a request's headers, if any
  // waits (under the lock).
  std::shared_ptr<detail_server::SessionBase> longestWaiting() {
    detail_server::SessionBase* oldest = nullptr;
    std::int64_t since = 0;
    for (auto& [key, entry] : sessions) {
      const std::int64_t t = key->header_wait_since.load();
      if (entry.place == Place::open && t != 0 && (oldest == nullptr || t < since)) {
        oldest = key;
        since = t;
      }
    }
    return oldest ? sessions.at(oldest).session.lock() : nullptr;
  }

  // Under the lock: the open connection that gives its place up to a
  // newcomer of `own` (its address's connections) that is `quiet`, or none
  // (see ServerOptions::max_connections).
  detail_server::SessionBase* givingWay(const detail_server::AddressConnections& own, unsigned quiet);

  // `full` as a time limit for the open connections now: past half of
  // max_connections it shrinks with the room left, to a second at the limit.
  std::chrono::steady_clock::duration waitLimit(std::chrono::seconds full) const {
    const std::size_t max = opt.max_connections, open = open_sessions.load();
    if (max == SIZE_MAX || open <= max / 2) return full;
    const double room = open >= max ? 0.0 : static_cast<double>(max - open) / (static_cast<double>(max) / 2);
    return std::max<std::chrono::steady_clock::duration>(
        std::chrono::seconds(1), std::chrono::duration_cast<std::chrono::steady_clock::duration>(full * room));
  }

  boost::asio::io_context& connectionIo() {
    std::size_t i = next_io++ % (more_io.size() + 1);
    return i == 0 ? io : *more_io[i - 1];
  }
  void forEachIo(const std::function<void(boost::asio::io_context&)>& f) {
    f(io);
    for (auto& c : more_io) f(*c);
  }

  void doAccept();
  void onAccepted(boost::asio::ip::tcp::socket sock);
  // onAccepted behind the barrier.
  void serve(boost::asio::ip::tcp::socket sock);
  // A new connection of `address` is served, takes the place of one that
  // gives it up, waits for room, or is refused.
  void admit(std::shared_ptr<detail_server::SessionBase> s, const std::string& address);
  // On the accept loop: the connections that waited for room are served as
  // there is room, and answered 503 once their time is up.
  void serveHeld();
  void backOff(const boost::system::error_code& ec);
  void runIo(boost::asio::io_context& ctx);
};

namespace detail_server {

template <class Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  // `address`: the connection's address as the shares count it.
  Session(Server::Impl& srv, Stream stream, std::string remote, std::string address)
      : srv_(srv),
        stream_(std::move(stream)),
        remote_(std::move(remote)),
        address_(std::move(address)),
        from_proxy_(!srv.opt.trusted_proxies.empty() && srv.opt.trusted_proxies.trusts(hostOf(remote_))) {}

  ~Session() override {
    finishRequest();
    srv_.removeSession(this);
  }

  // The server counted the session already; it starts on its own loop, and
  // the first request's header time runs from then, the TLS handshake included.
  void start() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->guard([&] { self->begin(); }); });
  }

  void refuse() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      self->guard([&] {
        // Over TLS an answer would take a handshake first.
        if constexpr (std::is_same_v<Stream, TlsStream>) return self->closeNow();
        // What the client sends meanwhile is read and dropped (see linger).
        self->parser_.emplace();
        self->sendRefusal(503);
      });
    });
  }

  void giveWay() override {
    if (handed_over_) return;
    stopWait();
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->guard([&] { self->onGivenUp(); }); });
  }

  void closeIfIdle() override {
    if (handed_over_) return;
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->waiting_header_) self->closeNow();
    });
  }

 private:
  void begin() {
    waitForHeaders(true);
    lowest().expires_after(srv_.waitLimit(srv_.opt.header_timeout));
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        self->guard([&] {
          if (ec) return self->closeNow();
          self->readHeader();
        });
      });
    } else {
      readHeader();
    }
  }

  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  // What an idle connection reads its next request's start into, and keeps.
  static constexpr std::size_t kIdleBuffer = 4096;

  // The connection gave its place up: what it does stops and is answered
  // where it still can be (answerGivenUp), on the completion of the step it
  // is in. A request in its handler is answered when its handler ends, and
  // an answer on its way is cut.
  void onGivenUp() {
    gave_way_ = true;
    if (handed_over_) return;
    if (pause_timer_) pause_timer_->cancel();
    if (writing_ || dropping_) return closeNow();
    // The read of headers or body, the TLS handshake or a 100 Continue ends
    // now; a check or a handler on the pool ends in its own time.
    lowest().cancel();
  }

  // Answers a connection that gave its place up before its request's answer
  // began: 503 where a request came in part or whole, or where none came yet
  // on a new connection (its client is about to ask); an idle kept-alive
  // connection, whose client asks again on a new one, and a TLS connection
  // closed. The connection closes after the answer.
  void answerGivenUp() {
    beast::error_code ec;
    const bool asked =
        buffer_.size() > 0 || (parser_ && parser_->got_some()) || !begun_ || lowest().socket().available(ec) > 0;
    if (std::is_same_v<Stream, TlsStream> || !asked) return closeNow();
    if (!parser_) parser_.emplace();
    sendRefusal(503);
  }

  // A request began: its address's activity, and the request stands as
  // quiet as its address was (the connection's first as its address was
  // when it connected).
  void requestBegun() {
    const std::int64_t now = ticksNow();
    const std::int64_t last = activity ? activity->load(std::memory_order_relaxed) : 0;
    // Noted once a millisecond at most: an address's connections share it.
    if (activity && now - last >= 1'000'000) activity->store(now, std::memory_order_relaxed);
    if (begun_) standing.store(quietness(last, now), std::memory_order_relaxed);
    begun_ = true;
  }

  // The barrier of the I/O side: an exception in a step of this connection
  // answers 500 when nothing of the answer was sent yet, else closes.
  template <class F>
  void guard(F&& step) {
    try {
      step();
    } catch (...) {
      std::string line = request_line_.empty() ? "a request from " + remote_ : request_line_;
      logLine(srv_.opt, "http: panic serving " + line + ": " + what(std::current_exception()));
      try {
        if (!writing_) return writeResponse(internalError(11));
      } catch (...) {
      }
      closeNow();
    }
  }

  // Marks the connection as waiting for a request's headers, or as not.
  void waitForHeaders(bool waiting) {
    waiting_header_ = waiting;
    header_wait_since.store(
        waiting ? std::max<std::int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count()) : 0);
  }

  void readHeader() {
    if (srv_.closing || gave_way_) return closeNow();
    enter(Stage::header);
    signed_in.store(false, std::memory_order_relaxed);
    checked_ = false;
    header_held_ = false;
    // The last request's long headers are done with, and so is what the
    // buffer grew to: an idle connection holds little.
    header_hold_.release();
    buffer_.max_size(std::max(kFreeHeader, buffer_.size()));
    if (buffer_.size() == 0 && buffer_.capacity() > kIdleBuffer) buffer_.shrink_to_fit();
    parser_.emplace();
    prepareParser(*parser_, srv_.opt);
    request_line_.clear();
    writing_ = false;
    if (first_) {
      first_ = false;  // its time runs since start()
      return readRestOfHeader();
    }
    waitForHeaders(true);
    if (buffer_.size() > 0) {  // the next request came with the last one
      lowest().expires_after(srv_.waitLimit(srv_.opt.header_timeout));
      return readRestOfHeader();
    }
    // A kept-alive connection: idle_timeout for the request to begin, then
    // header_timeout from its first byte.
    lowest().expires_after(srv_.waitLimit(srv_.opt.idle_timeout));
    stream_.async_read_some(buffer_.prepare(kIdleBuffer),
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->guard([&] {
                                self->buffer_.commit(n);
                                if (ec || self->gave_way_) return self->onHeader(ec);
                                self->lowest().expires_after(self->srv_.waitLimit(self->srv_.opt.header_timeout));
                                self->readRestOfHeader();
                              });
                            });
  }

  void readRestOfHeader() {
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                               self->guard([&] { self->onHeader(ec); });
                             });
  }

  void onHeader(beast::error_code ec) {
    if (ec == bhttp::error::buffer_overflow && !gave_way_ && roomForLongHeaders()) return readRestOfHeader();
    waitForHeaders(false);
    if (gave_way_) return answerGivenUp();
    if (ec) {
      bool quiet = ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
                   ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
                   ec == asio::ssl::error::stream_truncated || buffer_.size() == 0;
      if (quiet && ec != bhttp::error::header_limit) return closeNow();
      return sendRefusal(headerFailureStatus(ec));
    }
    requestBegun();
    counted_ = true;
    srv_.requestBegin();
    request_line_ = requestLine(parser_->method, parser_->target, parser_->version);
    if (int status = admit(*parser_, srv_.opt, remote_, from_proxy_, request_); status != 0) return sendRefusal(status);
    request_.setTls(std::is_same_v<Stream, TlsStream>);
    if (announcesBody(*parser_)) {
      if (const BodyCheck* check = bodyCheckOf(srv_.opt, request_)) return checkCaller(*check);
      // A body without a check counts under the client's address.
      hold_.assign(*srv_.budget, from_proxy_ ? addressShare(request_.clientAddr()) : address_);
    }
    takeBody();
  }

  // Headers longer than a connection's own room take theirs from the
  // budget of long headers, under the connection's address; false when
  // they do not fit (503).
  bool roomForLongHeaders() {
    if (header_held_) return false;
    header_held_ = true;
    header_hold_.assign(*srv_.header_budget, address_);
    if (!header_hold_.take(srv_.opt.header_limit)) return false;
    buffer_.max_size(srv_.opt.header_limit + kFreeHeader);
    return true;
  }

  // The route checks its caller before it takes the body: on the handler
  // pool, as the check may block; the connection reads nothing meanwhile.
  void checkCaller(const BodyCheck& check) {
    enter(Stage::handler);
    srv_.workers->post([self = this->shared_from_this(), &check]() mutable {
      try {
        Serving serving(*self);
        auto verdict = std::make_shared<CheckVerdict>(runCheck(check, self->request_, self->srv_.opt));
        asio::post(self->stream_.get_executor(),
                   [self, verdict] { self->guard([&] { self->onChecked(std::move(*verdict)); }); });
      } catch (...) {
        logLine(self->srv_.opt, "http: cannot hand the check back: " + what(std::current_exception()));
      }
    });
  }

  void onChecked(CheckVerdict verdict) {
    if (srv_.closing) return closeNow();
    if (!verdict.key) return writeResponse(std::move(verdict.refusal));
    if (gave_way_) return answerGivenUp();
    checked_ = true;
    signed_in.store(true);
    hold_.assign(*srv_.caller_budget, std::move(*verdict.key));
    takeBody();
  }

  // The body counts under its share (503 when it does not fit), then comes.
  void takeBody() {
    enter(Stage::body);
    if (int status = holdBody(*parser_, hold_); status != 0) return sendRefusal(status);
    auto expect = request_.header("Expect");
    if (!expect.empty()) {
      if (!equalFold(expect, "100-continue")) return sendRefusal(417);
      if (parser_->version >= 11 && !parser_->is_done()) {
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        lowest().expires_after(srv_.opt.write_timeout);
        asio::async_write(stream_, asio::buffer(kContinue),
                          [self = this->shared_from_this()](beast::error_code wec, std::size_t) {
                            self->guard([&] {
                              if (wec) return self->closeNow();
                              if (self->gave_way_) return self->answerGivenUp();
                              self->readBody();
                            });
                          });
        return;
      }
    }
    if (parser_->is_done()) return dispatch();
    readBody();
  }

  // A body earns its time as it arrives. The stream's own time limit would
  // close the connection unanswered, so the body's runs on a timer of its
  // own, which stops the read of a sender below the minimum rate: it is
  // answered 408.
  void readBody() {
    body_start_ = std::chrono::steady_clock::now();
    // A body without a check (a caller without an account: a small one) has
    // what headers have.
    body_most_ = srv_.opt.body_timeout;
    if (!checked_) body_most_ = std::min(body_most_, srv_.waitLimit(srv_.opt.header_timeout));
    reading_body_ = true;
    body_late_ = false;
    lowest().expires_never();
    if (!body_timer_) body_timer_.emplace(stream_.get_executor());
    watchBody();
    readMoreBody();
  }

  // Until when the body's bytes so far let it take.
  std::chrono::steady_clock::time_point bodyDeadline() const {
    const auto& opt = srv_.opt;
    auto earned =
        opt.body_grace + std::chrono::seconds(parser_->body.size() / std::max<std::size_t>(opt.body_min_rate, 1));
    return body_start_ + std::min<std::chrono::steady_clock::duration>(earned, body_most_);
  }

  // Waits for the deadline (which moves on as the bytes come); a body still
  // read then is late, and its read is stopped.
  void watchBody() {
    body_timer_->expires_at(bodyDeadline());
    body_timer_->async_wait([weak = this->weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      self->guard([&] {
        if (!self->reading_body_) return;
        if (std::chrono::steady_clock::now() < self->bodyDeadline()) return self->watchBody();
        self->body_late_ = true;
        self->lowest().cancel();
      });
    });
  }

  void readMoreBody() {
    bhttp::async_read_some(stream_, buffer_, *parser_,
                           [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             self->guard([&] { self->onBody(ec); });
                           });
  }

  void onBody(beast::error_code ec) {
    if (gave_way_) {
      endBody();
      return answerGivenUp();
    }
    if (!ec && parser_->is_done()) {
      endBody();
      return dispatch();
    }
    if (body_late_ && (!ec || ec == asio::error::operation_aborted)) {
      // Bytes that came just as the time ran out may have earned more.
      if (ec || std::chrono::steady_clock::now() >= bodyDeadline()) {
        endBody();
        return sendRefusal(408);
      }
      body_late_ = false;
      watchBody();
    }
    if (ec) {
      endBody();
      if (int status = bodyFailureStatus(ec, *parser_); status != 0) return sendRefusal(status);
      return closeNow();
    }
    readMoreBody();
  }

  void endBody() {
    reading_body_ = false;
    if (body_timer_) body_timer_->cancel();
  }

  void dispatch() {
    enter(Stage::handler);
    lowest().expires_never();
    request_.body() = std::move(parser_->body);
    bool keep_alive = parser_->keep_alive();
    // What cannot block is answered here, without a trip through the worker pool.
    if (srv_.opt.non_blocking && srv_.opt.non_blocking(request_)) {
      // A handler may change the path on its way (a prefix taken off); a
      // request moved to a handler thread starts again with the path it came with.
      std::string path = request_.path(), raw_path = request_.rawPath();
      std::shared_ptr<detail_websocket::PendingUpgrade> upgrade;
      bool moved = false;
      auto res = respond(srv_.handler, srv_.opt, request_, keep_alive && !srv_.closing, &upgrade, &moved);
      if (upgrade) return handOver(request_, std::move(upgrade));
      if (!moved) return writeResponse(std::move(res));
      request_.setPath(std::move(path), std::move(raw_path));
      request_.setPathValues({});
    }
    auto job = [self = this->shared_from_this(), r = std::move(request_), keep_alive]() mutable {
      try {
        std::shared_ptr<detail_websocket::PendingUpgrade> upgrade;
        Pieces pieces;
        std::shared_ptr<BeastResponse> res;
        {
          Serving serving(*self);
          res = std::make_shared<BeastResponse>(respond(self->srv_.handler, self->srv_.opt, r,
                                                        keep_alive && !self->srv_.closing, &upgrade, nullptr, &pieces));
        }
        if (pieces.rest) {
          asio::post(self->stream_.get_executor(), [self, pieces = std::move(pieces)]() mutable {
            self->guard([&] {
              // Given up before its first piece went: an answer that was only read is not sent.
              if (self->gave_way_) {
                pieces.rest.reset();
                return self->answerGivenUp();
              }
              self->enter(Stage::answer);
              self->startPieces(std::move(pieces));
            });
          });
          return;
        }
        if (upgrade) {
          asio::post(self->stream_.get_executor(), [self, r = std::move(r), upgrade]() mutable {
            self->guard([&] { self->handOver(r, std::move(upgrade)); });
          });
          return;
        }
        asio::post(self->stream_.get_executor(),
                   [self, res] { self->guard([&] { self->writeResponse(std::move(*res)); }); });
      } catch (...) {
        logLine(self->srv_.opt, "http: cannot hand the answer back: " + what(std::current_exception()));
      }
    };
    srv_.workers->post(std::move(job));
  }

  // The handler asked for a websocket: the connection leaves the HTTP server.
  void handOver(const Request& r, std::shared_ptr<detail_websocket::PendingUpgrade> upgrade) {
    finishRequest();
    writing_ = true;
    handed_over_ = true;
    detail_websocket::startWebSocket(std::move(stream_), r, std::move(upgrade));
  }

  void writeResponse(BeastResponse res) {
    dropBody();
    enter(Stage::answer);
    writing_ = true;
    res_ = std::move(res);
    // A connection that gave its place up closes after this answer.
    if (gave_way_) res_.keep_alive(false);
    lowest().expires_after(srv_.opt.write_timeout);
    bhttp::async_write(stream_, res_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->guard([&] {
        self->finishRequest();
        const bool keep_alive = self->res_.keep_alive();
        // An idle connection keeps no answer (a string moved onto keeps its room).
        std::string().swap(self->res_.body());
        if (ec) return self->closeNow();
        if (!keep_alive || self->srv_.closing) return self->closeGracefully();
        self->readHeader();
      });
    });
  }

  void sendRefusal(int status) { writeResponse(refusal(status)); }

  // The request's body is done with (answered, or refused): its memory and
  // its share of the budget go.
  void dropBody() {
    if (parser_) std::string().swap(parser_->body);
    std::string().swap(request_.body());
    hold_.release();
  }

  // ---- answers made piece by piece (on the connection's loop, but for the
  // making of each piece, which runs on the handler pool)

  // The bytes of a piece as they go out: its frame around its body.
  struct PieceBytes {
    std::string head;
    std::string body;
    std::string tail;
  };

  // Sends the answer's start, then each further piece once the one before
  // was written; no thread waits for the reader meanwhile.
  void startPieces(Pieces pieces) {
    dropBody();
    writing_ = true;
    rest_ = std::move(pieces.rest);
    rest_chunked_ = pieces.chunked;
    rest_keep_alive_ = pieces.keep_alive;
    rest_sent_ = 0;
    piece_size_ = BodyPieces::kSmallest;
    const std::uint64_t first_body = pieces.first_body;
    writePiece(PieceBytes{std::move(pieces.first), {}, {}}, [self = this->shared_from_this(), first_body](bool ok) {
      self->guard([&] { self->pieceWritten(ok, first_body); });
    });
  }

  // A piece was written (ok) or the client stopped taking the answer.
  void pieceWritten(bool ok, std::uint64_t body_bytes) {
    if (!ok) {
      if (rest_) rest_->cut(rest_sent_);
      rest_.reset();
      return closeNow();
    }
    rest_sent_ += body_bytes;
    // While the client takes what was sent (of what went before this piece,
    // less than a small piece still waits in the connection's send queue)
    // the pieces grow; once it falls behind, they are small again, so that
    // an answer whose reader stalls holds little.
    const std::size_t queued = queuedBytes();
    const bool keeps_up = queued < body_bytes + BodyPieces::kSmallest;
    piece_size_ = keeps_up ? std::min(piece_size_ * 4, BodyPieces::kLargest) : BodyPieces::kSmallest;
    // A reader far behind gets no further piece until it has taken most of
    // what waits for it: an answer is not made ahead into the connection's
    // buffers, which would take every reader that stops a few megabytes.
    if (queued >= BodyPieces::kLargest) return waitForReader(std::chrono::steady_clock::now() + srv_.opt.write_timeout);
    makePiece();
  }

  // Bytes sent on the connection that its client has not taken yet (all of
  // them when that cannot be told).
  std::size_t queuedBytes() {
    int queued = 0;
    if (::ioctl(lowest().socket().native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0) return SIZE_MAX;
    return static_cast<std::size_t>(queued);
  }

  // Whether the connection failed or was reset: what it had queued stays
  // counted, but no client will take it. (A client that only closed its own
  // side may still read.)
  bool readerGone() {
    pollfd p{lowest().socket().native_handle(), POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }

  // Looks again until the client has taken most of what waits for it; one
  // that takes nothing within the write time limit, or whose connection
  // fails meanwhile, is cut. A reader a moment behind (one that reads as
  // fast as the pieces are written, a megabyte at a time) is looked at
  // every millisecond for the first few, one that stalls a little later
  // each time.
  void waitForReader(std::chrono::steady_clock::time_point until, int looks = 0,
                     std::chrono::milliseconds pause = std::chrono::milliseconds(1)) {
    if (!pause_timer_) pause_timer_.emplace(stream_.get_executor());
    pause_timer_->expires_after(pause);
    pause_timer_->async_wait([self = this->shared_from_this(), until, looks, pause](beast::error_code ec) {
      self->guard([&] {
        if (ec || self->srv_.closing) {
          self->rest_.reset();
          return self->closeNow();
        }
        if (self->readerGone()) return self->pieceWritten(false, 0);
        if (self->queuedBytes() < BodyPieces::kLargest / 2) return self->makePiece();
        if (std::chrono::steady_clock::now() >= until) return self->pieceWritten(false, 0);
        constexpr int kQuickLooks = 16;
        self->waitForReader(until, looks + 1,
                            looks < kQuickLooks ? pause : std::min(pause * 2, std::chrono::milliseconds(200)));
      });
    });
  }

  // Makes the next piece on the handler pool (framed there), then sends it
  // from the loop.
  void makePiece() {
    if (srv_.closing) {
      rest_.reset();
      return closeNow();
    }
    srv_.workers->post([self = this->shared_from_this()]() mutable {
      std::string piece;
      // A server shutting down makes no more pieces: what they read may be going away.
      const BodyPieces::Step step =
          self->srv_.closing ? BodyPieces::Step::Failed
                             : nextPiece(*self->rest_, piece, self->piece_size_, self->srv_.opt, self->request_line_);
      const std::uint64_t body_bytes = piece.size();
      PieceBytes bytes;
      if (step != BodyPieces::Step::Failed)
        bytes = framed(std::move(piece), self->rest_chunked_, step == BodyPieces::Step::Last);
      asio::post(self->stream_.get_executor(), [self, step, body_bytes, bytes = std::move(bytes)]() mutable {
        self->guard([&] { self->sendPiece(step, body_bytes, std::move(bytes)); });
      });
    });
  }

  void sendPiece(BodyPieces::Step step, std::uint64_t body_bytes, PieceBytes bytes) {
    if (step == BodyPieces::Step::Failed) {
      // The client sees the answer cut short rather than complete.
      logLine(srv_.opt, "http: answer cut short: " + request_line_);
      rest_.reset();
      return closeNow();
    }
    if (step == BodyPieces::Step::More) {
      if (body_bytes == 0) return makePiece();
      return writePiece(std::move(bytes), [self = this->shared_from_this(), body_bytes](bool ok) {
        self->guard([&] { self->pieceWritten(ok, body_bytes); });
      });
    }
    // The last piece: the answer is whole once it is written.
    writePiece(std::move(bytes), [self = this->shared_from_this()](bool ok) {
      self->guard([&] {
        if (!ok) return self->pieceWritten(false, 0);
        self->rest_.reset();
        self->finishRequest();
        if (!self->rest_keep_alive_ || self->srv_.closing) return self->closeGracefully();
        self->readHeader();
      });
    });
  }

  // A piece's body framed as it goes out: an HTTP/1.1 chunk's size line and
  // end (and the end of the answer after its last piece) around the body,
  // which is not copied; for HTTP/1.0 the body alone.
  static PieceBytes framed(std::string body, bool chunked, bool last) {
    PieceBytes out;
    if (chunked && !body.empty()) {
      out.head = chunkSizeLine(body.size());
      out.tail = "\r\n";
    }
    if (chunked && last) out.tail += "0\r\n\r\n";
    out.body = std::move(body);
    return out;
  }

  // On the loop: bytes of an answer sent in pieces; `done` gets whether
  // they went out within the write time limit. The bytes go to the socket
  // as far as it takes them at each try, not 64 KB at a time.
  void writePiece(PieceBytes bytes, std::function<void(bool)> done) {
    writing_ = true;
    auto held = std::make_shared<PieceBytes>(std::move(bytes));
    const std::size_t size = held->head.size() + held->body.size() + held->tail.size();
    if (size == 0) return done(true);
    lowest().expires_after(srv_.opt.write_timeout);
    auto written = [self = this->shared_from_this(), held, done = std::move(done)](beast::error_code ec, std::size_t) {
      if (ec) {
        // The client is gone or too slow: the rest is dropped.
        self->lowest().close();
      }
      done(!ec);
    };
    auto whole = [size](const beast::error_code& ec, std::size_t sent) -> std::size_t { return ec ? 0 : size - sent; };
    const std::array<asio::const_buffer, 3> parts{asio::buffer(held->head), asio::buffer(held->body),
                                                  asio::buffer(held->tail)};
    asio::async_write(stream_, parts, whole, std::move(written));
  }

  void finishRequest() {
    hold_.release();
    if (counted_) {
      counted_ = false;
      srv_.requestDone();
    }
  }

  void closeGracefully() {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      lowest().expires_after(std::chrono::seconds(5));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->closeNow(); });
    } else {
      beast::error_code ec;
      lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
      if (parser_ && !parser_->is_done() && !srv_.closing) return linger();
      lowest().close();
    }
  }

  // After an answer to a request that was not read whole (a refusal before
  // or during its body): what the client still sends is read and dropped for
  // a moment, kLinger at most, before the connection closes. A client that
  // sends its body without waiting for an answer so reads the refusal,
  // rather than a reset that would lose it. Nothing of it is kept.
  static constexpr std::chrono::seconds kLinger{2};
  void linger() {
    dropping_ = true;
    enter(Stage::closing);
    lowest().expires_after(kLinger);
    dropIncoming();
  }
  void dropIncoming() {
    buffer_.consume(buffer_.size());
    lowest().async_read_some(buffer_.prepare(16 << 10),
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                               self->guard([&] {
                                 if (ec || self->srv_.closing) return self->closeNow();
                                 self->dropIncoming();
                               });
                             });
  }

  void closeNow() {
    enter(Stage::closing);
    if (body_timer_) body_timer_->cancel();
    finishRequest();
    if (!handed_over_) lowest().close();
  }

  Server::Impl& srv_;
  Stream stream_;
  std::string remote_;
  const std::string address_;  // the connection's address as the shares count it
  const bool from_proxy_;      // the connection comes from a trusted proxy
  BodyHold hold_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Request request_;
  std::string request_line_;
  std::chrono::steady_clock::time_point body_start_;
  std::optional<asio::steady_timer> body_timer_;
  bool reading_body_ = false;
  bool body_late_ = false;  // the body's time ran out while it was read
  BeastResponse res_;
  bool first_ = true;
  bool begun_ = false;     // a request began on the connection
  bool gave_way_ = false;  // the connection gave its place up
  bool checked_ = false;   // a body check admitted the request's caller
  bool dropping_ = false;  // the connection reads and drops what comes before it closes
  bool header_held_ = false;
  BodyHold header_hold_;                             // the room of the request's long headers
  std::chrono::steady_clock::duration body_most_{};  // the most time the request's body has
  bool waiting_header_ = false;
  bool counted_ = false;
  bool writing_ = false;  // something of the current answer may be on the wire
  // The rest of an answer made piece by piece: touched on the loop, and by
  // the making of a piece while no write is on its way.
  std::unique_ptr<BodyPieces> rest_;
  bool rest_chunked_ = true;
  bool rest_keep_alive_ = false;
  std::uint64_t rest_sent_ = 0;                     // body bytes the client took
  std::size_t piece_size_ = BodyPieces::kSmallest;  // what the next piece aims at
  std::optional<asio::steady_timer> pause_timer_;   // while a reader far behind catches up
  std::atomic<bool> handed_over_{false};            // the stream went to the websocket layer
};

}  // namespace detail_server

void Server::Impl::doAccept() {
  acceptor->async_accept(connectionIo().get_executor(),
                         [this](boost::beast::error_code ec, boost::asio::ip::tcp::socket sock) {
                           if (ec) {
                             if (closing || ec == boost::asio::error::operation_aborted || !acceptor->is_open()) return;
                             namespace errc = boost::system::errc;
                             if (ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
                                 ec == errc::no_buffer_space || ec == errc::not_enough_memory)
                               return backOff(ec);
                             return doAccept();
                           }
                           if (accept_pause.count() > 0) {
                             detail_server::logLine(opt, "http: accepting connections again");
                             accept_pause = std::chrono::milliseconds(0);
                           }
                           serve(std::move(sock));
                           doAccept();
                         });
}

void Server::Impl::serve(boost::asio::ip::tcp::socket sock) {
  try {
    onAccepted(std::move(sock));
  } catch (...) {
    detail_server::logLine(opt,
                           "http: cannot serve a new connection: " + detail_server::what(std::current_exception()));
  }
}

void Server::Impl::onAccepted(boost::asio::ip::tcp::socket sock) {
  boost::beast::error_code pec;
  auto ep = sock.remote_endpoint(pec);
  std::string remote = pec ? std::string("unknown") : detail_server::endpointText(ep);
  std::string address = pec ? std::string("unknown") : addressShare(detail_server::clientAddress(ep).to_string());
  // One address past its share of the connections: closed at once, unserved.
  if (opt.max_connections_per_address != 0) {
    std::lock_guard lk(mu);
    auto it = by_address.find(address);
    if (it != by_address.end() && it->second.all >= opt.max_connections_per_address) return;
  }
  std::shared_ptr<detail_server::SessionBase> s;
  if (ssl) {
    s = std::make_shared<detail_server::Session<detail_server::TlsStream>>(
        *this, detail_server::TlsStream(std::move(sock), *ssl), std::move(remote), address);
  } else {
    s = std::make_shared<detail_server::Session<detail_server::PlainStream>>(
        *this, detail_server::PlainStream(std::move(sock)), std::move(remote), address);
  }
  admit(std::move(s), address);
}

void Server::Impl::admit(std::shared_ptr<detail_server::SessionBase> s, const std::string& address) {
  using detail_server::SessionBase;
  std::shared_ptr<SessionBase> gives_way;
  Place place = Place::open;
  {
    std::lock_guard lk(mu);
    auto& own = connectionsOf(address);
    const std::int64_t now = detail_server::ticksNow();
    // The attempt is the address's activity, whatever becomes of it.
    const unsigned quiet = detail_server::quietness(own.activity->exchange(now), now);
    if (open_sessions.load() >= opt.max_connections) {
      if (SessionBase* other = givingWay(own, quiet)) {
        moveSession(other, Place::leaving);
        // Giving a place up is its address's activity too.
        sessions.at(other).connections->activity->store(now);
        gives_way = sessions.at(other).session.lock();
      } else {
        place = held.size() < heldMost() ? Place::held : Place::refused;
      }
    }
    // Past as many refusals as may wait, one more is closed unanswered: each
    // reads what its client sends for a moment before it closes.
    if (place == Place::refused && refusing >= heldMost()) {
      if (own.all == 0) {
        idle_addresses.keep(address, own.activity->load());
        by_address.erase(address);
      }
      return;
    }
    s->standing.store(quiet);
    s->activity = own.activity;
    addSession(s, address, place);
  }
  if (gives_way) gives_way->giveWay();
  if (place == Place::open) return s->start();
  if (place == Place::refused) return s->refuse();
  held.push_back({std::move(s), std::chrono::steady_clock::now() + opt.header_timeout});
  held_now.store(held.size());
  serveHeld();  // a connection may have closed meanwhile
}

void Server::Impl::serveHeld() {
  const auto now = std::chrono::steady_clock::now();
  while (!held.empty()) {
    Held& first = held.front();
    bool served = false;
    {
      std::lock_guard lk(mu);
      served = !closing && open_sessions.load() < opt.max_connections;
      if (!served && first.until > now && !closing) break;
      moveSession(first.session.get(), served ? Place::open : Place::refused);
    }
    if (served) {
      first.session->start();
    } else {
      first.session->refuse();
    }
    held.pop_front();
  }
  held_now.store(held.size());
  if (held.empty() || closing) return;
  held_timer->expires_at(held.front().until);
  held_timer->async_wait([this](const boost::system::error_code& ec) {
    if (!ec) serveHeld();
  });
}

void Server::Impl::removeSession(detail_server::SessionBase* key) {
  bool room = false;
  {
    std::lock_guard lk(mu);
    auto it = sessions.find(key);
    if (it == sessions.end()) return;
    SessionEntry& entry = it->second;
    if (entry.place == Place::open) countOpen(*entry.connections, key, false);
    if (entry.place == Place::refused) --refusing;
    room = entry.place != Place::held && open_sessions.load() < opt.max_connections;
    if (--entry.connections->all == 0) {
      idle_addresses.keep(entry.address, entry.connections->activity->load());
      by_address.erase(entry.address);
    }
    sessions.erase(it);
  }
  if (room && held_now.load() > 0 && !closing) boost::asio::post(io, [this] { serveHeld(); });
}

detail_server::SessionBase* Server::Impl::givingWay(const detail_server::AddressConnections& own, unsigned quiet) {
  using detail_server::SessionBase;
  using detail_server::Stage;
  // What a connection that may give way is doing: the greatest gives way first.
  struct Rank {
    bool unprotected = false;  // not a signed-in caller's request in progress
    std::size_t open = 0;      // its address's open connections
    Stage stage = Stage::answer;
    std::int64_t since = 0;  // in its stage: the longest first
    auto key() const { return std::tuple(unprotected, open, stage, -since); }
  };
  SessionBase* best = nullptr;
  Rank best_rank;
  // Past this many the look at the connections of one address (or at
  // addresses) ends: a very large server chooses among some.
  constexpr std::size_t kMostLooked = 1024;
  const std::size_t has = own.open.size();
  auto consider = [&](const detail_server::AddressConnections& c, bool mine) {
    std::size_t looked = 0;
    for (SessionBase* x : c.open) {
      if (++looked > kMostLooked) break;
      Rank r{false, c.open.size(), x->stage.load(), x->stage_since.load()};
      // Of its own address only a connection that waits for a request.
      if (mine && r.stage < Stage::header) continue;
      // Of an address holding one more, one less quiet than the newcomer.
      if (!mine && c.open.size() < has + 2 && x->standing.load() >= quiet) continue;
      r.unprotected = !(x->signed_in.load() && r.stage <= Stage::body);
      if (best == nullptr || r.key() > best_rank.key()) {
        best = x;
        best_rank = r;
      }
    }
  };
  std::size_t addresses = 0;
  for (auto it = by_open.rbegin(); it != by_open.rend() && addresses < kMostLooked; ++it, ++addresses) {
    const auto& [count, c] = *it;
    if (count < has + 1 || (best != nullptr && best_rank.unprotected && count < best_rank.open)) break;
    if (c != &own) consider(*c, false);
  }
  consider(own, true);
  return best;
}

// Out of descriptors (or memory) the waiting connection cannot be taken: try
// again after a pause that grows to a second, instead of spinning, and free
// the descriptor of the connection that has waited longest for a request's
// headers meanwhile.
void Server::Impl::backOff(const boost::system::error_code& ec) {
  if (accept_pause.count() == 0) {
    detail_server::logLine(opt, "http: accept: " + ec.message() + "; pausing new connections");
    accept_pause = std::chrono::milliseconds(10);
  } else {
    accept_pause = std::min(accept_pause * 2, std::chrono::milliseconds(1000));
  }
  std::shared_ptr<detail_server::SessionBase> oldest;
  {
    std::lock_guard lk(mu);
    oldest = longestWaiting();
  }
  if (oldest) oldest->closeIfIdle();
  accept_timer->expires_after(accept_pause);
  accept_timer->async_wait([this](const boost::system::error_code& wec) {
    if (wec || closing) return;
    doAccept();
  });
}

// Runs handlers of the I/O context; an exception that escapes one (from inside
// a library's own step) is logged and the loop goes on. The connection whose
// step failed loses its handler and so closes.
void Server::Impl::runIo(boost::asio::io_context& ctx) {
  for (;;) {
    try {
      ctx.run();
      return;
    } catch (...) {
      detail_server::logLine(opt, "http: panic in the I/O loop: " + detail_server::what(std::current_exception()));
    }
  }
}

std::string serveBytes(std::string_view input, const Handler& handler, const ServerOptions& opt) {
  namespace d = detail_server;
  constexpr std::string_view kRemote = "192.0.2.1:1";
  namespace bhttp = boost::beast::http;
  d::BodyBudget budget(opt.body_budget, opt.body_budget_per_address);
  d::BodyBudget caller_budget(opt.caller_body_budget, opt.body_budget_per_caller);
  const bool from_proxy = opt.trusted_proxies.trusts(hostOf(kRemote));
  std::string out;
  auto send = [&out](const d::BeastResponse& res) {
    std::ostringstream os;
    os << res;
    out += os.str();
  };
  // Gives the parser what is left; the end of the input is the client's end
  // of sending, so a parser that cannot go on has a partial message.
  auto feed = [&input](d::RequestParser& p, boost::beast::error_code& ec) {
    if (input.empty()) {
      p.put_eof(ec);
      if (!ec && !p.is_done()) ec = bhttp::error::partial_message;
      return;
    }
    std::size_t n = p.put(boost::asio::buffer(input.data(), input.size()), ec);
    input.remove_prefix(n);
    if (ec == bhttp::error::need_more) ec = {};
    if (!ec && n == 0) ec = bhttp::error::partial_message;
  };
  while (!input.empty()) {
    d::RequestParser p;
    d::prepareParser(p, opt);
    d::BodyHold hold;
    boost::beast::error_code ec;
    while (!ec && !p.is_header_done()) feed(p, ec);
    if (ec) {
      send(d::refusal(d::headerFailureStatus(ec)));
      return out;
    }
    Request r;
    const BodyCheck* check = nullptr;
    try {
      if (int status = d::admit(p, opt, std::string(kRemote), from_proxy, r); status != 0) {
        send(d::refusal(status));
        return out;
      }
      if (d::announcesBody(p)) check = d::bodyCheckOf(opt, r);
    } catch (...) {
      d::logLine(opt, "http: panic serving " + d::requestLine(p.method, p.target, p.version) + ": " +
                          d::what(std::current_exception()));
      send(d::internalError(11));
      return out;
    }
    // The check runs here, in line; a refusal ends the connection.
    if (check) {
      d::CheckVerdict verdict = d::runCheck(*check, r, opt);
      if (!verdict.key) {
        send(verdict.refusal);
        return out;
      }
      hold.assign(caller_budget, std::move(*verdict.key));
    } else {
      hold.assign(budget, addressShare(r.clientAddr()));
    }
    if (int status = d::holdBody(p, hold); status != 0) {
      send(d::refusal(status));
      return out;
    }
    auto expect = r.header("Expect");
    if (!expect.empty()) {
      if (!equalFold(expect, "100-continue")) {
        send(d::refusal(417));
        return out;
      }
      if (p.version >= 11 && !p.is_done()) out += "HTTP/1.1 100 Continue\r\n\r\n";
    }
    p.eager(true);
    while (!ec && !p.is_done()) feed(p, ec);
    if (ec) {
      if (int status = d::bodyFailureStatus(ec, p); status != 0) send(d::refusal(status));
      return out;
    }
    r.body() = std::move(p.body);
    bool keep_alive = p.keep_alive();
    d::BeastResponse res = d::respond(handler, opt, r, keep_alive, nullptr);
    send(res);
    if (!res.keep_alive()) return out;
  }
  return out;
}

void leaveRunningHandlers() { detail_server::WorkerPool::leaveRunning(); }
HandlerThreads handlerThreads() { return detail_server::WorkerPool::load(); }

void callerSignedIn() {
  if (detail_server::serving != nullptr) detail_server::serving->signed_in.store(true);
}

StopWhenGivenUp::StopWhenGivenUp(std::function<void()> stop) {
  detail_server::SessionBase* s = detail_server::serving;
  if (s == nullptr) return;
  connection_ = s;
  std::lock_guard lk(s->wait_mu);
  if (s->given_up) {
    stop();
    return;
  }
  s->stop_wait = std::move(stop);
}

StopWhenGivenUp::~StopWhenGivenUp() {
  if (connection_ == nullptr) return;
  auto* s = static_cast<detail_server::SessionBase*>(connection_);
  std::lock_guard lk(s->wait_mu);
  s->stop_wait = nullptr;
}

std::size_t raiseOpenFileLimit() {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return 1024;
  if (l.rlim_cur != l.rlim_max) {
    rlimit raised = l;
    raised.rlim_cur = l.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) l = raised;
  }
  return l.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(l.rlim_cur);
}

namespace detail_server {

// A number of bytes in a control group's file ("max" or none: none).
std::optional<std::uint64_t> groupBytes(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  try {
    return std::stoull(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace detail_server

std::uint64_t processMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  std::uint64_t memory = pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                                               : std::uint64_t{1} << 30;
  // The control group (v2) of the process and those above it may bound it lower.
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    if (!line.starts_with("0::")) continue;
    std::string path = line.substr(3);
    for (;;) {
      if (auto bound = detail_server::groupBytes("/sys/fs/cgroup" + path + "/memory.max"))
        memory = std::min(memory, *bound);
      const auto up = path.rfind('/');
      if (path.empty() || path == "/" || up == std::string::npos) break;
      path.resize(up);
    }
  }
  return memory;
}

std::size_t connectionsFor(std::size_t open_files, std::size_t kept, std::uint64_t memory) {
  const std::size_t left = open_files > 2 * kept ? open_files - kept : open_files / 2;
  const std::uint64_t by_files = left - left / 8;
  const std::uint64_t by_memory = memory / 4 / kConnectionBytes;
  return static_cast<std::size_t>(std::max<std::uint64_t>(64, std::min(by_files, by_memory)));
}

Server::Server(Handler handler, ServerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->handler = std::move(handler);
  if (options.io_threads == 0) options.io_threads = 1;
  if (options.worker_threads == 0) options.worker_threads = 1;
  if (options.max_connections == 0) options.max_connections = SIZE_MAX;
  impl_->opt = options;
  impl_->budget = std::make_unique<detail_server::BodyBudget>(options.body_budget, options.body_budget_per_address);
  impl_->caller_budget =
      std::make_unique<detail_server::BodyBudget>(options.caller_body_budget, options.body_budget_per_caller);
  impl_->header_budget = std::make_unique<detail_server::BodyBudget>(
      options.long_header_budget, std::max(options.long_header_budget / 8, options.header_limit));
  impl_->accept_timer.emplace(impl_->io);
  impl_->held_timer.emplace(impl_->io);
  for (std::size_t i = 1; i < options.io_threads; ++i) {
    impl_->more_io.push_back(std::make_unique<boost::asio::io_context>(1));
    // A loop makes its reactor (descriptors of its own) on first use; made
    // now, a connection accepted when descriptors run out cannot fail there.
    boost::asio::steady_timer reactor_now(*impl_->more_io.back());
  }
  if (options.running_handlers == 0)
    options.running_handlers = std::max<std::size_t>(8, 2 * std::thread::hardware_concurrency());
  impl_->workers = std::make_unique<detail_server::WorkerPool>(
      options.worker_threads, options.running_handlers, options.long_handler,
      std::min<std::size_t>(options.worker_threads, options.resting_threads), options.idle_thread_limit);
}

Server::~Server() {
  impl_->closing = true;
  impl_->work.clear();
  impl_->forEachIo([](boost::asio::io_context& c) { c.stop(); });
  impl_->workers->join();
}

namespace detail_server {

// System error texts as lower-case phrases ("address already in use").
std::string errorText(const boost::system::error_code& ec) {
  std::string m = ec.message();
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && (m.size() < 2 || !(m[1] >= 'A' && m[1] <= 'Z')))
    m[0] = static_cast<char>(m[0] + 32);
  return m;
}

}  // namespace detail_server

std::expected<void, std::string> Server::listen(std::string_view address, std::optional<TlsFiles> tls) {
  namespace asio = boost::asio;
  using detail_server::errorText;
  using tcp = asio::ip::tcp;
  std::string fail_prefix = "listen tcp " + std::string(address) + ": ";
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(fail_prefix + "missing port in address");
  std::string host(address.substr(0, colon));
  std::string port_text(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (port_text.empty()) port_text = "0";

  boost::system::error_code ec;
  std::vector<tcp::endpoint> candidates;
  if (host.empty()) {
    unsigned long port = 0;
    try {
      port = std::stoul(port_text);
    } catch (const std::exception&) {
      return std::unexpected(fail_prefix + "invalid port");
    }
    if (port > 65535) return std::unexpected(fail_prefix + "invalid port");
    candidates.emplace_back(tcp::v6(), static_cast<unsigned short>(port));
    candidates.emplace_back(tcp::v4(), static_cast<unsigned short>(port));
  } else {
    tcp::resolver resolver(impl_->io);
    auto results = resolver.resolve(host, port_text, tcp::resolver::passive, ec);
    if (ec) return std::unexpected(fail_prefix + errorText(ec));
    for (const auto& e : results) candidates.push_back(e.endpoint());
  }

  if (tls) {
    impl_->ssl.emplace(asio::ssl::context::tls_server);
    impl_->ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                                asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                                asio::ssl::context::no_tlsv1_1,
                            ec);
    impl_->ssl->use_certificate_chain_file(tls->cert_file, ec);
    if (ec) return std::unexpected("open " + tls->cert_file + ": " + errorText(ec));
    impl_->ssl->use_private_key_file(tls->key_file, asio::ssl::context::pem, ec);
    if (ec) return std::unexpected("open " + tls->key_file + ": " + errorText(ec));
    // An idle connection gives its record buffers back until it reads or writes again.
    SSL_CTX_set_mode(impl_->ssl->native_handle(), SSL_MODE_RELEASE_BUFFERS);
  }

  std::string last_error = "no address";
  for (const auto& ep : candidates) {
    tcp::acceptor acc(impl_->io);
    acc.open(ep.protocol(), ec);
    if (ec) {
      last_error = errorText(ec);
      continue;
    }
    if (ep.address().is_v6() && ep.address().is_unspecified()) acc.set_option(asio::ip::v6_only(false), ec);
    acc.set_option(asio::socket_base::reuse_address(true), ec);
    acc.bind(ep, ec);
    if (ec) {
      last_error = "bind: " + errorText(ec);
      continue;
    }
    acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      last_error = errorText(ec);
      continue;
    }
    impl_->acceptor.emplace(std::move(acc));
    // Keeps the I/O threads running until shutdown, even with no work queued.
    impl_->work.clear();
    impl_->forEachIo([&](boost::asio::io_context& c) { impl_->work.push_back(boost::asio::make_work_guard(c)); });
    return {};
  }
  impl_->ssl.reset();
  return std::unexpected(fail_prefix + last_error);
}

std::uint16_t Server::port() const {
  if (!impl_->acceptor) return 0;
  boost::system::error_code ec;
  auto ep = impl_->acceptor->local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Server::start() {
  if (!impl_->acceptor || impl_->closing) return;
  boost::asio::post(impl_->io, [impl = impl_.get()] { impl->doAccept(); });
  std::vector<std::thread> threads;
  for (auto& c : impl_->more_io) threads.emplace_back([impl = impl_.get(), ctx = c.get()] { impl->runIo(*ctx); });
  impl_->runIo(impl_->io);
  for (auto& t : threads) t.join();
}

std::expected<void, std::string> Server::shutdown(std::chrono::milliseconds deadline) {
  impl_->closing = true;
  boost::asio::post(impl_->io, [impl = impl_.get()] {
    boost::system::error_code ec;
    if (impl->acceptor) impl->acceptor->close(ec);
    impl->accept_timer->cancel();
    impl->serveHeld();  // refuses those waiting for room
  });
  std::vector<std::shared_ptr<detail_server::SessionBase>> live;
  {
    std::lock_guard lk(impl_->mu);
    for (auto& [key, entry] : impl_->sessions)
      if (auto s = entry.session.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live) s->closeIfIdle();
  live.clear();
  int remaining = 0;
  {
    std::unique_lock lk(impl_->mu);
    impl_->cv.wait_for(lk, deadline, [&] { return impl_->in_flight.load() == 0; });
    remaining = impl_->in_flight.load();
  }
  impl_->work.clear();
  impl_->forEachIo([](boost::asio::io_context& c) { c.stop(); });
  if (remaining > 0)
    return std::unexpected("shutdown deadline exceeded with " + std::to_string(remaining) +
                           (remaining == 1 ? " request" : " requests") + " still in flight");
  return {};
}

}  // namespace vd::http
