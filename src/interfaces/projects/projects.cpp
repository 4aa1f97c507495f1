/*
 * Runs the hub task that keeps websocket clients in rooms by project id. NewProjects starts run on
 * its own task, and run takes one event at a time to add a client, remove one or pass a message to
 * a room.
 */
#include "interfaces/projects/projects.hpp"

#include <vector>

#include "shared/tasks/tasks.hpp"

namespace vd::projects {

void Hub::removeClient(const std::shared_ptr<Client>& c) {
  auto room = clients.find(c->projectID);
  // A client already removed ends here, so its queue is closed once.
  if (room == clients.end() || room->second.erase(c) == 0) return;
  c->send->close();
  if (room->second.empty()) clients.erase(room);
}

void Hub::run() {
  for (;;) {
    Event ev = events_.take();
    // Locked only after take returns, so roomCount is not held up while the hub waits.
    std::lock_guard lk(rooms_mu_);
    switch (ev.kind) {
      case Kind::Register: clients[ev.client->projectID].insert(ev.client); break;
      case Kind::Unregister: removeClient(ev.client); break;
      case Kind::Broadcast: {
        auto room = clients.find(ev.msg.ID);
        if (room == clients.end()) break;
        std::vector<std::shared_ptr<Client>> full;
        for (const auto& c : room->second)
          if (!c->send->tryPush(ev.msg.data)) full.push_back(c);
        // Removal waits until the loop is over, since erasing from the set would invalidate its
        // iterator.
        for (const auto& c : full) removeClient(c);
        break;
      }
    }
  }
}

std::size_t Hub::roomCount() {
  std::lock_guard lk(rooms_mu_);
  return clients.size();
}

std::shared_ptr<Projects> NewProjects(const store::Store* store) {
  auto p = std::make_shared<Projects>();
  p->hub = std::make_shared<Hub>();
  p->store = store;
  tasks::Go("project hub", [hub = p->hub] { hub->run(); });
  return p;
}

}  // namespace vd::projects
