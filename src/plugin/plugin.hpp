#pragma once

// The plug-in package: how the server would run extensions as separate
// processes and talk to them over remote procedure calls. It holds both
// sides of the protocol: the host side (`HooksRPC`, `apiRPCServer`,
// `httpResponseWriterRPCServer`, `serveIOReader`) used by the server, and the
// plug-in side (`HooksRPCServer`, `apiRPCClient`,
// `httpResponseWriterRPCClient`, `remoteIOReader`, `Serve`) used by a plug-in
// program built with this package. Every service is served under the name
// "Plugin".

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/config.hpp"
#include "domain/federation.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/value.hpp"
#include "plugin/mux.hpp"
#include "plugin/rpc.hpp"

namespace vd::http {
class Request;
class ResponseWriter;
}  // namespace vd::http

namespace vd::plugin {

// Records of the user and company areas travel in their JSON form, so the
// package does not tie plug-ins to one build of those records.
using UserRecord = json::Value;
using NewUserRecord = json::Value;
using CompanyRecord = json::Value;

// The calls a plug-in can make back into the server.
class API {
 public:
  virtual ~API() = default;
  virtual Result<UserRecord> CreateUser(const NewUserRecord& user) = 0;
  virtual Result<void> DeactivateUser(const std::string& user_id) = 0;
  virtual Result<CompanyRecord> GetCompanyDetails() = 0;
  virtual Result<domain::ServerConfig> GetConfig() = 0;
  virtual Result<UserRecord> GetCurrentUser(const std::string& session_id) = 0;
  virtual Result<domain::FederationAccessToken> GetFederationAccessToken() = 0;
  virtual Result<std::vector<domain::FederationServer>> GetFederationServers() = 0;
  virtual Result<UserRecord> GetUserByID(const std::string& user_id) = 0;
  virtual Result<std::vector<UserRecord>> GetUsers() = 0;
  virtual Result<void> UpdateUser(const UserRecord& user) = 0;
};

using HeaderMap = std::map<std::string, std::vector<std::string>>;

// The request as it is handed to a plug-in: only these fields travel.
struct ForwardedRequest {
  std::string Method;
  std::string URL;
  std::string Proto;  // "HTTP/1.1"
  int ProtoMajor = 1;
  int ProtoMinor = 1;
  HeaderMap Header;
  std::string Host;
  std::string RemoteAddr;
  std::string RequestURI;

  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("Method", &ForwardedRequest::Method),
        vd::json::field("URL", &ForwardedRequest::URL),
        vd::json::field("Proto", &ForwardedRequest::Proto),
        vd::json::field("ProtoMajor", &ForwardedRequest::ProtoMajor),
        vd::json::field("ProtoMinor", &ForwardedRequest::ProtoMinor),
        vd::json::field("Header", &ForwardedRequest::Header),
        vd::json::field("Host", &ForwardedRequest::Host),
        vd::json::field("RemoteAddr", &ForwardedRequest::RemoteAddr),
        vd::json::field("RequestURI", &ForwardedRequest::RequestURI),
    };
  }
};

// The argument of "Plugin.ServeHTTP".
struct ServeHTTPArgs {
  std::uint32_t ResponseWriterStream = 0;
  ForwardedRequest Request;
  std::uint32_t BodyStream = 0;  // 0 when the request has no body

  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("ResponseWriterStream", &ServeHTTPArgs::ResponseWriterStream),
        vd::json::field("Request", &ServeHTTPArgs::Request),
        vd::json::field("BodyStream", &ServeHTTPArgs::BodyStream),
    };
  }
};

// ---- plug-in side objects seen by a plug-in's code ---------------------------

// The answer as a plug-in writes it. Header changes stay in the plug-in.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual HeaderMap& Header() = 0;
  // All bytes written, or nothing and the error.
  virtual Result<std::size_t> Write(std::string_view bytes) = 0;
  virtual void WriteHeader(int status) = 0;
};

// A request body read piece by piece from the server.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // 0 at the end of the body.
  virtual Result<std::size_t> Read(std::span<char> buf) = 0;
};

struct Request {
  ForwardedRequest Forwarded;
  std::unique_ptr<BodyReader> Body;
};

// A plug-in program's own object. The package calls whichever of the optional
// capabilities below it also implements.
class Impl {
 public:
  virtual ~Impl() = default;
};
class SetsAPI {
 public:
  virtual ~SetsAPI() = default;
  virtual void SetAPI(std::shared_ptr<API> api) = 0;
};
class Activates {
 public:
  virtual ~Activates() = default;
  virtual void Activate() = 0;
};
class ServesHTTP {
 public:
  virtual ~ServesHTTP() = default;
  virtual void ServeHTTP(ResponseWriter& w, Request& r) = 0;
};
class Tests {
 public:
  virtual ~Tests() = default;
  virtual void Test() = 0;
};
class Hooked {
 public:
  virtual ~Hooked() = default;
  virtual void Hook() = 0;
};

