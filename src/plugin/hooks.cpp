/*
 * Runs the hook calls between the server and a plug-in process. The host side reserves stream ids,
 * starts threads that accept those streams, and then sends the ids in a call on the main
 * connection; the plug-in side dials the ids back to reach the server's API, the response writer
 * and the request body. While a hook runs, the plug-in can thus call the server over these extra
 * streams although the main call is still unanswered. Serve is the plug-in's entry point and ties
 * its object to the main stream.
 */
#include <cstdlib>
#include <mutex>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/json/record.hpp"
#include "plugin/plugin.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::plugin {

namespace detail_hooks {

ForwardedRequest forward(const http::Request& r) {
  ForwardedRequest f;
  f.Method = r.method();
  f.URL = r.target();
  f.ProtoMajor = 1;
  // Version 10 yields ProtoMinor 0 and "HTTP/1.0"; any other value yields "HTTP/1.1".
  f.ProtoMinor = r.version() == 10 ? 0 : 1;
  f.Proto = "HTTP/1." + std::to_string(f.ProtoMinor);
  // Repeated header names gather in one list, in the order the request yields them.
  for (const auto& [name, value] : r.headers()) f.Header[name].push_back(value);
  f.Host = std::string(r.host());
  f.RemoteAddr = r.remoteAddr();
  f.RequestURI = r.target();
  return f;
}

}  // namespace detail_hooks

// ---- host side ---------------------------------------------------------------

HooksRPC::~HooksRPC() {
  // Destroying a joinable std::thread ends the process, so the API thread is waited for. It ends
  // with its stream or connection; PluginInfo destroys Client before Hooks_, which shuts the
  // connection down first.
  if (api_thread_.joinable()) api_thread_.join();
}

Result<void> HooksRPC::Activate() {
  std::uint32_t id = muxBroker_->NextId();
  if (api_thread_.joinable()) api_thread_.join();
  // The accept must run beside the call below, because the plug-in dials this id, and may already
  // use the API, before it answers Activate. The thread copies what it needs and does not touch
  // this object.
  api_thread_ = std::thread([broker = muxBroker_, api = apiImpl_, id] {
    auto stream = broker->Accept(id);
    if (!stream) {
      vdlog::Error("%s", stream.error());
      return;
    }
    RpcServer server;
    server.Register("Plugin", apiRPCServer(api, broker).methods());
    server.ServeStream(*stream);
  });
  auto r = client_->Call("Plugin.Activate", json::Value(static_cast<long long>(id)));
  if (!r) {
    vdlog::Error("%s", r.error());
    return std::unexpected(r.error());
  }
  return {};
}

// Uses up to three streams at once: the main one for the call, one for writer calls and one for
// the body. Both helper threads are joined before it returns, since the response thread holds a
// reference to w.
Result<void> HooksRPC::ServeHTTP(http::ResponseWriter& w, const http::Request& r) {
  std::uint32_t response_id = muxBroker_->NextId();
  struct Accepted {
    std::mutex mu;
    std::shared_ptr<Stream> stream;
    bool finished = false;
  };
  // Shared by the caller and the response thread. If the call ends before the accept, the thread
  // sees finished and leaves w alone; if the accept came first, the caller finds the stream and
  // cancels it, which wakes a waiting read.
  auto accepted = std::make_shared<Accepted>();
  std::thread response_thread([&w, accepted, broker = muxBroker_, response_id] {
    auto stream = broker->Accept(response_id);
    if (!stream) {
      vdlog::Error("%s", stream.error());
      return;
    }
    {
      std::lock_guard lk(accepted->mu);
      if (accepted->finished) return;
      accepted->stream = *stream;
    }
    RpcServer server;
    server.Register("Plugin", httpResponseWriterRPCServer(w).methods());
    server.ServeStream(*stream);
  });

  std::uint32_t body_id = 0;
  std::thread body_thread;
  // Without a body the id stays 0, and the plug-in's dial of 0 gives a stream already at its end,
  // so no thread is needed.
  if (!r.body().empty()) {
    body_id = muxBroker_->NextId();
    body_thread = std::thread([broker = muxBroker_, body_id, body = r.body()] {
      auto stream = broker->Accept(body_id);
      if (!stream) {
        vdlog::Error("%s", stream.error());
        return;
      }
      serveIOReader(body, *stream);
    });
  }

  ServeHTTPArgs args;
  args.ResponseWriterStream = response_id;
  args.Request = detail_hooks::forward(r);
  args.BodyStream = body_id;
  auto called = client_->Call("Plugin.ServeHTTP", json::toValue(args));
  // Every writer call of the plug-in was answered before its ServeHTTP
  // returned, so the response stream is ended here even if the plug-in left it
  // open: nothing may touch the response writer after this function.
  {
    std::lock_guard lk(accepted->mu);
    accepted->finished = true;
    if (accepted->stream) accepted->stream->cancel();
  }
  // If the plug-in never dialed a stream, its thread waits in Accept for up to five seconds, or
  // until the connection dies. The call's error is reported after the joins, as an early return
  // would destroy joinable threads.
  response_thread.join();
  if (body_thread.joinable()) body_thread.join();
  if (!called) return std::unexpected(called.error());
  return {};
}

