// Boost 1.74 Asio needs <utility> first under GCC 12 in C++23 mode.
#include <utility>

#include "platform/http/server.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include "platform/http/address.hpp"
#include "platform/http/barrier.hpp"
#include "platform/http/body_budget.hpp"
#include "platform/http/connection_table.hpp"
#include "platform/http/server_impl.hpp"
#include "platform/http/session.hpp"
#include "platform/http/worker_pool.hpp"

namespace vd::http {

namespace detail_server {

// The client's address; an IPv4 address mapped into IPv6 as IPv4.
boost::asio::ip::address clientAddress(const boost::asio::ip::tcp::endpoint& ep) {
  auto addr = ep.address();
  // A socket that listens on IPv6 with v6_only off reports IPv4 clients in mapped form; unmapped,
  // a client counts under the same address whichever socket took it.
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    addr = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6());
  return addr;
}

// The brackets set the colons of an IPv6 address apart from the one before the port, the form that
// listen() takes apart too.
std::string endpointText(const boost::asio::ip::tcp::endpoint& ep) {
  auto addr = clientAddress(ep);
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

// System error texts as lower-case phrases ("address already in use").
std::string errorText(const boost::system::error_code& ec) {
  std::string m = ec.message();
  // A capital followed by another capital is left alone, so "Address in use" becomes "address in
  // use" while a text that opens with an acronym such as "TLS" keeps it.
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && (m.size() < 2 || !(m[1] >= 'A' && m[1] <= 'Z')))
    m[0] = static_cast<char>(m[0] + 32);
  return m;
}

}  // namespace detail_server

// Keeps one accept pending at a time: each completion starts the next one, directly or through
// backOff(), and a return without either ends accepting for good. The executor passed in is the
// one the new socket will belong to; the completion itself runs on the acceptor's loop.
void Server::Impl::doAccept() {
  acceptor->async_accept(connectionIo().get_executor(),
                         [this](boost::beast::error_code ec, boost::asio::ip::tcp::socket sock) {
                           if (ec) {
                             if (closing || ec == boost::asio::error::operation_aborted || !acceptor->is_open()) return;
                             namespace errc = boost::system::errc;
                             // These shortages would fail again at once, so they wait. Other
                             // errors concern a single connection and the next accept follows
                             // directly.
                             if (ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
                                 ec == errc::no_buffer_space || ec == errc::not_enough_memory)
                               return backOff(ec);
                             return doAccept();
                           }
                           // A pause above zero means backOff() ran since the last success;
                           // resetting it makes the next shortage log again and start from the
                           // shortest pause.
                           if (accept_pause.count() > 0) {
                             detail_server::logLine(opt, "http: accepting connections again");
                             accept_pause = std::chrono::milliseconds(0);
                           }
                           serve(std::move(sock));
                           doAccept();
                         });
}

// Stops every exception of a new connection here. One that got through would skip the doAccept()
// that follows the call, and although runIo() keeps the loop alive, no further connection would be
// taken.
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
  // Fails when the client has already gone. Such connections share the name "unknown" and so count
  // together as one address.
  auto ep = sock.remote_endpoint(pec);
  std::string remote = pec ? std::string("unknown") : detail_server::endpointText(ep);
  std::string address = pec ? std::string("unknown") : addressShare(detail_server::clientAddress(ep).to_string());
  // The session is made before any limit is looked at, since a refusal also goes out through it.
  auto s = detail_server::makeSession(*this, std::move(sock), std::move(remote), address);
  // One address past its share of the connections: refused at once.
  if (table->addressFull(address)) return s->refuseAtOnce();
  admit(std::move(s), address);
}

// Carries out what the table decided: one admission can name up to two other sessions that must
// yield as well as the fate of the new one. The calls on the others come first, except that a
// newcomer refused at once returns before gives_way is looked at.
void Server::Impl::admit(std::shared_ptr<detail_server::SessionBase> s, const std::string& address) {
  using Place = detail_server::ConnectionTable::Place;
  auto admission = table->admit(s, address);
  if (admission.displaced) {
    if (admission.displaced_at_once) {
      admission.displaced->refuseAtOnce();
    } else {
      admission.displaced->refuse();
    }
  }
  if (admission.at_once) return s->refuseAtOnce();
  if (admission.gives_way) admission.gives_way->giveWay(admission.gives_way_drains);
  if (admission.place == Place::open) return s->start();
  if (admission.place == Place::refused) return s->refuse();
  // What is neither open nor refused waits for a place, at most for the time a client has to send
  // its headers.
  table->hold(std::move(s), std::chrono::steady_clock::now() + opt.header_timeout);
  serveHeld();  // a connection may have closed meanwhile
}