// ---- the hooks ---------------------------------------------------------------

// What a plug-in offers, as the host calls it.
class Hooks {
 public:
  virtual ~Hooks() = default;
  virtual Result<void> Activate() = 0;
  virtual Result<void> ServeHTTP(http::ResponseWriter& w, const http::Request& r) = 0;
  virtual void Test() = 0;
};

// Host side: one per plug-in.
class HooksRPC final : public Hooks {
 public:
  HooksRPC(std::shared_ptr<RpcClient> client, std::shared_ptr<MuxBroker> muxBroker, std::shared_ptr<API> apiImpl)
      : client_(std::move(client)), muxBroker_(std::move(muxBroker)), apiImpl_(std::move(apiImpl)) {}
  ~HooksRPC() override;

  Result<void> Activate() override;
  Result<void> ServeHTTP(http::ResponseWriter& w, const http::Request& r) override;
  void Test() override;

 private:
  std::shared_ptr<RpcClient> client_;
  std::shared_ptr<MuxBroker> muxBroker_;
  std::shared_ptr<API> apiImpl_;
  std::thread api_thread_;
};

// Plug-in side: serves the hooks on the plug-in's main connection.
class HooksRPCServer {
 public:
  HooksRPCServer(std::shared_ptr<Impl> impl, std::shared_ptr<MuxBroker> muxBroker)
      : Impl_(std::move(impl)), muxBroker_(std::move(muxBroker)) {}

  Result<void> Activate(std::uint32_t api_stream);
  Result<void> ServeHTTP(const ServeHTTPArgs& args);
  Result<void> Test();
  // The three methods as RPC methods ("Activate", "ServeHTTP", "Test").
  std::map<std::string, RpcMethod> methods();

  std::shared_ptr<Impl> Impl_;

 private:
  std::shared_ptr<API> apiRPCClient_;
  std::shared_ptr<MuxBroker> muxBroker_;
};

// Host side: answers a plug-in's API calls with the server's implementation,
// hiding its errors behind fixed messages.
class apiRPCServer {
 public:
  apiRPCServer(std::shared_ptr<API> impl, std::shared_ptr<MuxBroker> muxBroker)
      : impl_(std::move(impl)), muxBroker_(std::move(muxBroker)) {}
  std::map<std::string, RpcMethod> methods();

 private:
  std::shared_ptr<API> impl_;
  std::shared_ptr<MuxBroker> muxBroker_;
};

// Plug-in side: the API as calls to the server.
class apiRPCClient final : public API {
 public:
  apiRPCClient(std::shared_ptr<RpcClient> client, std::shared_ptr<MuxBroker> muxBroker)
      : client_(std::move(client)), muxBroker_(std::move(muxBroker)) {}

  Result<UserRecord> CreateUser(const NewUserRecord& user) override;
  Result<void> DeactivateUser(const std::string& user_id) override;
  Result<CompanyRecord> GetCompanyDetails() override;
  Result<domain::ServerConfig> GetConfig() override;
  Result<UserRecord> GetCurrentUser(const std::string& session_id) override;
  Result<domain::FederationAccessToken> GetFederationAccessToken() override;
  Result<std::vector<domain::FederationServer>> GetFederationServers() override;
  Result<UserRecord> GetUserByID(const std::string& user_id) override;
  Result<std::vector<UserRecord>> GetUsers() override;
  Result<void> UpdateUser(const UserRecord& user) override;

 private:
  std::shared_ptr<RpcClient> client_;
  std::shared_ptr<MuxBroker> muxBroker_;
};

// Host side: the real answer of the request being served.
class httpResponseWriterRPCServer {
 public:
  explicit httpResponseWriterRPCServer(http::ResponseWriter& w) : w_(w) {}
  // "Header" (empty record -> header map), "Write" (base64 bytes -> empty
  // record), "WriteHeader" (status -> empty record; outside 100..999:
  // "invalid http status code").
  std::map<std::string, RpcMethod> methods();

 private:
  http::ResponseWriter& w_;
};

// Plug-in side: a response writer over its stream.
class httpResponseWriterRPCClient final : public ResponseWriter {
 public:
  explicit httpResponseWriterRPCClient(std::shared_ptr<RpcClient> client) : client_(std::move(client)) {}
  HeaderMap& Header() override;
  Result<std::size_t> Write(std::string_view bytes) override;
  void WriteHeader(int status) override;
  void Close();

 private:
  std::shared_ptr<RpcClient> client_;
  std::optional<HeaderMap> header_;
};

// Plug-in side: each read first tells the server how many bytes it wants
// (a signed variable-length integer), then reads once from the stream.
class remoteIOReader final : public BodyReader {
 public:
  explicit remoteIOReader(std::shared_ptr<Stream> conn) : conn_(std::move(conn)) {}
  Result<std::size_t> Read(std::span<char> buf) override;
  void Close() { conn_->close(); }

