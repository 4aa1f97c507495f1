// The notification hub's tasks and each connection's reader and writer.

#include "app/hub.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/http/websocket_connection.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::app {

namespace detail_hub {

// Relays short text messages between browser sockets and keeps the sockets alive with pings. One
// thread runs the hub's event loop, which owns the client set, and a second runs checks that may
// wait on stores. Each client reads one message at a time and hands it to the hub, which pushes it
// onto the clients' send queues; each client's writer then drains its own queue. A client ends
// when its queue is closed or its connection fails.
constexpr auto kPongWait = std::chrono::seconds(60);
// Shorter than kPongWait, so a pong can arrive before the read deadline. The first ping is due at
// 54 s against a deadline of 60 s; a pong at 54 s moves the deadline to 114 s, past the next ping
// at 108 s.
constexpr auto kPingPeriod = std::chrono::seconds(54);
constexpr auto kWriteWait = std::chrono::seconds(10);
constexpr std::size_t kMaxMessageSize = 512;

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace detail_hub

std::string shapeMessage(std::string_view message) {
  std::string out(message);
  // Newlines become spaces because writeNext uses a newline to separate messages within a frame. A
  // message of whitespace alone comes out empty.
  for (char& c : out)
    if (c == '\n') c = ' ';
  std::size_t a = 0;
  std::size_t b = out.size();
  while (a < b && detail_hub::isSpace(static_cast<unsigned char>(out[a]))) ++a;
  while (b > a && detail_hub::isSpace(static_cast<unsigned char>(out[b - 1]))) --b;
  return out.substr(a, b - a);
}

// ---- the hub task --------------------------------------------------------------

void Hub::dropClients(const std::function<bool(const Client&)>& drop) {
  // The queue is closed before the erase, which invalidates the iterator and may drop the last
  // reference. The closed queue is what leads the client's writer to send the close frame.
  for (auto it = clients.begin(); it != clients.end();) {
    if (drop(**it)) {
      (*it)->send->close();
      it = clients.erase(it);
    } else {
      ++it;
    }
  }
}

void Hub::run() {
  for (;;) {
    Event ev = events_.take();
    switch (ev.kind) {
      case Kind::Register: clients.insert(ev.client); break;
      case Kind::Unregister:
        // A client that was already dropped sends its Unregister later, from readingEnded; the
        // erase then finds nothing and the queue is not closed again.
        if (clients.erase(ev.client) > 0) ev.client->send->close();
        break;
      case Kind::Broadcast: {
        // A connection that was closed (or may only listen) speaks for no one.
        if (!clients.contains(ev.client) || ev.client->owner.listen_only) break;
        // Never waits for a slow browser: a client whose queue is full is dropped.
        dropClients([&](const Client& c) { return !c.send->tryPush(ev.text); });
        break;
      }
      case Kind::CloseSession: dropClients([&](const Client& c) { return c.owner.session_id == ev.text; }); break;
      case Kind::CloseUser: dropClients([&](const Client& c) { return c.owner.user_id == ev.text; }); break;
    }
  }
}

void Hub::Check(std::function<void()> job) {
  {
    std::lock_guard lk(checks_mu_);
    checks_.push_back(std::move(job));
  }
  checks_cv_.notify_one();
}

void Hub::runChecks() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lk(checks_mu_);
      checks_cv_.wait(lk, [&] { return !checks_.empty(); });
      job = std::move(checks_.front());
      checks_.pop_front();
    }
    // The job runs with the lock released, so a check that waits on a store does not hold up
    // callers of Check.
    try {
      job();
    } catch (const std::exception& e) {
      vdlog::Error("notification socket check: %s", e.what());
    }
  }
}

std::shared_ptr<void> SocketPlaces::take(const std::string& session_key, const std::string& user_id,
                                         const SocketCaps& caps, Refusal& why) {
  // The tests and the increments share one lock, so two callers cannot both take the last place.
  // With per_session at 2, a third socket of the session is refused and nothing is counted for it.
  std::lock_guard lk(counts_->mu);
  why = Refusal::None;
  const auto count_of = [](const std::map<std::string, std::size_t>& counts, const std::string& key) {
    auto it = counts.find(key);
    return it == counts.end() ? std::size_t{0} : it->second;
  };
  if (count_of(counts_->by_session, session_key) >= caps.per_session) {
    why = Refusal::Session;
    return nullptr;
  }
  if (count_of(counts_->by_user, user_id) >= caps.per_user) {
    why = Refusal::User;
    return nullptr;
  }
  if (counts_->total >= caps.total) {
    why = Refusal::Total;
    return nullptr;
  }
  ++counts_->by_session[session_key];
  ++counts_->by_user[user_id];
  ++counts_->total;
  return std::make_shared<Place>(counts_, session_key, user_id);
}

SocketPlaces::Place::~Place() {
  std::lock_guard lk(counts->mu);
  --counts->total;
  const auto give_back = [](std::map<std::string, std::size_t>& counts, const std::string& key) {
    auto it = counts.find(key);
    // Erasing a key at zero keeps the maps from growing with sessions and users that have no
    // sockets left.
    if (it != counts.end() && --it->second == 0) counts.erase(it);
  };
  give_back(counts->by_session, session_key);
  give_back(counts->by_user, user_id);
}

