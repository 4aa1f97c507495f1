#pragma once

// The notification hub: one task for the whole server relaying every text
// message a connected browser sends to every connected browser. Clients
// reach it only through its queues; its client set is touched by its task
// alone.

#include <memory>
#include <set>
#include <string>

#include "interfaces/projects/queues.hpp"

namespace vd::http {
class WebSocket;
}

namespace vd::app {

class Hub;

// One websocket connection of a signed-in browser, with its reader and writer tasks.
class Client : public std::enable_shared_from_this<Client> {
 public:
  static constexpr std::size_t kSendRoom = 256;

  Client(std::shared_ptr<Hub> hub, std::shared_ptr<http::WebSocket> conn, std::string user)
      : hub(std::move(hub)),
        conn(std::move(conn)),
        user(std::move(user)),
        send(std::make_shared<projects::SendQueue<std::string>>(kSendRoom)) {}

  std::shared_ptr<Hub> hub;
  std::shared_ptr<http::WebSocket> conn;
  std::string user;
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
  void Broadcast(std::string m) { events_.put(Event{Kind::Broadcast, nullptr, std::move(m)}); }

  // The hub task.
  void run();

 private:
  enum class Kind { Register, Unregister, Broadcast };
  struct Event {
    Kind kind;
    std::shared_ptr<Client> client;
    std::string message;
  };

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