 private:
  std::shared_ptr<Stream> conn_;
};

// Host side: serves the body on the stream for the plug-in's reads, then closes it.
void serveIOReader(std::string_view body, const std::shared_ptr<Stream>& stream);

// Signed variable-length integers (zig-zag, 7 bits a byte, lowest group first).
std::string putVarint(std::int64_t v);

// ---- manifests, loaded plug-ins and the manager --------------------------------

struct ManifestServer {
  std::map<std::string, std::string> Executables;
  std::string Executable;

  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("executables", &ManifestServer::Executables, vd::json::omitEmpty),
        vd::json::field("executable", &ManifestServer::Executable, vd::json::omitEmpty),
    };
  }
};

struct ManifestWebapp {
  std::string BundlePath;
  std::string BundleHash;  // never written or read

  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("bundle_path", &ManifestWebapp::BundlePath),
        vd::json::field("BundleHash", &ManifestWebapp::BundleHash, vd::json::skip),
    };
  }
};

struct PluginManifest {
  std::string Id;
  std::string Name;
  std::string Description;
  std::string HomepageURL;
  std::string SupportURL;
  std::string ReleaseNotesURL;
  std::string IconPath;
  std::string Version;
  std::string MinServerVersion;
  std::optional<ManifestServer> Server;
  std::optional<ManifestWebapp> Webapp;

  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("id", &PluginManifest::Id),
        vd::json::field("name", &PluginManifest::Name),
        vd::json::field("description", &PluginManifest::Description, vd::json::omitEmpty),
        vd::json::field("homepage_url", &PluginManifest::HomepageURL, vd::json::omitEmpty),
        vd::json::field("support_url", &PluginManifest::SupportURL, vd::json::omitEmpty),
        vd::json::field("release_notes_url", &PluginManifest::ReleaseNotesURL, vd::json::omitEmpty),
        vd::json::field("icon_path", &PluginManifest::IconPath, vd::json::omitEmpty),
        vd::json::field("version", &PluginManifest::Version),
        vd::json::field("min_server_version", &PluginManifest::MinServerVersion, vd::json::omitEmpty),
        vd::json::field("server", &PluginManifest::Server, vd::json::omitEmpty),
        vd::json::field("webapp", &PluginManifest::Webapp, vd::json::omitEmpty),
    };
  }
};

// A running plug-in process connected over a socket pair (the host library's handle).
class PluginClient {
 public:
  // Starts the program with the connection on descriptor 3 (named in the
  // environment as VD_PLUGIN_FD) and connects to it.
  static Result<std::unique_ptr<PluginClient>> Launch(const std::string& executable,
                                                      const std::vector<std::string>& args = {},
                                                      const std::vector<std::string>& extra_env = {});
  ~PluginClient();

  // The host-side hooks of the "hooks" kind over this connection.
  std::unique_ptr<HooksRPC> Hooks(std::shared_ptr<API> apiImpl);
  // Closes the connection and waits for the process to end.
  void Kill();

 private:
  PluginClient() = default;
  int pid_ = -1;
  std::shared_ptr<MuxBroker> broker_;
  std::shared_ptr<RpcClient> main_;
};

struct PluginInfo {
  std::unique_ptr<Hooks> Hooks_;
  PluginManifest Manifest;
  std::unique_ptr<PluginClient> Client;
};

using apiImplCreatorFunc = std::function<std::shared_ptr<API>()>;

struct PluginManager {
  std::map<std::string, PluginInfo> loadedPlugins;
  apiImplCreatorFunc newAPIImpl;
  std::string serverPluginDir;
  std::string clientPluginDir;
};

// The one plug-in kind.
struct HooksPlugin {
  std::shared_ptr<Impl> Impl_;   // used on the plug-in side
  std::shared_ptr<API> ApiImpl;  // used on the host side

  // The plug-in-side service for a multiplexer.
  std::shared_ptr<HooksRPCServer> Server(std::shared_ptr<MuxBroker> b) const {
    return std::make_shared<HooksRPCServer>(Impl_, std::move(b));
  }
  // The host-side client for a multiplexer and an RPC client.
  std::unique_ptr<HooksRPC> Client(std::shared_ptr<MuxBroker> b, std::shared_ptr<RpcClient> c) const {
    return std::make_unique<HooksRPC>(std::move(c), std::move(b), ApiImpl);
  }
};

// The plug-in kinds by name: "hooks".
const std::map<std::string, HooksPlugin>& PluginMap();

// Plug-in side entry: serves the hooks of `impl` on the connection the host
// passed (VD_PLUGIN_FD) until the host closes it. Returns the exit status.
int Serve(std::shared_ptr<Impl> impl);

}  // namespace vd::plugin