std::shared_ptr<Hub> newHub() {
  auto hub = std::make_shared<Hub>();
  // Each thread holds its own shared_ptr and its loop does not return, so the hub outlives every
  // caller's reference.
  std::thread([hub] { hub->run(); }).detach();
  std::thread([hub] { hub->runChecks(); }).detach();
  return hub;
}

void registerClient(const std::shared_ptr<Client>& c) {
  // Registering comes first so that this client's Register is queued before any Unregister of its
  // own; in the other order a dead client could stay in the set.
  c->hub->Register(c);
  c->start();
}

// ---- one connection's reader and writer -------------------------------------------

void Client::start() {
  namespace d = detail_hub;
  using Clock = std::chrono::steady_clock;
  // The queue keeps this callback and the client keeps the queue, so a strong reference here would
  // be a cycle that never frees the client.
  std::weak_ptr<Client> weak = shared_from_this();
  send->setOnReady([weak] {
    if (auto c = weak.lock()) c->conn->post([c] { c->writeNext(); });
  });
  conn->setReadLimit(d::kMaxMessageSize);
  conn->setReadDeadline(Clock::now() + d::kPongWait);
  std::weak_ptr<http::WebSocket> weak_conn = conn;
  conn->setPongHandler([weak_conn] {
    if (auto c = weak_conn.lock()) c->setReadDeadline(Clock::now() + d::kPongWait);
  });
  next_ping_ = Clock::now();
  // The flags writeNext uses have no lock. Code on other threads therefore reaches them through
  // conn->post, as here, and does not call the writer directly.
  conn->post([self = shared_from_this()] {
    self->armPing();
    self->readNext();
    self->writeNext();
  });
}

void Client::readNext() {
  conn->asyncRead([self = shared_from_this()](std::expected<http::WebSocket::Message, http::WebSocket::ReadError> m) {
    if (!m) return self->readingEnded(m.error().message, m.error().close_code);
    self->hub->Broadcast(self, shapeMessage(m->data));
    self->readNext();
  });
}

void Client::readingEnded(const std::string& message, int close_code) {
  // A browser that went away, or a connection lost without a close frame, is
  // ordinary; any other close is worth a line.
  if (close_code != 0 && close_code != 1001 && close_code != 1006) vdlog::Error("%s", message);
  hub->Unregister(shared_from_this());
  conn->close();
  // Given back here and not left to the destructor, because pending callbacks may keep the client
  // alive for longer.
  place_.reset();
}

void Client::armPing() {
  // Counts from the planned time and not from now, so late timers do not add up to a drift.
  next_ping_ += detail_hub::kPingPeriod;
  conn->callAt(next_ping_, [self = shared_from_this()] { self->pingTime(); });
}

void Client::pingTime() {
  armPing();
  if (!still_owned) {
    ping_due_ = true;
    return writeNext();
  }
  // A connection whose session or user has gone since is ended the way the
  // hub ends one: it leaves the set and gets the close frame. The question
  // may wait on the stores, so the hub's checking task asks it.
  hub->Check([self = shared_from_this()] {
    if (!self->still_owned(self->owner)) return self->hub->Unregister(self);
    self->conn->post([self] {
      self->ping_due_ = true;
      self->writeNext();
    });
  });
}

void Client::writeNext() {
  namespace d = detail_hub;
  using Clock = std::chrono::steady_clock;
  // One write runs at a time. Its completion clears writing_ and calls this method again, so
  // whatever arrived meanwhile is picked up then.
  if (writing_ || writer_done_) return;
  auto after = [self = shared_from_this()](std::expected<void, std::string> done) {
    self->writing_ = false;
    if (!done) return self->writingEnded();
    self->writeNext();
  };
  if (ping_due_) {
    ping_due_ = false;
    writing_ = true;
    conn->setWriteDeadline(Clock::now() + d::kWriteWait);
    return conn->asyncPing(std::move(after));
  }
  auto first = send->tryPop();
  if (!first) {
    if (!send->closed()) return;
    writer_done_ = true;
    conn->setWriteDeadline(Clock::now() + d::kWriteWait);
    return conn->asyncWriteClose(
        [self = shared_from_this()](std::expected<void, std::string>) { self->conn->close(); });
  }
  // Messages already waiting go into the same frame, one per line.
  std::string message = std::move(*first);
  // The count is taken once, so messages arriving during the loop cannot extend the frame without
  // end. Waiting messages a, b and c go out as one frame of three lines.
  std::size_t waiting = send->size();
  for (std::size_t i = 0; i < waiting; ++i) {
    auto more = send->tryPop();
    if (!more) break;
    message += '\n';
    message += *more;
  }
  writing_ = true;
  conn->setWriteDeadline(Clock::now() + d::kWriteWait);
  conn->asyncWriteText(std::move(message), std::move(after));
}

void Client::writingEnded() {
  writer_done_ = true;
  conn->close();
}

}  // namespace vd::app
