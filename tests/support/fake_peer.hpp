#pragma once

// A scriptable stand-in for a peer server on 127.0.0.1: each request is
// recorded and answered by the rule set for its method and path (the target
// without its query), or 404 when there is none. A rule may also keep the
// connection open without ever answering.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vd::testing {

struct PeerAnswer {
  int status = 200;
  std::string body;
  bool hang = false;                                         // accept the request and never answer
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length
  std::chrono::milliseconds delay{0};                        // waited before answering
  bool close = false;  // end the connection after the answer (a body shorter than its length is cut short)
};

struct PeerRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (letter case ignored), or "".
  std::string header(const std::string& name) const;
};

class FakePeer {
 public:
  FakePeer();
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  // Answers `method path` with `answer` from now on.
  void on(const std::string& method, const std::string& path, PeerAnswer answer);

  // Answers every `method` request whose path begins with `prefix` (and that
  // no rule of `on` names) by calling `answer`, outside the peer's lock.
  using Responder = std::function<PeerAnswer(const PeerRequest&)>;
  void onPrefix(const std::string& method, const std::string& prefix, Responder answer);

  int port() const { return port_; }
  // "http://127.0.0.1:PORT/" followed by `path`: the form peer addresses are stored in.
  std::string address(const std::string& path = "") const;
  std::vector<PeerRequest> requests() const;

  // Registers this peer with `federation add` on the server whose working
  // folder is `home` (a server that has run `federation create`), with the
  // token the server will present; returns the peer's id in that server's
  // list of peers, or "" when the command failed.
  std::string registerWith(const std::string& home, const std::string& token = "fake-token") const;

 private:
  void acceptLoop();
  void serve(int fd);
  bool readMore(int fd, std::string& buf);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::map<std::string, PeerAnswer> rules_;                      // "METHOD /path" -> answer
  std::vector<std::pair<std::string, Responder>> prefix_rules_;  // "METHOD /prefix" -> responder
  std::vector<int> conns_;
  std::vector<std::thread> workers_;
  std::vector<PeerRequest> seen_;
};

}  // namespace vd::testing
