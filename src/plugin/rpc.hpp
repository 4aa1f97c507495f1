#pragma once

// Remote procedure calls over one stream: numbered calls "Service.Method"
// with one argument and one reply, both as JSON values, each message framed
// by a 4-byte length. A server answers every call in its own thread, so a
// slow call never holds up the others; a client may be used from several
// threads at once.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/json/value.hpp"
#include "plugin/mux.hpp"

namespace vd::plugin {

using RpcMethod = std::function<Result<json::Value>(const json::Value& arg)>;

class RpcServer {
 public:
  // Registers the methods of one service under `name` ("Plugin").
  void Register(const std::string& name, std::map<std::string, RpcMethod> methods);
  // Serves the stream until the other side closes it or the connection breaks;
  // returns once every call in progress has been answered.
  void ServeStream(const std::shared_ptr<Stream>& stream);

 private:
  std::map<std::string, RpcMethod> methods_;  // "Plugin.Write" -> method
};

class RpcClient {
 public:
  explicit RpcClient(std::shared_ptr<Stream> stream);
  ~RpcClient();
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  // Sends the call and waits for its answer: the reply, or the error the
  // server answered, or "connection is shut down".
  Result<json::Value> Call(const std::string& method, const json::Value& arg);
  // Closes the stream; calls in progress fail.
  void Close();

 private:
  struct Pending {
    bool done = false;
    Result<json::Value> result = json::Value();
  };
  void readLoop();
  void failAll();

  std::shared_ptr<Stream> stream_;
  std::mutex write_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
  std::uint64_t seq_ = 0;
  bool shut_ = false;
  std::thread reader_;
};

// Framing helpers shared by the two sides.
Result<void> writeMessage(Stream& s, const json::Value& v);
Result<json::Value> readMessage(Stream& s);  // an error "EOF" at the end of the stream

// Bytes inside JSON travel as standard base64 text.
std::string base64Encode(std::string_view data);
Result<std::string> base64Decode(std::string_view text);

}  // namespace vd::plugin
