/*
 * Carries the plug-in API across the connection in both directions. On the host side, methods()
 * builds a table of named handlers that unpack a JSON argument, call the API implementation and
 * pack its result with reply(). On the plug-in side, each apiRPCClient method calls the same name
 * under "Plugin." and turns the JSON answer back into a typed result. The names and JSON shapes of
 * the two halves must stay in step, because the compiler does not check them against each other.
 */
#include "platform/json/record.hpp"
#include "plugin/plugin.hpp"

namespace vd::plugin {

namespace detail_api_rpc {

// Runs the implementation; any failure is answered with the fixed message.
template <class T>
Result<json::Value> reply(const Result<T>& r, const char* message) {
  if (!r) return std::unexpected(std::string(message));
  // A void result has no value to encode, so success travels as JSON true, which boolReply expects
  // on the other side.
  if constexpr (std::is_void_v<T>) {
    return json::Value(true);
  } else {
    return json::toValue(*r);
  }
}

// A missing or non-string argument becomes an empty string, so the implementation is still called
// and decides what an empty id means.
std::string textArg(const json::Value& v) { return v.asString() ? *v.asString() : std::string(); }

// Passes a call error on unchanged; a reply that does not decode becomes an error too. T must be
// default-constructible and known to json::fromValue.
template <class T>
Result<T> decodeReply(const Result<json::Value>& r) {
  if (!r) return std::unexpected(r.error());
  T out{};
  if (auto d = json::fromValue(*r, out); !d) return std::unexpected(d.error());
  return out;
}

// Counterpart of reply() for void results: anything but JSON true, including a value of another
// type, is turned into the given message.
Result<void> boolReply(const Result<json::Value>& r, const char* message) {
  if (!r) return std::unexpected(r.error());
  if (r->asBool() == nullptr || !*r->asBool()) return std::unexpected(std::string(message));
  return {};
}

}  // namespace detail_api_rpc

std::map<std::string, RpcMethod> apiRPCServer::methods() {
  namespace d = detail_api_rpc;
  // Each handler copies this shared pointer, so the table may outlive the apiRPCServer.
  // HooksRPC::Activate relies on that: it calls methods() on a temporary.
  auto impl = impl_;
  std::map<std::string, RpcMethod> m;
  m["CreateUser"] = [impl](const json::Value& a) { return d::reply(impl->CreateUser(a), "failed to create user"); };
  m["DeactivateUser"] = [impl](const json::Value& a) {
    return d::reply(impl->DeactivateUser(d::textArg(a)), "user not found");
  };
  m["GetCompanyDetails"] = [impl](const json::Value&) {
    return d::reply(impl->GetCompanyDetails(), "failed to return company details");
  };
  m["GetConfig"] = [impl](const json::Value&) { return d::reply(impl->GetConfig(), "config not found"); };
  m["GetCurrentUser"] = [impl](const json::Value& a) {
    return d::reply(impl->GetCurrentUser(d::textArg(a)), "user not found");
  };
  m["GetFederationAccessToken"] = [impl](const json::Value&) {
    return d::reply(impl->GetFederationAccessToken(), "failed to return federation access token");
  };
  m["GetFederationServers"] = [impl](const json::Value&) {
    return d::reply(impl->GetFederationServers(), "failed to return federation servers");
  };
  m["GetUserByID"] = [impl](const json::Value& a) {
    return d::reply(impl->GetUserByID(d::textArg(a)), "user not found");
  };
  m["GetUsers"] = [impl](const json::Value&) { return d::reply(impl->GetUsers(), "failed to fetch users"); };
  m["UpdateUser"] = [impl](const json::Value& a) { return d::reply(impl->UpdateUser(a), "user not found"); };
  return m;
}

// UserRecord is itself json::Value, so the reply is returned without a decoding step.
Result<UserRecord> apiRPCClient::CreateUser(const NewUserRecord& user) {
  return client_->Call("Plugin.CreateUser", user);
}
Result<void> apiRPCClient::DeactivateUser(const std::string& user_id) {
  return detail_api_rpc::boolReply(client_->Call("Plugin.DeactivateUser", json::Value(user_id)), "user not found");
}
Result<CompanyRecord> apiRPCClient::GetCompanyDetails() {
  return client_->Call("Plugin.GetCompanyDetails", json::Value());
}
Result<domain::ServerConfig> apiRPCClient::GetConfig() {
  return detail_api_rpc::decodeReply<domain::ServerConfig>(client_->Call("Plugin.GetConfig", json::Value()));
}
Result<UserRecord> apiRPCClient::GetCurrentUser(const std::string& session_id) {
  return client_->Call("Plugin.GetCurrentUser", json::Value(session_id));
}
Result<domain::FederationAccessToken> apiRPCClient::GetFederationAccessToken() {
  return detail_api_rpc::decodeReply<domain::FederationAccessToken>(
      client_->Call("Plugin.GetFederationAccessToken", json::Value()));
}
Result<std::vector<domain::FederationServer>> apiRPCClient::GetFederationServers() {
  return detail_api_rpc::decodeReply<std::vector<domain::FederationServer>>(
      client_->Call("Plugin.GetFederationServers", json::Value()));
}
Result<UserRecord> apiRPCClient::GetUserByID(const std::string& user_id) {
  return client_->Call("Plugin.GetUserByID", json::Value(user_id));
}
Result<std::vector<UserRecord>> apiRPCClient::GetUsers() {
  return detail_api_rpc::decodeReply<std::vector<UserRecord>>(client_->Call("Plugin.GetUsers", json::Value()));
}
Result<void> apiRPCClient::UpdateUser(const UserRecord& user) {
  return detail_api_rpc::boolReply(client_->Call("Plugin.UpdateUser", user), "user not found");
}

}  // namespace vd::plugin
