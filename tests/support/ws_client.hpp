#pragma once

// A blocking websocket client for tests of the notification socket: every
// read waits at most a given time, and the client tells a connection the
// server ended from one that merely went quiet.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/http_client.hpp"

namespace vd::testing {

class WsClient {
 public:
  // Opens the handshake for `target` on 127.0.0.1:port with the extra headers
  // (a Cookie or an Authorization header, say).
  WsClient(std::uint16_t port, const std::string& target, const HeaderList& headers = {});
  ~WsClient();
  WsClient(WsClient&&) noexcept;

  // The HTTP status of the handshake's answer (101 when the socket is open).
  int status() const;
  bool send(const std::string& text);
  // Reads messages (a frame may hold several, one per line) until `wanted`
  // arrives; false when the connection ended or nothing came within `wait`.
  // A read that ran out of time leaves the client unusable for more reads.
  bool waitFor(const std::string& wanted, std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Whether the server ends the connection within `wait`; messages before
  // the end are skipped.
  bool endsWithin(std::chrono::milliseconds wait);
  // Sends `tag` and waits for it to come back: the hub relays to its sender
  // too, so a client that got its own message back is registered.
  bool joined(const std::string& tag) { return send(tag) && waitFor(tag); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vd::testing