// One pass over the waiting room: starts or refuses each session the table lets out, then sets the
// timer for the next pass. With no one left waiting no timer is set, and admit() starts the cycle
// again when it holds a session.
void Server::Impl::serveHeld() {
  const auto now = std::chrono::steady_clock::now();
  for (auto& leaving : table->leaveWaitingRoom(now, closing)) {
    if (leaving.gives_way) leaving.gives_way->giveWay(leaving.gives_way_drains);
    if (leaving.served) {
      leaving.session->start();
    } else if (leaving.at_once) {
      leaving.session->refuseAtOnce();
    } else {
      leaving.session->refuse();
    }
  }
  const auto next = table->nextRefusal();
  if (!next || closing) return;
  // Those waiting look again for a place now and then, till their time is up.
  held_timer->expires_at(std::min(*next, now + detail_server::kLookAgain));
  held_timer->async_wait([this](const boost::system::error_code& ec) {
    if (!ec) serveHeld();
  });
}

void Server::Impl::removeSession(detail_server::SessionBase* s) {
  // Posted instead of called, so the pass runs on the main loop and not inside the step of the
  // session that is leaving. During closing none is posted, because shutdown() runs the pass
  // itself.
  if (table->remove(s) && !closing) boost::asio::post(io, [this] { serveHeld(); });
}

void Server::Impl::clientGone(detail_server::SessionBase* s) {
  if (table->clientGone(s) && !closing) boost::asio::post(io, [this] { serveHeld(); });
}

// Out of descriptors (or memory) the waiting connection cannot be taken: try
// again after a pause that grows to a second, instead of spinning, and free
// the descriptor of the connection that has waited longest for a request's
// headers meanwhile.
void Server::Impl::backOff(const boost::system::error_code& ec) {
  // Zero marks the start of a shortage, which is logged once. The pauses then run 10, 20, 40 and
  // so on to 640 ms, and 1280 is cut to 1000.
  if (accept_pause.count() == 0) {
    detail_server::logLine(opt, "http: accept: " + ec.message() + "; pausing new connections");
    accept_pause = std::chrono::milliseconds(10);
  } else {
    accept_pause = std::min(accept_pause * 2, std::chrono::milliseconds(1000));
  }
  std::shared_ptr<detail_server::SessionBase> oldest = table->longestWaiting();
  if (oldest) oldest->closeIfIdle();
  accept_timer->expires_after(accept_pause);
  accept_timer->async_wait([this](const boost::system::error_code& wec) {
    // shutdown() cancels this timer, but a wait that had already expired arrives without an error,
    // hence the second test.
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
      // run() returns normally when the loop is stopped or out of work. After an exception it may
      // be called again without restart().
      return;
    } catch (...) {
      detail_server::logLine(opt, "http: panic in the I/O loop: " + detail_server::what(std::current_exception()));
    }
  }
}

Server::Server(Handler handler, ServerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->handler = std::move(handler);
  if (options.io_threads == 0) options.io_threads = 1;
  if (options.worker_threads == 0) options.worker_threads = 1;
  // Zero means no limit, expressed as the largest count so that the table needs no special case.
  if (options.max_connections == 0) options.max_connections = SIZE_MAX;
  impl_->opt = options;
  impl_->table =
      std::make_unique<detail_server::ConnectionTable>(options.max_connections, options.max_connections_per_address);
  impl_->budget = std::make_unique<detail_server::BodyBudget>(options.body_budget, options.body_budget_per_address);
  impl_->caller_budget =
      std::make_unique<detail_server::BodyBudget>(options.caller_body_budget, options.body_budget_per_caller, true);
  // One key's share is an eighth of the budget but never below header_limit, so a single header of
  // the permitted size fits: a budget of 800 with a limit of 200 gives 200, not 100.
  impl_->header_budget = std::make_unique<detail_server::BodyBudget>(
      options.long_header_budget, std::max(options.long_header_budget / 8, options.header_limit));
  impl_->accept_timer.emplace(impl_->io);
  impl_->held_timer.emplace(impl_->io);
  // Counts from 1 because impl_->io is the first loop: four I/O threads make three more contexts,
  // each run by one thread.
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
  // Set before anything is torn down, so sessions that end from here on post no more passes over
  // the waiting room.
  impl_->closing = true;
  impl_->work.clear();
  impl_->forEachIo([](boost::asio::io_context& c) { c.stop(); });
  impl_->workers->join();
  // Connections still waiting for room end here, while the loops their
  // sockets belong to stand (the table outlives the loops).
  impl_->table->takeWaiting().clear();
}

