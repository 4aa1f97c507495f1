#pragma once

// The notification hub: one task for the whole server relaying every text
// message a connected browser sends to every connected browser. Clients
// reach it only through its queues; its client set is touched by its task
// alone. Each client is known by its user and by the session (or API token)
// it was opened with, so that ending a session or a user's access ends the
// connections that belong to it.

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "interfaces/projects/queues.hpp"

namespace vd::http {
class WebSocket;
}

namespace vd::app {

class Hub;

// Whom a notification connection belongs to, taken from its handshake.
struct SocketOwner {
  std::string user_id;
  std::string session_id;  // the VDAUTH session; "" for a connection opened with an API token
  std::string token;       // the API token; "" for a session
  // A token with a role may read only: the hub relays nothing it sends.
  bool listen_only = false;
};

// One websocket connection of a signed-in browser, with its reader and writer tasks.
class Client : public std::enable_shared_from_this<Client> {
 public:
  static constexpr std::size_t kSendRoom = 256;

  Client(std::shared_ptr<Hub> hub, std::shared_ptr<http::WebSocket> conn, SocketOwner owner,
         std::function<bool(const SocketOwner&)> still_owned = {})
      : hub(std::move(hub)),
        conn(std::move(conn)),
        user(owner.user_id),
        owner(std::move(owner)),
        still_owned(std::move(still_owned)),
        send(std::make_shared<projects::SendQueue<std::string>>(kSendRoom)) {}

  std::shared_ptr<Hub> hub;
  std::shared_ptr<http::WebSocket> conn;
  std::string user;
  SocketOwner owner;
  // Asked at every ping: false (the session ended, the user was deactivated,
  // the token was deleted) ends the connection.
  std::function<bool(const SocketOwner&)> still_owned;
  std::shared_ptr<projects::SendQueue<std::string>> send;

  // The reader task: relays the browser's messages to the hub.
  void readMessage();
  // The writer task: sends what the hub queued, pings, and the close frame.
  void writeMessage();
};

class Hub {
 public:
  void Register(std::shared_ptr<Client> c) { events_.put(Event{Kind::Register, std::move(c), {}}); }
  void Unregister(std::shared_ptr<Client> c) { events_.put(Event{Kind::Unregister, std::move(c), {}}); }
  // A message that `from` sent; relayed only while `from` is a member that may send.
  void Broadcast(std::shared_ptr<Client> from, std::string m) {
    events_.put(Event{Kind::Broadcast, std::move(from), std::move(m)});
  }
  // Ends the connections opened with this session, or all of this user's.
  // They leave the set at once (nothing they send is relayed any more) and
  // their writers send the close frame.
  void CloseSession(std::string session_id) { events_.put(Event{Kind::CloseSession, nullptr, std::move(session_id)}); }
  void CloseUser(std::string user_id) { events_.put(Event{Kind::CloseUser, nullptr, std::move(user_id)}); }

  // The hub task.
  void run();

 private:
  enum class Kind { Register, Unregister, Broadcast, CloseSession, CloseUser };
  struct Event {
    Kind kind;
    std::shared_ptr<Client> client;
    std::string text;  // the message, or the session or user id to close
  };

  // Removes the members `drop` picks and closes their send queues.
  void dropClients(const std::function<bool(const Client&)>& drop);

  std::set<std::shared_ptr<Client>> clients;
  projects::Handoff<Event> events_;
};

// A notification hub whose task is already running.
std::shared_ptr<Hub> newHub();

// Hands the client to the hub (waiting until its task took it), then starts
// the client's writer task and its reader task.
void registerClient(const std::shared_ptr<Client>& c);

// What the reader relays of a browser message: line feeds become blanks and
// white space at both ends is removed.
std::string shapeMessage(std::string_view message);

}  // namespace vd::app
