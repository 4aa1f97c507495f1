#pragma once

// The notification hub: one task for the whole server relaying every text
// message a connected browser sends to every connected browser. Clients
// reach it only through its queues; its client set is touched by its task
// alone. Each client is known by its user and by the session (or API token)
// it was opened with, so that ending a session or a user's access ends the
// connections that belong to it.
//
// A client holds no thread: its reader and writer are chains of
// asynchronous steps on the connection. The one step that may block (asking
// at ping time whether the client's access still holds) runs on the hub's
// second task.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

// One websocket connection of a signed-in browser, with its reader and writer.
class Client : public std::enable_shared_from_this<Client> {
 public:
  static constexpr std::size_t kSendRoom = 256;

  Client(std::shared_ptr<Hub> hub, std::shared_ptr<http::WebSocket> conn, SocketOwner owner,
         std::function<bool(const SocketOwner&)> still_owned = {}, std::shared_ptr<void> place = nullptr)
      : hub(std::move(hub)),
        conn(std::move(conn)),
        user(owner.user_id),
        owner(std::move(owner)),
        still_owned(std::move(still_owned)),
        send(std::make_shared<projects::SendQueue<std::string>>(kSendRoom)),
        place_(std::move(place)) {}

  std::shared_ptr<Hub> hub;
  std::shared_ptr<http::WebSocket> conn;
  std::string user;
  SocketOwner owner;
  // Asked at every ping: false (the session ended, the user was deactivated,
  // the token was deleted) ends the connection.
  std::function<bool(const SocketOwner&)> still_owned;
  std::shared_ptr<projects::SendQueue<std::string>> send;

  // Starts the reader (relays the browser's messages to the hub) and the
  // writer (sends what the hub queued, pings, and the close frame).
  void start();

 private:
  void readNext();
  void readingEnded(const std::string& message, int close_code);
  void writeNext();
  void writingEnded();
  void armPing();
  void pingTime();

  // Touched in the connection's steps only.
  bool writing_ = false;
  bool writer_done_ = false;
  bool ping_due_ = false;
  std::chrono::steady_clock::time_point next_ping_;
  // The connection's place under the socket caps, given back when reading ends.
  std::shared_ptr<void> place_;
};

// How many notification sockets may be open: in all, per session (or API
// token), and per user (all its sessions and tokens together).
struct SocketCaps {
  std::size_t total = 0;
  std::size_t per_session = 0;
  std::size_t per_user = 0;
};

// Counts the open notification sockets against their caps.
class SocketPlaces {
 public:
  enum class Refusal { None, Total, Session, User };
  // A place for one more socket of `session_key` of the user `user_id`, held
  // until the returned pointer is dropped; null (and `why`) when a cap is reached.
  std::shared_ptr<void> take(const std::string& session_key, const std::string& user_id, const SocketCaps& caps,
                             Refusal& why);

 private:
  struct Counts {
    std::mutex mu;
    std::size_t total = 0;
    std::map<std::string, std::size_t> by_session;
    std::map<std::string, std::size_t> by_user;
  };
  // One socket's place, given back when the last holder drops it.
  struct Place {
    Place(std::shared_ptr<Counts> c, std::string key, std::string user)
        : counts(std::move(c)), session_key(std::move(key)), user_id(std::move(user)) {}
    ~Place();
    std::shared_ptr<Counts> counts;
    std::string session_key;
    std::string user_id;
  };
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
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

  // Runs `job` on the hub's checking task, one job after another.
  void Check(std::function<void()> job);

  // The hub task.
  void run();
  // The checking task.
  void runChecks();

  SocketPlaces Places;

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

  std::mutex checks_mu_;
  std::condition_variable checks_cv_;
  std::deque<std::function<void()>> checks_;
};

// A notification hub whose tasks are already running.
std::shared_ptr<Hub> newHub();

// Hands the client to the hub (waiting until its task took it), then starts
// the client's writer and reader.
void registerClient(const std::shared_ptr<Client>& c);

// What the reader relays of a browser message: line feeds become blanks and
// white space at both ends is removed.
std::string shapeMessage(std::string_view message);

}  // namespace vd::app
