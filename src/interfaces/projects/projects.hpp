#pragma once

// The project hub: groups websocket clients in rooms by project id and would
// relay a project's messages to the clients of its room. It is made and its
// task runs, but nothing registers a client or sends to it yet.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>

#include "interfaces/projects/queues.hpp"

namespace vd::http {
class WebSocket;
}
namespace vd::store {
struct Store;
}

namespace vd::projects {

class Hub;

struct Client {
  Hub* hub = nullptr;
  std::shared_ptr<http::WebSocket> conn;
  std::string user;
  std::shared_ptr<SendQueue<std::string>> send;
  std::string projectID;
};

struct message {
  std::string ID;  // project id
  std::string data;
};

class Hub {
 public:
  void Register(std::shared_ptr<Client> c) { events_.put(Event{Kind::Register, std::move(c), {}}); }
  void Unregister(std::shared_ptr<Client> c) { events_.put(Event{Kind::Unregister, std::move(c), {}}); }
  void Broadcast(message m) { events_.put(Event{Kind::Broadcast, nullptr, std::move(m)}); }

  // The hub task: serves the three kinds of event for ever.
  void run();

  // The rooms as the hub task last left them (for tests; call from that task's side only when idle).
  std::size_t roomCount();

 private:
  enum class Kind { Register, Unregister, Broadcast };
  struct Event {
    Kind kind;
    std::shared_ptr<Client> client;
    message msg;
  };
  void removeClient(const std::shared_ptr<Client>& c);

  std::map<std::string, std::set<std::shared_ptr<Client>>> clients;
  Handoff<Event> events_;
  std::mutex rooms_mu_;
};

struct Projects {
  std::shared_ptr<Hub> hub;
  const store::Store* store = nullptr;
};

// A project hub over the store, its task already running.
std::shared_ptr<Projects> NewProjects(const store::Store* store);

}  // namespace vd::projects
