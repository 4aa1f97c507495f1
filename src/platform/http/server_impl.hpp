#pragma once

// Internal to platform/http: what a Server holds (its loops, its listening
// socket, its connections, its budgets and handler threads). Included by
// .cpp files only.

// Boost 1.74 Asio needs <utility> first under GCC 12 in C++23 mode.
#include <utility>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include "platform/http/body_budget.hpp"
#include "platform/http/connection_table.hpp"
#include "platform/http/server.hpp"
#include "platform/http/worker_pool.hpp"

namespace vd::http {

struct Server::Impl {
  // Declared first so that they outlive the sessions destroyed with the I/O context.
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<int> in_flight{0};
  std::unique_ptr<detail_server::ConnectionTable> table;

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

  // `full` as a time limit for the open connections now: past half of
  // max_connections it shrinks with the room left, to a second at the limit.
  std::chrono::steady_clock::duration waitLimit(std::chrono::seconds full) const {
    const std::size_t max = opt.max_connections, open = table->open();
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
  // The connection closed: it leaves the table.
  void removeSession(detail_server::SessionBase* s);
  // The client of the connection went away while its handler runs: it holds
  // no place from now on.
  void clientGone(detail_server::SessionBase* s);
};

}  // namespace vd::http