void HooksRPC::Test() {
  auto r = client_->Call("Plugin.Test", json::Value());
  if (!r) vdlog::Error("%s", r.error());
}

// ---- plug-in side --------------------------------------------------------------

Result<void> HooksRPCServer::Activate(std::uint32_t api_stream) {
  auto conn = muxBroker_->Dial(api_stream);
  if (!conn) return std::unexpected(conn.error());
  auto client = std::make_shared<RpcClient>(*conn);
  // The API client is handed over before the plug-in's own Activate runs, so that code can already
  // call the server.
  apiRPCClient_ = std::make_shared<apiRPCClient>(client, muxBroker_);
  // The capability classes are unrelated to Impl, so dynamic_cast looks sideways through the
  // object's real type; a capability it lacks gives null and is skipped.
  if (auto* s = dynamic_cast<SetsAPI*>(Impl_.get())) s->SetAPI(apiRPCClient_);
  if (auto* a = dynamic_cast<Activates*>(Impl_.get())) a->Activate();
  return {};
}

Result<void> HooksRPCServer::ServeHTTP(const ServeHTTPArgs& args) {
  auto wconn = muxBroker_->Dial(args.ResponseWriterStream);
  if (!wconn) return std::unexpected(wconn.error());
  httpResponseWriterRPCClient w(std::make_shared<RpcClient>(*wconn));
  auto bconn = muxBroker_->Dial(args.BodyStream);
  if (!bconn) {
    // Closing the writer here lets the host's response thread finish although no answer was
    // written.
    w.Close();
    return std::unexpected(bconn.error());
  }
  Request req;
  req.Forwarded = args.Request;
  req.Body = std::make_unique<remoteIOReader>(*bconn);
  if (auto* h = dynamic_cast<ServesHTTP*>(Impl_.get())) h->ServeHTTP(w, req);
  // Closing the writer's stream tells the server that the answer is complete.
  w.Close();
  return {};
}

Result<void> HooksRPCServer::Test() {
  if (auto* t = dynamic_cast<Tests*>(Impl_.get())) t->Test();
  if (auto* h = dynamic_cast<Hooked*>(Impl_.get())) h->Hook();
  return {};
}

// The handlers capture this, so the object must outlive the table; Serve keeps it until
// ServeStream returns.
std::map<std::string, RpcMethod> HooksRPCServer::methods() {
  std::map<std::string, RpcMethod> m;
  m["Activate"] = [this](const json::Value& arg) -> Result<json::Value> {
    std::uint32_t id = 0;
    if (auto d = json::fromValue(arg, id); !d) return std::unexpected(d.error());
    if (auto r = Activate(id); !r) return std::unexpected(r.error());
    return json::Value("");
  };
  m["ServeHTTP"] = [this](const json::Value& arg) -> Result<json::Value> {
    ServeHTTPArgs args;
    if (auto d = json::fromValue(arg, args); !d) return std::unexpected(d.error());
    if (auto r = ServeHTTP(args); !r) return std::unexpected(r.error());
    return json::Value("");
  };
  m["Test"] = [this](const json::Value&) -> Result<json::Value> {
    if (auto r = Test(); !r) return std::unexpected(r.error());
    return json::Value("");
  };
  return m;
}

const std::map<std::string, HooksPlugin>& PluginMap() {
  static const std::map<std::string, HooksPlugin> kMap{{"hooks", HooksPlugin{}}};
  return kMap;
}

int Serve(std::shared_ptr<Impl> impl) {
  const char* fd_text = std::getenv("VD_PLUGIN_FD");
  if (fd_text == nullptr) {
    vdlog::plain::Printf("this program is a plug-in and is started by the server");
    return 1;
  }
  auto conn = Connection::make(std::atoi(fd_text));
  auto broker = std::make_shared<MuxBroker>(conn);
  // A copy of the shared entry, so the map itself stays unchanged. Impl_ must be set before
  // Server(), which passes it to the new service.
  auto hooks = PluginMap().at("hooks");
  hooks.Impl_ = std::move(impl);
  auto server = hooks.Server(broker);
  RpcServer rpc;
  rpc.Register("Plugin", server->methods());
  // Blocks for the life of the plug-in, serving hook calls until the main stream ends.
  rpc.ServeStream(conn->mainStream());
  return 0;
}

}  // namespace vd::plugin