// Splits the address, collects candidate endpoints, loads the TLS files and keeps the first
// endpoint that opens, binds and listens. Connections are accepted only once start() runs. Every
// failure comes back as text, and one of the TLS files is found before any port is taken.
std::expected<void, std::string> Server::listen(std::string_view address, std::optional<TlsFiles> tls) {
  namespace asio = boost::asio;
  using detail_server::errorText;
  using tcp = asio::ip::tcp;
  std::string fail_prefix = "listen tcp " + std::string(address) + ": ";
  // The last colon is the one before the port: "[::]:8080" splits into "[::]" and "8080", and the
  // brackets are dropped below.
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(fail_prefix + "missing port in address");
  std::string host(address.substr(0, colon));
  std::string port_text(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Port 0 lets the system choose a free one, which port() reports afterwards.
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
    // An empty host means all interfaces. The IPv6 endpoint comes first because with v6_only off
    // it takes IPv4 clients too; the IPv4 one serves hosts without IPv6.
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
    // Local to the round, so a candidate that fails closes its socket before the next is tried.
    tcp::acceptor acc(impl_->io);
    acc.open(ep.protocol(), ec);
    if (ec) {
      last_error = errorText(ec);
      continue;
    }
    // Has to come before bind(), after which the option can no longer be changed.
    if (ep.address().is_v6() && ep.address().is_unspecified()) acc.set_option(asio::ip::v6_only(false), ec);
    // Lets a restarted server bind while connections of the previous run still linger in the
    // system.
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
  // Dropped so that a later call without TLS does not inherit this context. The error returned is
  // that of the last candidate alone.
  impl_->ssl.reset();
  return std::unexpected(fail_prefix + last_error);
}

// Asks the socket rather than the configuration, so a port chosen by the system is reported; 0
// before listen() succeeded.
std::uint16_t Server::port() const {
  if (!impl_->acceptor) return 0;
  boost::system::error_code ec;
  auto ep = impl_->acceptor->local_endpoint(ec);
  return ec ? 0 : ep.port();
}

// Blocks the caller, whose thread runs the main loop while each further context gets a thread of
// its own. It returns once all loops have ended, and at once when nothing listens or shutdown has
// begun.
void Server::start() {
  if (!impl_->acceptor || impl_->closing) return;
  boost::asio::post(impl_->io, [impl = impl_.get()] { impl->doAccept(); });
  std::vector<std::thread> threads;
  for (auto& c : impl_->more_io) threads.emplace_back([impl = impl_.get(), ctx = c.get()] { impl->runIo(*ctx); });
  impl_->runIo(impl_->io);
  for (auto& t : threads) t.join();
}

// Stops accepting, refuses those who wait, closes idle connections and gives running requests
// until the deadline. The loops are stopped in either case; the error only tells how many requests
// were cut short.
std::expected<void, std::string> Server::shutdown(std::chrono::milliseconds deadline) {
  impl_->closing = true;
  // The acceptor and timers are used on the main loop, so they are closed there and not from the
  // calling thread.
  boost::asio::post(impl_->io, [impl = impl_.get()] {
    boost::system::error_code ec;
    if (impl->acceptor) impl->acceptor->close(ec);
    impl->accept_timer->cancel();
    impl->serveHeld();  // refuses those waiting for room
  });
  // A copy of the shared pointers keeps each session alive during its call, even if it leaves the
  // table meanwhile; clearing it lets finished sessions go during the wait.
  std::vector<std::shared_ptr<detail_server::SessionBase>> live = impl_->table->all();
  for (auto& s : live) s->closeIfIdle();
  live.clear();
  int remaining = 0;
  {
    std::unique_lock lk(impl_->mu);
    // The loops still run here, which lets the remaining answers be written. Only after this wait
    // are they stopped.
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
