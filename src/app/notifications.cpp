#include <chrono>
#include <functional>
#include <thread>

#include "app/app.hpp"
#include "app/hub.hpp"
#include "platform/http/websocket.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::app {

namespace detail_notifications {

constexpr auto kPongWait = std::chrono::seconds(60);
constexpr auto kPingPeriod = std::chrono::seconds(54);
constexpr auto kWriteWait = std::chrono::seconds(10);
constexpr std::size_t kMaxMessageSize = 512;

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace detail_notifications

std::string shapeMessage(std::string_view message) {
  std::string out(message);
  for (char& c : out)
    if (c == '\n') c = ' ';
  std::size_t a = 0;
  std::size_t b = out.size();
  while (a < b && detail_notifications::isSpace(static_cast<unsigned char>(out[a]))) ++a;
  while (b > a && detail_notifications::isSpace(static_cast<unsigned char>(out[b - 1]))) --b;
  return out.substr(a, b - a);
}

// ---- the hub task --------------------------------------------------------------

void Hub::dropClients(const std::function<bool(const Client&)>& drop) {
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
      case Kind::Register:
        clients.insert(ev.client);
        break;
      case Kind::Unregister:
        if (clients.erase(ev.client) > 0) ev.client->send->close();
        break;
      case Kind::Broadcast: {
        // A connection that was closed (or may only listen) speaks for no one.
        if (!clients.contains(ev.client) || ev.client->owner.listen_only) break;
        // Never waits for a slow browser: a client whose queue is full is dropped.
        dropClients([&](const Client& c) { return !c.send->tryPush(ev.text); });
        break;
      }
      case Kind::CloseSession:
        dropClients([&](const Client& c) { return c.owner.session_id == ev.text; });
        break;
      case Kind::CloseUser:
        dropClients([&](const Client& c) { return c.owner.user_id == ev.text; });
        break;
    }
  }
}

std::shared_ptr<Hub> newHub() {
  auto hub = std::make_shared<Hub>();
  std::thread([hub] { hub->run(); }).detach();
  return hub;
}

void registerClient(const std::shared_ptr<Client>& c) {
  c->hub->Register(c);
  std::thread([c] { c->writeMessage(); }).detach();
  std::thread([c] { c->readMessage(); }).detach();
}

// ---- one connection's tasks ------------------------------------------------------

void Client::readMessage() {
  namespace d = detail_notifications;
  using Clock = std::chrono::steady_clock;
  conn->setReadLimit(d::kMaxMessageSize);
  conn->setReadDeadline(Clock::now() + d::kPongWait);
  std::weak_ptr<http::WebSocket> weak = conn;
  conn->setPongHandler([weak] {
    if (auto c = weak.lock()) c->setReadDeadline(Clock::now() + d::kPongWait);
  });
  http::WebSocket::ReadError ended;
  for (;;) {
    auto m = conn->read();
    if (!m) {
      ended = std::move(m.error());
      break;
    }
    hub->Broadcast(shared_from_this(), shapeMessage(m->data));
  }
  // A browser that went away, or a connection lost without a close frame, is
  // ordinary; any other close is worth a line.
  if (ended.close_code != 0 && ended.close_code != 1001 && ended.close_code != 1006) vdlog::Error("%s", ended.message);
  hub->Unregister(shared_from_this());
  conn->close();
}

void Client::writeMessage() {
  namespace d = detail_notifications;
  using Clock = std::chrono::steady_clock;
  auto next_ping = Clock::now() + d::kPingPeriod;
  for (;;) {
    std::string message;
    auto status = send->pop(message, next_ping);
    if (status == projects::SendQueue<std::string>::Status::Timeout) {
      next_ping += d::kPingPeriod;
      // A connection whose session or user has gone since is ended the way
      // the hub ends one: it leaves the set and gets the close frame.
      if (still_owned && !still_owned(owner)) {
        hub->Unregister(shared_from_this());
        continue;
      }
      conn->setWriteDeadline(Clock::now() + d::kWriteWait);
      if (!conn->ping()) break;
      continue;
    }
    conn->setWriteDeadline(Clock::now() + d::kWriteWait);
    if (status == projects::SendQueue<std::string>::Status::Closed) {
      (void)conn->writeClose();
      break;
    }
    // Messages already waiting go into the same frame, one per line.
    std::size_t waiting = send->size();
    for (std::size_t i = 0; i < waiting; ++i) {
      auto more = send->tryPop();
      if (!more) break;
      message += '\n';
      message += *more;
    }
    if (!conn->writeText(message)) break;
  }
  conn->close();
}

// ---- application operations --------------------------------------------------------

std::expected<std::vector<domain::NotificationMessage>, AppError> App::GetUserNotifications(
    std::string_view receiver) {
  auto list = Store.Notifications->Get(receiver);
  if (!list) return std::unexpected(AppError{"Failed to get notifications", 400});
  return std::move(*list);
}

std::expected<void, AppError> App::ReadNotification(bool read, const std::vector<std::string>& ids,
                                                    std::string_view user_id) {
  if (!read) return {};
  if (auto r = Store.Notifications->MarkAsRead(ids, user_id); !r) {
    vdlog::Error("%s", r.error().message);
    return std::unexpected(AppError{"Bad request", 400});
  }
  return {};
}

std::expected<void, AppError> App::DeleteNotification(std::string_view id, std::string_view user_id) {
  if (!Store.Notifications->Delete(id, user_id)) return std::unexpected(AppError{"Bad request", 400});
  return {};
}

std::expected<void, AppError> App::NewWebsocketConnection(std::shared_ptr<http::WebSocket> conn,
                                                          const domain::User& user, SocketOwner owner) {
  owner.user_id = user.ID;
  auto client = std::make_shared<Client>(NotificationHub, std::move(conn), std::move(owner),
                                         [this](const SocketOwner& o) { return SocketStillOwned(o); });
  registerClient(client);
  return {};
}

}  // namespace vd::app
